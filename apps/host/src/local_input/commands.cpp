#include "local_input/commands.hpp"

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "local_input/clipboard.hpp"
#include "local_input/monitor_backend.hpp"
#include "local_input/window_targets.hpp"
#include "orvane/base/log.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/local_input/window_delivery.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::local_input {

std::shared_ptr<LocalInput> open_local_input(
    std::function<void(std::string_view event, const json::Value& payload)> emit,
    ModifierWatcher::WindowExists window_exists) {
  auto li = std::make_shared<LocalInput>();
  if (auto raw = platform::x11_raw_input(); raw.ok()) {
    li->raw_input = raw.value();
  } else {
    log::warn("orvane::input", "local input is not watched: {}", raw.error().text());
  }
  li->mouse_tap = std::make_shared<MouseTap>(li->raw_input);
  if (li->raw_input) {
    li->modifiers = std::make_shared<ModifierWatcher>(
        li->raw_input,
        [emit](const json::Value& payload) {
          if (emit) emit("modifiers:changed", payload);
        },
        std::move(window_exists));
  }
  GrabSystem grab;
  if (auto holder = platform::x11_input_holder(); holder.ok()) grab.holder = holder.value();
  grab.input = li->raw_input;
  if (auto pin = platform::x11_cursor_pin(); pin.ok()) {
    grab.link = std::make_shared<MouseLink>(pin.value());
  }
  li->grab_tryout = std::make_shared<GrabTryOut>(std::move(grab));
  if (auto clip = platform::x11_system_clipboard(); clip.ok()) li->clipboard = clip.value();
  std::shared_ptr<platform::WindowDelivery> delivery;
  if (auto d = platform::x11_window_delivery(); d.ok()) delivery = d.value();
  li->injection.targets = std::make_shared<DesktopTargets>(
      std::make_shared<screen_capture::Displays>(platform::x11_screen_system()), delivery);
  li->injection.open_synthesis = [] { return platform::xtest_pointer_input(); };
  return li;
}

json::Value clipboard_contents_json(platform::SystemClipboard* clipboard) {
  ClipboardContents c;
  if (clipboard != nullptr) c = clipboard_read(*clipboard);
  json::Value v = json::Value::object();
  v["image"] = c.image ? json::Value(*c.image) : json::Value(nullptr);
  v["text"] = c.text ? json::Value(*c.text) : json::Value(nullptr);
  return v;
}

void install_local_input_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("watch_modifiers", [](const Args& a) -> Answer {
    auto li = a.app().get(commands::shared::local_input);
    if (li && li->modifiers) li->modifiers->watch_modifier_keys(a.window(), a.get<bool>("on"));
    return json::Value(nullptr);
  });
  b.sync("start_roam_grab", [](const Args& a) -> Answer {
    auto li = a.app().get(commands::shared::local_input);
    if (!li) return fail(std::string(grab_refusal_text(GrabRefusal::not_allowed)));
    if (auto refusal = li->grab_tryout->start(a.get<double>("seconds"))) return fail(*refusal);
    return json::Value(nullptr);
  });
  b.sync("stop_roam_grab", [](const Args& a) -> Answer {
    if (auto li = a.app().get(commands::shared::local_input)) li->grab_tryout->stop();
    return json::Value(nullptr);
  });
  b.sync("get_roam_grab_state", [](const Args& a) -> Answer {
    auto li = a.app().get(commands::shared::local_input);
    if (!li) return GrabTryOut(GrabSystem{}).state();
    return li->grab_tryout->state();
  });
  b.sync("read_clipboard", [](const Args& a) -> Answer {
    auto li = a.app().get(commands::shared::local_input);
    return clipboard_contents_json(li ? li->clipboard.get() : nullptr);
  });
}

}  // namespace orvane::local_input
