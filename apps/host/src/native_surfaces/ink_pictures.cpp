#include "native_surfaces/ink_pictures.hpp"

#include <algorithm>
#include <chrono>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kInkPicturesLog = "orvane::ink_surface";

bool is_content_hash(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::optional<canvas::Image> InkPictureSource::picture(const draw::Shape& shape) {
  std::string name;
  if (shape.geometry.blob) {
    name = shape.geometry.blob->hash;
  } else if (shape.geometry.src && shape.geometry.src->starts_with("asset:")) {
    name = shape.geometry.src->substr(6);
  }
  // Only a content hash names a file: nothing from a page reaches the path otherwise.
  if (!folder_ || !is_content_hash(name)) return std::nullopt;
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  std::optional<canvas::Image> image;
  if (auto bytes = base::read_file(*folder_ / name); bytes.ok()) {
    auto png = pixels::decode_png(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (png) {
      image = canvas::image_from_rgba(static_cast<std::int32_t>(png->width),
                                      static_cast<std::int32_t>(png->height), png->pixels, false);
    }
  }
  cache_.emplace(name, image);
  return image;
}

draw::ImageSource InkPictureSource::images() {
  return [this](const draw::Shape& shape) { return picture(shape); };
}

std::optional<draw::Shape> read_ink_shape(const json::Value& value) {
  auto shape = draw::read_shape_value(value);
  if (!shape.ok()) {
    log::emit(log::Level::warn, kInkPicturesLog,
              "ink: a shape this renderer cannot read is left out: " + shape.error_text());
    return std::nullopt;
  }
  return std::move(*shape);
}

std::vector<draw::Shape> read_ink_shapes(const std::vector<json::Value>& values) {
  std::vector<draw::Shape> out;
  for (const auto& v : values) {
    if (auto s = read_ink_shape(v)) out.push_back(std::move(*s));
  }
  return out;
}

draw::ClipSource ink_clip_lookup(const InkClips& clips) {
  return [&clips](const draw::Shape& shape) -> std::optional<std::vector<draw::ClipRect>> {
    auto it = clips.by_shape.find(shape.id);
    if (it == clips.by_shape.end()) return std::nullopt;
    std::vector<draw::ClipRect> out;
    for (const auto& c : it->second) out.push_back({c.x, c.y, c.w, c.h});
    return out;
  };
}

std::optional<InkPicture> render_ink_to_bgra(const InkScene& scene, std::uint32_t width,
                                             std::uint32_t height, const draw::Transform& view,
                                             InkPictureSource& pictures) {
  const auto shapes = read_ink_shapes(scene.shapes);
  if (width == 0 || height == 0 || shapes.empty()) return std::nullopt;
  draw::ensure_handwriting_font();
  const auto started = std::chrono::steady_clock::now();
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(static_cast<std::int32_t>(width),
                                                         static_cast<std::int32_t>(height));
  // Mosaic shapes take what the canvas holds beneath them: there is no separate backdrop.
  draw::MosaicSource mosaic;
  mosaic.mode = draw::MosaicSource::kBackdropPainter;
  mosaic.painter = [](canvas::Canvas2d&) { return true; };
  draw::render_draw_scene(canvas, view, shapes, pictures.images(), mosaic,
                          ink_clip_lookup(scene.clips), nullptr);
  InkPicture out{canvas.read_bgra(), width, height};
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4)
    std::swap(out.pixels[i], out.pixels[i + 2]);
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  log::emit(log::Level::info, kInkPicturesLog,
            "ink: baked natively at " + std::to_string(width) + "x" + std::to_string(height) +
                " in " + std::to_string(ms.count()) + "ms",
            {{"shapes", std::to_string(shapes.size())}});
  return out;
}

}  // namespace orvane::native_surfaces
