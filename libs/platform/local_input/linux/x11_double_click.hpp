// The double-click settings of GTK programs on an X display.
#pragma once

#include "platform/local_input/raw_input.hpp"

namespace orvane::platform {

namespace x11 {
class Connection;
}

// XSETTINGS first, then the GTK settings.ini files; each value absent when none sets it.
DoubleClickSettings x11_double_click_settings(x11::Connection& conn);

}  // namespace orvane::platform
