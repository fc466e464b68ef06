// Our windows as the screen shows them, on a desktop with a compositing manager and on one
// without (each journey here runs on openbox alone, with xcompmgr and on xfwm4 where
// CMakeLists says so), every press one real pointer click at the control's place with another
// application's window focused:
// - one drag in the crop window takes that region, the Captures panel's Open puts the editor
//   on the screen at the first click, beside the panel, and a capture taken while the panel
//   shows is on the screen within a second with the pointer elsewhere, and the panel follows
//   the theme; on a compositing desktop the manager first stops and starts again while two
//   strokes are drawn, after which one click on Undo undoes one of them;
// - one click on the Settings page's Stop while the recording HUD shows, and one on the
//   recording HUD's own, ends a 10 s take at 10 s, and one on the panel's Open of a take puts
//   the player on the screen, where one on Play plays it; without a compositing manager the
//   Pen is chosen during the recording HUD's take, after which one controls HUD shows and the
//   Settings page reads not recording; with one, the manager stops and starts again while a
//   stroke is drawn before the recording HUD's take, whose Stop shows;
// - live drawing follows a compositing manager that starts or stops while the program runs:
//   the desktop under the drawing stays live while the Pen is chosen, the pen's strokes show,
//   the Text tool takes "Hello" while the focused xterm gets nothing (on xfwm4 with its
//   prevention of focus stealing on), a text ended with Enter, Escape or a click elsewhere
//   stays on the screen and the keys after it are drawing shortcuts again, and 1 s after the
//   manager goes the desktop shows where nothing of ours is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::black_share;
using orvane::journeys::changed_pixels;
using orvane::journeys::ink_in;
using orvane::journeys::screen_box;
using orvane::journeys::shot_path;
using orvane::journeys::TestWindow;
using orvane::testkit::chomp;
using orvane::testkit::Compositor;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;
using Clock = std::chrono::steady_clock;

// How many pixels of the screen's `box` are close to the colour (r, g, b).
int pixels_like(Journey& j, const ScreenBox& box, int r, int g, int b, const std::string& name) {
  const auto shot = screen_box(box, shot_path(j, name));
  if (!shot) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    n += std::abs(shot->pixels[i] - r) < 40 && std::abs(shot->pixels[i + 1] - g) < 40 &&
         std::abs(shot->pixels[i + 2] - b) < 40;
  }
  return n;
}

// What tells a lost click on Undo from an undo that the screen does not show: whether Redo
// can be used (the program undid a stroke), and the pen's ink in the drawing overlay's own
// window (read from the window itself, not from the screen) in the screen's `box`.
std::string undo_state(Journey& j, const ScreenBox& box) {
  std::string said = "Redo is " + chomp(j.enabled("push button:Redo").out) + "; ";
  const fs::path shot = shot_path(j, "overlay-window.png");
  const std::string id = chomp(
      run_command("xdotool search --name '^Orvane Overlay$' 2>/dev/null | head -n 1").out);
  if (id.empty() ||
      !run_command("import -window " + id + " -crop " + std::to_string(box.width) + "x" +
                   std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
                   std::to_string(box.y) + " " + orvane::testkit::shell_quoted(shot.string()) +
                   " 2>&1")
           .ok()) {
    return said + "the overlay's window could not be read; ";
  }
  const auto picture = orvane::testkit::read_png_file(shot);
  if (!picture) return said + "the overlay's window could not be read; ";
  int n = 0;
  for (std::size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
    n += picture->pixels[i] > 150 && picture->pixels[i + 1] < 90 && picture->pixels[i + 2] < 110;
  }
  return said + "the overlay's own window holds " + std::to_string(n) + " pixels of ink there; ";
}

// The share of the screen's `box` that shows the desktop's background (the colour that
// xsetroot gives it, kDesktop).
constexpr int kDesktop[3] = {0x2e, 0x8b, 0x57};
double desktop_share(Journey& j, const ScreenBox& box, const std::string& name) {
  const int n = pixels_like(j, box, kDesktop[0], kDesktop[1], kDesktop[2], name);
  return n < 0 ? 0 : double(n) / double(box.width * box.height);
}

