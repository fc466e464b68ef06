// The bodies that exist in this module and in the Hub: preferences, log levels, network
// interfaces, server information and pairing, retention, the commands answered inside the
// handler, the constant answers and the update check; the cursor grid switch, the
// microphone flow, the stored files, the capture
// permission, the in-progress drawing frames, the agent tool switches and pictures read
// into data URLs.
//
// Shared objects they use, by type name: "Hub" (hub::Hub), "PortStatus" (PortStatus),
// "LogFilterHandle" (logging::LogFilterHandle), and through the application handle
// "CloudLink" (hub::CloudLink, for cloud pairing URLs) and "UpdaterSettings"
// (UpdaterSettings); the last two fall back to none and to the defaults.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::commands {

class Bodies;

namespace slots {
// Ends this process and starts the program again (the shell's restart), after an installed
// update; until it is filled an installed update is answered with its note to restart.
extern wiring::Slot<std::function<void()>> restart_program;
}  // namespace slots

void install_builtin_bodies(Bodies& bodies);

// The text run of another application's window between two screen points: the run's record,
// or null when there is none.
using TextRunFinder = std::function<json::Value(const std::string& source, std::array<double, 2> from,
                                                std::array<double, 2> to)>;
// "text_run_at": answers what `find` gives for the arguments "source", "from" and "to".
void install_text_run_body(Bodies& bodies, TextRunFinder find);

}  // namespace orvane::commands
