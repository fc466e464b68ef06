// Our own surfaces as the desktop's compositing manager comes and goes, on each desktop the
// journey runs on (CMakeLists names them: openbox alone, with xcompmgr, with picom on OpenGL,
// and xfwm4 with its compositor), every press one real pointer click or key:
// - a shot of the whole display taken while the Captures panel shows holds none of the panel's
//   pixels, also once the manager has stopped and once it has started again;
// - the cursor grid shows around a pointer moved while drawing, and 5 s after the pointer
//   rests nothing of it is left on the screen, before and after the manager stopped and
//   started again;
// - the manager stopping or starting leaves no black where nothing of ours is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "journey_steps.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

// Named, not anonymous: the journeys are built as one unit with the other journeys' files.
namespace desktop_changes_journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::black_share;
using orvane::journeys::screen_box;
using orvane::journeys::shot_path;
using orvane::testkit::Compositor;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;
using Clock = std::chrono::steady_clock;

// The desktop's one colour, where nothing else lies.
constexpr int kDesktop[3] = {0x2e, 0x8b, 0x57};

bool near(const std::uint8_t* px, const int rgb[3], int tolerance) {
  return std::abs(px[0] - rgb[0]) <= tolerance && std::abs(px[1] - rgb[1]) <= tolerance &&
         std::abs(px[2] - rgb[2]) <= tolerance;
}

// Where the dark pixels of a look at the screen lie.
struct DarkPixels {
  int count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
  void add(int x, int y) {
    if (count++ == 0) left = right = x, top = bottom = y;
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  std::string where() const {
    if (count == 0) return "none";
    return "from (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" +
           std::to_string(right) + ", " + std::to_string(bottom) + ")";
  }
};

// How many pixels of the screen's `box` are not the desktop's colour (-1 when unread), which
// of them are dark, and where they all lie.
int off_desktop(Journey& j, const ScreenBox& box, const std::string& name,
                DarkPixels* dark = nullptr, DarkPixels* all = nullptr) {
  const auto shot = screen_box(box, shot_path(j, name));
  if (!shot) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    const std::uint8_t* px = &shot->pixels[i];
    if (near(px, kDesktop, 6)) continue;
    ++n;
    const int x = box.x + int(i / 4 % shot->width), y = box.y + int(i / 4 / shot->width);
    if (all != nullptr) all->add(x, y);
    if (dark == nullptr || px[0] >= 24 || px[1] >= 24 || px[2] >= 24) continue;
    dark->add(x, y);
  }
  return n;
}

// The newest capture picture in the library.
std::optional<fs::path> newest_capture(Journey& j) {
  const auto all = orvane::testkit::saved_capture_pictures(j.app().home());
  if (all.empty()) return std::nullopt;
  fs::path newest = all.front();
  for (const auto& f : all) {
    if (fs::last_write_time(f) > fs::last_write_time(newest)) newest = f;
  }
  return newest;
}

// The program started on the desktop's one colour (set as desktops set one, so that a
// compositing manager paints it too), its first Settings window put away.
void start_on_the_bare_desktop(Journey& j) {
  ASSERT_TRUE(orvane::testkit::show_solid_background("#2e8b57"));
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });
}

// A region taken with the crop window (dragged from (x0, y0) to (x1, y1)); answers when its
// picture was saved.
Clock::time_point take_a_region(Journey& j, int x0, int y0, int x1, int y1) {
  const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  EXPECT_FALSE(orvane::testkit::bring_crop_window_up().empty());
  EXPECT_TRUE(orvane::testkit::act_on_crop_window(
      orvane::journeys::region_dragged_then_away(x0, y0, x1, y1)));
  EXPECT_TRUE(wait_for(
      [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before; }, 30s,
      20ms))
      << "the region was not saved";
  return Clock::now();
}

