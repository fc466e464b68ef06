// The program's tray icon: its badge and tooltip say how busy the host is, its first menu
// line what the host is doing, and its menu gives the actions that matter when no window is
// open. Built once by the setup sequence and refreshed whenever what it shows may have
// changed; "Quit Orvane" is the normal way the program ends.
//
// Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tray/tray.hpp"
#include "wiring/slots.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::tray {

inline constexpr std::string_view kTrayId = "captures-tray";

namespace item {
inline constexpr std::string_view activity = "activity-summary";
inline constexpr std::string_view settings = "captures-settings";
inline constexpr std::string_view capture = "capture-begin";
inline constexpr std::string_view canvas = "canvas-new";
inline constexpr std::string_view draw = "draw-toggle";
inline constexpr std::string_view show_captures = "hud-captures-visible";
inline constexpr std::string_view reset_hud = "hud-reset-layout";
inline constexpr std::string_view clear_ink = "ink-clear-all";
inline constexpr std::string_view quit = "captures-quit";
}  // namespace item

// What the tray needs of the program around it.
struct TrayContext {
  std::shared_ptr<platform::shell::Shell> shell;
  std::shared_ptr<commands::SharedState> state;
  platform::tray::TrayFactory factory;
  // Surfaces the Settings window under the pointer, opened at a section or at none.
  std::function<void(std::optional<std::string> section)> surface_settings;
};

// The tray as built; registered as "TrayHandles". The activity line and the two check items
// are items of the icon's menu.
struct TrayHandles {
  std::shared_ptr<platform::tray::TrayIcon> icon;
  std::shared_ptr<platform::shell::Shell> shell;
  std::weak_ptr<commands::SharedState> state;  // which holds these handles
  std::function<void(std::optional<std::string> section)> surface_settings;
};

// ---- what other areas give the tray ----

// The captures HUD panel ("hud") as the HUD shell knows it.
struct HudPanel {
  bool shell_registered = false;
  std::optional<bool> hidden;  // none: the shell has no record of the panel
  bool shown = false;          // its window is on the screen
};

// Each owner provides its part. Until a slot is filled the activity record is empty, the
// HUD shell is not registered, and the actions log that they are not available in this
// build.
namespace slots {
using Action = std::function<void(commands::SharedState&)>;
// The activity record (with the live watch feeds), as "get_activity" answers it.
extern wiring::Slot<std::function<json::Value(commands::SharedState&, hub::Hub&)>> activity;
extern wiring::Slot<std::function<HudPanel(commands::SharedState&)>> captures_panel;
extern wiring::Slot<std::function<void(commands::SharedState&, bool hidden)>>
    set_captures_panel_hidden;
extern wiring::Slot<Action> begin_capture;  // mode 0
extern wiring::Slot<std::function<Status(commands::SharedState&)>> new_canvas_capture;
extern wiring::Slot<Action> toggle_host_drawing;
extern wiring::Slot<Action> reset_hud_layouts;
extern wiring::Slot<Action> clear_all_host_ink;
}  // namespace slots

// ---- the tray ----

// Builds the menu and the icon ("Orvane: no activity", the idle picture) and asks for the
// menu on the right button only (tolerated when refused, with a warning).
Result<std::shared_ptr<TrayHandles>> build_tray(TrayContext context, hub::Hub& hub);

// Recomputes the picture, tooltip, activity line and check marks; does nothing without the
// registered "TrayHandles" and "Hub". Every failure is passed over.
void refresh_tray(commands::SharedState& state);

// Runs a chosen menu item; other ids are ignored.
void handle_tray_menu(const TrayHandles& tray, std::string_view item_id);

}  // namespace orvane::tray
