// The virtual monitors as the Hub holds them (its virtual-monitor backend).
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

}  // namespace orvane::local_input
