// The drawing tools on the screen: a rectangle and an ellipse drawn with the tools their
// shortcuts choose, the rectangle selected and duplicated with Ctrl+D, the copy deleted
// with the Delete key. What the user sees is read off the screen; what the program keeps is
// read from the drawings it saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::choose_tool_by_shortcut;
using orvane::journeys::marked_points;
using orvane::journeys::put_settings_away;
using orvane::journeys::save_and_read_types;
using orvane::journeys::TestWindow;
using orvane::journeys::turn_drawing_on_from_tray;
using orvane::testkit::chomp;
using orvane::testkit::file_text;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

// How many sampled points of the row y, from x0 to x1, show the pen's default red.
int red_points(int y, int x0, int x1) {
  const fs::path shot =
      fs::temp_directory_path() / ("journey-red-" + std::to_string(::getpid()) + ".png");
  if (!run_command("import -window root -crop " + std::to_string(x1 - x0) + "x9+" +
                   std::to_string(x0) + "+" + std::to_string(y - 4) + " '" + shot.string() + "'")
           .ok()) {
    return -1;
  }
  const auto picture = orvane::testkit::read_png_file(shot);
  fs::remove(shot);
  if (!picture) return -1;
  int red = 0;
  for (std::uint32_t x = 0; x < picture->width; x += 5) {
    bool any = false;
    for (std::uint32_t dy = 0; dy < picture->height; ++dy) {
      const std::uint8_t* px = &picture->pixels[(std::size_t(dy) * picture->width + x) * 4];
      any = any || (px[0] > 150 && px[1] < 90 && px[2] < 110);
    }
    red += any ? 1 : 0;
  }
  return red;
}

// The pixels of the screen's rectangle (x, y) w × h, as RGBA rows; empty when unread.
std::vector<std::uint8_t> screen_band(int x, int y, int w, int h) {
  const fs::path shot =
      fs::temp_directory_path() / ("journey-band-" + std::to_string(::getpid()) + ".png");
  if (!run_command("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) +
                   "+" + std::to_string(x) + "+" + std::to_string(y) + " '" + shot.string() + "'")
           .ok()) {
    return {};
  }
  auto picture = orvane::testkit::read_png_file(shot);
  fs::remove(shot);
  return picture ? std::move(picture->pixels) : std::vector<std::uint8_t>{};
}

