// The virtual monitors as the Hub holds them (its virtual-monitor backend), and the
// state record the front end is shown: {"supported", "needsSetup", "enabled", "active"}.
#pragma once

#include <memory>

#include "hub/backends.hpp"
#include "local_input/virtual_monitors.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::local_input {

std::shared_ptr<hub::VirtualMonitorBackend> virtual_monitor_backend(
    std::shared_ptr<VirtualMonitors> monitors);

// The display server named by DISPLAY; a backend that supports nothing without one.
std::shared_ptr<hub::VirtualMonitorBackend> x11_virtual_monitor_backend();

// `get_virtual_monitor_state`'s answer. No client has a monitor of its own yet, so
// "active" is empty.
json::Value virtual_monitor_state_record(hub::Hub& hub);

}  // namespace orvane::local_input
