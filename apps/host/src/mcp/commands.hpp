// The agent endpoint's page commands: the open watchers and ending one, and the host's
// activity with its summary and pulse.
#pragma once

#include <functional>
#include <memory>

#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::commands {
class Bodies;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::mcp {

void install_mcp_commands(commands::Bodies& bodies);
// The watch registry announces each change of the watchers to the pages
// ("watchers:changed").
void wire_watch_changes(const std::shared_ptr<hub::Hub>& hub);

// The activity record with "summary" (one short line) and "pulse" ("recording", "work",
// "presence" or "idle", the first that holds) appended.
json::Value activity_snapshot(json::Value activity);

namespace slots {
// What the host is doing now, given the watch feeds' records (devices, agents, terminals,
// ink and the rest, up to "pointerHere"); unfilled: get_activity is not available.
using HostActivity = std::function<json::Value(hub::Hub& hub, json::Value watchers)>;
extern wiring::Slot<HostActivity> host_activity;
}  // namespace slots

}  // namespace orvane::mcp
