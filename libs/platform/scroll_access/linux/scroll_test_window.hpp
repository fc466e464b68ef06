// The scroll test window (scroll_test_window.cpp) as a child process driven through its
// standard input and output. For tests only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/screen.hpp"

extern char** environ;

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
  ScrollWindow(const char* program, bool horizontal, int across, int along, int length) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The window must expose itself on the accessibility bus.
    ::unsetenv("NO_AT_BRIDGE");
    ::setenv("GTK_A11Y", "atspi", 1);
    std::vector<std::string> args{program, horizontal ? "horizontal" : "vertical",
                                  std::to_string(across), std::to_string(along),
                                  std::to_string(length)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::istringstream line(read_line());
    std::string word;
    Ready r;
    line >> word >> r.window >> r.view.x >> r.view.y >> r.view.width >> r.view.height;
    if (word == "ready") ready_ = r;
  }
  ~ScrollWindow() {
    send("quit");
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScrollWindow(const ScrollWindow&) = delete;
  ScrollWindow& operator=(const ScrollWindow&) = delete;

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
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (to_ >= 0) (void)!::write(to_, l.data(), l.size());
  }
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || from_ < 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::optional<At> ask(const std::string& command) {
    send(command);
    std::istringstream line(read_line());
    std::string word;
    At at;
    line >> word >> at.value >> at.upper >> at.page;
    if (word != "at") return std::nullopt;
    return at;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::optional<Ready> ready_;
};

}  // namespace orvane::platform::testing
