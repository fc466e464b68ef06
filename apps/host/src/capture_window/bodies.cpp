#include "capture_window/bodies.hpp"

#include <nlohmann/json.hpp>

#include "capture_window/capture_windows.hpp"
#include "captures/menu_state.hpp"
#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"

namespace orvane::capture_window {

namespace {

using commands::Answer;
using commands::Args;

constexpr std::string_view kStateType = "CaptureWindowState";

// The registry through the application handle; null when it is not registered.
std::shared_ptr<CaptureWindows> registry(const Args& a) {
  return a.app().get<CaptureWindows>(kStateType);
}

const std::string& caller(const Args& a) {
  return a.caller().window_label;
}

Answer null() {
  return json::Value(nullptr);
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

void install_capture_window_bodies(commands::Bodies& b) {
  b.record<CaptureItem>("CaptureItem");
  b.record<captures::EditorMenuState>("EditorMenuState");

  b.sync("capture_window_open", [](const Args& a) -> Answer {
    if (auto w = registry(a)) w->open(a.get<CaptureItem>("item"));
    return null();
  });
  b.sync("capture_window_insert", [](const Args& a) -> Answer {
    if (auto w = registry(a)) {
      w->insert_pictures(a.get<CaptureItem>("item"), a.get<std::vector<std::string>>("pictures"));
    }
    return null();
  });
  b.sync("capture_window_state", [](const Args& a) -> Answer {
    return item_envelope(a.shared<CaptureWindows>("state").item_of(caller(a)));
  });
  b.sync("capture_window_take_pictures", [](const Args& a) -> Answer {
    return texts(a.shared<CaptureWindows>("state").take_pictures(caller(a),
                                                                 a.get<std::string>("captureId")));
  });
  b.sync("capture_window_rename", [](const Args& a) -> Answer {
    if (auto w = registry(a)) w->rename(caller(a), a.get<std::string>("name"));
    return null();
  });
  b.sync("capture_window_close", [](const Args& a) -> Answer {
    if (auto w = registry(a)) w->close(caller(a));
    return null();
  });
  b.sync("capture_menu_state", [](const Args& a) -> Answer {
    const auto& state = a.get<captures::EditorMenuState>("state");
    if (auto w = registry(a)) w->record_dirty(caller(a), state.dirty);
    return null();
  });
}

}  // namespace orvane::capture_window
