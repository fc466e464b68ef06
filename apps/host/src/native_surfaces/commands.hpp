// The page commands answered by the native surfaces: whether a source has native ink, the
// hand-over of an overlay page's scene, and the pointer plugins' values and disabled ids.
#pragma once

#include <chrono>

namespace orvane::commands {
class Bodies;
}

namespace orvane::native_surfaces {

// How long overlay_ink waits for its scene to be on the screen (on a timer: no thread waits).
inline constexpr std::chrono::milliseconds kInkHandoverWait{500};

void install_native_surface_commands(commands::Bodies& b);

}  // namespace orvane::native_surfaces