// How many times the screen shows the pixels of one row of the part `row` of the screen (a
// row through a window's labels): a window of ours shown twice, one copy a stale picture of
// it, shows them twice.
int copies_on_screen(Journey& j, const ScreenBox& row, const std::string& name) {
  const auto screen = screen_box({0, 0, 1920, 1080}, shot_path(j, name));
  if (!screen || screen->width != 1920 || row.width <= 0) return -1;
  const auto at = [&](int x, int y) { return &screen->pixels[(std::size_t(y) * 1920 + x) * 4]; };
  const auto same = [](const std::uint8_t* a, const std::uint8_t* b) {
    return std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8;
  };
  const std::uint8_t* wanted = at(row.x, row.y);
  int copies = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x + row.width <= 1920; ++x) {
      int i = 0;
      while (i < row.width && same(at(x + i, y), wanted + std::size_t(i) * 4)) ++i;
      copies += i == row.width;
    }
  }
  return copies;
}

// The text tesseract reads in the screen's `box`.
std::string text_on_screen(Journey& j, const ScreenBox& box, const std::string& name) {
  const fs::path shot = shot_path(j, name);
  if (!screen_box(box, shot)) return "";
  // Small text is read better at twice its size.
  const fs::path big = shot_path(j, "big-" + name);
  (void)run_command("convert " + orvane::testkit::shell_quoted(shot.string()) + " -resize 200% " +
                    orvane::testkit::shell_quoted(big.string()) + " 2>/dev/null");
  return run_command("tesseract " + orvane::testkit::shell_quoted(big.string()) +
                     " - --psm 7 2>/dev/null")
      .out;
}

// The place of the Settings page's element `name` once it shows inside its window (and not
// under the controls HUD at the bottom of the screen), the page turned with the wheel as a
// user scrolls it; none when it does not come into view.
std::optional<ScreenBox> scrolled_into_view(Journey& j, const std::string& name) {
  const auto window = orvane::journeys::xwininfo_box("Orvane Settings");
  if (!window) return std::nullopt;
  const int bottom = std::min(window->y + window->height, 880);
  for (int turn = 0; turn < 30; ++turn) {
    const auto box = j.extents(name);
    if (!box) return std::nullopt;
    if (box->y >= window->y && box->y + box->height <= bottom) return box;
    const bool down = box->y + box->height > bottom;
    (void)run_command("xdotool mousemove " + std::to_string(window->x + window->width / 2) + " " +
                      std::to_string(window->y + 120) + " click " + (down ? "5" : "4") +
                      " sleep 0.2 2>&1");
  }
  return std::nullopt;
}

// Draw turned on from the tray, and the Pen chosen with one click on the controls HUD while
// the xterm titled `focused` has the focus.
void draw_with_the_pen(Journey& j, const std::string& focused) {
  orvane::journeys::turn_drawing_on_from_tray(j);
  const auto pen = j.click_control("toggle button:Pen", focused);
  ASSERT_TRUE(pen.ok()) << pen.out;
  ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Pen").out) == "on"; }, 10s))
      << "one click on Pen did not choose it";
}

// A pen stroke dragged across `y`; answers once it shows.
void pen_stroke(Journey& j, int y, const std::string& name) {
  ASSERT_TRUE(j.drag(300, y, 900, y + 40).ok());
  int ink = -1;
  EXPECT_TRUE(wait_for(
      [&] {
        ink = ink_in(j, {300, y - 10, 600, 60}, name);
        return ink > 300;
      },
      10s))
      << "the stroke does not show: " << ink << " pixels of ink";
}

void draw_off(Journey& j) {
  ASSERT_TRUE(j.tray_click("Draw").ok());
  ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
}

// The desktop's compositing manager stopped and started again while the program runs.
void restart(Compositor& compositor) {
  ASSERT_TRUE(compositor.stop()) << "the compositing manager did not stop";
  ASSERT_TRUE(compositor.start()) << "the compositing manager did not start again";
}

// Once a window of ours (`what`) opened over the green xterm titled `under`, at most 2% of the
// xterm's green shows on the screen.
void expect_covered(Journey& j, const std::string& under, const std::string& what) {
  const auto term = orvane::journeys::xwininfo_box(under);
  ASSERT_TRUE(term) << under << " is not on the screen";
  int green = -1;
  EXPECT_TRUE(wait_for(
      [&] {
        green = pixels_like(j, *term, 0, 255, 0, under + "-covered.png");
        return green >= 0 && green < term->width * term->height / 50;
      },
      10s))
      << green << " of the xterm's " << term->width * term->height << " pixels still show where "
      << what << " is";
}

