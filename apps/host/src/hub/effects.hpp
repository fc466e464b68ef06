// Effects of setting changes on components that other modules own, which start-up builds
// after the Hub. Each goes through a named slot that start-up fills when the owner exists;
// until then the effect does nothing, as there is no such component to affect.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {

namespace slots {
using Action = std::function<void()>;
// (plugins folder or none, the page's surface choice or none)
using CameraSurfaceAction =
    std::function<void(const std::optional<std::filesystem::path>&, const json::Value*)>;

// Builds the captures HUD state and pushes it to the HUD.
extern wiring::Slot<Action> push_capture_hud;
// Opens a capture from the captures HUD (held until the HUD is up when it is not).
extern wiring::Slot<std::function<void(const std::string& capture_id)>> open_capture_in_hud;
// The running recording re-checks whether the program's own windows may be captured.
extern wiring::Slot<Action> update_unseen_state;
// Hands the camera's live-surface choice to the camera.
extern wiring::Slot<CameraSurfaceAction> apply_camera_surface;
// Stops the recording when one exists (running or paused).
extern wiring::Slot<Action> stop_recording;
// One pass of the plugin library sync.
extern wiring::Slot<Action> sync_plugin_library;
// Runs, on the main thread, the re-application of the own-surface capture policy.
extern wiring::Slot<Action> reapply_surface_capture_policy;
// The virtual camera's stand-in camera decides again (the camera switch changed).
extern wiring::Slot<Action> update_vcam_stand_in;
// A connected device's camera fed the virtual camera a frame now.
extern wiring::Slot<Action> client_camera_fed;
// File transfers were turned off: offers parked by peers that have left are dropped.
extern wiring::Slot<Action> transfers_turned_off;
}  // namespace slots

// The Hub's side of the slots above: each call runs what the slot holds, or nothing.
class Effects {
 public:
  void push_capture_hud() const { run(slots::push_capture_hud); }
  void open_capture_in_hud(const std::string& capture_id) const {
    if (const auto f = slots::open_capture_in_hud.get()) f(capture_id);
  }
  void update_unseen_state() const { run(slots::update_unseen_state); }
  void apply_camera_surface(const std::optional<std::filesystem::path>& plugins,
                            const json::Value* choice) const {
    if (const auto f = slots::apply_camera_surface.get()) f(plugins, choice);
  }
  void stop_recording() const { run(slots::stop_recording); }
  void sync_plugin_library() const { run(slots::sync_plugin_library); }
  void reapply_surface_capture_policy() const { run(slots::reapply_surface_capture_policy); }
  void update_vcam_stand_in() const { run(slots::update_vcam_stand_in); }
  void client_camera_fed() const { run(slots::client_camera_fed); }
  void transfers_turned_off() const { run(slots::transfers_turned_off); }

 private:
  static void run(const wiring::Slot<slots::Action>& slot) {
    if (const auto f = slot.get()) f();
  }
};

}  // namespace orvane::hub
