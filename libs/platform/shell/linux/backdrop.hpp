// The picture a transparent window that takes the pointer shows without a compositing
// manager: what lies below it on the screen. Our own windows kept on top that change while
// it stays are left out of it (the grid, the pointer effect and the HUDs above it, a HUD's
// panel below it), or the picture would keep them where they were when it was read; one of
// ours below it that takes the pointer (the overlay holding the ink, under a HUD) stays in
// it as it shows.
#pragma once

#include <cstdint>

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

}  // namespace orvane::platform::shell
