// What the agent endpoint reaches of the desktop: the host's activity record, and for the
// tools the primary display, grabs of a source with its scene, and the shared cache of
// accessibility trees.
#pragma once

#include <memory>

namespace orvane::hub {
class Hub;
}
namespace orvane::commands {
class SharedState;
}

namespace orvane::app {

void wire_agent_tools(const std::shared_ptr<hub::Hub>& hub, commands::SharedState& state);

}  // namespace orvane::app
