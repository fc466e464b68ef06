// The picture a transparent window that takes the pointer shows without a compositing
// manager: what lies below it on the screen. Our own windows kept on top are left out of it
// (the grid, the pointer effect, the ink and the HUDs sit above such a window and change
// while it stays), or the picture would keep them where they were when it was read.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane::platform::shell {

// Starts keeping the windows' contents readable (Composite, automatic redirection), so that
// a later picture finds them filled in. Main thread only; nothing happens without a display
// or without Composite.
void prepare_backdrops();

// The screen area (x, y, w, h) composed from the desktop's background and the windows,
// without this process's windows kept on top; null when it cannot be composed that
// way (no Composite), and the caller then reads the screen as it shows. Main thread only.
GdkPixbuf* backdrop_without_own_windows(int x, int y, int w, int h);

}  // namespace orvane::platform::shell
