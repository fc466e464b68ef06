// The picture a transparent window that takes the pointer shows without a compositing
// manager: what lies below it on the screen. Our own windows kept on top that change while
// it stays are left out of it (the grid, the pointer effect and the HUDs above it, a HUD's
// panel below it), or the picture would keep them where they were when it was read; one of
// ours below it that takes the pointer (the overlay holding the ink, under a HUD) stays in
// it as it shows.
#pragma once

#include <cstdint>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane::platform::shell {

// Starts keeping the windows' contents readable (Composite, automatic redirection), so that
// a later picture finds them filled in. Main thread only; nothing happens without a display
// or without Composite.
void prepare_backdrops();

// The screen area (x, y, w, h) composed from the desktop's background and the windows,
// without the window `self` (its X id) and this process's windows kept on top that change
// while it shows; null when it cannot be composed that way (no Composite), and the caller
// then reads the screen as it shows. Main thread only.
GdkPixbuf* backdrop_without_own_windows(int x, int y, int w, int h, std::uint32_t self);

// A part of a window painted again: its X id and the part, in the window's coordinates.
struct RepaintedPart {
  std::uint32_t window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
// What lies below a window that shows a picture of it, read again over a part of the screen
// (root coordinates), as BGRA pixels; with where the window's origin was.
struct BackdropPart {
  std::uint32_t window = 0;
  int origin_x = 0, origin_y = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

// For each window of `holders` (X ids of windows that show a picture of what lies below
// them) above a window of `painted` in the stack, that part of the screen composed again
// as its picture was: what changed below it. It asks the display server on a connection of
// the calling thread's own, so that the main loop never waits for it; any thread but the
// main one, one at a time.
std::vector<BackdropPart> read_backdrop_parts(const std::vector<RepaintedPart>& painted,
                                              const std::vector<std::uint32_t>& holders);

// Copies a part read again into the picture `backdrop`, which shows the screen from the
// part's window origin; false when the part does not lie inside it. Main thread only.
bool paint_backdrop_part(GdkPixbuf* backdrop, const BackdropPart& part);

// The window manager's frame around the window `self` (its X id, on the Xlib display
// `xdisplay`) takes the pointer where the window does. A frame keeps an input region of its
// own, whole unless it is told otherwise: over one of our windows that lets the pointer
// through outside its panels it would take every click there, with a compositing manager
// (without one the frame is cut to the window's visible shape). Nothing happens for a window
// without a frame. Main thread only, on the connection the window's shapes were set on.
void frame_input_like_window(void* xdisplay, std::uint32_t self);

}  // namespace orvane::platform::shell
