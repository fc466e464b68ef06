#include "capture_shot/visible_windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::capture_shot {
namespace {

using platform::MemoryScreen;

MemoryScreen::Window win(std::uint32_t id, std::string title, std::optional<std::string> app) {
  MemoryScreen::Window w;
  w.info.id = id;
  w.info.title = std::move(title);
  w.info.app = std::move(app);
  w.info.rect = {static_cast<std::int32_t>(id) * 10, 0, 100, 100};
  w.info.viewable = true;
  w.info.process_id = 1000 + id;
  return w;
}

TEST(VisibleWindows, LeavesOutHiddenShellTransparentAndOwnWindows) {
  auto screen = MemoryScreen::with_display(1920, 1080);
  auto minimised = win(2, "min", "a");
  minimised.info.minimised = true;
  auto unmapped = win(3, "unmapped", "a");
  unmapped.info.viewable = false;
  auto panel = win(4, "panel", "a");
  panel.info.shell = true;
  auto clear = win(5, "clear", "a");
  clear.info.opacity = 0.0;
  auto faint = win(6, "faint", "a");
  faint.info.opacity = 3.0 / 255.0;
  auto mine = win(7, "mine", "a");
  mine.info.process_id = static_cast<std::uint32_t>(::getpid());
  screen->set_windows({win(1, "top", "a"), minimised, unmapped, panel, clear, faint, mine,
                       win(8, "", std::nullopt)});
  std::vector<std::uint32_t> ids;
  for (const auto& w : visible_window_list(*screen)) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 6, 8}));
  EXPECT_EQ(visible_window_list(*screen).back().title, std::nullopt);
}

TEST(VisibleWindows, OnlyTheFirstSixtyOfTheListAreSeen) {
  auto screen = MemoryScreen::with_display(1920, 1080);
  std::vector<MemoryScreen::Window> many;
  for (std::uint32_t i = 1; i <= 61; ++i) {
    auto w = win(i, "w" + std::to_string(i), "app");
    if (i <= 59) w.info.minimised = true;
    many.push_back(w);
  }
  screen->set_windows(many);
  auto list = visible_window_list(*screen);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 60u);
  EXPECT_FALSE(window_source_label(*screen, "window:61"));
  EXPECT_TRUE(window_source_label(*screen, "window:60"));
}

TEST(WindowSourceLabel, TitleAppOrWindowAndNumberForms) {
  auto screen = MemoryScreen::with_display(1920, 1080);
  screen->set_windows({win(42, "", std::string("notepad")), win(43, "", std::nullopt),
                       win(44, "Report", std::string("writer")),
                       win(45, "same", std::string("same"))});
  using Label = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(window_source_label(*screen, "window:+42"), (Label{"notepad", std::nullopt}));
  EXPECT_EQ(window_source_label(*screen, "window:43"), (Label{"Window", std::nullopt}));
  EXPECT_EQ(window_source_label(*screen, "window:44"), (Label{"Report", "writer"}));
  EXPECT_EQ(window_source_label(*screen, "window:45"), (Label{"same", std::nullopt}));
  for (const char* bad : {"window:", "window:-42", "window:+", "window:42a", "display:42",
                          "window:99999999999", "window:99"}) {
    EXPECT_FALSE(window_source_label(*screen, bad)) << bad;
  }
}

TEST(DisplayWindowPick, HandsTheWindowsOverTheDisplayToThePick) {
  auto screen = MemoryScreen::with_display(200, 100);
  auto inside = win(1, "", std::string("viewer"));
  auto outside = win(2, "far", std::string("a"));
  outside.info.rect = {500, 0, 50, 50};
  screen->set_windows({inside, outside});
  screen_capture::Displays displays(screen);
  const std::string id = displays.display_id_of_monitor(displays.enumerate_monitors().at(0).handle);
  WindowPick<std::string> pick = [](const screen_capture::SourceRect& area,
                                    const std::vector<VisibleWindow>& windows) {
    std::string s = std::to_string(static_cast<int>(area.width));
    for (const auto& w : windows) s += " " + *w.title;
    return std::optional<std::string>(s);
  };
  EXPECT_EQ(display_window_pick(displays, id, {0, 0, 30, 30}, pick), "30 viewer");
  EXPECT_FALSE(display_window_pick(displays, "window:1", {0, 0, 30, 30}, pick));
  screen->set_windows({outside});
  EXPECT_FALSE(display_window_pick(displays, id, {0, 0, 30, 30}, pick));
}

}  // namespace
}  // namespace orvane::capture_shot
