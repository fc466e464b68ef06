// A picture of a screen area composed from the windows' own contents: the root's
// background (the desktop picture a setter left in _XROOTPMAP_ID, else black), then each
// viewable child of the root from its Composite pixmap, bottom to top, cut to the area and
// to the window's shape; the windows asked to be left out (and their frames) are skipped.
// Nothing on the screen changes, so the windows left out do not blink. Needs the root's
// children redirected (the screen service keeps them so); without Composite the answer is
// `unavailable`.
#pragma once

#include <cstdint>
#include <vector>

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/screen.hpp"

#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform::x11 {

ReadResult compose_area(Connection& c, const ScreenRect& area,
                        const std::vector<std::uint32_t>& leave_out);

}  // namespace orvane::platform::x11
