// The watcher against the test display: a monitor added or removed with xrandr reaches
// the Hub's displays channel once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "displays/watcher.hpp"
#include "hub/channels.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::displays {
namespace {

using namespace std::chrono_literals;

TEST(DisplayWatcherX11, AnAddedAndARemovedMonitorEachReachTheWatcherOnce) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto displays = hub->channels().displays.subscribe();
  Reconfiguration app;
  app.set_hub(hub);
  auto screen = platform::x11_screen_system();
  ASSERT_TRUE(screen->available());

  // The watcher's looks at the layout, counted: a notice is sent within the look that
  // saw the change, before the next one starts.
  std::atomic<int> looks{0};
  base::CancelToken stop;
  std::thread watcher([&] {
    display_watch_loop(
        app,
        [&] {
          auto snapshot = monitor_layout_snapshot(*screen);
          ++looks;
          return snapshot;
        },
        stop);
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
  ASSERT_TRUE(testkit::wait_for([&] { return looks.load() >= 1; }));  // the first snapshot

  // Seen once: nothing more comes in the two looks after the one that saw it.
  auto seen_once = [&] {
    if (!displays.recv_for(30s).has_value()) return false;
    const int after = looks.load();
    if (!testkit::wait_for([&] { return looks.load() >= after + 2; })) return false;
    return !displays.try_recv().has_value();
  };
  ASSERT_EQ(std::system("xrandr --setmonitor ORVANE-W1 800/200x600/150+1920+0 none"), 0);
  EXPECT_TRUE(seen_once());

  ASSERT_EQ(std::system("xrandr --delmonitor ORVANE-W1"), 0);
  EXPECT_TRUE(seen_once());
}

}  // namespace
}  // namespace orvane::displays
