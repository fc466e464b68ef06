// The focused element read through AT-SPI from a real GTK window on the test display.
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
#include "platform/a11y_focus/linux/focus_test_window.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

struct Placed {
  FocusRect rect;
  bool ok = false;
};

Placed focus(testing::FocusWindow& window, const std::string& name) {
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
  testing::FocusWindow window(ORVANE_FOCUS_WINDOW);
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
