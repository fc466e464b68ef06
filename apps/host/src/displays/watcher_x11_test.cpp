// The watcher against the test display: a monitor added or removed with xrandr reaches
// the Hub's displays channel once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "displays/watcher.hpp"
#include "hub/channels.hpp"
#include "hub/test_support.hpp"

namespace orvane::displays {
namespace {

using namespace std::chrono_literals;

// Notices that arrive within `d`.
int notices_within(base::BroadcastReceiver<hub::Notice>& rx, std::chrono::milliseconds d) {
  int n = 0;
  auto end = std::chrono::steady_clock::now() + d;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    if (rx.recv_for(end - now).has_value()) ++n;
  }
  return n;
}

TEST(DisplayWatcherX11, AnAddedAndARemovedMonitorEachReachTheWatcherOnce) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto displays = hub->channels().displays.subscribe();
  Reconfiguration app;
  app.set_hub(hub);
  auto screen = platform::x11_screen_system();
  ASSERT_TRUE(screen->available());

  base::CancelToken stop;
  std::thread watcher([&] {
    display_watch_loop(
        app, [&] { return monitor_layout_snapshot(*screen); }, stop);
  });
  struct Cleanup {
    base::CancelToken stop;
    std::thread& t;
    ~Cleanup() {
      stop.cancel();
      t.join();
      (void)!std::system("xrandr --delmonitor ORVANE-W1 2>/dev/null");
    }
  } cleanup{stop, watcher};
  std::this_thread::sleep_for(300ms);  // the first snapshot is taken

  ASSERT_EQ(std::system("xrandr --setmonitor ORVANE-W1 800/200x600/150+1920+0 none"), 0);
  // Seen within about a second, and only once.
  EXPECT_EQ(notices_within(displays, 3500ms), 1);

  ASSERT_EQ(std::system("xrandr --delmonitor ORVANE-W1"), 0);
  EXPECT_EQ(notices_within(displays, 3500ms), 1);
}

}  // namespace
}  // namespace orvane::displays
