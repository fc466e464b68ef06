// The screen test window (screen_test_window.cpp) as a child process. For tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/testkit/child_process.hpp"

namespace orvane::platform::testing {

// Colours as hex RRGGBB.
struct Quadrants {
  std::string top_left, top_right, bottom_left, bottom_right;
};

class ScreenTestWindow {
 public:
  // `override_redirect`: one the window manager leaves alone; `kept_above`: one it keeps
  // above the others and off the task bar.
  ScreenTestWindow(const char* program, const std::string& title, int x, int y, int width,
                   int height, const Quadrants& colours, bool override_redirect = false,
                   bool kept_above = false)
      : child_(arguments(program, title, x, y, width, height, colours, override_redirect,
                         kept_above),
               std::chrono::seconds(2)) {
    std::string line = child_.read_line();
    if (line.rfind("ready ", 0) == 0) id_ = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
  }

  // The client window, or 0 when it did not come up.
  std::uint32_t id() const { return id_; }
  pid_t pid() const { return child_.pid(); }

 private:
  static std::vector<std::string> arguments(const char* program, const std::string& title, int x,
                                            int y, int width, int height, const Quadrants& colours,
                                            bool override_redirect, bool kept_above) {
    std::vector<std::string> args = {program,
                                     title,
                                     std::to_string(x),
                                     std::to_string(y),
                                     std::to_string(width),
                                     std::to_string(height),
                                     colours.top_left,
                                     colours.top_right,
                                     colours.bottom_left,
                                     colours.bottom_right};
    if (override_redirect) args.push_back("override");
    if (kept_above) args.push_back("above");
    return args;
  }

  testkit::LineChild child_;
  std::uint32_t id_ = 0;
};

}  // namespace orvane::platform::testing
