#include "window_track/arrangement.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "orvane/testkit/wait.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/screen/screen.hpp"
#include "window_track/test_support.hpp"

namespace orvane::window_track {
namespace {

using namespace std::chrono_literals;

using testing::shown_window;

TEST(WindowList, LeavesOutOwnAndEmptyWindowsAndFlagsOtherDesktops) {
  platform::MemoryScreen screen;
  auto win = [](std::uint32_t id, std::uint32_t pid, platform::ScreenRect r, std::string title) {
    platform::MemoryScreen::Window w;
    w.info.id = id;
    w.info.process_id = pid;
    w.info.rect = r;
    w.info.title = std::move(title);
    w.info.viewable = true;
    return w;
  };
  screen.set_windows({win(1, 50, {0, 0, 100, 100}, "   "), win(2, 99, {0, 0, 100, 100}, "own"),
                      win(3, 51, {0, 0, 0, 100}, "empty"), win(4, 52, {10, 10, 50, 50}, "far")});
  auto listed = list_top_level_windows(screen, 10, 99, [](const std::vector<std::uint32_t>& ids) {
    std::vector<bool> other;
    for (auto id : ids) other.push_back(id == 4);
    return other;
  });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].window, 1u);
  EXPECT_EQ(listed[0].title, std::nullopt);  // blank titles are none
  EXPECT_TRUE(listed[0].visible);
  EXPECT_EQ(listed[1].window, 4u);
  EXPECT_FALSE(listed[1].visible);  // on another desktop
  EXPECT_EQ(list_top_level_windows(screen, 1, 99).size(), 1u);
}

// Each report also makes every cached accessibility tree stale, before the changed windows
// are sent.
TEST(ArrangementWatcher, AMoveSettlesIntoOneShiftAndTheMovedWindow) {
  testing::DeskWindows desk;
  std::size_t refreshes = 0;
  wiring::ScopedFill refresh(slots::start_ax_refresh, [&] {
    std::lock_guard lock(desk.mu);
    ++refreshes;
  });
  desk.set({shown_window(1, {0, 0, 100, 100}), shown_window(2, {500, 0, 100, 100})});
  std::vector<std::vector<WindowShift>> shifts;
  std::vector<std::optional<std::vector<std::uint32_t>>> changed;
  TrackServices s;
  desk.serve_windows(s);
  s.windows_translated = [&](const std::vector<WindowShift>& v) {
    std::lock_guard lock(desk.mu);
    shifts.push_back(v);
  };
  s.windows_changed = [&](const std::optional<std::vector<std::uint32_t>>& v) {
    std::lock_guard lock(desk.mu);
    EXPECT_EQ(refreshes, changed.size() + 1);
    changed.push_back(v);
  };
  auto changes_reported = [&](std::size_t n) {
    return testkit::wait_for(
        [&] {
          std::lock_guard lock(desk.mu);
          return changed.size() == n;
        },
        10s);
  };
  auto services = std::make_shared<const TrackServices>(std::move(s));
  ArrangementWatcher watcher([&] { return services; });
  watcher.poke();
  // A first change is reported without an earlier arrangement: none.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(desk.mu);
    desk.windows[1].y = 5;
  }
  ASSERT_TRUE(changes_reported(1));
  {
    std::lock_guard lock(desk.mu);
    EXPECT_EQ(changed[0], std::nullopt);
    desk.windows[0].x = 10;
  }
  ASSERT_TRUE(changes_reported(2));
  std::lock_guard lock(desk.mu);
  EXPECT_EQ(refreshes, 2u);
  EXPECT_EQ(changed[1], (std::vector<std::uint32_t>{1}));
  ASSERT_FALSE(shifts.empty());
  EXPECT_EQ(shifts.back(), (std::vector<WindowShift>{{1, 10, 0}}));
}

