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

Result<std::string> render_framing_preview(const FramingPreviewRequest&) {
  return fail(ErrorKind::unavailable, std::string(kFramingPreviewNotRunning));
}

Result<std::string> render_plugin_preview(const PluginPreviewRequest&) {
  return fail(ErrorKind::unavailable, std::string(kFramingPreviewNotRunning));
}

}  // namespace orvane::capture_edit
