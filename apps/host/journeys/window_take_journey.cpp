// A take of one window follows the window: a GTK window of 640 x 480 shrunk to odd sides, or
// grown, 3 s into a 6 s take (and moved) keeps its picture to the end, shown in the take's own
// frame size, scaled to fit with black around it; a take whose window is closed 3 s in ends
// there, saved with what it recorded, and the Settings page says why it ended. Each file is
// judged by decoding it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace window_take_journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::Background;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The window that holds the focus while the operator clicks the Settings page.
constexpr const char* kElsewhere = "elsewhere-term";

// The capture MP4s saved in the library (each capture's own file, not its kept sources).
std::vector<fs::path> saved_takes(const fs::path& data) {
  std::vector<fs::path> out;
  for (const auto& p : orvane::journeys::files_ending(data, ".mp4"))
    if (p.stem() == p.parent_path().filename()) out.push_back(p);
  return out;
}

// What the decoded video stream of a file holds: its frames, the time of the first and the
// last, and its size.
struct Decoded {
  int frames = 0;
  double first = 0, last = 0;
  int width = 0, height = 0;
  double span() const { return last - first; }
};
Decoded decode(const fs::path& file) {
  Decoded d;
  const std::string q = shell_quoted(file.string());
  d.frames = orvane::journeys::decoded_frames(file);
  const std::string times =
      run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                  q + " 2>/dev/null")
          .out;
  std::istringstream lines(times);
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const double t = std::atof(line.c_str());
    if (!any) d.first = t;
    d.last = t;
    any = true;
  }
  std::sscanf(run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                          "-of csv=p=0 " +
                          q)
                  .out.c_str(),
              "%d,%d", &d.width, &d.height);
  return d;
}

// The capture's MP4 once the take is saved and decodes, checked to decode whole, and what it
// holds; the file is empty when none came within `patience`.
std::pair<fs::path, Decoded> saved_take(Journey& j, std::chrono::seconds patience) {
  fs::path file;
  const fs::path data = j.app().data();
  EXPECT_TRUE(wait_for(
      [&] {
        const auto all = saved_takes(data);
        if (all.empty()) return false;
        file = all.front();
        return decode(file).frames > 0;
      },
      patience))
      << j.log_tail(40);
  if (file.empty()) return {};
  EXPECT_EQ(run_command("ffmpeg -v error -i " + shell_quoted(file.string()) + " -f null - 2>&1").out,
            "");
  const Decoded d = decode(file);
  std::printf("%s: %d frames from %.2f s to %.2f s at %dx%d\n", file.c_str(), d.frames, d.first,
              d.last, d.width, d.height);
  return {file, d};
}

// The luma of the file's frame at `secs`, one byte a pixel.
std::string luma_at(const fs::path& file, double secs, const fs::path& scratch) {
  run_command("ffmpeg -v error -y -ss " + std::to_string(secs) + " -i " +
              shell_quoted(file.string()) + " -frames:v 1 -f rawvideo -pix_fmt gray " +
              shell_quoted(scratch.string()));
  return orvane::testkit::file_text(scratch);
}

// The GTK test window of 640 x 480, its standard input held open while it lives.
struct GtkWindow {
  explicit GtkWindow(const fs::path& log)
      : process("sleep 600 | " + std::string(ORVANE_SHOT_TEST_WINDOW) + " secret 640 480", log) {}
  Background process;
  static std::string id() {
    return chomp(run_command("xdotool search --onlyvisible --name '^Shot test$' 2>/dev/null | head -1").out);
  }
  // Shown, and put at the display's right, clear of the Settings window's controls.
  static bool shown_aside() {
    if (!wait_for([] { return !id().empty(); }, 30s)) return false;
    run_command("xdotool windowmove --sync " + id() + " 1180 40");
    return true;
  }
};

