// The ink of an overlay page turned into pixels outside the live windows: the page's shapes
// read into the draw model (what cannot be read is left out), the pictures of image shapes
// found in the blob folder, and a whole scene rendered into a picture of a given size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/draw/renderer.hpp"
#include "orvane/draw/scene_model.hpp"

namespace orvane::native_surfaces {

using InkScene = capture_edit::InkScene;
using InkClips = capture_edit::InkClips;

// Pictures of image shapes: the file named by the picture's content hash in the blob folder
// (none without a folder), each read once and kept.
class InkPictureSource {
 public:
  explicit InkPictureSource(std::optional<std::filesystem::path> folder = std::nullopt)
      : folder_(std::move(folder)) {}
  std::optional<canvas::Image> picture(const draw::Shape& shape);
  draw::ImageSource images();

 private:
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::optional<canvas::Image>, std::less<>> cache_;
};

// One shape value as a draw shape; none (with a warning naming the fault) when unreadable.
std::optional<draw::Shape> read_ink_shape(const json::Value& value);
// The readable shapes, in order.
std::vector<draw::Shape> read_ink_shapes(const std::vector<json::Value>& values);
// The clip lookup of the renderer over a scene's clips.
draw::ClipSource ink_clip_lookup(const InkClips& clips);

struct InkPicture {
  std::vector<std::uint8_t> pixels;  // RGBA, not premultiplied
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The scene rendered at width × height through `view` (scene units to picture pixels); none
// for a zero size or a scene with no readable shape.
std::optional<InkPicture> render_ink_to_bgra(const InkScene& scene, std::uint32_t width,
                                             std::uint32_t height, const draw::Transform& view,
                                             InkPictureSource& pictures);

}  // namespace orvane::native_surfaces
