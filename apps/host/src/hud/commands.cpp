#include "hud/commands.hpp"

#include <algorithm>

#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/controls_hud.hpp"
#include "hud/crop_window.hpp"
#include "hud/hud_drag.hpp"
#include "hud/hud_shell.hpp"
#include "hud/hud_windows.hpp"
#include "hud/pending_capture.hpp"
#include "hud/pending_open.hpp"
#include "hud/recording_arm.hpp"
#include "recording/armed.hpp"
#include "recording/audio_settings.hpp"
#include "recording/webcam_overlay.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include "shortcuts/shortcuts.hpp"
#include "surface/host.hpp"
#include "surface/neighbours.hpp"
#include "tray/tray.hpp"

namespace orvane::hud {

namespace {

using commands::Answer;
using commands::Args;

constexpr std::string_view kEdgeWords[] = {"left", "right", "top", "bottom"};

std::shared_ptr<HudShell> shell_of(commands::SharedState& state) {
  return state.get(commands::shared::hud_shell);
}

// Through the surface host's view of the HUD panels, which the program wires to the
// controls HUD's refresh.
void refresh_controls_hud_of(commands::SharedState&) {
  auto panels_of = surface::slots::hud_panels.get();
  if (auto panels = panels_of ? panels_of() : nullptr) panels->refresh_controls_hud();
}

}  // namespace

ControlsSources controls_sources_of(commands::SharedState& state, hub::Hub* hub) {
  ControlsSources from;
  from.hub = hub;
  // The shared objects stay registered for the life of the program.
  from.host = state.get(commands::shared::surface_host).get();
  from.shell = state.get(commands::shared::hud_shell).get();
  from.scrolling = state.get(commands::shared::running).get();
  from.armed = state.get(commands::shared::armed_recording).get();
  return from;
}

Status read_json(json::Reader& r, PanelReach& out) {
  return r.read_record("struct PanelReach", {json::Field{"edge", json::Presence::Required, false,
                                                         [](json::Reader& rr, void* t) -> Status {
                                                           return json::read_enum(
                                                               rr, *static_cast<Edge*>(t),
                                                               kEdgeWords);
                                                         },
                                                         &out.edge},
                                             json::required("px", out.px)});
}

void install_hud_commands(commands::Bodies& b) {
  install_recording_arm_commands(b);
  b.record<HudLayout>("HudLayout");
  b.record<PanelReach>("PanelReach");
  b.record<OwnDrag>("DragTarget");
  b.record<DragPreview>("DragPreview");
  b.record<PanelPart>("PanelPart");

  b.sync("captures_take_pending_open", [](const Args& a) -> Answer {
    auto id = a.shared<PendingOpen>("pending").take();
    return id ? json::Value(*id) : json::Value(nullptr);
  });
  // The crop page's commands on the open episode.
  b.sync("captures_pending_capture", [](const Args& a) -> Answer {
    const bool recording = a.shared<hub::Hub>("hub").settings().screen_recording_experiment_on();
    const auto view =
        a.shared<PendingCapture>("pending").for_source(a.get<std::string>("source"), recording);
    return view ? to_json(*view) : json::Value(nullptr);
  });
  b.sync("captures_crop_select", [](const Args& a) -> Answer {
    auto& pending = a.shared<PendingCapture>("pending");
    if (pending.crop_is_active())
      apply_crop_selection(a.app(), pending, a.get<std::string>("source"));
    return json::Value(nullptr);
  });
  b.sync("captures_cancel_capture", [](const Args& a) -> Answer {
    cancel_pending_capture(a.app(), a.shared<PendingCapture>("pending"));
    return json::Value(nullptr);
  });
  // The controls HUD page's recording choices (the Settings window and capture pages too).
  b.sync("set_webcam_overlay", [](const Args& a) -> Answer {
    auto& hub = a.shared<hub::Hub>("hub");
    auto config = recording::read_webcam_overlay(a.get<json::Value>("config"));
    if (!config.ok()) return config.error();
    if (auto stored = recording::set_webcam_overlay(hub, *config); !stored.ok())
      return stored.error();
    refresh_controls_hud_of(a.app());
    return json::Value(nullptr);
  });
  b.sync("set_recording_audio", [](const Args& a) -> Answer {
    auto& hub = a.shared<hub::Hub>("hub");
    auto config = recording::read_recording_audio(a.get<json::Value>("config"));
    if (!config.ok()) return config.error();
    if (auto stored = recording::set_recording_audio(hub, *config); !stored.ok())
      return stored.error();
    refresh_controls_hud_of(a.app());
    return json::Value(nullptr);
  });
  // The record lists the sources the HUD offers, which asks the display server: the
  // blocking pool answers it, not the thread that delivers page calls.
  b.async("controls_hud_get_state", [](Args a, commands::Finish done) {
    done(controls_hud_state(controls_sources_of(a.app(), &a.shared<hub::Hub>("hub"))));
  });
  b.sync("hud_get_layout", [](const Args& a) -> Answer {
    auto& shell = a.shared<HudShell>("shell");
    auto layout = shell.panel(panel_key(a.window(), a.get<std::optional<std::string>>("panelId")));
    if (!layout) return json::Value(nullptr);
    return hud_layout_value(*layout);
  });
  b.sync("hud_set_layout", [](const Args& a) -> Answer {
    if (auto shell = shell_of(a.app())) {
      shell->set_layout_from_page(
          panel_key(a.window(), a.get<std::optional<std::string>>("panelId")),
          a.get<HudLayout>("layout"));
    }
    return json::Value(nullptr);
  });
  b.sync("hud_set_display", [](const Args& a) -> Answer {
    if (auto shell = shell_of(a.app()))
      shell->pin_display(a.window(), a.get<std::optional<std::string>>("display"));
    return json::Value(nullptr);
  });
  b.sync("hud_set_hidden", [](const Args& a) -> Answer {
    if (auto shell = shell_of(a.app()))
      shell->set_panel_hidden(a.get<std::string>("label"), a.get<bool>("hidden"));
    return json::Value(nullptr);
  });
  b.sync("hud_set_ignore", [](const Args& a) -> Answer {
    apply_hud_ignore(a.app(), a.window(), a.get<bool>("ignore"));
    return json::Value(nullptr);
  });
  b.sync("hud_set_panels", [](const Args& a) -> Answer {
    apply_hud_panels(a.app(), a.window(), a.get<std::vector<PanelPart>>("parts"));
    return json::Value(nullptr);
  });
  b.sync("hud_drag_files", [](const Args& a) -> Answer {
    Status started = start_native_file_drag(
        a.app(), a.window(), a.get<std::vector<std::string>>("paths"), a.get<OwnDrag>("own"));
    if (!started.ok()) return started.error();
    return json::Value(nullptr);
  });
  b.sync("hud_set_reach", [](const Args& a) -> Answer {
    a.shared<HudShell>("shell").set_reach(
        panel_key(a.window(), a.get<std::optional<std::string>>("panelId")),
        a.get<std::optional<PanelReach>>("reach"));
    return json::Value(nullptr);
  });
  b.sync("hud_drag_follow", [](const Args& a) -> Answer {
    a.shared<HudShell>("shell").set_dragging(a.window(), a.get<bool>("active"));
    return json::Value(nullptr);
  });
  b.sync("get_hud_follow", [](const Args& a) -> Answer {
    const auto shell = shell_of(a.app());
    const FollowMode mode = shell ? shell->follow_mode(a.window())
                            : (a.window() == "hud" || a.window() == "controls-hud")
                                ? FollowMode::always
                                : FollowMode::off;
    return json::Value(std::string(follow_mode_name(mode)));
  });
  b.sync("set_hud_follow", [](const Args& a) -> Answer {
    const auto mode = static_cast<FollowMode>(a.get<commands::Variant>("mode").index);
    if (auto windows = a.app().get(commands::shared::hud_windows)) {
      windows->set_follow_mode(a.window(), mode);
      return json::Value(nullptr);
    }
    const auto shell = shell_of(a.app());
    if (!shell) return json::Value(nullptr);
    shell->store_follow_mode(a.window(), mode);
    if (mode == FollowMode::off) {
      // Stay where the window sits now, across restarts too.
      if (auto sits = shell->display_of(a.window())) {
        shell->pin_display(a.window(), *sits);
      }
    }
    return json::Value(nullptr);
  });
}

void wire_hud_slots() {
  shortcuts::slots::crop_reader.fill(
      [](commands::SharedState& state) { return crop_is_active(state); });
  tray::slots::captures_panel.fill([](commands::SharedState& state) {
    tray::HudPanel out;
    const auto shell = shell_of(state);
    if (!shell) return out;
    out.shell_registered = true;
    if (auto layout = shell->panel("hud")) out.hidden = layout->hidden;
    const auto shown = shell->shown_labels();
    out.shown = std::find(shown.begin(), shown.end(), "hud") != shown.end();
    return out;
  });
  tray::slots::set_captures_panel_hidden.fill([](commands::SharedState& state, bool hidden) {
    if (auto shell = shell_of(state)) shell->set_panel_hidden("hud", hidden);
  });
  tray::slots::reset_hud_layouts.fill([](commands::SharedState& state) {
    if (auto shell = shell_of(state)) shell->reset_layouts();
  });
}

}  // namespace orvane::hud
