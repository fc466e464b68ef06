// The input focus watcher following a real GTK window through the accessibility bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "platform/a11y_focus/linux/focus_test_window.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;

// Moves the window's focus and answers where the focused widget is on the screen.
std::optional<platform::FocusRect> focus(platform::testing::FocusWindow& window,
                                         const std::string& name) {
  window.send("focus " + name);
  std::istringstream line(window.read_line());
  std::string word, got;
  platform::FocusRect r;
  line >> word >> got >> r.x >> r.y >> r.width >> r.height;
  if (word != "focused" || got != name) return std::nullopt;
  return r;
}

// The next focus record from the watcher that satisfies `want`.
template <class Want>
std::optional<InputFocus> wait_for(base::BroadcastReceiver<InputFocus>& rx, Want want) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = rx.recv_for(500ms);
    if (r.has_value() && want(*r.value)) return *r.value;
  }
  return std::nullopt;
}

TEST(FocusWatcherX11Test, ReportsTheFocusedTextFieldOfAWindowOnTheDesktop) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  }
  testing::HubHarness h;
  auto hub = h.open();
  ASSERT_TRUE(hub->settings().set_host_switch(HostSwitch::input, true).ok());
  auto rx = hub->channels().input_focus.subscribe();
  FocusWatcher watcher = start_input_focus_watcher(hub, platform::atspi_focus_probe());

  platform::testing::FocusWindow window(ORVANE_FOCUS_WINDOW);
  ASSERT_GT(window.pid(), 0);
  ASSERT_EQ(window.read_line(), "ready");
  const auto pid = static_cast<std::uint32_t>(window.pid());

  auto placed = focus(window, "password");
  ASSERT_TRUE(placed.has_value());
  // A record read while the window manager was still placing the window may name the
  // field's earlier place; the watcher must come to report where the field is now.
  std::optional<InputFocus> last;
  auto seen = wait_for(rx, [&](const InputFocus& f) {
    if (!f.editable || f.process != pid) return false;
    last = f;
    return f.rect && std::abs(f.rect->x - placed->x) <= 2 && std::abs(f.rect->y - placed->y) <= 2;
  });
  ASSERT_TRUE(last.has_value()) << "no record of the focused password field";
  ASSERT_TRUE(last->rect.has_value());
  EXPECT_NEAR(last->rect->x, placed->x, 2);
  EXPECT_NEAR(last->rect->y, placed->y, 2);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(hub->input().editable_focus());
  EXPECT_EQ(hub->input().focused_process_id(), pid);

  ASSERT_TRUE(focus(window, "button").has_value());
  seen = wait_for(rx, [](const InputFocus& f) { return !f.editable; });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, InputFocus{});
  EXPECT_FALSE(hub->input().editable_focus());
  watcher.stop();
}

}  // namespace
}  // namespace orvane::hub