// Takes a region with the crop window; answers when its picture is in the library.
void take_region(Journey& j) {
  const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  const std::size_t opened = orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
  ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
  ASSERT_TRUE(wait_for([&] {
    return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") > opened;
  }));
  ASSERT_TRUE(orvane::testkit::act_on_crop_window(
      orvane::journeys::region_dragged_then_away(100, 150, 400, 350)));
  ASSERT_TRUE(wait_for([&] {
    return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before;
  }));
}

std::string focused_name() {
  return chomp(run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out);
}

TEST(Journey, TheCapturesPanelsOpenShowsTheEditorAtTheFirstClickAndANewCaptureShowsWithinASecond) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });

  // Green through and through, where the editor will be.
  TestWindow work("work-term", "#00ff00", 520, 330, 80, 24);
  j.step("the user works in an xterm", [&] {
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool search --name '^work-term$' windowactivate --sync 2>/dev/null");
          return focused_name() == "work-term";
        },
        20s));
  });

  j.step("one drag in the crop window, the xterm focused, takes that region and shows the panel",
         [&] {
    ASSERT_EQ(focused_name(), "work-term");
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") > 0;
    }));
    // 300 by 200 pixels inside the green xterm, dragged once.
    ASSERT_TRUE(j.drag(560, 380, 860, 580).ok());
    std::vector<fs::path> saved;
    ASSERT_TRUE(wait_for(
        [&] { return !(saved = orvane::testkit::saved_capture_pictures(j.app().home())).empty(); },
        30s))
        << "one drag in the crop window took nothing; the crop window is "
        << (orvane::testkit::visible_crop_window().empty() ? "gone" : "still up") << "\n"
        << j.log_tail(40);
    const auto picture = orvane::journeys::picture_at(saved.front());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 300u);
    EXPECT_EQ(picture->height, 200u);
    std::size_t green = 0;
    for (std::size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
      green += picture->pixels[i] < 40 && picture->pixels[i + 1] > 215 && picture->pixels[i + 2] < 40;
    }
    EXPECT_GT(green, picture->pixels.size() / 4 * 95 / 100)
        << "the capture is not the xterm's green: " << green << " green pixels";
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
  });

  if (compositor.desktop_has_one()) {
    j.step(
        "Draw on and two strokes, the compositing manager stopped and started again: one "
        "click on Undo undoes one stroke",
        [&] {
          draw_with_the_pen(j, "work-term");
          pen_stroke(j, 150, "undo-first.png");
          pen_stroke(j, 250, "undo-second.png");
          restart(compositor);
          // Which window would take a press at Undo's place, as the click is made and after.
          const auto stack_at_undo = [&] {
            const auto box = j.extents("push button:Undo");
            if (!box) return std::string("Undo is not on the screen\n");
            return run_command(j.on_display(
                       "/usr/bin/python3 " +
                       orvane::testkit::shell_quoted(
                           (fs::path(ORVANE_JOURNEY_TOOLS) / "stack.py").string()) +
                       " " + std::to_string(box->x + box->width / 2) + " " +
                       std::to_string(box->y + box->height / 2) + " 2>&1"))
                .out;
          };
          // Looked at beside the click, which is not held up for it.
          std::string before;
          std::thread look([&] { before = stack_at_undo(); });
          const auto undo = j.click_control("push button:Undo", "work-term");
          look.join();
          ASSERT_TRUE(undo.ok()) << undo.out;
          int last = -1, first = -1;
          EXPECT_TRUE(wait_for(
              [&] {
                last = ink_in(j, {300, 240, 600, 60}, "undone.png");
                return last >= 0 && last < 50;
              },
              5s))
              << "one click on Undo did not undo the last stroke: " << last << " pixels of ink; "
              << undo_state(j, {300, 240, 600, 60})
              << "the windows shown from the top, at Undo's place as the click was made:\n"
              << before << "and now:\n"
              << stack_at_undo() << j.log_tail(30);
          // The stroke before it stays, also a moment later.
          std::this_thread::sleep_for(500ms);
          first = ink_in(j, {300, 140, 600, 60}, "kept.png");
          EXPECT_GT(first, 300) << "the stroke before it went too";
          draw_off(j);
        });
  }

  j.step("a capture taken while the panel shows is on the screen within 1 s", [&] {
    auto panel = j.extents("landmark:Captures");
    ASSERT_TRUE(panel) << j.accessible_tree();
    // The panel grows downwards by a row.
    const ScreenBox watch{panel->x, panel->y, std::min(panel->width, 1920 - panel->x),
                          std::min(1080 - panel->y, panel->height + 250)};
    std::this_thread::sleep_for(1s);
    const auto before = screen_box(watch, shot_path(j, "panel-before.png"));
    ASSERT_TRUE(before);
    const std::size_t had = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    std::thread taker([&] { take_region(j); });
    std::optional<Clock::time_point> saved, shown;
    const auto until = Clock::now() + 90s;
    while (Clock::now() < until && !shown) {
      if (!saved && orvane::testkit::saved_capture_pictures(j.app().home()).size() > had) {
        saved = Clock::now();
      }
      if (saved && orvane::testkit::visible_crop_window().empty()) {
        const auto now = screen_box(watch, shot_path(j, "panel-now.png"));
        if (now && changed_pixels(*before, *now) > 2000) shown = Clock::now();
      }
      std::this_thread::sleep_for(20ms);
    }
    taker.join();
    ASSERT_TRUE(saved) << "the capture was not saved";
    ASSERT_TRUE(shown) << "the panel did not show the new capture";
    const double late = std::chrono::duration<double>(*shown - *saved).count();
    std::cout << "the new capture was on the screen " << late << " s after its picture was saved\n";
    EXPECT_LE(late, 1.0);
  });

  j.step("the panel follows the theme chosen on the Settings page", [&] {
    const auto panel = j.extents("landmark:Captures");
    ASSERT_TRUE(panel) << j.accessible_tree();
    const ScreenBox box{panel->x, panel->y, std::min(panel->width, 1920 - panel->x),
                        std::min(panel->height, 1080 - panel->y)};
    // The share of the panel's pixels that are light.
    const auto light = [&](const std::string& name) {
      const auto shot = screen_box(box, shot_path(j, name));
      if (!shot || shot->pixels.empty()) return -1.0;
      std::size_t n = 0;
      for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
        n += shot->pixels[i] + shot->pixels[i + 1] + shot->pixels[i + 2] > 3 * 170;
      }
      return double(n) / double(shot->pixels.size() / 4);
    };
    for (const std::string theme : {"light", "dark"}) {
      ASSERT_TRUE(j.choose("Theme", theme).ok()) << j.accessible_tree();
      double share = -1;
      EXPECT_TRUE(wait_for(
          [&] {
            share = light("panel-" + theme + ".png");
            return theme == "light" ? share > 0.5 : (share >= 0 && share < 0.2);
          },
          5s))
          << "with the " << theme << " theme " << share * 100 << "% of the panel is light";
    }
  });

  j.step("one click on Open, the xterm focused, puts the editor on the screen", [&] {
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    const auto click = j.click_control("push button:Open " + title, "work-term");
    ASSERT_TRUE(click.ok()) << click.out;
    std::string id;
    ASSERT_TRUE(wait_for(
        [&] {
          id = chomp(run_command("xdotool search --onlyvisible --name '^Orvane Editor' 2>/dev/null")
                         .out);
          return !id.empty();
        },
        30s))
        << "no editor window after one click on Open";
    // The editor lies over the xterm: none of the xterm's green shows once it is drawn.
    expect_covered(j, "work-term", "the editor");
    // The panel leaves the editor's own controls uncovered.
    const auto panel = j.extents("landmark:Captures");
    const auto close = j.extents("push button:Close");
    ASSERT_TRUE(panel && close) << j.accessible_tree();
    EXPECT_TRUE(close->x + close->width <= panel->x || panel->x + panel->width <= close->x ||
                close->y + close->height <= panel->y || panel->y + panel->height <= close->y)
        << "the panel at " << panel->x << "," << panel->y << " covers the editor's Close at "
        << close->x << "," << close->y;
  });
  j.stop();
}

