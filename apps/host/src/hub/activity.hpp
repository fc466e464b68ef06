// One short line of what the host is doing now, for the tray and the activity record.
#pragma once

#include <string>

#include "orvane/json/value.hpp"

namespace orvane::hub {

// Reads the activity record in its JSON form (members "recording", "viewing", "ink",
// "drawing", "terminals", "transfers", "pointerAway", "pointerHere", "devices",
// "agentClients", "agentSessions", "watchers", "virtualMonitors"); absent members count
// as nothing. "no activity" when nothing is going on.
std::string activity_summary(const json::Value& activity);

}  // namespace orvane::hub
