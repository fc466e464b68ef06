#include "video_rows/video_rows.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orvane/canvas/css_color.hpp"
#include "overlay_render/overlay_file.hpp"

namespace orvane::video_rows {

void render_video_row_frame(std::span<std::uint8_t> frame, std::uint32_t width,
                            std::uint32_t height, const OverlayReader* composition) {
  if (!composition) return;
  // Mosaics first, so they never pixelate what is laid over them.
  if (!composition->mosaics.empty()) draw::apply_mosaic(frame, width, height, composition->mosaics);
  overlay_render::blend_overlay_rows(composition->picture, frame, width, height);
}

void replace_composition_mosaics(OverlayReader& composition,
                                 std::span<const draw::LogicalMosaic> mosaics,
                                 const draw::Transform& view, double place_x, double place_y) {
  composition.mosaics.clear();
  const double scale = std::hypot(view[0], view[1]);
  for (const auto& m : mosaics) {
    if (m.quad.size() != 4) continue;
    draw::MosaicRegion r;
    for (std::size_t i = 0; i < 4; ++i) {
      const draw::Vec2 p = draw::apply(view, m.quad[i][0], m.quad[i][1]);
      r.corners[i] = {p.x + place_x, p.y + place_y};
    }
    r.cell = m.cell * scale;
    const double amount = m.scrim.value_or(0);
    r.scrim_alpha = static_cast<float>(std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, 1.0));
    if (m.color) {
      if (auto c = canvas::parse_css_color(*m.color)) {
        auto byte = [](float v) {
          return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        };
        r.scrim_color = {byte(c->r), byte(c->g), byte(c->b)};
      }
    }
    r.effect = static_cast<std::uint8_t>(m.effect.value_or(draw::MosaicEffect::mosaic));
    composition.mosaics.push_back(r);
  }
}

RowLayout row_layout_of_buffer(GstBuffer* buffer, std::uint32_t width) {
  const std::size_t packed = static_cast<std::size_t>(width) * 4;
  GstVideoMeta* meta = buffer ? gst_buffer_get_video_meta(buffer) : nullptr;
  if (!meta || meta->n_planes < 1) return {0, packed};
  const gint stride = meta->stride[0];
  return {meta->offset[0], stride < 0 ? packed : static_cast<std::size_t>(stride)};
}

bool with_tight_rows(std::span<std::uint8_t> data, std::size_t offset, std::size_t stride,
                     std::uint32_t width, std::uint32_t height,
                     const std::function<void(std::span<std::uint8_t> rows)>& painter) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (stride == row && offset <= data.size()) {
    painter(data.subspan(offset));
    return true;
  }
  if (stride > row && height > 0 && offset + row + stride * (height - 1) <= data.size()) {
    std::vector<std::uint8_t> packed(row * height);
    for (std::uint32_t r = 0; r < height; ++r) {
      std::memcpy(packed.data() + r * row, data.data() + offset + r * stride, row);
    }
    painter(packed);
    for (std::uint32_t r = 0; r < height; ++r) {
      std::memcpy(data.data() + offset + r * stride, packed.data() + r * row, row);
    }
    return true;
  }
  return false;
}

ZoomView zoom_view_of_area(double x, double y, double width, double height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
      width <= 0 || height <= 0) {
    return {};
  }
  const double d = std::min(std::max(width, height), 1.0);
  const double ox = std::clamp(x + width / 2 - d / 2, 0.0, 1.0 - d);
  const double oy = std::clamp(y + height / 2 - d / 2, 0.0, 1.0 - d);
  return {ox, oy, d, d};
}

namespace {

constexpr double kZoomEaseSecs = 0.6;

double smoothstep(double u) {
  if (std::isnan(u)) u = 0;
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

ZoomView between(const ZoomView& from, const ZoomView& to, double k) {
  return {from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k,
          from.width + (to.width - from.width) * k, from.height + (to.height - from.height) * k};
}

}  // namespace

ZoomView zoom_state_at(std::span<const ZoomEvent> events, double t) {
  double previous = -std::numeric_limits<double>::infinity();
  ZoomView from, to;
  for (const auto& e : events) {
    if (!(e.at_secs <= t)) break;
    from = between(from, to, smoothstep((e.at_secs - previous) / kZoomEaseSecs));
    to = zoom_view_of_area(e.x, e.y, e.width, e.height);
    previous = e.at_secs;
  }
  return between(from, to, smoothstep((t - previous) / kZoomEaseSecs));
}

}  // namespace orvane::video_rows
