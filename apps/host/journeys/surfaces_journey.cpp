// Our windows as the screen shows them, on a desktop with a compositing manager and on one
// without (each journey here runs on both where CMakeLists says so), every press one real
// pointer click at the control's place with another application's window focused:
// - one drag in the crop window takes that region, the Captures panel's Open puts the editor
//   on the screen at the first click, beside the panel, and a capture taken while the panel
//   shows is on the screen within a second with the pointer elsewhere, and the panel follows
//   the theme;
// - one click on the Settings page's Stop while the recording HUD shows, and one on the
//   recording HUD's own, ends a 10 s take at 10 s, and one on the panel's Open of a take puts
//   the player on the screen, where one on Play plays it;
// - live drawing follows a compositing manager that starts or stops while the program runs:
//   the pen's strokes show, the Text tool takes "Hello" while the focused xterm gets nothing,
//   a text ended with Enter, Escape or a click elsewhere stays on the screen and the keys
//   after it are drawing shortcuts again, and the screen does not black out when the
//   manager goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::changed_pixels;
using orvane::journeys::screen_box;
using orvane::journeys::TestWindow;
using orvane::testkit::chomp;
using orvane::testkit::Compositor;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;
using Clock = std::chrono::steady_clock;

fs::path shot_path(Journey& j, const std::string& name) {
  return j.app().home().parent_path() / (j.app().home().filename().string() + "-" + name);
}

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

// The pen's ink (its default red) in the screen's `box`.
int ink_in(Journey& j, const ScreenBox& box, const std::string& name) {
  const auto shot = screen_box(box, shot_path(j, name));
  if (!shot) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    n += shot->pixels[i] > 150 && shot->pixels[i + 1] < 90 && shot->pixels[i + 2] < 110;
  }
  return n;
}

// The share of the screen that is black.
double black_share(Journey& j, const std::string& name) {
  const auto shot = screen_box({0, 0, 1920, 1080}, shot_path(j, name));
  if (!shot) return 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    n += shot->pixels[i] < 8 && shot->pixels[i + 1] < 8 && shot->pixels[i + 2] < 8;
  }
  return double(n) / double(shot->pixels.size() / 4);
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
  ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350) +
                                                  " mousemove 5 5"));
  ASSERT_TRUE(wait_for([&] {
    return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before;
  }));
}

std::string focused_name() {
  return chomp(run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out);
}

TEST(Journey, TheCapturesPanelsOpenShowsTheEditorAtTheFirstClickAndANewCaptureShowsWithinASecond) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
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

