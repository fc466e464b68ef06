// The screen side of the tracking services on this display: the window list (this
// process's windows left out, windows of other workspaces not visible), window and display
// places, monitor scales, monitors and panels.
#pragma once

#include "window_track/services.hpp"

namespace orvane::window_track {

TrackServices display_services();

}  // namespace orvane::window_track
