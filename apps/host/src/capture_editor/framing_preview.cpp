#include "capture_editor/framing_preview.hpp"

#include <nlohmann/json.hpp>

#include "orvane/json/messages.hpp"

namespace orvane::capture_edit {

Result<FramingPreviewRequest> framing_preview_request(json::Value framing, std::uint32_t width,
                                                      std::uint32_t height, double scale,
                                                      std::string_view pass,
                                                      const std::optional<json::Value>& moment,
                                                      std::string lane) {
  if (pass != "front" && pass != "back")
    return fail(ErrorKind::invalid_input, "no framing pass " + json::debug_quoted(pass));
  FramingPreviewRequest r;
  r.framing = std::move(framing);
  r.lane = std::move(lane);
  r.width = width == 0 ? 1 : width;
  r.height = height == 0 ? 1 : height;
  r.scale = scale;
  r.front = pass == "front";
  if (moment) {
    PreviewMoment m;
    if (moment->is_object()) {
      if (auto t = moment->find("t"); t != moment->end() && t->is_number()) m.t = t->get<double>();
      if (auto p = moment->find("pointer"); p != moment->end()) m.pointer = *p;
    }
    r.moment = std::move(m);
  }
  return r;
}

PluginPreviewRequest plugin_preview_request(json::Value framing, std::uint32_t width,
                                            std::uint32_t height, std::optional<double> t,
                                            std::string lane) {
  PluginPreviewRequest r;
  r.framing = std::move(framing);
  r.lane = std::move(lane);
  r.width = width == 0 ? 1 : width;
  r.height = height == 0 ? 1 : height;
  r.t = t;
  return r;
}

namespace slots {
wiring::Slot<FramingPreviewer> framing_previewer{"capture_edit.framing_previewer"};
wiring::Slot<PluginPreviewer> plugin_previewer{"capture_edit.plugin_previewer"};
wiring::Slot<PreviewNotesReader> preview_notes{"capture_edit.preview_notes"};
}  // namespace slots

Result<std::string> render_framing_preview(const FramingPreviewRequest& request) {
  const FramingPreviewer preview = slots::framing_previewer.get();
  if (!preview) return fail(ErrorKind::unavailable, std::string(kFramingPreviewNotRunning));
  return preview(request);
}

Result<std::string> render_plugin_preview(const PluginPreviewRequest& request) {
  const PluginPreviewer preview = slots::plugin_previewer.get();
  if (!preview) return fail(ErrorKind::unavailable, std::string(kFramingPreviewNotRunning));
  return preview(request);
}

Result<json::Value> plugin_preview_notes(const json::Value& framing) {
  const PreviewNotesReader read = slots::preview_notes.get();
  if (!read) return fail(ErrorKind::unavailable, std::string(kFramingPreviewNotRunning));
  return read(framing);
}

}  // namespace orvane::capture_edit
