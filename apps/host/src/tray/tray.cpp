#include "tray/tray.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/shared_state.hpp"
#include "hub/activity.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray_icon.hpp"
#include "commands/shared_objects.hpp"

namespace orvane::tray {

namespace {

constexpr std::string_view kTarget = "orvane::tray";

using platform::tray::ItemKind;
using platform::tray::MenuItem;

// What the slots hold now, read once per use.
struct TrayProviders {
  std::function<json::Value(commands::SharedState&, hub::Hub&)> activity;
  std::function<HudPanel(commands::SharedState&)> captures_panel;
  std::function<void(commands::SharedState&, bool hidden)> set_captures_panel_hidden;
  slots::Action begin_capture;
  std::function<Status(commands::SharedState&)> new_canvas_capture;
  slots::Action toggle_host_drawing;
  slots::Action reset_hud_layouts;
  slots::Action clear_all_host_ink;
};
TrayProviders current_providers() {
  return TrayProviders{slots::activity.get(),
                       slots::captures_panel.get(),
                       slots::set_captures_panel_hidden.get(),
                       slots::begin_capture.get(),
                       slots::new_canvas_capture.get(),
                       slots::toggle_host_drawing.get(),
                       slots::reset_hud_layouts.get(),
                       slots::clear_all_host_ink.get()};
}

HudPanel captures_panel(commands::SharedState& state) {
  auto p = current_providers();
  return p.captures_panel ? p.captures_panel(state) : HudPanel{};
}

// Checked while the panel is on the screen: a panel that is not hidden but has not been put
// up (after a restart, nothing has asked for it yet) reads off, and its click puts it up.
bool captures_shown(const HudPanel& panel) {
  return panel.shown;
}

bool drawing_on(commands::SharedState& state) {
  return shortcuts::host_drawing(state) != shortcuts::HostDrawing::off;
}

std::string tooltip_of(std::string_view summary) {
  return "Orvane: " + std::string(summary);
}

void not_available(std::string_view what) {
  log::info(kTarget, "tray: {} is not available in this build", what);
}

MenuItem entry(std::string_view id, std::string text, ItemKind kind = ItemKind::item,
               bool checked = false) {
  return MenuItem{kind, std::string(id), std::move(text), checked, true};
}
MenuItem separator() {
  return MenuItem{ItemKind::separator, {}, {}, false, true};
}

}  // namespace

namespace slots {
wiring::Slot<std::function<json::Value(commands::SharedState&, hub::Hub&)>> activity{
    "tray.activity"};
wiring::Slot<std::function<HudPanel(commands::SharedState&)>> captures_panel{
    "tray.captures_panel"};
wiring::Slot<std::function<void(commands::SharedState&, bool hidden)>> set_captures_panel_hidden{
    "tray.set_captures_panel_hidden"};
wiring::Slot<Action> begin_capture{"tray.begin_capture"};
wiring::Slot<std::function<Status(commands::SharedState&)>> new_canvas_capture{
    "tray.new_canvas_capture"};
wiring::Slot<Action> toggle_host_drawing{"tray.toggle_host_drawing"};
wiring::Slot<Action> reset_hud_layouts{"tray.reset_hud_layouts"};
wiring::Slot<Action> clear_all_host_ink{"tray.clear_all_host_ink"};
}  // namespace slots

Result<std::shared_ptr<TrayHandles>> build_tray(TrayContext context, hub::Hub& hub) {
  (void)hub;
  auto handles = std::make_shared<TrayHandles>();
  handles->shell = context.shell;
  handles->state = context.state;
  handles->surface_settings = context.surface_settings;
  commands::SharedState& state = *context.state;

  const std::string summary = "no activity";
  platform::tray::TrayOptions o;
  o.id = std::string(kTrayId);
  o.icon = tray_icon_image(ActivityPulse::idle);
  o.tooltip = tooltip_of(summary);
  o.menu = {
      entry(item::activity, capitalize_first(summary)),
      entry(item::settings, "Settings"),
      separator(),
      entry(item::capture, "Capture\u2026"),
      entry(item::canvas, "New Canvas"),
      entry(item::draw, "Draw", ItemKind::check, drawing_on(state)),
      separator(),
      entry(item::show_captures, "Show Captures", ItemKind::check,
            captures_shown(captures_panel(state))),
      entry(item::reset_hud, "Reset HUD Positions"),
      separator(),
      entry(item::clear_ink, "Clear All Drawings"),
      separator(),
      entry(item::quit, "Quit Orvane"),
  };
  o.menu_on_left_click = false;
  std::weak_ptr<TrayHandles> weak = handles;
  o.on_menu = [weak](const std::string& id) {
    if (auto h = weak.lock()) handle_tray_menu(*h, id);
  };
  o.on_left_click = [weak] {
    if (auto h = weak.lock(); h && h->surface_settings) h->surface_settings(std::nullopt);
  };
  if (!context.factory) return fail("no tray in this build");
  ORVANE_ASSIGN(handles->icon, context.factory(std::move(o)));
  if (Status st = handles->icon->set_menu_on_left_click(false); !st.ok()) {
    log::warn(kTarget, "tray: could not put the menu on the right button: {}", st.error_text());
  }
  return handles;
}

void refresh_tray(commands::SharedState& state) {
  auto handles = state.get(commands::shared::tray_handles);
  auto hub = state.get(commands::shared::hub);
  if (!handles || !hub || !handles->icon) return;
  const auto p = current_providers();
  const json::Value activity = p.activity ? p.activity(state, *hub) : json::Value::object();
  const std::string summary = hub::activity_summary(activity);
  auto& icon = *handles->icon;
  (void)icon.set_icon(tray_icon_image(pulse_of(activity)));
  (void)icon.set_tooltip(tooltip_of(summary));
  (void)icon.set_item_text(item::activity, capitalize_first(summary));
  (void)icon.set_item_checked(item::draw, drawing_on(state));
  const HudPanel panel = captures_panel(state);
  if (panel.shell_registered)
    (void)icon.set_item_checked(item::show_captures, captures_shown(panel));
}

void handle_tray_menu(const TrayHandles& tray, std::string_view id) {
  auto state = tray.state.lock();
  if (!state) return;
  const auto p = current_providers();
  if (id == item::activity || id == item::settings) {
    if (tray.surface_settings) {
      tray.surface_settings(id == item::activity ? std::optional<std::string>("activity")
                                                 : std::nullopt);
    }
  } else if (id == item::capture) {
    if (p.begin_capture) {
      p.begin_capture(*state);
    } else {
      not_available("capturing");
    }
  } else if (id == item::canvas) {
    Status made = p.new_canvas_capture ? p.new_canvas_capture(*state)
                                       : Status(fail("canvases are not available in this build"));
    if (!made.ok()) log::info(kTarget, "new canvas: {}", made.error_text());
  } else if (id == item::draw) {
    if (p.toggle_host_drawing) {
      p.toggle_host_drawing(*state);
    } else {
      not_available("drawing on the screen");
    }
  } else if (id == item::show_captures) {
    const HudPanel panel = p.captures_panel ? p.captures_panel(*state) : HudPanel{};
    if (p.set_captures_panel_hidden) {
      // Hidden when on the screen; put up otherwise.
      p.set_captures_panel_hidden(*state, captures_shown(panel));
    } else {
      not_available("the captures HUD");
    }
  } else if (id == item::reset_hud) {
    if (p.reset_hud_layouts) {
      p.reset_hud_layouts(*state);
    } else {
      not_available("the HUD");
    }
  } else if (id == item::clear_ink) {
    if (p.clear_all_host_ink) {
      p.clear_all_host_ink(*state);
    } else {
      not_available("drawing on the screen");
    }
  } else if (id == item::quit) {
    if (tray.shell) tray.shell->exit(0);
  }
  if (id == item::draw || id == item::show_captures) {
    // The menu flips a check mark before the choice reaches us: the marks are put back to the
    // state as it now is, so a toggle that changed nothing shows no change either.
    refresh_tray(*state);
    if (tray.icon) {
      (void)tray.icon->set_item_checked(item::show_captures,
                                        captures_shown(captures_panel(*state)));
    }
  }
}

}  // namespace orvane::tray