// The takes saved in the library (a running take's file lies in its pending folder).
std::vector<fs::path> saved_takes(Journey& j) {
  std::vector<fs::path> out;
  for (const auto& f : orvane::journeys::files_ending(j.app().home(), ".mp4")) {
    if (f.string().find("/.pending/") == std::string::npos) out.push_back(f);
  }
  return out;
}

// The part `box` of a picture of the whole screen.
orvane::pixels::RgbaPicture part_of(const orvane::pixels::RgbaPicture& screen,
                                    const ScreenBox& box) {
  orvane::pixels::RgbaPicture out;
  out.width = static_cast<std::uint32_t>(box.width);
  out.height = static_cast<std::uint32_t>(box.height);
  for (int y = box.y; y < box.y + box.height; ++y) {
    const auto* row = &screen.pixels[(std::size_t(y) * screen.width + box.x) * 4];
    out.pixels.insert(out.pixels.end(), row, row + std::size_t(box.width) * 4);
  }
  return out;
}

// One 10 s take: started with a click on the Settings page's Start, stopped 10 s later with
// one click on `stop`; answers the saved file's length in seconds (-1: no file). `running` is
// told where `stop` is once the take runs, before the click. `clicked` is when the click fell,
// in seconds after Start: 10, or later when what `running` did took longer than that (on busy
// cores), the take then ending at the click.
double ten_second_take(Journey& j, const std::string& stop, double& clicked,
                       const std::function<void(const ScreenBox&)>& running = {}) {
  const auto saved = saved_takes(j).size();
  const auto stops = orvane::journeys::times_logged(j, "recording stopped for");
  // After a take stopped on the Settings page, the page is done with it once it says where it
  // saved it.
  if (saved > 0) {
    EXPECT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
  }
  EXPECT_TRUE(wait_for(
      [&] { return chomp(j.enabled("push button:Start recording").out) == "on"; }, 30s));
  // The take is started with one click on Start; what this measures is the one click on Stop.
  // Where Start is when the pointer goes to it, and where it is once the click was missed:
  // a page that moves under the resting pointer takes the click elsewhere.
  const auto place = [&] {
    const auto b = j.extents("push button:Start recording");
    return b ? std::to_string(b->x) + "," + std::to_string(b->y) : std::string("nowhere");
  };
  const std::string aimed = place();
  EXPECT_TRUE(j.click_control("push button:Start recording", "work-term").ok());
  const Clock::time_point began = Clock::now();
  EXPECT_TRUE(wait_for([&] { return j.matching(R"(Recording Display \d+.*)").ok(); }, 10s))
      << "one click on Start did not begin a take; Start was at " << aimed
      << " when the pointer went to it and is at " << place() << " now\n"
      << j.accessible_tree();
  // Found ahead, so that the click (after the pointer's 0.3 s rest) falls at 10 s.
  std::optional<ScreenBox> box;
  EXPECT_TRUE(wait_for([&] { return (box = j.extents(stop)).has_value(); }, 9s))
      << j.accessible_tree();
  if (!box) return -1;
  if (running) {
    running(*box);
    // What it did may have moved the control (Draw on lays the controls HUD out anew).
    EXPECT_TRUE(wait_for([&] { return (box = j.extents(stop)).has_value(); }, 5s))
        << j.accessible_tree();
    if (!box) return -1;
  }
  (void)run_command("xdotool search --name '^work-term$' windowactivate --sync 2>&1");
  std::this_thread::sleep_until(began + 9700ms);
  clicked = std::chrono::duration<double>(Clock::now() - began).count() + 0.3;
  if (clicked > 10.1)
    std::cout << "the journey's own steps during the take ran past 10 s: the click falls at "
              << clicked << " s\n";
  const auto click = run_command("xdotool mousemove " + std::to_string(box->x + box->width / 2) +
                                 " " + std::to_string(box->y + box->height / 2) +
                                 " sleep 0.3 click 1 2>&1");
  EXPECT_TRUE(click.ok()) << click.out;
  EXPECT_TRUE(wait_for(
      [&] { return orvane::journeys::times_logged(j, "recording stopped for") > stops; }, 5s))
      << "one click on " << stop << " did not end the take"
      << run_command("xdotool getmouselocation --shell; xwininfo -root -tree | grep -B1 -i "
                     "'orvane hud'")
             .out;
  EXPECT_TRUE(wait_for([&] { return saved_takes(j).size() > saved; }, 60s));
  const auto all = saved_takes(j);
  if (all.size() <= saved) return -1;
  fs::path newest = all.front();
  for (const auto& f : all) {
    if (fs::last_write_time(f) > fs::last_write_time(newest)) newest = f;
  }
  const auto length = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                  orvane::testkit::shell_quoted(newest.string()) + " 2>/dev/null");
  return std::atof(length.out.c_str());
}

