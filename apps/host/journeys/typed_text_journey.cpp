// Typing on the screen over another application's window: drawing switched on from the tray
// leaves the keyboard with the xterm the user works in; a colour picked from the screen,
// "Hello" typed with the Text tool and Enter put the text on the screen and the keyboard
// goes back to the xterm; the drawing's name is typed without choosing tools, and the saved
// drawing holds the text in the picked colour. With drawing off the text stays and the tray
// counts it until Clear All Drawings; after a restart the saved drawing loads and is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::journeys::put_settings_away;
using orvane::journeys::screen_box;
using orvane::journeys::turn_drawing_on_from_tray;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;

std::string focused_window_name() {
  return chomp(run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out);
}

// Where the text is typed: a click near the left of a free box of the screen, read once the
// drawing palette is up (place_the_text), and the box the text's letters fill.
int text_x = 500, text_y = 500;
ScreenBox text_box{470, 460, 360, 120};

// Puts the text's click and box in a free box of the screen, away from every window (the
// drawing palette among them) wherever fonts and the window manager put them, and from the
// pointer (drawing draws its picture and a grid around it).
bool place_the_text() {
  const auto free =
      orvane::journeys::free_box({orvane::journeys::around_the_pointer(60)}, 400, 160);
  if (!free) return false;
  text_x = free->x + 40;
  text_y = free->y + 50;
  text_box = {text_x - 30, text_y - 40, 360, 120};
  return true;
}

// Where the near-white pixels of the last look at the text's box lay, for a failure's message.
std::string last_look;

