#include "lent_screen/commands.hpp"

#include "commands/invoke.hpp"
#include "lent_screen/lent_screen.hpp"

namespace orvane::lent_screen {

using commands::Answer;
using commands::Args;

void install_lent_screen_commands(commands::Bodies& b) {
  b.sync("lent_screen_state",
         [](const Args& a) -> Answer { return lent_screens().state_of_window(a.window()); });
}

}  // namespace orvane::lent_screen
