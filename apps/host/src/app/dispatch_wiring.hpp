// What client sessions reach of the desktop beyond their own area: the clients' virtual
// monitors, the overlays their drawing marks and emits to, and their captures into the
// capture library.
#pragma once

#include <memory>

namespace orvane::hub {
class Hub;
}
namespace orvane::commands {
class SharedState;
}

namespace orvane::app {

// Fills the dispatcher's links to the surface host, the capture library and the virtual
// monitor backend.
void wire_dispatch_links(const std::shared_ptr<hub::Hub>& hub, commands::SharedState& state);
// Fills the sharing checks every remote path asks (the shared set and share-all switches),
// the lookup of a client's own virtual monitor and the re-check after a change of rights.
void wire_source_sharing(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::app
