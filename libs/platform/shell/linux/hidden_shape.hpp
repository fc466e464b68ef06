// The visible shape of a window of ours that is not shown, set on the display server at once.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace orvane::platform::shell {

// Cuts the window `self` (its X id, on the Xlib display `xdisplay`) to `region` (in the
// window's units, `scale` device pixels each), or takes its cut away when `region` is null.
// GDK sets a shaped window's shape on the display server only while the window is viewable:
// one given a hidden window would keep the shape it had when hidden until GDK takes in its
// mapping, after the window manager framed and showed it. Main thread only, on GDK's
// connection.
void shape_hidden_window(void* xdisplay, std::uint32_t self, const cairo_region_t* region,
                         int scale);

}  // namespace orvane::platform::shell
