// The scroll test window (scroll_test_window.cpp) as a child process driven through its
// standard input and output. For tests only.
#pragma once

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/testkit/child_process.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::platform::testing {

class ScrollWindow {
 public:
  struct Ready {
    std::uint32_t window = 0;
    ScreenRect view;  // the visible part of the document on the screen
  };
  struct At {
    double value = 0;  // of the walked axis
    double upper = 0;
    double page = 0;
  };

  // Starts the window; `horizontal` walks the document to the right. The document is
  // `across` pixels across, `length` pixels along, seen through `along` pixels.
  ScrollWindow(const char* program, bool horizontal, int across, int along, int length)
      : child_(spawned(program, horizontal, across, along, length)) {
    std::istringstream line(child_.read_line());
    std::string word;
    Ready r;
    line >> word >> r.window >> r.view.x >> r.view.y >> r.view.width >> r.view.height;
    if (word == "ready") ready_ = r;
  }

  const std::optional<Ready>& ready() const { return ready_; }
  std::optional<At> where() { return ask("where"); }
  // Where the document shows on the screen now.
  std::optional<ScreenRect> view() {
    send("view");
    std::istringstream line(read_line());
    std::string word;
    ScreenRect r;
    line >> word >> r.x >> r.y >> r.width >> r.height;
    if (word != "view") return std::nullopt;
    return r;
  }
  // Sets the walked axis and answers once the window has drawn it.
  std::optional<At> scroll_to(double value) { return ask("scroll " + std::to_string(value)); }

 private:
  // The window puts itself on the accessibility bus.
  static std::vector<std::string> spawned(const char* program, bool horizontal, int across,
                                          int along, int length) {
    testkit::expose_gtk_on_accessibility_bus();
    return {program, horizontal ? "horizontal" : "vertical", std::to_string(across),
            std::to_string(along), std::to_string(length)};
  }
  void send(const std::string& line) { child_.send(line); }
  std::string read_line() { return child_.read_line(); }
  std::optional<At> ask(const std::string& command) {
    send(command);
    std::istringstream line(read_line());
    std::string word;
    At at;
    line >> word >> at.value >> at.upper >> at.page;
    if (word != "at") return std::nullopt;
    return at;
  }

  testkit::LineChild child_;
  std::optional<Ready> ready_;
};

}  // namespace orvane::platform::testing
