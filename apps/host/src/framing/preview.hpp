// The framing preview on the built-in sample picture: a framing spec shown without a
// capture, fitted to a box, framed exactly as a still is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "framing/painted.hpp"
#include "orvane/base/result.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/framing/workspace.hpp"
#include "orvane/json/value.hpp"

namespace orvane::framing {

// The sample picture's size in points.
inline constexpr double kSampleWidth = 640, kSampleHeight = 400;

struct SamplePreviewJob {
  std::optional<double> time;
  json::Value spec;
  std::uint32_t box_width = 0, box_height = 0;
};

// Loads the pictures a laid-out framing shows (ground files, the desktop, plugin pictures).
using FramingPictureLoader = std::function<FramingPictures(
    const FramingTree& tree, const FramingLayout& layout, FramingWorkspace& workspace)>;

// The moment handed to the plugin layers of a preview frame: none when there is no time and
// no layer on the picture's path reads the pointer; otherwise the time as given and, when a
// layer reads the pointer, the built-in sample pointer path scaled from its 320 x 180 space
// onto the layout's picture rectangle (in the framing's pixels).
std::optional<FrameMoment> paint_preview_pointer(const FramingTree& tree,
                                                 const FramingLayout& layout,
                                                 std::optional<double> time,
                                                 FramingWorkspace& workspace);

// The scale that fits the framed sample into the box, within 0.0025..4.
double sample_preview_scale(const FramingTree& tree, std::uint32_t box_width,
                            std::uint32_t box_height, FramingWorkspace& workspace);

// Width and height as little-endian 32-bit numbers, then straight RGBA rows; an error when
// the framed preview would be larger than 2^28 pixels or 65,535 pixels a side.
Result<std::vector<std::uint8_t>> render_sample_framing_preview(
    const SamplePreviewJob& job, FramingWorkspace& workspace,
    const std::optional<PluginFolders>& plugin_folders, const FramingPictureLoader& loader);

}  // namespace orvane::framing
