// The agent endpoint's page commands: the open watchers and ending one.
#pragma once

#include <memory>

namespace orvane::commands {
class Bodies;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::mcp {

void install_mcp_commands(commands::Bodies& bodies);
// The watch registry announces each change of the watchers to the pages
// ("watchers:changed").
void wire_watch_changes(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::mcp
