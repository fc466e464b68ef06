// The Settings window's commands over the program's own folders: the factory reset that
// erases the application data folder and starts the program again, and showing the log,
// captures or data folder in the file manager with its newest item selected.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "orvane/base/result.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::app {

struct AppHandle;

// What a factory reset touches, in the order it touches it.
struct FactoryResetSteps {
  // Switches launch at login off; a failure is only logged.
  std::function<Status()> disable_autostart;
  // Removes what the program installed in the user's other folders (the camera plug-in's
  // copies); a failure is only logged.
  std::function<Status()> remove_installed;
  std::function<Result<std::filesystem::path>()> data_folder;
  // Closes what the program holds open in the data folder (the store), before the erase.
  std::function<void()> close_data;
  // Opens it again at the same place when the erase failed and the program goes on.
  std::function<void()> reopen_data;
  // Ends this process and starts the program again.
  std::function<void()> restart;
};

// Switches launch at login off, removes the camera plug-in's copies from the user's GStreamer
// folder, closes the store, erases the application data folder with
// everything in it (a missing folder is nothing to erase), logs the reset and restarts. A
// failed resolution or erase answers its text and nothing restarts; after a failed erase the
// store is opened again at its place (what was erased stays erased), so the program goes on
// with a working store. The log folder, which is not inside the data folder, is kept.
Status factory_reset(const FactoryResetSteps& steps);

// The newest entry directly inside `folder` by last-write time (of equal times the one
// listed later), or the folder itself when it is empty or cannot be listed.
std::filesystem::path newest_entry(const std::filesystem::path& folder);

// Installs "factory_reset" (run off the main thread) and "reveal_app_dir".
void install_app_folder_bodies(commands::Bodies& bodies, std::weak_ptr<AppHandle> app);

}  // namespace orvane::app
