// Process entry and the start-up of the desktop program.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::app {

// The host name, as the desktop names the computer (unless it is empty or "localhost");
// else "<USER>'s computer", else "<USERNAME>'s computer", else "Orvane Host". A USER that is
// set but empty gives "Orvane Host" without looking further.
std::string default_machine_name();

// The setup sequence: runs once on the main thread when the event loop is ready. Folders,
// logging, the host identity, the store, the session port, the Hub and its event sink, the
// shared objects, the watchers, the change-event relay, and the Settings window unless the
// program was started with "--autostart". The error of a step that cannot fail without
// stopping the program is returned.
Status app_setup(const std::shared_ptr<AppHandle>& app);

// What a program built on the desktop program may add to its start-up.
struct RunOptions {
  // Scripts for the pages of the Settings window, after the bridge (test programs only).
  std::vector<std::string> settings_scripts;
  // Runs on the main thread once the setup sequence succeeded (test programs only).
  std::function<void(const std::shared_ptr<AppHandle>&)> after_setup;
  // How long a surface page may take to answer ready (test programs only).
  std::optional<std::chrono::milliseconds> surface_ready_timeout;
  // Scripts for the pages of the surface windows, after the readiness script (test
  // programs only).
  std::vector<std::string> surface_scripts;
};

// Entry of the desktop program: builds the application context and the shell, then hands
// the main thread to the event loop for the rest of the process's life.
int app_run(int argc, char** argv, RunOptions options = {});

}  // namespace orvane::app
