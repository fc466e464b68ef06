#include "lent_screen/commands.hpp"

#include "commands/invoke.hpp"
#include "lent_screen/lent_screen.hpp"

namespace orvane::lent_screen {

using commands::Answer;
using commands::Args;

void install_lent_screen_commands(commands::Bodies& b) {
  b.sync("lent_screen_state",
         [](const Args& a) -> Answer { return lent_screens().state_of_window(a.window()); });
  b.sync("lent_screen_frames",
         [](const Args& a) -> Answer { return lent_screens().frames_of_window(a.window()); });
  b.sync("lent_screen_pip_box", [](const Args& a) -> Answer {
    const auto x = a.get<std::optional<double>>("x");
    const auto y = a.get<std::optional<double>>("y");
    const auto width = a.get<std::optional<double>>("width");
    const auto height = a.get<std::optional<double>>("height");
    std::optional<PipBox> box;
    if (x && y && width && height) box = PipBox{*x, *y, *width, *height};
    lent_screens().set_pip_box_of_window(a.window(), box);
    return json::Value();
  });
}

}  // namespace orvane::lent_screen
