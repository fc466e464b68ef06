// The page commands of devices, permissions and access.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::access {

void install_access_commands(commands::Bodies& bodies);

}  // namespace orvane::access
