// The front end's commands over local input (`watch_modifiers`, `start_roam_grab`,
// `stop_roam_grab`, `get_roam_grab_state`, `read_clipboard`) and the services they use,
// made once at start-up and shared through the application state ("LocalInput").
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "local_input/grab.hpp"
#include "local_input/injector.hpp"
#include "local_input/modifiers.hpp"
#include "local_input/mouse_tap.hpp"
#include "orvane/json/value.hpp"
#include "platform/local_input/clipboard.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::local_input {

struct LocalInput {
  std::shared_ptr<platform::RawInput> raw_input;  // none without a display
  std::shared_ptr<MouseTap> mouse_tap;
  std::shared_ptr<ModifierWatcher> modifiers;
  std::shared_ptr<GrabTryOut> grab_tryout;
  std::shared_ptr<platform::SystemClipboard> clipboard;
  // What the sessions' injection threads drive this desktop with.
  InjectionSystem injection;
};

// Builds the services on the display named by DISPLAY; `emit` sends an event to every
// page ("modifiers:changed"), `window_exists` tells whether a page's window is still open.
// Parts that cannot reach the display stay empty.
std::shared_ptr<LocalInput> open_local_input(
    std::function<void(std::string_view event, const json::Value& payload)> emit,
    ModifierWatcher::WindowExists window_exists = nullptr);

// `read_clipboard`'s answer: {"image": string|null, "text": string|null}.
json::Value clipboard_contents_json(platform::SystemClipboard* clipboard);

void install_local_input_commands(commands::Bodies& bodies);

}  // namespace orvane::local_input
