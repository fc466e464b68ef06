// Process entry and the start-up of the desktop program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "displays/watcher.hpp"
#include "hub/hub.hpp"
#include "logging/logging.hpp"
#include "orvane/base/result.hpp"
#include "platform/folders/folders.hpp"

namespace orvane::app {

// What start-up has prepared and the rest of the program keeps for its lifetime.
struct AppContext {
  platform::Folders folders;
  logging::LogHandles logs;
  // Holds the host identity and the store connection.
  std::shared_ptr<hub::Hub> hub;
  // What a change of the displays sets going; the areas that follow the displays
  // install their steps here.
  std::shared_ptr<displays::Reconfiguration> displays;
};

// "<USER>'s computer", else "<USERNAME>'s computer", else "Orvane Host". A USER that is
// set but empty gives "Orvane Host" without looking further.
std::string default_machine_name();

// The first steps of start-up: folders, logging, the host identity, the store and the
// Hub. The error of a step that cannot go wrong without stopping the program is returned.
Result<AppContext> app_setup(const platform::Folders& folders);

// Entry of the desktop program: sets up, then runs until SIGINT or SIGTERM.
int app_run(int argc, char** argv);

}  // namespace orvane::app
