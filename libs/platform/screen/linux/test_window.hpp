// The screen test window (screen_test_window.cpp) as a child process. For tests only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::platform::testing {

// Colours as hex RRGGBB.
struct Quadrants {
  std::string top_left, top_right, bottom_left, bottom_right;
};

class ScreenTestWindow {
 public:
  ScreenTestWindow(const char* program, const std::string& title, int x, int y, int width,
                   int height, const Quadrants& colours, bool override_redirect = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::string line = read_line();
    if (line.rfind("ready ", 0) == 0) id_ = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
  }
  ~ScreenTestWindow() {
    if (to_ >= 0) {
      (void)!::write(to_, "quit\n", 5);
      ::close(to_);
    }
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScreenTestWindow(const ScreenTestWindow&) = delete;
  ScreenTestWindow& operator=(const ScreenTestWindow&) = delete;

  // The client window, or 0 when it did not come up.
  std::uint32_t id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char ch;
      if (::read(from_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line.push_back(ch);
    }
    return line;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::uint32_t id_ = 0;
};

}  // namespace orvane::platform::testing