// A shot of the whole display taken with the crop window's Enter while the Captures panel
// shows: none of the panel's own pixels (those that are not what lies below it) are in the
// capture's file.
void display_shot_leaves_out_the_panel(Journey& j, const std::string& name) {
  const auto panel = j.extents("landmark:Captures");
  ASSERT_TRUE(panel) << "the Captures panel does not show\n" << j.accessible_tree();
  const ScreenBox box{panel->x, panel->y, std::min(panel->width, 1920 - panel->x),
                      std::min(panel->height, 1080 - panel->y)};
  const auto on_screen = screen_box(box, shot_path(j, name + "-panel.png"));
  ASSERT_TRUE(on_screen);
  const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  const std::size_t logged = j.app().log().size();
  ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
  ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return", 90s, 3s));
  ASSERT_TRUE(wait_for(
      [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before; }, 30s))
      << "Enter in the crop window took no shot";
  // How long the shot waited for the compositing manager to paint the screen without our
  // windows, as the program's log says.
  const std::string log = j.app().log();
  const std::string said = "screen: painted without our windows in ";
  const auto at = log.find(said, std::min(logged, log.size()));
  std::printf("%s: the shot waited %s\n", name.c_str(),
              at == std::string::npos
                  ? "for nothing"
                  : log.substr(at + said.size(), log.find('\n', at) - at - said.size()).c_str());
  const auto file = newest_capture(j);
  ASSERT_TRUE(file);
  const auto picture = orvane::journeys::picture_at(*file);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 1920u);
  ASSERT_EQ(picture->height, 1080u);
  // The panel lies on the bare desktop: the shot shows the desktop there, and none of the
  // panel's own pixels.
  int own = 0, kept = 0, other = 0;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      const std::uint8_t* s = &on_screen->pixels[(std::size_t(y) * box.width + x) * 4];
      const std::uint8_t* c =
          &picture->pixels[(std::size_t(box.y + y) * picture->width + box.x + x) * 4];
      const bool panel_pixel = !near(s, kDesktop, 6);
      own += panel_pixel ? 1 : 0;
      if (near(c, kDesktop, 6)) continue;
      const int rgb[3] = {s[0], s[1], s[2]};
      (panel_pixel && near(c, rgb, 8) ? kept : other) += 1;
    }
  }
  ASSERT_GT(own, box.width * box.height / 4) << "the panel hardly shows";
  EXPECT_EQ(kept, 0) << kept << " of the panel's " << own << " own pixels are in the shot "
                     << file->string();
  EXPECT_EQ(other, 0) << other << " pixels of the shot where the panel is are not the desktop";
}

// Where the pointer moves while drawing: 700 x 400 of bare desktop in the middle of a free box
// of the screen (free_box), away from the panel, the palette and the xterm as they show now.
std::optional<ScreenBox> grid_area() {
  const auto free = orvane::journeys::free_box({}, 700, 400);
  if (!free) return std::nullopt;
  return ScreenBox{free->x + (free->width - 700) / 2, free->y + (free->height - 400) / 2, 700, 400};
}

// The pointer moved to and fro across the grid area `area` while drawing shows the cursor grid
// there (it is moved until the grid shows), and 5 s after it rests nothing of the grid is left
// on the screen.
void grid_fades_after_the_pointer_rests(Journey& j, const ScreenBox& area,
                                        const std::string& name) {
  std::string path;
  for (int i = 0; i <= 24; ++i) {
    path += "mousemove " + std::to_string(area.x + 60 + i * 24) + " " +
            std::to_string(area.y + 80 + (i % 2) * 200) + " sleep 0.05 ";
  }
  std::atomic<bool> moving{true};
  std::thread mover([&] {
    while (moving) (void)run_command("xdotool " + path + " 2>&1");
  });
  int shown = 0;
  DarkPixels dark;
  const bool seen = wait_for(
      [&] {
        dark = {};
        return (shown = off_desktop(j, area, name + "-moving.png", &dark)) > 200;
      },
      10s, 100ms);
  moving = false;
  mover.join();
  const auto rested = Clock::now();
  EXPECT_TRUE(seen) << "no cursor grid while the pointer moved: " << shown
                    << " pixels off the desktop";
  // Its lines are purple, blended or not, with no dark lines beside them.
  EXPECT_EQ(dark.count, 0) << dark.count << " of the grid's " << shown
                           << " pixels are dark, " << dark.where();
  std::this_thread::sleep_until(rested + 5s);
  const int left = off_desktop(j, area, name + "-rested.png");
  EXPECT_EQ(left, 0) << left << " pixels of the grid area are not the desktop 5 s after the "
                     << "pointer rested";
}

