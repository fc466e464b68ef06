// The window manager's frame around a window of ours takes the pointer where the window does.
#pragma once

#include <cstdint>

namespace orvane::platform::shell {

// The window manager's frame around the window `self` (its X id, on the Xlib display
// `xdisplay`) takes the pointer where the window does. A frame keeps an input region of its
// own, whole unless it is told otherwise: over one of our windows that lets the pointer
// through outside its panels it would take every click there, with a compositing manager
// (without one the frame is cut to the window's visible shape). Nothing happens for a window
// without a frame. Main thread only, on the connection the window's shapes were set on.
void frame_input_like_window(void* xdisplay, std::uint32_t self);

}  // namespace orvane::platform::shell