TEST(Journey, OneClickOnTheSettingsPagesStopOrTheRecordingHudsEndsATenSecondTakeAtTenSeconds) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  ASSERT_EQ(run_command("xsetroot -solid '#2e8b57' 2>&1").status, 0);
  j.start();
  TestWindow work("work-term", "#00ff00", 40, 700, 60, 10);
  j.step("recording is switched on on the Settings page", [&] {
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    orvane::journeys::turn_screen_recording_on(j);
  });
  j.step("one click on the Settings page's Stop ends a 10 s take at 10 s", [&] {
    double clicked = 10;
    const double length = ten_second_take(j, "push button:Stop recording", clicked);
    std::cout << "the take stopped on the Settings page lasts " << length << " s\n";
    EXPECT_NEAR(length, clicked, 1.0);
  });
  if (compositor.desktop_has_one()) {
    j.step("Draw on and a stroke, the compositing manager stopped and started again, Draw off",
           [&] {
             draw_with_the_pen(j, "work-term");
             pen_stroke(j, 250, "take-stroke.png");
             restart(compositor);
             draw_off(j);
           });
  }
  // Without a compositing manager the Pen is chosen while the take runs, the Settings page's
  // recording line in view.
  const bool pen_on = !compositor.desktop_has_one();
  j.step(pen_on ? "the recording HUD shows, the Pen is chosen during the take, one click on the "
                  "HUD's Stop ends it at 10 s, and then one controls HUD shows and the Settings "
                  "page reads not recording"
                : "the recording HUD shows, and one click on its Stop ends a 10 s take at 10 s",
         [&] {
           const auto before =
               screen_box({0, 0, 1920, 1080}, shot_path(j, "before-hud-take.png"));
           ASSERT_TRUE(before);
           std::optional<ScreenBox> status;
           double clicked = 10;
           const double length =
               ten_second_take(j, "push button:End recording", clicked, [&](const ScreenBox& b) {
                 // Where its Stop is, the screen shows the HUD's pixels, not what was there
                 // before it.
                 int changed = -1;
                 EXPECT_TRUE(wait_for(
                     [&] {
                       const auto now = screen_box(b, shot_path(j, "hud-stop.png"));
                       changed = now ? changed_pixels(part_of(*before, b), *now) : -1;
                       return changed > b.width * b.height / 4;
                     },
                     3s))
                     << "the recording HUD's Stop does not show: " << changed << " of its "
                     << b.width * b.height << " pixels changed";
                 if (!pen_on) return;
                 status = scrolled_into_view(j, "Recording status");
                 draw_with_the_pen(j, "work-term");
               });
           std::cout << "the take stopped on the recording HUD lasts " << length << " s\n";
           EXPECT_NEAR(length, clicked, 1.0);
           if (!pen_on) return;
           ASSERT_EQ(chomp(j.checked("toggle button:Pen").out), "on");
           // A row through the controls HUD's first tools, from Pointer to Pen.
           const auto pointer = j.extents("toggle button:Pointer");
           const auto pen = j.extents("toggle button:Pen");
           ASSERT_TRUE(pointer && pen) << j.accessible_tree();
           const ScreenBox row{pointer->x, pen->y + pen->height / 2,
                               pen->x + pen->width - pointer->x, 1};
           int copies = -1;
           EXPECT_TRUE(wait_for(
               [&] { return (copies = copies_on_screen(j, row, "palettes.png")) == 1; }, 5s))
               << "the controls HUD's tools show " << copies << " times on the screen";
           ASSERT_TRUE(status) << "the recording line did not come into view";
           std::string read;
           EXPECT_TRUE(wait_for(
               [&] {
                 read = text_on_screen(j, *status, "recording-status.png");
                 return read.find("Not recording") != std::string::npos;
               },
               5s))
               << "the Settings page's recording line reads \"" << read << "\" on the screen";
           draw_off(j);
         });
  j.step("one click on the Captures panel's Open of a take puts the player on the screen", [&] {
    ASSERT_EQ(j.app().minimise_windows("Orvane Settings"), "");
    TestWindow behind("behind-term", "#00ff00", 520, 330, 80, 24);
    ASSERT_TRUE(wait_for([&] { return behind.shown(); }, 20s));
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    const auto click = j.click_control("push button:Open " + title, "behind-term");
    ASSERT_TRUE(click.ok()) << click.out;
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s))
        << "no player after one click on Open\n" << j.accessible_tree();
    expect_covered(j, "behind-term", "the player");
    const auto play = j.click_control("push button:Play", "behind-term");
    ASSERT_TRUE(play.ok()) << play.out;
    EXPECT_TRUE(wait_for([&] { return j.enabled("push button:Pause").ok(); }, 10s))
        << "one click on Play did not play the take";
  });
  j.stop();
}

