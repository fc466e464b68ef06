// What the host is doing now, as one record for the tray and `get_activity`: the paired
// devices and agents, what each of them is allowed now, terminals, virtual monitors, host
// drawing and the sources with ink, and who holds the pointer. Parts of areas this build
// does not have (screen sharing, recording, transfers, roaming) are empty.
#pragma once

#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::app {

// Each part is read under its own lock, one after the other.
json::Value hub_activity(hub::Hub& hub, json::Value watchers);

}  // namespace orvane::app
