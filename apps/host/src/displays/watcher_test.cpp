#include "displays/watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "hub/channels.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"

namespace orvane::displays {
namespace {

using namespace std::chrono_literals;
using platform::MonitorLayout;

LayoutSnapshot layout(std::int32_t width, std::int32_t work_height) {
  return {{{0, 0, width, 1080}, 7, {0, 0, width, work_height}}};
}

// Answers the scripted snapshots one by one, then stops the loop.
SnapshotFn scripted(std::vector<LayoutSnapshot> script, base::CancelToken stop) {
  auto next = std::make_shared<std::size_t>(0);
  return [script = std::move(script), stop, next] {
    std::size_t i = (*next)++;
    if (i + 1 >= script.size()) stop.cancel();
    return script[std::min(i, script.size() - 1)];
  };
}

struct Steps {
  std::mutex mu;
  std::vector<std::string> calls;
  void note(std::string what) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(what));
  }
  void install(Reconfiguration& r) {
    r.set_refresh_overlay_sources([this] { note("overlays"); });
    r.set_refit_hud_windows([this] { note("hud"); });
    r.set_notify_window_track([this] { note("track"); });
    r.set_announce_available_sources([this](hub::Hub&) { note("announce"); });
    r.set_keep_lent_display_spot([this](hub::Hub&) { note("lent"); });
  }
};

TEST(DisplayWatcher, EachChangeRunsTheCatchUpOnceInOrder) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto displays = hub->channels().displays.subscribe();
  Reconfiguration app;
  Steps steps;
  steps.install(app);
  app.set_hub(hub);

  // The first snapshot runs nothing; the work area alone is a change too.
  base::CancelToken stop;
  auto a = layout(1920, 1080), b = layout(2560, 1080), c = layout(2560, 1040);
  display_watch_loop(app, scripted({a, a, b, b, c, c, c}, stop), stop, 1ms);

  const std::vector<std::string> once = {"overlays", "hud", "track", "announce", "lent"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(steps.calls, twice);
  EXPECT_EQ(hub::testing::pending(displays), 2);
}

TEST(DisplayWatcher, WithoutTheHubOnlyTheWindowStepsRun) {
  Reconfiguration app;
  Steps steps;
  steps.install(app);
  base::CancelToken stop;
  display_watch_loop(app, scripted({layout(1920, 1080), layout(1280, 1080)}, stop), stop, 1ms);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"overlays", "hud", "track"}));
}

TEST(DisplayWatcher, NothingChangedNothingRuns) {
  Reconfiguration app;
  Steps steps;
  steps.install(app);
  base::CancelToken stop;
  auto a = layout(1920, 1080);
  display_watch_loop(app, scripted({a, a, a, a}, stop), stop, 1ms);
  EXPECT_TRUE(steps.calls.empty());
}

TEST(DisplayWatcher, OnTheRuntimeEachChangeRunsTheCatchUpOnce) {
  auto rt = runtime::Runtime::start(2, "display-test");
  auto app = std::make_shared<Reconfiguration>();
  Steps steps;
  steps.install(*app);
  base::CancelToken done;
  auto a = layout(1920, 1080), b = layout(2560, 1080);
  runtime::Timer watcher = start_display_watcher(rt, app, scripted({a, a, b, b}, done), 1ms);
  ASSERT_TRUE(done.wait_for(10s));
  watcher.stop();
  EXPECT_FALSE(watcher.active());
  std::lock_guard lock(steps.mu);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"overlays", "hud", "track"}));
}

// A slow reading of the layout holds none of the runtime's workers: what else runs there
// goes on meanwhile, and the slow looks do not pile up.
TEST(DisplayWatcher, ASlowReadingOfTheLayoutDoesNotHoldTheWorker) {
  std::atomic<int> reading{0}, readings{0}, most_at_once{0};
  auto rt = runtime::Runtime::start(1, "display-slow");
  auto app = std::make_shared<Reconfiguration>();
  const auto slow = [&] {
    const int now = ++reading;
    most_at_once = std::max(most_at_once.load(), now);
    ++readings;
    std::this_thread::sleep_for(300ms);
    --reading;
    return layout(1920, 1080);
  };
  runtime::Timer watcher = start_display_watcher(rt, app, slow, 1ms);
  ASSERT_TRUE(testkit::wait_for([&] { return reading.load() == 1; }, 10s, 1ms));
  // The one worker answers a job posted while a reading is under way.
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    auto answered = ran.get_future();
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt->post([&ran] { ran.set_value(); }));
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 150ms) << "post " << i;
    std::this_thread::sleep_for(50ms);
  }
  watcher.stop();
  rt->stop();  // the look under way ends before what it reads goes
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_GE(readings.load(), 1);
}

}  // namespace
}  // namespace orvane::displays
