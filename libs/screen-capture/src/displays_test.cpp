#include "orvane/screen_capture/displays.hpp"

#include <gtest/gtest.h>

#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::screen_capture {
namespace {

using platform::MemoryScreen;
using platform::ScreenRect;

MemoryScreen::Monitor monitor(std::uint32_t handle, std::string name, ScreenRect rect,
                              std::string device_path) {
  MemoryScreen::Monitor m;
  m.entry = {handle, name, rect};
  if (!device_path.empty()) m.path = {name, "", std::move(device_path)};
  return m;
}

MemoryScreen::Window window(std::uint32_t id, ScreenRect rect, bool viewable = true,
                            bool minimised = false) {
  MemoryScreen::Window w;
  w.info.id = id;
  w.info.rect = rect;
  w.info.process_id = 4242;
  w.info.viewable = viewable;
  w.info.minimised = minimised;
  return w;
}

TEST(Displays, NumbersComeFromDevicePathsAndResolveBack) {
  auto screen = std::make_shared<MemoryScreen>();
  screen->set_monitors({monitor(11, "DP-1", {0, 0, 1920, 1080}, "DP-1"),
                        monitor(12, "HDMI-1", {1920, 0, 1280, 1024}, "HDMI-1"),
                        monitor(13, "VIRTUAL-1", {0, 1080, 800, 600}, "")});
  Displays d(screen);
  const std::uint32_t dp = display_number_of_device_path("DP-1");
  const std::uint32_t hdmi = display_number_of_device_path("HDMI-1");

  EXPECT_EQ(d.display_number_of_monitor(11), dp);
  EXPECT_EQ(d.display_number_of_monitor(12), hdmi);
  EXPECT_EQ(d.monitor_of_display(hdmi), 12u);
  EXPECT_EQ(d.display_id_of_monitor(12), display_source_id(hdmi));
  // Without an active display path a monitor has no number: its id is its own 32-bit id,
  // which resolves to nothing.
  EXPECT_EQ(d.display_number_of_monitor(13), std::nullopt);
  EXPECT_EQ(d.display_id_of_monitor(13), "display:13");
  EXPECT_EQ(d.display_bounds_of_source("display:13"), std::nullopt);
  EXPECT_EQ(d.monitor_of_display(13), std::nullopt);
  EXPECT_EQ(d.display_number_of_monitor(99), std::nullopt);

  const SourceRect hdmi_rect{1920, 0, 1280, 1024};
  for (std::string id : {display_source_id(hdmi), "display:+" + std::to_string(hdmi),
                         "display:00" + std::to_string(hdmi)}) {
    EXPECT_EQ(d.display_bounds_of_source(id), hdmi_rect) << id;
  }
  EXPECT_EQ(d.display_bounds_of_source("window:" + std::to_string(hdmi)), std::nullopt);

  // Numbers follow the device path, not the place: moving a display keeps its number.
  ASSERT_TRUE(d.set_display_position("HDMI-1", -1280, 0));
  EXPECT_EQ(d.display_bounds_of_source(display_source_id(hdmi)),
            (SourceRect{-1280, 0, 1280, 1024}));
  EXPECT_FALSE(d.set_display_position("NOPE", 0, 0));
}

TEST(Displays, CloneModeAndCollisions) {
  auto screen = std::make_shared<MemoryScreen>();
  // Two displays show monitor "A"; the later path names it.
  auto a = monitor(1, "A", {0, 0, 100, 100}, "first-path");
  auto b = monitor(2, "B", {100, 0, 100, 100}, "b-path");
  screen->set_monitors({a, b});
  Displays d(screen);
  EXPECT_EQ(d.display_number_of_monitor(1), display_number_of_device_path("first-path"));

  // The same monitor name listed twice (clone mode): the later device path wins.
  auto a_again = monitor(3, "A", {0, 0, 100, 100}, "second-path");
  screen->set_monitors({a, b, a_again});
  EXPECT_EQ(d.display_number_of_monitor(1), display_number_of_device_path("second-path"));
  EXPECT_EQ(d.display_number_of_monitor(3), display_number_of_device_path("second-path"));
  // Two monitors with the same number resolve to the first in the server's order.
  EXPECT_EQ(d.monitor_of_display(display_number_of_device_path("second-path")), 1u);
}

TEST(Displays, FindingASourceComparesTheExactText) {
  auto screen = std::make_shared<MemoryScreen>();
  screen->set_monitors({monitor(11, "DP-1", {0, 0, 1920, 1080}, "DP-1"),
                        monitor(13, "VIRTUAL-1", {0, 1080, 800, 600}, "")});
  Displays d(screen);
  const std::string dp = display_source_id(display_number_of_device_path("DP-1"));
  std::vector<CaptureTarget> targets = {
      {CaptureTarget::Kind::display, 11, "DP-1", 11},
      {CaptureTarget::Kind::display, 13, "VIRTUAL-1", 13},
      {CaptureTarget::Kind::window, 77, "Editor", 77},
      {CaptureTarget::Kind::window, 77, "Same id again", 77},
  };
  struct Case {
    std::string id;
    std::optional<std::size_t> target;
  };
  const std::vector<Case> cases = {
      {dp, 0},
      {"display:13", 1},  // the fallback id of a monitor without a number
      {"display:11", std::nullopt},
      {"window:77", 2},  // the first of two matches
      {"window:+77", std::nullopt},
      {"window:077", std::nullopt},
      {"Window:77", std::nullopt},
      {"window:77 ", std::nullopt},
      {"window:78", std::nullopt},
      {"display:" + dp.substr(8) + "0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = d.find_source_by_id(targets, c.id);
    if (c.target) {
      ASSERT_TRUE(found.has_value()) << c.id;
      EXPECT_EQ(*found, targets[*c.target]) << c.id;
    } else {
      EXPECT_FALSE(found.has_value()) << c.id;
    }
  }
}

TEST(Displays, WindowLookups) {
  auto screen = std::make_shared<MemoryScreen>();
  screen->set_windows({window(5, {10, 20, 300, 200}), window(6, {0, 0, 0, 50}),
                       window(7, {40, 40, 100, 100}, false, true)});
  Displays d(screen);
  EXPECT_EQ(d.window_handle_of_source("window:5"), 5u);
  EXPECT_EQ(d.window_handle_of_source("window:+5"), 5u);
  EXPECT_EQ(d.window_handle_of_source("window:0"), std::nullopt);
  EXPECT_EQ(d.window_handle_of_source("window:9"), std::nullopt);

  auto g = d.window_bounds_of_source("window:5");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->rect, (SourceRect{10, 20, 300, 200}));
  EXPECT_EQ(g->process_id, 4242u);
  EXPECT_TRUE(g->visible);
  // No area: none. Minimised: its rectangle, not visible.
  EXPECT_FALSE(d.window_bounds_of_source("window:6").has_value());
  auto minimised = d.window_bounds_of_source("window:7");
  ASSERT_TRUE(minimised.has_value());
  EXPECT_FALSE(minimised->visible);
  EXPECT_FALSE(d.window_bounds_of_source("display:5").has_value());
}

}  // namespace
}  // namespace orvane::screen_capture