TEST(Journey, LiveDrawingFollowsACompositingManagerThatComesAndGoesAndItsTextTakesTheKeys) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  ASSERT_EQ(run_command("xsetroot -solid '#2e8b57' 2>&1").status, 0);
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });
  // What the xterm is sent lands in this file.
  const fs::path typed = shot_path(j, "typed.txt");
  j.step("the user works in an xterm",
         [&] { orvane::journeys::work_in_typing_xterm(typed, "60x8+40+40"); });
  // Under the drawing, another xterm prints a line every 0.2 s.
  std::unique_ptr<orvane::testkit::Background> tick;
  // While the Pen is chosen the desktop under the drawing stays live: the xterm's lines go on
  // showing as it prints them.
  const auto desktop_stays_live = [&] {
    tick = std::make_unique<orvane::testkit::Background>(
        "exec xterm -T tick-term -geometry 40x12+1300+60 -e sh -c "
        "'while :; do date +%s.%N; sleep 0.2; done'",
        shot_path(j, "tick-term.out"));
    ASSERT_TRUE(wait_for(
        [&] {
          return !run_command("xdotool search --onlyvisible --name '^tick-term$' 2>/dev/null")
                      .out.empty();
        },
        20s));
    const auto box = orvane::journeys::xwininfo_box("tick-term");
    ASSERT_TRUE(box) << "tick-term is not on the screen";
    ASSERT_EQ(chomp(j.checked("toggle button:Pen").out), "on");
    const auto first = screen_box(*box, shot_path(j, "tick-first.png"));
    std::this_thread::sleep_for(1s);
    const auto second = screen_box(*box, shot_path(j, "tick-second.png"));
    ASSERT_TRUE(first && second);
    EXPECT_GT(changed_pixels(*first, *second), 20)
        << "the xterm under the drawing shows the same pixels 1 s later";
  };

  if (!compositor.desktop_has_one()) {
    j.step("a first drawing, without a compositing manager: the desktop under it stays live", [&] {
      draw_with_the_pen(j, "work-term");
      desktop_stays_live();
      pen_stroke(j, 250, "stroke-plain.png");
      draw_off(j);
    });
    j.step("xcompmgr starts while the program runs",
           [&] { ASSERT_TRUE(compositor.start()); });
  }
  j.step("with the compositing manager, Draw and a pen drag leave a stroke", [&] {
    draw_with_the_pen(j, "work-term");
    if (!tick) desktop_stays_live();
    pen_stroke(j, 400, "stroke-composited.png");
  });
  tick.reset();

  // Xfce's window manager prevents focus stealing where it is asked to, as other desktops do.
  if (compositor.kind() == "xfwm4") {
    ASSERT_EQ(run_command("xfconf-query -c xfwm4 -p /general/prevent_focus_stealing -n -t bool "
                          "-s true 2>&1")
                  .status,
              0);
  }
  // What the journey drew on the screen: the strokes, then each text. A text goes where the
  // screen is free of them and of every window (the controls HUD and its palette among them),
  // wherever fonts and the window manager put those; so does a click "elsewhere".
  std::vector<ScreenBox> drawn{{300, 240, 600, 60}, {300, 390, 600, 60}, {300, 790, 600, 60}};
  j.step("one click on Text, a click on the screen and Hello put the text there",
         [&] { orvane::journeys::hello_typed_with_the_text_tool(j, drawn, typed); });

  // A text typed with the Text tool at a free place of the screen, ended by `end` (xdotool's
  // arguments; "elsewhere": a click on a free place away from it): the text shows, the caret
  // goes and the xterm has the keyboard again. Then the key `next`, a drawing shortcut,
  // chooses its tool (`tool`): it neither goes into the text nor reaches the xterm.
  const auto text_ended_by = [&](const std::string& word, std::string end, const std::string& next,
                                 const std::string& tool) {
    ScreenBox box;
    int x = 0, y = 0;
    ASSERT_TRUE(orvane::journeys::text_place(drawn, box, x, y))
        << "no free place on the screen for a text";
    if (end == "elsewhere") {
      const auto free = orvane::journeys::free_box(drawn);
      ASSERT_TRUE(free) << "no free place on the screen to click";
      end = "mousemove " + std::to_string(free->x + free->width / 2) + " " +
            std::to_string(free->y + free->height / 2) + " sleep 0.1 click 1";
    }
    const int bare = ink_in(j, box, "text-" + word + "-bare.png");
    ASSERT_TRUE(j.click_at(x, y).ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.focused("entry:Text").out) == "on"; }, 10s))
        << "no text box took the caret after the click";
    ASSERT_TRUE(j.type(word).ok());
    ASSERT_TRUE(run_command("xdotool " + end + " 2>&1").ok());
    ASSERT_TRUE(j.wait_gone("entry:Text").ok()) << "the text box stays after " << end;
    ASSERT_TRUE(wait_for([&] { return focused_name() == "work-term"; }, 10s))
        << "the keyboard did not go back to the xterm after " << end << ": " << focused_name();
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          ink = ink_in(j, box, "text-" + word + ".png");
          return ink > bare + 100;
        },
        10s))
        << "the text ended by " << end << " is not on the screen: " << ink << " pixels of ink, "
        << bare << " before";
    const int kept = ink_in(j, box, "text-" + word + "-kept.png");
    ASSERT_TRUE(j.keys(next).ok());
    EXPECT_TRUE(
        wait_for([&] { return chomp(j.checked("toggle button:" + tool).out) == "on"; }, 10s))
        << "the key " << next << " after " << end << " did not choose " << tool;
    EXPECT_TRUE(j.wait_gone("entry:Text").ok()) << "the key " << next << " opened a text box";
    const int after = ink_in(j, box, "text-" + word + "-after.png");
    EXPECT_LT(std::abs(after - kept), 60)
        << "the text changed with the key " << next << ": " << kept << " pixels of ink, then "
        << after;
    EXPECT_EQ(orvane::testkit::file_text(typed), "") << "the xterm got keys meant for the text";
  };

  j.step("Escape ends a text, kept on the screen; the letters after it are drawing keys", [&] {
    ASSERT_EQ(chomp(j.checked("toggle button:Text").out), "on");
    text_ended_by("Bye", "key Escape", "p", "Pen");
  });

  j.step("a click elsewhere ends a text, kept on the screen, and opens no other", [&] {
    const auto text = j.click_control("toggle button:Text", "work-term");
    ASSERT_TRUE(text.ok()) << text.out;
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Text").out) == "on"; }, 10s))
        << "one click on Text did not choose it";
    text_ended_by("Yo", "elsewhere", "e", "Eraser");
  });

  j.step("the compositing manager ends: 1 s later the desktop shows where nothing of ours is", [&] {
    ASSERT_TRUE(compositor.stop());
    std::this_thread::sleep_for(1s);
    // Away from the strokes, the texts, the controls HUD and the pointer.
    std::vector<ScreenBox> taken = drawn;
    taken.push_back(orvane::journeys::around_the_pointer(32));
    const auto empty = orvane::journeys::free_box(taken, 560, 240);
    ASSERT_TRUE(empty) << "no empty part of the screen to look at";
    const double desktop =
        desktop_share(j, {empty->x, empty->y, 560, 240}, "after-compositor-corner.png");
    const double black = black_share(j, "after-compositor.png");
    EXPECT_GT(desktop, 0.95) << "1 s after the compositing manager ended only " << desktop * 100
                             << "% of an empty part of the screen shows the desktop";
    EXPECT_LT(black, 0.05) << black * 100 << "% of the screen is black";
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          ink = ink_in(j, {300, 390, 600, 60}, "stroke-kept.png");
          return ink > 300;
        },
        10s))
        << "the stroke has " << ink << " pixels of ink once the compositing manager ended";
  });

  j.step("without it, Draw and a pen drag leave a stroke again", [&] {
    draw_off(j);
    draw_with_the_pen(j, "work-term");
    pen_stroke(j, 800, "stroke-after.png");
  });
  j.stop();
}

}  // namespace
