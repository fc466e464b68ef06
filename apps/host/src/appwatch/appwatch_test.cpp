#include "appwatch/appwatch.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/screen/screen.hpp"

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

}  // namespace
}  // namespace orvane::appwatch
