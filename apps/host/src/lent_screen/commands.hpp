// The lent-screen page's commands: its state, and the signals it passes to the desk.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::lent_screen {

void install_lent_screen_commands(commands::Bodies& b);

}  // namespace orvane::lent_screen
