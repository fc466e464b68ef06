// Effects of setting changes on components that other modules own. Each owner installs
// its hook once during setup (a second install keeps the first); until then the effect
// does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {

class Effects {
 public:
  using Action = std::function<void()>;
  // (plugins folder or none, the page's surface choice or none)
  using CameraSurfaceAction =
      std::function<void(const std::optional<std::filesystem::path>&, const json::Value*)>;

  // Builds the captures HUD state and pushes it to the HUD.
  bool on_push_capture_hud(Action a) { return push_capture_hud_.set(std::move(a)); }
  // The running recording re-checks whether the program's own windows may be captured.
  bool on_update_unseen_state(Action a) { return update_unseen_state_.set(std::move(a)); }
  // Hands the camera's live-surface choice to the camera.
  bool on_apply_camera_surface(CameraSurfaceAction a) {
    return apply_camera_surface_.set(std::move(a));
  }
  // Stops the recording when one exists (running or paused).
  bool on_stop_recording(Action a) { return stop_recording_.set(std::move(a)); }
  // One pass of the plugin library sync.
  bool on_sync_plugin_library(Action a) { return sync_plugin_library_.set(std::move(a)); }
  // Runs, on the main thread, the re-application of the own-surface capture policy.
  bool on_reapply_surface_capture_policy(Action a) {
    return reapply_surface_capture_policy_.set(std::move(a));
  }

  void push_capture_hud() const { run(push_capture_hud_); }
  void update_unseen_state() const { run(update_unseen_state_); }
  void apply_camera_surface(const std::optional<std::filesystem::path>& plugins,
                            const json::Value* choice) const {
    if (const auto* f = apply_camera_surface_.get()) (*f)(plugins, choice);
  }
  void stop_recording() const { run(stop_recording_); }
  void sync_plugin_library() const { run(sync_plugin_library_); }
  void reapply_surface_capture_policy() const { run(reapply_surface_capture_policy_); }

 private:
  static void run(const base::OnceCell<Action>& cell) {
    if (const Action* a = cell.get()) (*a)();
  }
  base::OnceCell<Action> push_capture_hud_;
  base::OnceCell<Action> update_unseen_state_;
  base::OnceCell<CameraSurfaceAction> apply_camera_surface_;
  base::OnceCell<Action> stop_recording_;
  base::OnceCell<Action> sync_plugin_library_;
  base::OnceCell<Action> reapply_surface_capture_policy_;
};

}  // namespace orvane::hub