// One 10 s take: started with a click on the Settings page's Start, stopped 10 s later with
// one click on `stop`; answers the saved file's length in seconds (-1: no file).
double ten_second_take(Journey& j, const std::string& stop) {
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
  (void)run_command("xdotool search --name '^work-term$' windowactivate --sync 2>&1");
  std::this_thread::sleep_until(began + 9700ms);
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
  j.start();
  TestWindow work("work-term", "#00ff00", 40, 700, 60, 10);
  j.step("recording is switched on on the Settings page", [&] {
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    orvane::journeys::turn_screen_recording_on(j);
  });
  j.step("one click on the Settings page's Stop ends a 10 s take at 10 s", [&] {
    const double length = ten_second_take(j, "push button:Stop recording");
    std::cout << "the take stopped on the Settings page lasts " << length << " s\n";
    EXPECT_NEAR(length, 10.0, 1.0);
  });
  j.step("one click on the recording HUD's Stop ends a 10 s take at 10 s", [&] {
    const double length = ten_second_take(j, "push button:End recording");
    std::cout << "the take stopped on the recording HUD lasts " << length << " s\n";
    EXPECT_NEAR(length, 10.0, 1.0);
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
  j.step("the user works in an xterm", [&] {
    ASSERT_EQ(run_command("xterm -T work-term -geometry 60x8+40+40 -e sh -c 'cat > " +
                          orvane::testkit::shell_quoted(typed.string()) + "' >/dev/null 2>&1 &")
                  .status,
              0);
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool search --name '^work-term$' windowactivate --sync 2>/dev/null");
          return focused_name() == "work-term";
        },
        30s));
  });
  // A pen stroke across `y`, drawn with Draw turned on from the tray and Pen clicked.
  const auto stroke_at = [&](int y, const std::string& name) {
    orvane::journeys::turn_drawing_on_from_tray(j);
    const auto pen = j.click_control("toggle button:Pen", "work-term");
    ASSERT_TRUE(pen.ok()) << pen.out;
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Pen").out) == "on"; }, 10s))
        << "one click on Pen did not choose it";
    ASSERT_TRUE(j.drag(300, y, 900, y + 40).ok());
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          ink = ink_in(j, {300, y - 10, 600, 60}, name);
          return ink > 300;
        },
        10s))
        << "the stroke does not show: " << ink << " pixels of ink";
  };
  const auto draw_off = [&] {
    ASSERT_TRUE(j.tray_click("Draw").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
  };

  if (!compositor.desktop_has_one()) {
    j.step("a first drawing, without a compositing manager", [&] {
      stroke_at(250, "stroke-plain.png");
      draw_off();
    });
    j.step("xcompmgr starts while the program runs",
           [&] { ASSERT_TRUE(compositor.start()); });
  }
  j.step("with the compositing manager, Draw and a pen drag leave a stroke",
         [&] { stroke_at(400, "stroke-composited.png"); });

  j.step("one click on Text, a click on the screen and Hello put the text there", [&] {
    const auto text = j.click_control("toggle button:Text", "work-term");
    ASSERT_TRUE(text.ok()) << text.out;
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Text").out) == "on"; }, 10s))
        << "one click on Text did not choose it";
    const ScreenBox box{470, 560, 360, 120};
    const int bare = ink_in(j, box, "text-bare.png");
    ASSERT_TRUE(j.click_at(500, 600).ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.focused("entry:Text").out) == "on"; }, 10s))
        << "no text box took the caret after the click";
    ASSERT_TRUE(j.type("Hello").ok());
    ASSERT_TRUE(j.keys("Return").ok());
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          ink = ink_in(j, box, "text.png");
          return ink > bare + 100;
        },
        10s))
        << "no text on the screen: " << ink << " pixels of ink, " << bare << " before";
    EXPECT_EQ(chomp(j.checked("toggle button:Text").out), "on")
        << "the letters chose another tool";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(orvane::testkit::file_text(typed), "") << "the xterm got the keys meant for the text";
  });

  // A text typed at (x, y) with the Text tool, ended by `end` (xdotool's arguments): the text
  // shows, the caret goes and the xterm has the keyboard again. Then the key `next`, a drawing
  // shortcut, chooses its tool (`tool`): it neither goes into the text nor reaches the xterm.
  const auto text_ended_by = [&](int x, int y, const std::string& word, const std::string& end,
                                 const std::string& next, const std::string& tool) {
    const ScreenBox box{x - 30, y - 40, 360, 120};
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
    text_ended_by(500, 800, "Bye", "key Escape", "p", "Pen");
  });

  j.step("a click elsewhere ends a text, kept on the screen, and opens no other", [&] {
    const auto text = j.click_control("toggle button:Text", "work-term");
    ASSERT_TRUE(text.ok()) << text.out;
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Text").out) == "on"; }, 10s))
        << "one click on Text did not choose it";
    text_ended_by(1100, 600, "Yo", "mousemove 1400 900 sleep 0.1 click 1", "e", "Eraser");
  });

  j.step("the compositing manager ends: no black screen, the stroke still shows", [&] {
    ASSERT_TRUE(compositor.stop());
    // The overlay shows what lies below it once the other windows have painted themselves
    // again, which two busy cores take up to a few seconds to do.
    const auto ended = Clock::now();
    double black = 1;
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          black = black_share(j, "after-compositor.png");
          ink = ink_in(j, {300, 390, 600, 60}, "stroke-kept.png");
          return black < 0.2 && ink > 300;
        },
        10s))
        << black * 100 << "% of the screen is black and the stroke has " << ink
        << " pixels of ink 10 s after the compositing manager ended";
    std::cout << "the screen showed the desktop and the stroke "
              << std::chrono::duration<double>(Clock::now() - ended).count()
              << " s after the compositing manager ended\n";
  });

  j.step("without it, Draw and a pen drag leave a stroke again", [&] {
    draw_off();
    stroke_at(800, "stroke-after.png");
  });
  j.stop();
}

}  // namespace
