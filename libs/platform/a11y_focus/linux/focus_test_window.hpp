// The GTK focus test window (focus_test_window.cpp) as a child process, driven through its
// standard input and output. For tests only.
#pragma once

#include <string>

#include "orvane/testkit/child_process.hpp"

namespace orvane::platform::testing {

class FocusWindow : public testkit::LineChild {
 public:
  // The window puts itself on the accessibility bus.
  explicit FocusWindow(const char* program) : LineChild(spawned(program)) {}

 private:
  static std::vector<std::string> spawned(const char* program) {
    testkit::expose_gtk_on_accessibility_bus();
    return {program};
  }
};

}  // namespace orvane::platform::testing