// How many pixels of the text's box are near white: the outline the text of a dark colour
// is drawn with, where the desktop is all sea green; none when the screen cannot be read.
std::optional<int> outlined_pixels(const std::filesystem::path& folder) {
  const auto picture = screen_box(text_box, folder / "text-box.png");
  last_look = "no picture";
  if (!picture) return std::nullopt;
  int n = 0;
  int left = picture->width, top = picture->height, right = -1, bottom = -1;
  for (int y = 0; y < int(picture->height); ++y) {
    for (int x = 0; x < int(picture->width); ++x) {
      const std::uint8_t* px = &picture->pixels[(std::size_t(y) * picture->width + x) * 4];
      if (px[0] <= 200 || px[1] <= 200 || px[2] <= 200) continue;
      ++n;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  last_look = std::to_string(n) + " near white";
  if (right >= 0) {
    last_look += " from (" + std::to_string(text_box.x + left) + ", " +
                 std::to_string(text_box.y + top) + ") to (" + std::to_string(text_box.x + right) +
                 ", " + std::to_string(text_box.y + bottom) + ")";
  }
  return n;
}

// What a failed look at the text's box saw.
std::string outline_note(const std::filesystem::path& folder, int bare) {
  return std::to_string(outlined_pixels(folder).value_or(-1)) + " outlined pixels, " +
         std::to_string(bare) + " before";
}

// Where the near-white pixels of the text's box lie, and the shown windows over the box:
// whether what shows is the text or another window.
std::string box_note(const std::filesystem::path& folder) {
  (void)outlined_pixels(folder);
  std::string out = last_look;
  out += "; shown windows with names:\n" +
         run_command(
             "for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do "
             "echo \"$(xdotool getwindowname $w 2>/dev/null) "
             "$(xdotool getwindowgeometry $w 2>/dev/null | tr '\\n' ' ')\"; done")
             .out;
  return out;
}

// Whether one of the displays' op logs, as the program last wrote them, holds the text.
bool logged_text(const std::filesystem::path& data) {
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(data / "drawings" / "log", ec)) {
    if (orvane::testkit::file_text(f.path()).find("\"Hello\"") != std::string::npos) return true;
  }
  return false;
}

// Whether the typed text shows on the screen: its outline where nothing white was before.
bool text_shows(const std::filesystem::path& folder, int bare) {
  const auto n = outlined_pixels(folder);
  return n && *n > bare + 20;
}

TEST(Journey, TextTypedOnTheScreenInAColourFromTheScreenIsSavedByName) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_solid_background("#2e8b57"));
  j.start();
  // The text's box with nothing drawn on it, to tell the text from what was there.
  int bare = 0;

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { put_settings_away(j); });

  j.step("the user works in an xterm", [&] {
    // Ended with the display the journey runs on.
    ASSERT_EQ(run_command("xterm -T work-term -geometry 60x10+40+40 >/dev/null 2>&1 &").status, 0);
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool search --name work-term windowactivate --sync 2>/dev/null");
          return focused_window_name() == "work-term";
        },
        30s))
        << focused_window_name();
  });

  j.step("the tray's Draw turns drawing on and the xterm keeps the keyboard", [&] {
    turn_drawing_on_from_tray(j);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(focused_window_name(), "work-term");
    // The text's place, where nothing is drawn yet.
    ASSERT_TRUE(place_the_text()) << "no free place on the screen for the text";
    const auto n = outlined_pixels(j.app().home());
    ASSERT_TRUE(n);
    bare = *n;
  });

  j.step("a colour is picked from the screen by clicking the root", [&] {
    ASSERT_TRUE(j.press("push button:Pick a colour from the screen").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Click anywhere on the screen.*").ok(); }, 20s));
    std::this_thread::sleep_for(500ms);
    // On the desktop's solid colour, away from every window and from where the text goes.
    const auto click = orvane::journeys::click_on_empty_screen(j, {text_box});
    ASSERT_TRUE(click.ok()) << click.out;
    // Gone once a reading finds it no more (a reading that finds nothing looks for 1 s, not
    // the reader's 15).
    ASSERT_TRUE(
        wait_for([&] { return !j.matching("Click anywhere on the screen.*", 1s).ok(); }, 20s));
  });

  j.step("the Text tool, a click, Hello and Enter put the text on the screen", [&] {
    ASSERT_TRUE(j.press("toggle button:Text").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Text").out) == "on"; }, 20s));
    ASSERT_TRUE(j.click_at(text_x, text_y).ok());
    // The overlay takes the keyboard for the text (it is given the focus, or holds the keyboard
    // where the window manager refuses it the focus, as xfwm4 does): typed once the text box
    // has the caret.
    ASSERT_TRUE(wait_for([&] { return chomp(j.focused("entry:Text").out) == "on"; }, 20s))
        << "no text box took the caret after the click";
    ASSERT_TRUE(j.type("Hello").ok());
    ASSERT_TRUE(j.keys("Return").ok());
    EXPECT_TRUE(wait_for([&] { return focused_window_name() == "work-term"; }, 20s))
        << focused_window_name();
    EXPECT_TRUE(wait_for([&] { return text_shows(j.app().home(), bare); }, 20s))
        << outline_note(j.app().home(), bare);
  });

  j.step("the drawing's name takes Sketch one and the Text tool stays", [&] {
    const auto box = j.extents("Drawing name");
    ASSERT_TRUE(box) << j.accessible_tree();
    const auto click =
        j.click_over(box->x + box->width / 2, box->y + box->height / 2, "Orvane HUD");
    ASSERT_TRUE(click.ok()) << click.out;
    // Typed once the field shows its caret (its window takes the keyboard as the overlay does).
    ASSERT_TRUE(wait_for([&] { return chomp(j.focused("Drawing name").out) == "on"; }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.type("Sketch one").ok());
    EXPECT_TRUE(wait_for([&] { return chomp(j.text("Drawing name").out) == "Sketch one"; }, 20s))
        << j.text("Drawing name").out;
    EXPECT_EQ(chomp(j.checked("toggle button:Text").out), "on");
  });

  j.step("Save drawing writes Sketch-one.orvane.json with Hello in the picked colour", [&] {
    ASSERT_TRUE(j.press("push button:Save drawing").ok());
    const auto file = j.app().data() / "drawings" / "saved" / "Sketch-one.orvane.json";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(file); }, 20s));
    const std::string text = orvane::testkit::file_text(file);
    EXPECT_NE(text.find("\"Hello\""), std::string::npos) << text;
    EXPECT_NE(text.find("#2e8b57"), std::string::npos) << text;
  });

  j.step("Drawing off keeps the text; the tray counts it until Clear All Drawings", [&] {
    ASSERT_TRUE(j.press("push button:Drawing off").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
    EXPECT_TRUE(wait_for(
        [&] { return j.tray_labels().out.find("1 drawing on screen") != std::string::npos; }, 20s))
        << j.tray_labels().out;
    // The drawing is counted as left on the screen, and it is: the text still shows.
    EXPECT_TRUE(text_shows(j.app().home(), bare)) << outline_note(j.app().home(), bare);
    ASSERT_TRUE(j.tray_click("Clear All Drawings").ok());
    EXPECT_TRUE(wait_for(
        [&] { return j.tray_labels().out.find("drawing on screen") == std::string::npos; }, 20s))
        << j.tray_labels().out;
    EXPECT_TRUE(wait_for([&] { return outlined_pixels(j.app().home()) == bare; }, 20s))
        << outline_note(j.app().home(), bare);
    // Written down as cleared, so that nothing of it comes back at the next start.
    EXPECT_TRUE(wait_for([&] { return !logged_text(j.app().data()); }, 20s));
  });

  j.step("after a restart Load Sketch one brings it back and Delete removes its file", [&] {
    // The pointer, still where the text was placed, goes aside: what drawing draws at the
    // pointer once it is on again (the pointer's own picture, the grid around it) is not the
    // text, and it would lie in the text's box.
    ASSERT_EQ(
        run_command("xdotool mousemove " + orvane::journeys::empty_screen_point({text_box})).status,
        0);
    j.stop();
    j.start();
    put_settings_away(j);
    turn_drawing_on_from_tray(j);
    const bool came_back = text_shows(j.app().home(), bare);
    const std::string seen = last_look;
    EXPECT_FALSE(came_back) << "the cleared text came back by itself (the look saw " << seen
                            << "; looked again: " << outline_note(j.app().home(), bare) << ")"
                            << ", " << box_note(j.app().home()) << "tray: " << j.tray_labels().out
                            << (logged_text(j.app().data()) ? "the op log holds it"
                                                            : "no op log holds it");
    ASSERT_TRUE(wait_for([&] { return j.press("push button:Load Sketch one").ok(); }, 30s))
        << j.accessible_tree();
    // The loaded drawing is the display's drawing again: its op log holds the text.
    EXPECT_TRUE(wait_for([&] { return logged_text(j.app().data()); }, 30s));
    EXPECT_TRUE(wait_for([&] { return text_shows(j.app().home(), bare); }, 20s))
        << outline_note(j.app().home(), bare);
    ASSERT_TRUE(j.press("push button:Delete Sketch one").ok());
    const auto file = j.app().data() / "drawings" / "saved" / "Sketch-one.orvane.json";
    EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(file); }, 20s));
    EXPECT_TRUE(j.wait_gone("push button:Load Sketch one").ok());
  });
}

}  // namespace
