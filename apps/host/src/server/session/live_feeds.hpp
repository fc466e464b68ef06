// The feeds' sensors on this desktop: rectangles from the X server, the pointer from the
// cursor service, shapes and pictures from the cursor registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvane::hub {
class Hub;
}

namespace orvane::local_input {
class MouseTap;
}

namespace orvane::session {

// Sessions of this Hub read the desktop from now on; `pointer_style` reads the host's
// pointer style.
void install_live_feed_sensors(const std::shared_ptr<hub::Hub>& hub,
                               std::function<std::string()> pointer_style);

// Sessions subscribe to the host's mouse events through this tap.
void install_live_mouse_marks(std::shared_ptr<local_input::MouseTap> tap);

}  // namespace orvane::session