// The program with screen recording on, another application's window that holds the focus
// while the page is clicked, and the GTK window, shown aside.
struct Desk {
  explicit Desk(Journey& j) {
    j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
    j.step("the operator turns screen recording on",
           [&] { orvane::journeys::turn_screen_recording_on(j); });
    elsewhere.emplace(kElsewhere, "#808080", 1700, 980, 20, 4);
    const fs::path home = j.app().home();
    gtk.emplace(home.parent_path() / (home.filename().string() + "-gtk"));
    shown = GtkWindow::shown_aside();
  }
  std::optional<orvane::journeys::TestWindow> elsewhere;
  std::optional<GtkWindow> gtk;
  bool shown = false;
};

// The take of the Shot test window chosen from the page's source list, started with one click
// while another application has the focus; answers the option chosen. `clicked`, when given,
// is when the click was about to be made: the take starts after it.
std::string start_window_take(Journey& j,
                              std::chrono::steady_clock::time_point* clicked = nullptr) {
  std::string option;
  EXPECT_TRUE(wait_for(
      [&] {
        option = chomp(j.names("Shot test (window, ").out);
        option = option.substr(0, option.find('\n'));
        return !option.empty();
      },
      30s))
      << j.accessible_tree();
  EXPECT_TRUE(wait_for([&] { return j.choose("combo box:Recording source", option).ok(); }, 30s))
      << j.accessible_tree();
  EXPECT_TRUE(wait_for([&] { return chomp(j.enabled("push button:Start recording").out) == "on"; },
                       30s));
  EXPECT_TRUE(wait_for([&] { return j.extents("push button:Start recording").has_value(); }, 20s));
  if (clicked) *clicked = std::chrono::steady_clock::now();
  EXPECT_TRUE(j.click_control("push button:Start recording", kElsewhere).ok()) << j.accessible_tree();
  return option;
}

// Waits until the page's status says the take has run `secs` seconds (a pattern of the whole
// seconds).
bool take_ran(Journey& j, const std::string& secs) {
  return wait_for([&] { return j.matching(R"(Recording [^:]*: )" + secs + R"(\.\d s, \d+ frames.*)").ok(); },
                  60s, 0ms);
}

struct Change {
  const char* what;
  int width, height;
};

void run_resize_journey(const Change& change) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const Desk desk(j);
  ASSERT_TRUE(desk.shown);
  const fs::path data = j.app().data();
  j.step(std::string("a take of the window runs 6 s, the window ") + change.what + " 3 s in and moved",
         [&] {
           start_window_take(j);
           ASSERT_TRUE(take_ran(j, "[3-9]")) << j.matching("Recording.*").out << j.accessible_tree();
           const std::string id = GtkWindow::id();
           ASSERT_FALSE(id.empty());
           run_command("xdotool windowsize " + id + " " + std::to_string(change.width) + " " +
                       std::to_string(change.height));
           std::this_thread::sleep_for(1s);
           run_command("xdotool windowmove " + id + " 1100 300");
           ASSERT_TRUE(take_ran(j, "([6-9]|\\d\\d)")) << j.matching("Recording.*").out;
           ASSERT_TRUE(j.click_control("push button:Stop recording", kElsewhere).ok())
               << j.accessible_tree();
         });
  j.step("the file holds the picture to the end, at the take's own size, scaled to fit", [&] {
    const auto [file, d] = saved_take(j, 60s);
    ASSERT_FALSE(file.empty());
    EXPECT_GE(d.span(), 5.0) << file;
    EXPECT_GE(d.frames, 5 * 30 * 3 / 4) << file;
    // The window's own frame size, even, kept after the change (the GTK window is 640 x 480
    // inside the window manager's frame).
    EXPECT_GE(d.width, 640);
    EXPECT_GE(d.height, 480);
    // Near the end the window's new picture fills the frame one way and leaves black bars the
    // other way; its middle shows the window (light, not black).
    const std::string px = luma_at(file, d.last - 0.3, data / "frame.gray");
    ASSERT_EQ(px.size(), static_cast<std::size_t>(d.width) * d.height);
    const auto luma = [&](int x, int y) { return static_cast<unsigned char>(px[y * d.width + x]); };
    EXPECT_GT(luma(d.width / 2, d.height / 2), 60);
    const bool narrower =
        double(change.width) / change.height < double(d.width) / d.height;
    if (narrower) {
      EXPECT_LT(luma(1, d.height / 2), 20) << "a black bar at the left";
    } else {
      EXPECT_LT(luma(d.width / 2, 1), 20) << "a black bar at the top";
    }
  });
}

