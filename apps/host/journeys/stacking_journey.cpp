// Our windows stacked as every window manager keeps them (this journey runs on marco
// compositing and on icewm, where CMakeLists says so), every press one real pointer click at
// the control's place with another application's xterm focused:
// - after each pen drag one click on a tool of the drawing palette chooses it, 10 of 10 (the
//   drawing overlay, raised by the window manager at the drag, stays below the palette);
// - "Hello" typed with the Text tool lands in its box while the focused xterm gets nothing;
// - no window of ours but the Settings window is on the taskbar, none marked as asking for
//   attention;
// - a capture opened in the editor: where the ink crosses the focused editor the screen shows
//   the editor, not the ink, and no panel of the palette covers the editor's Save.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::ink_in;
using orvane::journeys::screen_box;
using orvane::journeys::shot_path;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;

std::string active_name() {
  return chomp(run_command("xdotool getactivewindow getwindowname 2>/dev/null").out);
}

bool overlap(const ScreenBox& a, const ScreenBox& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The windows of process `pid` the window manager manages, each "<id> <title>: <states>".
std::vector<std::string> managed_windows_of(pid_t pid) {
  std::vector<std::string> out;
  const std::string list = run_command("xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/,//g'").out;
  std::istringstream ids(list);
  for (std::string id; ids >> id;) {
    const std::string props =
        run_command("xprop -id " + id + " _NET_WM_PID _NET_WM_NAME _NET_WM_STATE 2>/dev/null").out;
    if (props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n") == std::string::npos)
      continue;
    std::string title, states;
    std::istringstream lines(props);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("_NET_WM_NAME", 0) == 0) title = line.substr(line.find('=') + 2);
      if (line.rfind("_NET_WM_STATE", 0) == 0) states = line;
    }
    out.push_back(id + " " + title + ": " + states);
  }
  return out;
}

// How many buttons icewm's taskbar shows.
int taskbar_buttons() {
  const std::string pane =
      chomp(run_command("xwininfo -root -tree | awk '/\"TaskPane\"/ {print $1; exit}'").out);
  if (pane.empty()) return -1;
  return std::atoi(run_command("for c in $(xwininfo -id " + pane +
                               " -children | awk '/^ +0x/ {print $1}'); do xwininfo -id $c | "
                               "grep -q IsViewable && echo $c; done | wc -l")
                       .out.c_str());
}