TEST(Journey, ShapesAreDrawnSelectedDuplicatedAndDeletedWithTheDrawingShortcuts) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  // Another application's window, below where the shapes go.
  TestWindow window("Attach Window", "#3366cc", 1200, 600, 40, 10);
  ASSERT_TRUE(wait_for([&] { return window.shown(); }, 20s));
  j.start();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { put_settings_away(j); });

  // A band across the display below the other window, clear of the HUDs.
  const int band_x = 100, band_y = 650, band_w = 1300, band_h = 110;
  std::vector<std::uint8_t> band_before;
  j.step("the band the pointer will cross is read before drawing", [&] {
    band_before = screen_band(band_x, band_y, band_w, band_h);
    ASSERT_EQ(band_before.size(), std::size_t(band_w) * band_h * 4);
  });

  j.step("the tray's Draw turns drawing on", [&] { turn_drawing_on_from_tray(j); });

  // Without a compositing manager the desktop comes back only where the grid's window is
  // cleared; with one, only where the grid is painted away.
  j.step("4 s after the pointer crossed the band and came to rest, the band is as before", [&] {
    ASSERT_TRUE(wait_for([&] { return !j.app().windows("Orvane Overlay", true).empty(); }, 30s));
    std::string cross = "xdotool";
    for (int x = band_x; x <= band_x + band_w; x += 40)
      cross += " mousemove " + std::to_string(x) + " " + std::to_string(band_y + band_h / 2) +
               " sleep 0.02";
    ASSERT_TRUE(run_command(cross).ok());
    // The pointer comes to rest on empty screen, away from the band.
    const std::string rest =
        orvane::journeys::empty_screen_point({{band_x, band_y, band_w, band_h}});
    ASSERT_FALSE(rest.empty()) << "no empty screen to rest the pointer on";
    ASSERT_TRUE(run_command("xdotool mousemove " + rest).ok());
    const auto stopped = std::chrono::steady_clock::now();
    // The grid lit the band as the pointer crossed it.
    EXPECT_TRUE(wait_for([&] { return screen_band(band_x, band_y, band_w, band_h) != band_before; },
                         2s, 50ms))
        << "no cursor grid along the band";
    std::this_thread::sleep_until(stopped + 4s);
    const auto after = screen_band(band_x, band_y, band_w, band_h);
    ASSERT_EQ(after.size(), band_before.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < after.size(); i += 4)
      differ += std::memcmp(&after[i], &band_before[i], 3) != 0;
    EXPECT_EQ(differ, 0u) << "pixels of the band still differ 4 s after the pointer stopped";
  });

  // The screen is 1920 pixels wide: a page unit is 1.92 pixels, a line 4 units wide.
  j.step("a rectangle is drawn with the tool R chooses", [&] {
    choose_tool_by_shortcut(j, "r", "Rectangle");
    ASSERT_EQ(marked_points(300, 320, 580), 0);
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(300, 300, 600, 500, 12).ok()) return false;
          return wait_for([&] { return marked_points(300, 320, 580) >= 20; }, 10s);
        },
        60s, 100ms))
        << marked_points(300, 320, 580) << "\n"
        << j.accessible_tree();
  });

  j.step("an ellipse is drawn with the tool O chooses", [&] {
    choose_tool_by_shortcut(j, "o", "Ellipse");
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(900, 300, 1200, 500, 12).ok()) return false;
          return wait_for([&] { return marked_points(300, 1020, 1080) >= 3; }, 10s);
        },
        60s, 100ms))
        << marked_points(300, 1020, 1080);
    EXPECT_EQ(save_and_read_types(j), "ellipse,rect");
  });

  // The copy lands 10 units (19 pixels) down and right: its top edge runs along y 319,
  // clear of the rectangle's.
  j.step("V selects, a click takes the rectangle and Ctrl+D duplicates it", [&] {
    ASSERT_EQ(marked_points(319, 340, 580), 0);
    choose_tool_by_shortcut(j, "v", "Select");
    ASSERT_TRUE(wait_for(
        [&] {
          j.click_at(450, 300);
          j.keys("ctrl+d");
          return wait_for([&] { return marked_points(319, 340, 580) >= 20; }, 5s);
        },
        60s, 100ms))
        << marked_points(319, 340, 580);
    EXPECT_EQ(save_and_read_types(j), "ellipse,rect,rect");
  });

  j.step("Delete takes the selected copy away", [&] {
    // The pointer goes out of the way, to empty screen away from the shapes: the cursor grid
    // around it would mark the row.
    const std::string away = orvane::journeys::empty_screen_point({{280, 280, 960, 260}});
    ASSERT_FALSE(away.empty()) << "no empty screen to rest the pointer on";
    ASSERT_TRUE(run_command("xdotool mousemove " + away).ok());
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("Delete");
          return wait_for([&] { return marked_points(319, 340, 580) == 0; }, 5s);
        },
        30s, 100ms))
        << marked_points(319, 340, 580);
    EXPECT_GE(marked_points(300, 320, 580), 20) << "the rectangle itself stays";
    EXPECT_EQ(save_and_read_types(j), "ellipse,rect");
  });

  // The stroke runs across the middle of the window's inside, where the screen shows it.
  j.step("with attaching on (the backtick), a stroke drawn over the window moves with it", [&] {
    choose_tool_by_shortcut(j, "p", "Pen");
    ASSERT_TRUE(j.keys("grave").ok());
    const auto inside = orvane::journeys::xwininfo_box("Attach Window");
    ASSERT_TRUE(inside) << "the other window is not on the screen";
    // The stroke's row and its ends, and the part of the row it is looked for in, in the
    // window's box `at`.
    const auto row = [](const orvane::testkit::ScreenBox& at) { return at.y + at.height / 2; };
    const auto from = [](const orvane::testkit::ScreenBox& at) { return at.x + at.width / 8; };
    const auto to = [](const orvane::testkit::ScreenBox& at) { return at.x + at.width * 7 / 8; };
    const auto red_on = [&](const orvane::testkit::ScreenBox& at) {
      return red_points(row(at), from(at) + 10, to(at) - 10);
    };
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(from(*inside), row(*inside), to(*inside), row(*inside), 12).ok())
            return false;
          return wait_for([&] { return red_on(*inside) >= 20; }, 10s);
        },
        60s, 100ms))
        << red_on(*inside);
    ASSERT_TRUE(
        run_command("xdotool search --onlyvisible --name '^Attach Window$' windowmove 300 750")
            .ok());
    std::optional<orvane::testkit::ScreenBox> moved;
    EXPECT_TRUE(wait_for(
        [&] {
          moved = orvane::journeys::xwininfo_box("Attach Window");
          return moved && (moved->x != inside->x || moved->y != inside->y) &&
                 red_on(*inside) == 0 && red_on(*moved) >= 20;
        },
        30s))
        << red_on(*inside) << " red points stayed behind, " << (moved ? red_on(*moved) : -1)
        << " went with the window";
  });
}

}  // namespace
