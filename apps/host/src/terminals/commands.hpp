// The page commands of terminal tabs, and the links the access area's terminal page takes
// to the registry.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::terminals {

void install_terminal_commands(commands::Bodies& bodies);
// Fills the access area's terminal slots with the registry and tmux of this area.
void wire_terminal_slots();

}  // namespace orvane::terminals
