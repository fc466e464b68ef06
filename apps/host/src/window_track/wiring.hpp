// Window tracking in the running program: the services over the display, the shell, the
// surface host and the Hub, the slots it fills and the command bodies it owns.
#pragma once

#include <memory>

namespace orvane::commands {
class Bodies;
class SharedState;
}
namespace orvane::hub {
class Hub;
}
namespace orvane::platform::shell {
class Shell;
}
namespace orvane::surface {
class SurfaceHost;
}

namespace orvane::window_track {

// Installs the services, fills the slots of the surface host, the app watcher and the
// attach areas, and asks for the workspace hooks.
// Wheel scrolls reach the attach tracker from the local input's mouse tap, looked up in
// `state` while something is bound.
void start_window_tracking(const std::shared_ptr<platform::shell::Shell>& shell,
                           const std::weak_ptr<hub::Hub>& hub,
                           const std::weak_ptr<surface::SurfaceHost>& host,
                           const std::weak_ptr<commands::SharedState>& state);

// "overlay_clip", "hud_screen_bars", "window_at_point", "attach_bind".
void install_window_track_commands(commands::Bodies& bodies);

}  // namespace orvane::window_track