TEST(Journey,
     ADisplayShotLeavesOutTheCapturesPanelAndTheCursorGridFadesAsTheCompositorComesAndGoes) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  start_on_the_bare_desktop(j);
  orvane::journeys::TestWindow work("work-term", "#3050d0", 40, 40, 40, 8);
  j.step("a region taken with the crop window puts the Captures panel on the screen", [&] {
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    take_a_region(j, 60, 60, 300, 160);
    ASSERT_TRUE(wait_for([&] { return j.extents("landmark:Captures").has_value(); }, 30s))
        << j.accessible_tree();
  });
  j.step("a display shot leaves the panel out",
         [&] { display_shot_leaves_out_the_panel(j, "shot-first"); });

  // Draw turned on from the tray and Pen clicked; Draw turned off again from the tray.
  const auto draw_with_the_pen = [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
    const auto pen = j.click_control("toggle button:Pen", "work-term");
    ASSERT_TRUE(pen.ok()) << pen.out;
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::chomp(j.checked("toggle button:Pen").out) == "on"; }, 10s))
        << "one click on Pen did not choose it";
  };
  const auto draw_off = [&] {
    ASSERT_TRUE(j.tray_click("Draw").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
  };
  ScreenBox grid;
  j.step("Draw on and Pen chosen: the cursor grid shows as the pointer moves and goes after", [&] {
    draw_with_the_pen();
    const auto area = grid_area();
    ASSERT_TRUE(area) << "no bare desktop on the screen for the pointer to move on";
    grid = *area;
    grid_fades_after_the_pointer_rests(j, grid, "grid-first");
  });

  // While drawing, the desktop's manager goes, or (openbox alone) xcompmgr comes; then the
  // other way round.
  const bool had_one = compositor.desktop_has_one();
  for (const bool on : {!had_one, had_one}) {
    const std::string state = on ? "started" : "stopped";
    j.step("while drawing, the compositing manager " + state + ": no black screen", [&] {
      ASSERT_TRUE(on ? compositor.start() : compositor.stop());
      std::this_thread::sleep_for(1s);
      const double black = black_share(j, "black-" + state + ".png");
      if (black >= 0.02) {
        // Where the black lies, what stands there, and whether it goes.
        const auto shot = orvane::testkit::read_png_file(shot_path(j, "black-" + state + ".png"));
        DarkPixels black_pixels;
        for (std::size_t i = 0; shot && i + 3 < shot->pixels.size(); i += 4) {
          const std::uint8_t* px = &shot->pixels[i];
          if (px[0] < 8 && px[1] < 8 && px[2] < 8) {
            black_pixels.add(int(i / 4 % shot->width), int(i / 4 / shot->width));
          }
        }
        const std::string where = shot ? black_pixels.where() : "unread";
        const auto seen = Clock::now();
        double later = black;
        const bool went = wait_for(
            [&] { return (later = black_share(j, "black-later-" + state + ".png")) < 0.02; },
            10s, 200ms);
        ADD_FAILURE() << black * 100 << "% of the screen is black 1 s after the manager "
                      << state << ", " << where << "; "
                      << (went ? "it went " + std::to_string(std::chrono::duration<double>(
                                                                  Clock::now() - seen)
                                                                  .count()) +
                                     " s later"
                               : "still " + std::to_string(later * 100) + "% 10 s later")
                      << "; the root's children from the top:\n"
                      << run_command("xwininfo -root -children | grep -E '^ +0x' | head -30").out
                      << j.log_tail(20);
      }
      DarkPixels off;
      EXPECT_EQ(off_desktop(j, grid, "bare-" + state + ".png", nullptr, &off), 0)
          << "the grid area is not the bare desktop 1 s after the manager " << state
          << ": the pixels that are not lie " << off.where() << "; the pointer is at "
          << run_command("xdotool getmouselocation 2>&1").out;
    });
    j.step("then the cursor grid goes 5 s after the pointer rests",
           [&] { grid_fades_after_the_pointer_rests(j, grid, "grid-" + state); });
    j.step("then, Draw off, a display shot leaves the panel out", [&] {
      draw_off();
      display_shot_leaves_out_the_panel(j, "shot-" + state);
    });
    if (on != had_one) {
      j.step("Draw on again with the Pen", [&] {
        draw_with_the_pen();
        // The grid the pointer stamped as drawing came on and went to Pen fades as it rests
        // (5 s): the manager then comes to a rested grid, so that what shows after it is what
        // the change left, not the grid still fading where the pointer was a moment before.
        std::this_thread::sleep_for(5s);
      });
    }
  }
  j.stop();
}

