// The bodies of framing_preview and plugin_preview: the page's arguments checked and shaped
// into requests for the framing preview painter, whose answer goes back to the page. The
// framing area fills the painter slots at start-up; while they are empty every well-formed
// request is answered "the framing preview is not running".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::capture_edit {

inline constexpr std::string_view kFramingPreviewNotRunning = "the framing preview is not running";

struct PreviewMoment {
  std::optional<double> t;             // "t" when it is a number
  std::optional<json::Value> pointer;  // "pointer" as given, whatever its type
};

struct FramingPreviewRequest {
  json::Value framing;
  std::string lane;
  std::uint32_t width = 1, height = 1;  // 0 taken as 1
  double scale = 1;
  bool front = true;
  std::optional<PreviewMoment> moment;
};

struct PluginPreviewRequest {
  json::Value framing;
  std::string lane;
  std::uint32_t width = 1, height = 1;
  std::optional<double> t;
};

// Refuses a pass other than "front" or "back": "no framing pass " + the pass quoted.
Result<FramingPreviewRequest> framing_preview_request(json::Value framing, std::uint32_t width,
                                                      std::uint32_t height, double scale,
                                                      std::string_view pass,
                                                      const std::optional<json::Value>& moment,
                                                      std::string lane);
PluginPreviewRequest plugin_preview_request(json::Value framing, std::uint32_t width,
                                            std::uint32_t height, std::optional<double> t,
                                            std::string lane);

using FramingPreviewer = std::function<Result<std::string>(const FramingPreviewRequest&)>;
using PluginPreviewer = std::function<Result<std::string>(const PluginPreviewRequest&)>;
// The notes and faults of the plugin layers a framing names, as the previews met them: a JSON
// array of {layer, label, text, detail, stage, budget, count, note}.
using PreviewNotesReader = std::function<Result<json::Value>(const json::Value& framing)>;
namespace slots {
extern wiring::Slot<FramingPreviewer> framing_previewer;
extern wiring::Slot<PluginPreviewer> plugin_previewer;
extern wiring::Slot<PreviewNotesReader> preview_notes;
}  // namespace slots

// The painter's bytes, or its error.
Result<std::string> render_framing_preview(const FramingPreviewRequest& request);
Result<std::string> render_plugin_preview(const PluginPreviewRequest& request);
Result<json::Value> plugin_preview_notes(const json::Value& framing);

}  // namespace orvane::capture_edit
