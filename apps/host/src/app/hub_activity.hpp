// What the host is doing now, as one record for the tray and `get_activity`: the connected
// devices and agents with what each of them may use now (access::activity_entries), the
// terminals, virtual monitors, the source a viewer watches, the recording, host drawing and
// the sources with ink, the transfers, and where the pointer is.
#pragma once

#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::app {

// Each part is read under its own lock, one after the other.
json::Value hub_activity(hub::Hub& hub, json::Value watchers);

}  // namespace orvane::app
