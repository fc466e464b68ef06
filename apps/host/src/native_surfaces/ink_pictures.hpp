// What the live ink windows draw an overlay page's ink with: the pictures of image shapes
// found in the blob folder and the clips of the scene's shapes. The page's shapes are read
// with draw::read_ink_shapes.
#pragma once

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
// (none without a folder), a PNG, JPEG, WebP or GIF, each read once and kept.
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

// The clip lookup of the renderer over a scene's clips.
draw::ClipSource ink_clip_lookup(const InkClips& clips);

}  // namespace orvane::native_surfaces
