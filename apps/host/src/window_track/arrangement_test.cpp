#include "window_track/arrangement.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/testkit/wait.hpp"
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

}  // namespace
}  // namespace orvane::window_track
