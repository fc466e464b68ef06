// The application handle: what every part of the desktop program reaches the shell and the
// shared objects through.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session_port.hpp"
#include "commands/shared_state.hpp"
#include "hub/event_sink.hpp"
#include "platform/folders/folders.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::runtime {
class Runtime;
}

namespace orvane::app {

// The native views that summarise the program's state. Each is set by the part that owns
// the view; an unset one is skipped.
struct NativeViews {
  std::function<void()> refresh_tray;          // runs on the main thread
  // Each asks for the view to be brought up to date on the blocking pool; neither waits.
  std::function<void()> push_capture_hud;
  std::function<void()> refresh_controls_hud;
  // A HUD page has painted at reveal step `hop`: the HUD shell shows that window when it
  // was waiting for this step (main thread).
  std::function<void(const std::string& label, std::uint64_t hop)> acknowledge_hud_paint;
};

struct AppHandle {
  std::shared_ptr<platform::shell::Shell> shell;
  std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
  platform::Folders folders;
  // Not started with "--autostart".
  bool plain_launch = true;
  // How the Settings window is made.
  platform::shell::WindowOptions settings_window;
  NativeViews views;
  // The bound session port, held for the session server, which takes it over.
  std::shared_ptr<SessionListener> session_listener;
  // The program's asynchronous runtime; the Hub's timers run on it.
  std::shared_ptr<runtime::Runtime> runtime;
  // How long a surface page may take to answer ready; none: the usual 20 s.
  std::optional<std::chrono::milliseconds> surface_ready_timeout;
  // Extra scripts for the pages of surface windows (test programs only).
  std::vector<std::string> surface_scripts;
  // Closes the native grid windows at exit (main thread); answers whether they were up.
  std::function<bool()> close_grid_surface;
};

// Page events of the Hub go to every page through the shell.
class ShellEventSink final : public hub::EventSink {
 public:
  explicit ShellEventSink(std::weak_ptr<platform::shell::Shell> shell) : shell_(std::move(shell)) {}
  Status emit(std::string_view event, const json::Value& payload) override;

 private:
  std::weak_ptr<platform::shell::Shell> shell_;
};

// Whether the arguments hold "--autostart".
bool is_plain_launch(const std::vector<std::string>& args);

}  // namespace orvane::app
