#include "native_surfaces/ink_pictures.hpp"

#include <algorithm>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/image.hpp"

namespace orvane::native_surfaces {
namespace {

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
    auto picture = pixels::decode_image(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (picture.ok()) {
      image = canvas::image_from_rgba(static_cast<std::int32_t>(picture->width),
                                      static_cast<std::int32_t>(picture->height), picture->pixels,
                                      false);
    }
  }
  cache_.emplace(name, image);
  return image;
}

draw::ImageSource InkPictureSource::images() {
  return [this](const draw::Shape& shape) { return picture(shape); };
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

}  // namespace orvane::native_surfaces
