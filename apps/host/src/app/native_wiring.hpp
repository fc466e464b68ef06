// The native surfaces of the program: the ink windows over the overlay sources and the grid
// windows over the displays, wired to
// the surface host's window sync, the stacking registry, the capture engine and the shell's
// event loop.
#pragma once

#include <memory>

#include "app/app_handle.hpp"

namespace orvane::surface {
class SurfaceHost;
struct SurfaceHostConfig;
}  // namespace orvane::surface

namespace orvane::hub {
class Hub;
}
namespace orvane::commands {
class Bodies;
}

namespace orvane::app {

// Makes the ink and grid surfaces, registers the ink surface with the shared state, hooks
// both into the surface host's configuration and fills the slot that re-applies the
// own-surface capture policy. `host` is filled once the surface host exists.
void wire_native_surfaces(const std::shared_ptr<AppHandle>& app, surface::SurfaceHostConfig& config,
                          std::shared_ptr<std::weak_ptr<surface::SurfaceHost>> host,
                          std::weak_ptr<hub::Hub> hub);

// "overlay_backdrop": the source's picture for the mosaic tool of its overlay page, reduced
// to a longer side of at most 640 pixels, as a PNG data URL; null when it cannot be grabbed.
void install_overlay_backdrop_body(commands::Bodies& bodies);

}  // namespace orvane::app
