// The live framing preview: one process-wide painter thread, "framing-preview", started on
// first use, that paints the layers of a framing around a picture size (framing_preview), a
// framing around the sample picture (plugin_preview) and the painted framing of the still
// editor's capture. It keeps its plugin workspace, decoded pictures and painted levels from
// request to request, and of the requests that wait together it paints only the last of each
// lane: the others are answered as superseded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framing/painted.hpp"
#include "framing/still_painter.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/plugin_api/notes.hpp"

namespace orvane::framing {

inline constexpr std::string_view kPreviewLog = "orvane::framing::preview";
inline constexpr std::string_view kPreviewNotRunning = "the framing preview is not running";
inline constexpr std::string_view kPreviewPanicked = "the framing preview's painter panicked";

enum class PreviewPass : std::uint8_t { back, front };

struct PreviewMomentIn {
  std::optional<double> t;
  std::optional<json::Value> pointer;
};

struct FramingPreviewJob {
  std::optional<PreviewMomentIn> moment;
  std::string lane;
  json::Value spec;
  std::uint32_t width = 1, height = 1;  // 0 counts as 1
  double scale = 1;
  PreviewPass pass = PreviewPass::front;
};

struct PluginPreviewJob {
  std::optional<double> time;
  std::string lane;
  json::Value spec;
  std::uint32_t box_width = 1, box_height = 1;  // 0 counts as 1
};

struct EditFramingJob {
  StillPointer pointer;
  std::string lane;
  json::Value spec;
  std::uint32_t width = 1, height = 1;
  double scale = 1;
};

struct EditFramingAnswer {
  enum class Kind : std::uint8_t { painted, superseded, failed };
  Kind kind = Kind::failed;
  std::shared_ptr<const PaintedFraming> painted;  // the bare one when nothing frames
  std::string error;
};

// Width and height (little-endian u32), then straight RGBA rows when there are pixels; an
// empty buffer when a newer request of the lane superseded this one.
Result<std::vector<std::uint8_t>> request_framing_preview(FramingPreviewJob job);
Result<std::vector<std::uint8_t>> request_plugin_preview(PluginPreviewJob job);
EditFramingAnswer request_edit_framing(EditFramingJob job);
// What the plugin layers that a framing names have noted and how they failed in the
// previews so far: the preview workspace's notes of those frames and grounds, in order of
// first arrival. Asked after the previews waiting before it have been painted.
Result<std::vector<plugin_api::PluginNote>> request_preview_notes(json::Value spec);

// For tests: holds the preview thread before its next batch until released, so that
// requests can be made to wait together.
void hold_framing_preview(bool hold);
// For tests: how many jobs wait for the preview thread.
std::size_t framing_preview_waiting();

}  // namespace orvane::framing