// A window resized while the watcher was parked: the read whose poke wakes it is a walk of
// the window as it is now, not the tree cached before the park. While the watcher samples,
// reads of an unchanged window share one walk.
TEST(ArrangementWatcher, TheReadThatWakesAParkedWatcherWalksTheWindowAsItIsNow) {
  testing::DeskWindows desk;
  desk.set({shown_window(1, {0, 0, 100, 100})});
  auto listed_at = std::chrono::steady_clock::now();
  auto trees = std::make_shared<platform::ax::AxTreeCache>(
      [&](const std::string&) -> std::optional<platform::ax::AxNode> {
        std::lock_guard lock(desk.mu);
        platform::ax::AxNode node;
        node.role = "AXWindow";
        const auto& w = desk.windows[0];
        node.frame = std::array<double, 4>{w.x, w.y, w.w, w.h};
        return node;
      });
  wiring::ScopedFill refresh(slots::start_ax_refresh,
                             [trees] { platform::ax::start_ax_refresh_thread(trees); });
  TrackServices s;
  desk.serve_windows(s);
  s.list_windows = [&, listed = s.list_windows](std::size_t limit) {
    auto out = listed(limit);
    std::lock_guard lock(desk.mu);
    listed_at = std::chrono::steady_clock::now();
    return out;
  };
  s.windows_changed = [](const std::optional<std::vector<std::uint32_t>>&) {};
  auto services = std::make_shared<const TrackServices>(std::move(s));
  constexpr auto kPark = 150ms;
  ArrangementWatcher watcher([&] { return services; }, kPark);
  auto read = [&] {
    watcher.poke();
    return trees->tree_for("window:1");
  };
  const auto first = read();
  ASSERT_TRUE(first->tree && first->tree->frame);
  EXPECT_EQ(read()->generation, first->generation);
  // Parked: the watcher has stopped listing the desktop.
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        std::lock_guard lock(desk.mu);
        return std::chrono::steady_clock::now() - listed_at > kPark + 2 * kArrangementQuiet;
      },
      10s));
  {
    std::lock_guard lock(desk.mu);
    desk.windows[0].w = 300;
  }
  const auto woken = read();
  EXPECT_GT(woken->generation, first->generation);
  ASSERT_TRUE(woken->tree && woken->tree->frame);
  EXPECT_EQ((*woken->tree->frame)[2], 300);
}

// A signal the test fires by hand.
class HandSignal : public platform::DesktopSignal {
 public:
  Woken wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return fired_ || interrupted_; });
    const Woken out = fired_ ? Woken::changed : Woken::quiet;
    fired_ = interrupted_ = false;
    return out;
  }
  void interrupt() override {
    {
      std::lock_guard lock(mu_);
      interrupted_ = true;
    }
    cv_.notify_all();
  }
  void fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false, interrupted_ = false;
};

// With a signal of the desktop's changes the watcher lists the windows only when it fires
// (and while they move), not on a clock, and still reports the moved window.
TEST(ArrangementWatcher, WithASignalItReadsTheDesktopOnlyWhenItChanges) {
  testing::DeskWindows desk;
  desk.set({shown_window(1, {0, 0, 100, 100}), shown_window(2, {500, 0, 100, 100})});
  int reads = 0;
  std::vector<std::optional<std::vector<std::uint32_t>>> changed;
  TrackServices s;
  desk.serve_windows(s);
  s.list_windows = [&, listed = s.list_windows](std::size_t limit) {
    auto out = listed(limit);
    std::lock_guard lock(desk.mu);
    ++reads;
    return out;
  };
  s.windows_changed = [&](const std::optional<std::vector<std::uint32_t>>& v) {
    std::lock_guard lock(desk.mu);
    changed.push_back(v);
  };
  auto services = std::make_shared<const TrackServices>(std::move(s));
  auto signal = std::make_shared<HandSignal>();
  ArrangementWatcher watcher([&] { return services; }, kArrangementPark,
                             [signal] { return signal; });
  auto reads_now = [&] {
    std::lock_guard lock(desk.mu);
    return reads;
  };
  auto move_and_fire = [&](std::size_t index, double x, std::size_t reports) {
    {
      std::lock_guard lock(desk.mu);
      desk.windows[index].x = x;
    }
    signal->fire();
    return testkit::wait_for(
        [&] {
          std::lock_guard lock(desk.mu);
          return changed.size() == reports;
        },
        10s);
  };
  watcher.poke();
  ASSERT_TRUE(testkit::wait_for([&] { return reads_now() > 0; }, 10s));
  // Quiet: over four clock periods, no read.
  const int before = reads_now();
  std::this_thread::sleep_for(4 * kArrangementQuiet);
  EXPECT_EQ(reads_now(), before);
  ASSERT_TRUE(move_and_fire(1, 520, 1));
  ASSERT_TRUE(move_and_fire(0, 10, 2));
  std::lock_guard lock(desk.mu);
  EXPECT_EQ(changed[0], std::nullopt);  // no earlier arrangement
  EXPECT_EQ(changed[1], (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace orvane::window_track