// How many captures the Captures panel lists.
std::size_t listed_captures(Journey& j) {
  const std::string names = orvane::testkit::chomp(j.names("Actions for ").out);
  return names.empty() ? 0 : std::size_t(std::count(names.begin(), names.end(), '\n') + 1);
}

// The Captures panel as the compositing manager stops and starts again (xfwm4's compositing
// switched off and on): it shows each new capture on the screen within a second, and Show
// Captures turned off and on brings it back at the first click. Every press one real pointer
// click or the tray's menu; judged by the panel's own pixels on the screen.
TEST(Journey, TheCapturesPanelShowsANewCaptureWithinASecondAfterTheCompositorRestarted) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  start_on_the_bare_desktop(j);
  orvane::journeys::TestWindow work("work-term", "#3050d0", 40, 40, 40, 8);
  // Where the panel is, as AT-SPI says, within the screen.
  std::optional<ScreenBox> panel;
  const auto panel_box = [&] {
    panel = j.extents("landmark:Captures");
    if (!panel) return false;
    panel = ScreenBox{panel->x, panel->y, std::min(panel->width, 1920 - panel->x),
                      std::min(panel->height, 1080 - panel->y)};
    return true;
  };
  // Whether the panel's own pixels are on the screen in its box (not the bare desktop).
  const auto panel_painted = [&](const std::string& name) {
    const int own = off_desktop(j, *panel, name);
    return own > panel->width * panel->height / 4;
  };
  j.step("a region taken with the crop window puts the Captures panel on the screen", [&] {
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    take_a_region(j, 60, 60, 300, 160);
    ASSERT_TRUE(wait_for(panel_box, 30s)) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return panel_painted("panel-first.png"); }, 10s))
        << "the Captures panel's pixels are not on the screen";
  });
  j.step("the compositing manager stops and starts again; 3 s later the panel still shows", [&] {
    // As typed: a moment passes between the two.
    ASSERT_TRUE(compositor.running() ? compositor.stop() : compositor.start());
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(compositor.running() ? compositor.stop() : compositor.start());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(panel_box()) << j.accessible_tree();
    EXPECT_TRUE(panel_painted("panel-after-restart.png"));
  });
  j.step("a second region shows on the panel within 1 s", [&] {
    const auto before = screen_box(*panel, shot_path(j, "panel-before-second.png"));
    ASSERT_TRUE(before);
    const ScreenBox was = *panel;
    const Clock::time_point saved = take_a_region(j, 80, 70, 340, 200);
    // The panel's own pixels, changed by the new capture, on the screen.
    bool shown = false;
    double after = 0;
    while (!(shown && after > 0) && Clock::now() - saved < 5s) {
      const auto now = screen_box(was, shot_path(j, "panel-second.png"));
      shown = now && off_desktop(j, was, "panel-second-own.png") > was.width * was.height / 4 &&
              orvane::journeys::changed_pixels(*before, *now) > was.width * was.height / 50;
      if (shown) after = std::chrono::duration<double>(Clock::now() - saved).count();
    }
    std::printf("the second capture showed on the panel %.2f s after it was saved\n", after);
    ASSERT_TRUE(shown) << "the panel does not show the second capture 5 s after it was saved";
    EXPECT_LT(after, 1.0) << "the second capture showed on the panel only after " << after << " s";
    EXPECT_TRUE(wait_for([&] { return listed_captures(j) == 2; }, 10s)) << j.accessible_tree();
  });
  j.step("Show Captures off and on, one click each, hides the panel and shows it again", [&] {
    ASSERT_TRUE(panel_box()) << j.accessible_tree();
    ASSERT_TRUE(j.tray_click("Show Captures").ok());
    EXPECT_TRUE(wait_for([&] { return off_desktop(j, *panel, "panel-off.png") == 0; }, 5s))
        << "the panel stays on the screen after Show Captures went off";
    ASSERT_TRUE(j.tray_click("Show Captures").ok());
    EXPECT_TRUE(wait_for([&] { return panel_box() && panel_painted("panel-on.png"); }, 5s))
        << "one click on Show Captures did not bring the panel back on the screen";
    EXPECT_EQ(listed_captures(j), 2u);
  });
  j.stop();
}

}  // namespace desktop_changes_journey
