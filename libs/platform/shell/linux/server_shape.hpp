// The visible shape of a window of ours, set on the display server at once.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace orvane::platform::shell {

// Cuts the window `self` (its X id, on the Xlib display `xdisplay`) to `region` (in the
// window's units, `scale` device pixels each), or takes its cut away when `region` is null.
// GDK sets a shape on the display server only as it paints a viewable window, and only when
// the shape differs from the one it set there itself: a shape given a hidden window would
// wait until the window manager had framed and shown the window, and a cut made here that GDK
// never made stays on the server once GDK's own books say the window is uncut. Main thread
// only, on GDK's connection.
void shape_on_server(void* xdisplay, std::uint32_t self, const cairo_region_t* region, int scale);

}  // namespace orvane::platform::shell