TEST(Journey, ThePaletteActsAtEveryClickAfterAPenDragAndAFocusedEditorShowsAboveTheInk) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_EQ(run_command("xsetroot -solid '#2e8b57' 2>&1").status, 0);
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });
  const fs::path typed = shot_path(j, "typed.txt");
  j.step("the user works in an xterm",
         [&] { orvane::journeys::work_in_typing_xterm(typed, "60x8+1200+700"); });

  j.step("Draw on, one click on Pen and a stroke across the screen", [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
    ASSERT_TRUE(j.click_control("toggle button:Pen", "work-term").ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("toggle button:Pen").out) == "on"; }, 10s))
        << "one click on Pen did not choose it";
    ASSERT_TRUE(j.drag(60, 540, 1860, 560).ok());
    int ink = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          return (ink = ink_in(j, {1500, 520, 300, 60}, "stroke.png")) > 100;
        },
        10s))
        << "the stroke does not show: " << ink << " pixels of ink";
  });

  j.step("after each pen drag one click on a palette tool chooses it, 10 of 10", [&] {
    const std::vector<std::string> tools{"Highlighter", "Line", "Arrow", "Rectangle",   "Ellipse",
                                         "Pen",         "Line", "Arrow", "Highlighter", "Pen"};
    // The palette stays where it is: each tool's place is read once.
    std::map<std::string, ScreenBox> places;
    for (const auto& tool : tools) {
      if (places.count(tool) != 0) continue;
      const auto box = j.extents("toggle button:" + tool);
      ASSERT_TRUE(box) << tool << " is not on the screen";
      places[tool] = *box;
    }
    int acted = 0;
    std::string missed;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      const int y = 120 + static_cast<int>(i) * 25;
      ASSERT_TRUE(j.drag(1500, y, 1800, y + 15, 4).ok());
      const ScreenBox& at = places[tools[i]];
      const auto click =
          run_command("xdotool search --name '^work-term$' windowactivate --sync mousemove " +
                      std::to_string(at.x + at.width / 2) + " " +
                      std::to_string(at.y + at.height / 2) + " sleep 0.3 click 1 2>&1");
      ASSERT_TRUE(click.ok()) << click.out;
      if (wait_for([&] { return chomp(j.checked("toggle button:" + tools[i]).out) == "on"; }, 3s)) {
        ++acted;
      } else {
        missed += " " + tools[i];
      }
    }
    EXPECT_EQ(acted, 10) << "clicks that did not act:" << missed;
  });

  // What the journey drew: the long stroke and the ten short ones beside the palette. The text
  // goes where the screen is free of them and of every window, wherever fonts and the window
  // manager put those.
  std::vector<ScreenBox> drawn{{60, 520, 1800, 60}, {1500, 120, 300, 260}};
  j.step("Text: Hello lands in its box while the focused xterm gets nothing",
         [&] { orvane::journeys::hello_typed_with_the_text_tool(j, drawn, typed); });

  j.step("no window of ours but Settings is on the taskbar, none asks for attention", [&] {
    const auto ours = managed_windows_of(j.app().pid());
    std::string listed;
    int off = 0;
    for (const auto& w : ours) {
      const bool skipped = w.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
      off += skipped;
      if (!skipped && w.find("\"Orvane Settings\"") == std::string::npos) listed += w + "\n";
      EXPECT_EQ(w.find("DEMANDS_ATTENTION"), std::string::npos) << w;
    }
    EXPECT_EQ(listed, "") << "windows of ours on the taskbar";
    const char* desktop = std::getenv("ORVANE_DISPLAY_COMPOSITOR");
    if (desktop != nullptr && std::string(desktop) == "icewm") {
      // The Settings window and the xterm.
      EXPECT_EQ(taskbar_buttons(), 2) << "icewm's taskbar shows other buttons; our windows:\n"
                                      << [&] {
                                           std::string all;
                                           for (const auto& w : ours) all += w + "\n";
                                           return all;
                                         }();
    }
    EXPECT_GT(off, 1) << "the HUDs and the overlay are not among our windows";
  });

  j.step("a capture opened in the editor shows above the ink, its Save uncovered", [&] {
    const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        orvane::journeys::region_dragged_then_away(100, 150, 400, 350)));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before; }));
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    const auto open = j.click_control("push button:Open " + title, "work-term");
    ASSERT_TRUE(open.ok()) << open.out;
    ASSERT_TRUE(wait_for([&] { return active_name() == "Orvane Editor"; }, 30s))
        << "the editor did not come up focused: " << active_name();
    ASSERT_TRUE(wait_for([&] { return j.extents("push button:Save").has_value(); }, 30s))
        << j.accessible_tree();
    std::this_thread::sleep_for(1s);
    const auto editor = orvane::journeys::xwininfo_box("Orvane Editor");
    ASSERT_TRUE(editor);
    // The long stroke crosses the editor between its left and right edges.
    const ScreenBox crossing{editor->x + 10, 520, editor->width - 20, 60};
    ASSERT_GT(crossing.width, 100);
    const int inside = ink_in(j, crossing, "ink-over-editor.png");
    const int beside =
        ink_in(j, {editor->x + editor->width + 5, 520, 1860 - editor->x - editor->width - 10, 60},
               "ink-beside-editor.png");
    EXPECT_LT(inside, 20) << "the ink shows over the focused editor: " << inside << " pixels";
    if (editor->x + editor->width < 1800) {
      EXPECT_GT(beside, 20) << "the ink is not on the screen beside the editor";
    }
    const auto save = j.extents("push button:Save");
    ASSERT_TRUE(save);
    for (const char* control : {"toggle button:Pointer", "toggle button:Ruler",
                                "push button:Show the drawings folder", "push button:Undo"}) {
      const auto part = j.extents(control);
      if (!part) continue;
      EXPECT_FALSE(overlap(*save, *part))
          << "the palette's " << control << " covers the editor's Save";
    }
    const auto pointer = j.extents("toggle button:Pointer");
    const auto ruler = j.extents("toggle button:Ruler");
    const auto folder = j.extents("push button:Show the drawings folder");
    ASSERT_TRUE(pointer && ruler && folder) << "the palette is not on the screen";
    {
      const ScreenBox palette{pointer->x, pointer->y, ruler->x + ruler->width - pointer->x,
                              folder->y + folder->height - pointer->y};
      EXPECT_FALSE(overlap(*save, palette)) << "the palette covers the editor's Save";
    }
  });
  j.stop();
}

}  // namespace
