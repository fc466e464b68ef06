// The page commands of drawings: the saved-drawings store, the overlays' document answers,
// and the op logs the overlay pages read and write.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::drawings {

void install_drawing_commands(commands::Bodies& bodies);

}  // namespace orvane::drawings
