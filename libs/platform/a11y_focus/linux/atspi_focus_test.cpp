// The focused element read through AT-SPI from a real GTK window on the test display.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/a11y_focus/a11y_focus.hpp"

extern char** environ;

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// The test window as a child process, driven through its standard input and output.
class FocusWindow {
 public:
  FocusWindow() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The window must expose itself on the accessibility bus.
    ::unsetenv("NO_AT_BRIDGE");
    ::setenv("GTK_A11Y", "atspi", 1);
    char* argv[] = {const_cast<char*>(ORVANE_FOCUS_WINDOW), nullptr};
    if (::posix_spawn(&pid_, ORVANE_FOCUS_WINDOW, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~FocusWindow() {
    send("quit");
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(20ms);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    std::string l = line + "\n";
    if (to_ >= 0) (void)!::write(to_, l.data(), l.size());
  }
  // The next line the window prints, or "" after the time limit.
  std::string read_line(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

struct Placed {
  FocusRect rect;
  bool ok = false;
};

Placed focus(FocusWindow& window, const std::string& name) {
  window.send("focus " + name);
  std::istringstream line(window.read_line());
  std::string word, got;
  Placed p;
  line >> word >> got >> p.rect.x >> p.rect.y >> p.rect.width >> p.rect.height;
  p.ok = word == "focused" && got == name;
  return p;
}

// Asks until the answer concerns the window's process and satisfies `want`.
template <class Want>
FocusedElement wait_for(FocusProbe& probe, pid_t pid, Want want) {
  FocusedElement last;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    last = probe.focused_element();
    if (last.found && last.process == static_cast<std::uint32_t>(pid) && want(last)) return last;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

void expect_near(const FocusRect& a, const FocusRect& b) {
  EXPECT_NEAR(a.x, b.x, 2);
  EXPECT_NEAR(a.y, b.y, 2);
  EXPECT_NEAR(a.width, b.width, 2);
  EXPECT_NEAR(a.height, b.height, 2);
}

TEST(AtspiFocusTest, ReadsTheFocusedControlOfAGtkWindow) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  }
  auto probe = atspi_focus_probe();
  FocusWindow window;
  ASSERT_GT(window.pid(), 0);
  ASSERT_EQ(window.read_line(), "ready");

  Placed password = focus(window, "password");
  ASSERT_TRUE(password.ok);
  FocusedElement e = wait_for(*probe, window.pid(), [](auto& f) { return f.password; });
  EXPECT_TRUE(e.found);
  EXPECT_TRUE(e.password);
  EXPECT_TRUE(e.editable);  // a password box is an edit field like any other
  ASSERT_TRUE(e.rect.has_value());
  expect_near(*e.rect, password.rect);

  Placed plain = focus(window, "plain");
  ASSERT_TRUE(plain.ok);
  e = wait_for(*probe, window.pid(), [](auto& f) { return !f.password; });
  EXPECT_TRUE(e.editable);
  EXPECT_FALSE(e.password);
  ASSERT_TRUE(e.rect.has_value());
  expect_near(*e.rect, plain.rect);
  EXPECT_GT(e.rect->y, password.rect.y - 200);

  ASSERT_TRUE(focus(window, "button").ok);
  e = wait_for(*probe, window.pid(), [](auto& f) { return !f.editable; });
  EXPECT_FALSE(e.editable);

  ASSERT_TRUE(focus(window, "notes").ok);
  e = wait_for(*probe, window.pid(), [](auto& f) { return f.editable; });
  EXPECT_TRUE(e.editable);

  Placed readonly = focus(window, "readonly");
  ASSERT_TRUE(readonly.ok);
  e = wait_for(*probe, window.pid(), [&](auto& f) {
    return !f.editable && f.rect && std::abs(f.rect->y - readonly.rect.y) < 3;
  });
  EXPECT_FALSE(e.editable);
  ASSERT_TRUE(e.rect.has_value());
  expect_near(*e.rect, readonly.rect);
}

}  // namespace
}  // namespace orvane::platform
