// Within the accessibility tree service: the accessible window of a top-level window.
#pragma once

#include "platform/atspi/atspi_bus.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace orvane::platform::ax {

// Among the windows of the applications of its process (all applications when the process
// is unknown), the one titled like it that overlaps it most, else the one that overlaps it
// most; the null object when none does.
atspi::Ref accessible_window_of(atspi::Bus& bus, const AxWindow& window);

}  // namespace orvane::platform::ax
