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

// Composes the screen area (x, y, w, h) again, as backdrop_without_own_windows does, into
// the part of `backdrop` it covers (`backdrop` shows the screen from (origin_x, origin_y)):
// what changed below a window since its picture was read. False when nothing of the area
// lies in the picture or it cannot be composed. Main thread only.
bool refresh_backdrop_part(GdkPixbuf* backdrop, int origin_x, int origin_y, int x, int y, int w,
                           int h, std::uint32_t self);

// Where each window (an X id) stands in the stack of the root's children, bottom first
// (its window manager's frame counts for it); -1 for one that cannot be placed. Main
// thread only.
std::vector<int> stacking_of(const std::vector<std::uint32_t>& windows);

}  // namespace orvane::platform::shell
