#include "capture_editor/pointer_picture.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::capture_edit {

namespace {

// The default arrow in a box of 20 units, its tip at (0, 0).
constexpr std::array<std::array<double, 2>, 7> kArrowOutline = {
    {{0, 0}, {0, 16}, {4, 12.5}, {7, 19}, {10, 17.8}, {7, 11.4}, {12, 11.4}}};

}  // namespace

std::optional<PointerPicture> capture_cursor_picture(const CursorMark& mark,
                                                     std::array<double, 2> /*at*/, double scale,
                                                     const RgbaImage& /*under*/) {
  if (mark.off) return std::nullopt;
  const double size = std::clamp(std::isnan(mark.size) ? 1.0 : mark.size, 0.5, 4.0);
  const double opacity = std::clamp(std::isnan(mark.opacity) ? 1.0 : mark.opacity, 0.05, 1.0);
  const double s = std::max(std::isnan(scale) ? 0.1 : scale, 0.1);
  const double k = 20.0 * size * s / 20.0;  // pixels per unit of the 20-unit arrow
  const double line = std::max(1.0, k);
  const double pad = line;
  const auto w = static_cast<std::int32_t>(std::ceil(12 * k + 2 * pad));
  const auto h = static_cast<std::int32_t>(std::ceil(19 * k + 2 * pad));
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(w, h);
  c.begin_path();
  c.move_to(pad + kArrowOutline[0][0] * k, pad + kArrowOutline[0][1] * k);
  for (std::size_t i = 1; i < kArrowOutline.size(); ++i) {
    c.line_to(pad + kArrowOutline[i][0] * k, pad + kArrowOutline[i][1] * k);
  }
  c.close_path();
  c.set_fill_style("#ffffff");
  c.fill();
  c.set_line_width(static_cast<float>(line));
  c.set_stroke_style("#000000");
  c.stroke();
  std::vector<std::uint8_t> pixels = c.read_rgba();
  // The whole arrow at the opacity, outline and fill alike.
  if (opacity < 1) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(std::min(255.0, std::round(pixels[i] * opacity)));
    }
  }
  auto picture = std::make_shared<RgbaImage>(
      RgbaImage{std::move(pixels), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
  return PointerPicture{std::move(picture), {pad, pad}};
}

}  // namespace orvane::capture_edit
