// Framing layout: a read framing tree around a picture of a given pixel size, as pure
// geometry. The nodes that enclose the picture are grouped into compositing levels, innermost
// first; each level is painted on a canvas of its own. Lengths are device pixels held in
// doubles with whole values; radii are listed top-left, top-right, bottom-right, bottom-left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/framing/tree.hpp"
#include "orvane/framing/workspace.hpp"

namespace orvane::framing {

using Radii = std::array<double, 4>;

// One node of a level; positions relative to the level's top-left corner.
struct LevelBox {
  double x = 0, y = 0, width = 0, height = 0;
  double content_x = 0, content_y = 0, content_width = 0, content_height = 0;
  std::array<double, 4> insets{0, 0, 0, 0};  // top, right, bottom, left; whole pixels
  Radii inner_radii{0, 0, 0, 0};             // pixels
  Radii outer_radii{0, 0, 0, 0};             // pixels
  size_t path_index = 0;
};

struct FramingLevel {
  std::vector<LevelBox> boxes;  // innermost first
  double width = 0, height = 0;
  double x = 0, y = 0;  // in the artifact
  double content_x = 0, content_y = 0, content_width = 0, content_height = 0;
  Radii content_radii{0, 0, 0, 0};
  size_t first_path_index = 0, last_path_index = 0;
  double scale = 1;
  bool innermost = false;
};

struct FramingLayout {
  std::vector<FramingLevel> levels;  // innermost first
  double width = 0, height = 0;
  double picture_x = 0, picture_y = 0;
  double picture_width = 0, picture_height = 0;
};

// Where a picture sits in its framed artifact.
struct Placement {
  uint32_t width = 0, height = 0;
  int64_t x = 0, y = 0;
  bool operator==(const Placement&) const = default;
};

// Only the outermost level's size is rounded up to a multiple of `size_step` (rounded, at
// least 1).
FramingLayout lay_out_framing(const FramingTree& tree, double picture_width, double picture_height,
                              double scale, double size_step, FramingWorkspace& workspace);
// The artifact size in pixels for a picture given in points (never 0 x 0 when the framing
// changes the picture).
std::pair<uint32_t, uint32_t> framed_size(const FramingTree& tree, double width, double height,
                                          double scale, FramingWorkspace& workspace);
// Reads the framing record and places a picture of width x height pixels in its artifact;
// the picture itself when the framing leaves it bare.
Placement compute_framing_placement(const json::Value& spec, uint32_t width, uint32_t height,
                                    double scale, double size_step, FramingWorkspace& workspace);

// Saturating conversions: not-a-number gives 0.
uint32_t saturate_u32(double v);
int64_t saturate_i64(double v);

// A picture a plugin param names: its path, version and the declared largest side.
struct PictureParam {
  std::string path;
  std::string version;
  double max_px = 0;
  bool operator==(const PictureParam&) const = default;
};
std::vector<PictureParam> picture_params_on_path(const FramingTree& tree,
                                                 FramingWorkspace& workspace);
// The largest pointer history among the plugin layers on the picture path; -1 for none.
double pointer_history_span(const FramingTree& tree, FramingWorkspace& workspace);

struct GroundPictureFiles {
  bool shows_desktop = false;
  std::vector<std::string> paths;
};
GroundPictureFiles ground_picture_files(const FramingTree& tree);
bool level_is_live(const FramingTree& tree, const FramingLevel& level, FramingWorkspace& workspace);
// One entry per child of the level's innermost node: the drawing's effects for the drawing.
std::vector<std::optional<std::vector<LayerRef>>> level_drawing_holes(const FramingTree& tree,
                                                                      const FramingLevel& level);
std::vector<LayerRef> level_effects(const FramingTree& tree, const FramingLevel& level);

}  // namespace orvane::framing
