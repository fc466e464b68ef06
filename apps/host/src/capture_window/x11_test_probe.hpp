// What the on-screen tests ask of X directly: a pixel of a window, and the close request a
// window manager sends. Apart, so that the X headers' macros stay out of the tests.
#pragma once

#include <cstdint>
#include <optional>

namespace orvane::capture_window::testing {

// The RGB of one pixel of a window as X has it on screen.
std::optional<std::uint32_t> pixel_of(std::uint32_t xid, int x, int y);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool send_delete_request(std::uint32_t xid);

}  // namespace orvane::capture_window::testing
