// The page commands of source sharing, saved areas and clients' virtual monitors.
#pragma once

#include <memory>

namespace orvane::commands {
class Bodies;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::sources {

void install_sources_commands(commands::Bodies& b);

}  // namespace orvane::sources
