// The bodies of the surface commands: the readiness handshake of web surfaces, the host
// drawing control and the overlay pages' questions. They reach the surface host through
// the shared object "SurfaceHost" and do nothing (answering null) before it exists.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::surface {

void install_surface_commands(commands::Bodies& bodies);

}  // namespace orvane::surface