TEST(Journey, AWindowTakeKeepsItsPictureWhenItsWindowShrinksToOddSides) {
  run_resize_journey({"shrunk to 501 x 311", 501, 311});
}

TEST(Journey, AWindowTakeKeepsItsPictureWhenItsWindowGrows) {
  run_resize_journey({"grown to 800 x 700", 800, 700});
}

TEST(Journey, AWindowTakeEndsWhenItsWindowClosesAndThePageSaysWhy) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const Desk desk(j);
  ASSERT_TRUE(desk.shown);
  std::chrono::steady_clock::time_point clicked, closed;
  j.step("a take of the window runs 3 s, then the window is closed", [&] {
    start_window_take(j, &clicked);
    ASSERT_TRUE(take_ran(j, "[3-9]")) << j.matching("Recording.*").out << j.accessible_tree();
    const std::string id = GtkWindow::id();
    ASSERT_FALSE(id.empty());
    // Closed as its user closes it: through the window manager, which asks it to close. The
    // key goes to the window in front, so the window is brought there first.
    ASSERT_TRUE(orvane::journeys::bring_to_front(id));
    run_command("xdotool key --clearmodifiers alt+F4");
    closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([] { return GtkWindow::id().empty(); }, 20s))
        << "one Alt+F4 on the window in front did not close it";
  });
  // The most the take may have run: from the click that started it to 3 s after the close.
  double longest = 0;
  j.step("the take ends within 3 s of the close and the page says why once it is saved", [&] {
    longest = std::chrono::duration<double>(closed - clicked).count() + 3;
    const std::string why =
        R"(The window was closed, so the recording ended at \d+:\d\d and was saved\.)";
    // The page says so once the take is saved: on two busy cores the encoder may take a
    // while to work through the frames it holds (as recording_saved waits for).
    orvane::testkit::CommandRun said;
    ASSERT_TRUE(wait_for(
        [&] {
          said = j.matching(why, 500ms);
          return said.ok();
        },
        120s, 0ms))
        << "the page's reason for the take's end, once it is saved, did not show: "
        << j.matching("Recording.*").out << j.log_tail(40);
    std::printf(
        "the window closed %.1f s after the click on Start; the page says, %.1f s after "
        "the close: %s\n",
        longest - 3,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count(),
        chomp(said.out).c_str());
    int minutes = -1, seconds = -1;
    const auto at = said.out.find("ended at ");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(said.out.c_str() + at, "ended at %d:%d", &minutes, &seconds);
    const int ran = minutes * 60 + seconds;
    EXPECT_GE(ran, 2) << "the take ended before the window closed: " << said.out;
    EXPECT_LE(ran, longest) << "the take went on more than 3 s past its window's close: "
                            << said.out;
    EXPECT_FALSE(j.matching(R"(Recording [^:]*: [0-9.]+ s, \d+ frames.*)", 500ms).ok())
        << "a take still records once the page said why it ended: "
        << j.matching("Recording.*").out;
  });
  j.step("its capture holds the 3 s recorded, and nothing from 3 s past the close", [&] {
    const auto [file, d] = saved_take(j, 60s);
    ASSERT_FALSE(file.empty());
    EXPECT_GE(d.span(), 2.8) << file;
    EXPECT_LE(d.span(), longest) << file;
    EXPECT_GE(d.frames, 3 * 30 * 3 / 4) << file;
  });
}

}  // namespace window_take_journey
