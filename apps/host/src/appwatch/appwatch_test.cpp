#include "appwatch/appwatch.hpp"
#include "appwatch/window_events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/screen/screen.hpp"
#include "platform/window_events/window_events.hpp"

namespace orvane::appwatch {
namespace {

using namespace std::chrono_literals;

TEST(AppWatch, TheSnapshotHoldsOtherProgramsShownWindowsInOrder) {
  platform::MemoryScreen screen;
  auto window = [](std::uint32_t id, std::uint32_t pid, bool viewable, bool minimised, bool shell) {
    platform::MemoryScreen::Window w;
    w.info.id = id;
    w.info.process_id = pid;
    w.info.viewable = viewable;
    w.info.minimised = minimised;
    w.info.shell = shell;
    return w;
  };
  screen.set_windows({window(30, 7, true, false, false), window(10, 7, true, false, false),
                      window(20, 99, true, false, false), window(40, 7, false, false, false),
                      window(50, 7, true, true, false), window(60, 7, true, false, true)});
  EXPECT_EQ(shown_window_snapshot(screen, 99), (Snapshot{10, 30}));
}

// The loop over made-up steps: a burst of wake-ups gives one look, and only changes notify.
TEST(AppWatch, ABurstGivesOneLookAndOnlyChangesAreAnnounced) {
  std::mutex mu;
  Snapshot windows{1, 2};
  std::optional<std::uint32_t> fg = 1;
  int looks = 0;
  std::vector<std::string> notes;
  WatchSteps steps;
  steps.snapshot = [&] {
    std::lock_guard lock(mu);
    return windows;
  };
  steps.foreground = [&] {  // read after the snapshot: a look is done with it
    std::lock_guard lock(mu);
    ++looks;
    return fg;
  };
  steps.notify = [&](bool list) {
    std::lock_guard lock(mu);
    notes.push_back(list ? "list" : "foreground");
  };
  base::Queue<Wake> wakes;
  std::thread loop([&] { run_appwatch(wakes, steps); });
  auto set = [&](Snapshot w, std::optional<std::uint32_t> f) {
    std::lock_guard lock(mu);
    windows = std::move(w);
    fg = f;
  };

  auto looked = [&](int n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (looks >= n) return;
      }
      std::this_thread::sleep_for(5ms);
    }
  };
  looked(1);  // the first look is taken before anything changes
  int bursts = 1;
  auto burst = [&] {
    for (int i = 0; i < 5; ++i) wakes.push(Wake{});
    looked(++bursts);
  };
  set({1, 2, 3}, 1);
  burst();
  set({1, 2, 3}, 3);  // the foreground moves between shown windows
  burst();
  set({1, 2, 3}, std::nullopt);  // one of ours takes it: nothing
  burst();
  set({1, 2, 3}, 3);
  burst();
  wakes.close();
  loop.join();
  EXPECT_EQ(notes, (std::vector<std::string>{"list", "foreground"}));
  EXPECT_EQ(looks, 5);  // the first, then one per burst
}

using platform::MemoryWindowEvents;
using platform::WindowEvent;
using Kind = platform::WindowEvent::Kind;

// One step of a run of window events and whether it wakes the watcher (own process 99).
struct Step {
  WindowEvent event;
  bool wakes;
};

WindowEvent listed(std::vector<std::uint32_t> clients) {
  return {Kind::clients_changed, 0, std::move(clients)};
}
WindowEvent about(Kind kind, std::uint32_t window) {
  return {kind, window, {}};
}

TEST(AppWatchEvents, OnlyOtherProgramsWindowsWakeTheWatcher) {
  MemoryWindowEvents events;
  for (auto [w, pid] : {std::pair{10u, 7u}, {20u, 99u}, {30u, 7u}, {40u, 99u}}) {
    events.add_window(w, pid);
  }
  const Step steps[] = {
      {listed({10, 20}), false},  // the first list is what is there already
      {about(Kind::state_changed, 10), true},
      {about(Kind::state_changed, 20), false},
      {about(Kind::shown, 20), false},
      {about(Kind::hidden, 10), true},
      {about(Kind::shown, 30), false},  // not listed yet
      {listed({10, 20, 30}), true},     // another program's window listed
      {about(Kind::shown, 30), true},
      {listed({10, 20, 30, 40}), false},  // one of ours listed
      {listed({10, 30, 40}), false},      // one of ours unlisted
      {about(Kind::state_changed, 20), false},
      {listed({30, 40}), true},  // another program's window unlisted
      {about(Kind::hidden, 10), false},
      {about(Kind::foreground_changed, 40), false},  // one of ours came forward
      {about(Kind::foreground_changed, 30), true},
      {about(Kind::foreground_changed, 0), true},   // nothing has the foreground
      {about(Kind::foreground_changed, 55), true},  // an owner that cannot be read
  };
  WindowEventFilter filter(events, 99);
  int i = 0;
  for (const auto& step : steps) {
    EXPECT_EQ(filter.wakes(step.event), step.wakes) << "step " << i;
    ++i;
  }
}

TEST(AppWatchEvents, WithoutAnOwnProcessEveryWindowIsAnothers) {
  MemoryWindowEvents events;
  events.add_window(20, 99);
  WindowEventFilter filter(events, 0);
  EXPECT_FALSE(filter.wakes(listed({20})));
  EXPECT_TRUE(filter.wakes(about(Kind::shown, 20)));
  EXPECT_TRUE(filter.wakes(about(Kind::foreground_changed, 20)));
  EXPECT_TRUE(filter.wakes(listed({})));
}

TEST(AppWatchEvents, TheForegroundOfThisProgramReadsAsNone) {
  MemoryWindowEvents events;
  events.add_window(10, 7);
  events.add_window(20, 99);
  EXPECT_EQ(foreground_of(events, 99), 0u);  // nothing in front
  events.set_foreground(10);
  EXPECT_EQ(foreground_of(events, 99), 10u);
  events.set_foreground(20);
  EXPECT_EQ(foreground_of(events, 99), std::nullopt);
}

TEST(AppWatchEvents, TheListenerWakesForEachEventOfAnotherProgramUntilTheDisplayEnds) {
  MemoryWindowEvents events;
  events.add_window(10, 7);
  events.add_window(20, 99);
  base::Queue<Wake> wakes;
  bool watched = false;
  std::thread hooks(
      [&] { watched = watch_window_events(events, 99, [&] { wakes.push(Wake{}); }); });
  events.post(about(Kind::shown, 20));
  events.post(about(Kind::shown, 10));
  events.post(about(Kind::foreground_changed, 20));
  events.post(about(Kind::hidden, 10));
  events.end();
  hooks.join();
  EXPECT_TRUE(watched);
  EXPECT_EQ(wakes.size(), 2u);

  events.fail_listen("no X display to watch");
  EXPECT_FALSE(watch_window_events(events, 99, [] {}));
}

TEST(AppWatchEvents, ACancelledWatchEnds) {
  MemoryWindowEvents events;
  base::CancelToken stop;
  std::thread hooks([&] {
    watch_window_events(
        events, 99, [] {}, stop);
  });
  stop.cancel();
  hooks.join();
  EXPECT_FALSE(events.listening());
}

}  // namespace
}  // namespace orvane::appwatch
