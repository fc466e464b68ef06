// What several journeys read or do the same way: JSON members, the session server's port,
// where a window is, the operator's steps on the Settings page that let a device in or
// record the screen, and what ffprobe reads of a recording.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::journeys {

using namespace std::chrono_literals;

// Writes `bytes` into the file at `path`, making its folders first.
inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The string member `key` of `v`, "" when there is none.
inline std::string member_text(const json::Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v.at(key).is_string()) return "";
  return v.at(key).get<std::string>();
}

// A time as the pages write it, as a regular expression (Python's): "Today HH:MM", or a
// date in the locale's short form with the time to the minute.
inline const std::string kPageTime =
    R"((Today \d\d:\d\d|\d{1,2} \w{3} \d{4},? \d\d:\d\d|\w{3} \d{1,2}, \d{4},? \d\d:\d\d))";

// The stored text of the setting `key`, read from the program's store file ("" when the
// row is not there).
inline std::string setting_row(testkit::Journey& j, const std::string& key) {
  const std::filesystem::path store = j.app().data() / "store.sqlite";
  return testkit::chomp(testkit::run_command("sqlite3 '" + store.string() +
                                             "' \"SELECT value FROM settings WHERE key='" + key +
                                             "'\"")
                            .out);
}

// The port the program's session server listens on, read from its log; 0 until it says.
inline std::uint16_t session_port(testkit::Journey& j) {
  const std::string marker = "Orvane server listening on http://0.0.0.0:";
  const std::string log = j.app().log();
  const auto at = log.rfind(marker);
  return at == std::string::npos ? 0 : std::uint16_t(std::atoi(log.c_str() + at + marker.size()));
}

// The number of times `line` stands in the program's log (which keeps the lines of earlier
// runs in the same home).
inline std::size_t times_logged(testkit::Journey& j, const std::string& line) {
  const std::string log = j.app().log();
  std::size_t n = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// How many times the program's log says its start-up step ended (its late links checked,
// the step's last act).
inline std::size_t start_ups_done(testkit::Journey& j) {
  return times_logged(j, ": slots checked");
}

// The first shown window titled exactly `title`, its id as xdotool writes it; "" while there
// is none.
inline std::string window_titled(const std::string& title) {
  const std::string found =
      testkit::run_command("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").out;
  return found.substr(0, found.find('\n'));
}

// The user brings the window to the front once; whether it has the focus within 20 s.
inline bool bring_to_front(const std::string& window) {
  (void)testkit::run_command("xdotool windowactivate --sync " + window + " >/dev/null 2>&1");
  return testkit::wait_for(
      [&] {
        return testkit::chomp(testkit::run_command("xdotool getactivewindow 2>&1").out) == window;
      },
      std::chrono::seconds(20));
}

// The rectangle on the screen of the window that xwininfo's `selector` names ("-id 0x...",
// "-name TITLE"), as xwininfo reports it; none until it is mapped.
inline std::optional<testkit::ScreenBox> xwininfo_box_of(const std::string& selector) {
  const std::string text = testkit::run_command("xwininfo " + selector + " 2>/dev/null").out;
  const auto number = [&](const std::string& key) -> std::optional<int> {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + key.size());
  };
  const auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
  const auto w = number("Width:"), h = number("Height:");
  if (!x || !y || !w || !h || text.find("IsViewable") == std::string::npos) return std::nullopt;
  return testkit::ScreenBox{*x, *y, *w, *h};
}

// The rectangle on the screen of the window titled `title`; none until it is mapped.
inline std::optional<testkit::ScreenBox> xwininfo_box(const std::string& title) {
  return xwininfo_box_of("-name " + testkit::shell_quoted(title));
}

// A free box of the screen as it is now (tools/journey/free_place.py): the largest one, at
// least `width` x `height`, that no shown window covers (the program's HUDs and palettes, other
// applications, menus; not what covers the whole screen, such as a drawing surface) nor any of
// `taken` (what the journey itself put on the screen: a text, a stroke), `margin` pixels clear
// of them all. Where a journey presses "empty screen", "elsewhere" or the desktop, it presses
// there: a font or a window manager that makes a window wider moves the box, not the verdict.
// None when no such box is free (the reason on the test's standard error).
inline std::optional<testkit::ScreenBox> free_box(const std::vector<testkit::ScreenBox>& taken = {},
                                                  int width = 100, int height = 100,
                                                  int margin = 16) {
  std::string command =
      "/usr/bin/python3 " +
      testkit::shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/free_place.py") +
      " --size " + std::to_string(width) + "x" + std::to_string(height) + " --margin " +
      std::to_string(margin);
  for (const auto& b : taken)
    command += " --avoid " + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
               std::to_string(b.width) + "," + std::to_string(b.height);
  const auto run = testkit::run_command(command);
  testkit::ScreenBox box;
  if (!run.ok() ||
      std::sscanf(run.out.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4)
    return std::nullopt;
  return box;
}

// The box `reach` pixels each side of the pointer where it is now: what a free box keeps clear
// of where the pointer's picture shows (and, while drawing, the cursor grid around it).
inline testkit::ScreenBox around_the_pointer(int reach) {
  int x = 0, y = 0;
  std::sscanf(testkit::run_command("xdotool getmouselocation --shell 2>/dev/null").out.c_str(),
              "X=%d\nY=%d", &x, &y);
  return {x - reach, y - reach, 2 * reach, 2 * reach};
}

// The middle of a free box of the screen (free_box), away from every window and from `taken`,
// as xdotool's "X Y": where the pointer rests on empty screen. "" when none is free.
inline std::string empty_screen_point(const std::vector<testkit::ScreenBox>& taken = {}) {
  const auto box = free_box(taken);
  if (!box) return "";
  return std::to_string(box->x + box->width / 2) + " " + std::to_string(box->y + box->height / 2);
}

// The xdotool words of a region dragged from (x0, y0) to (x1, y1) in the crop window, the
// pointer then moved off it to empty screen (empty_screen_point: the crop window covers the
// whole screen, so the windows below it say where that is).
inline std::string region_dragged_then_away(int x0, int y0, int x1, int y1) {
  const std::string away = empty_screen_point(
      {{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)}});
  return testkit::Journey::drag_motion(x0, y0, x1, y1) + (away.empty() ? "" : " mousemove " + away);
}

// A real pointer click on empty screen (empty_screen_point); fails, saying so, when none is
// free.
inline testkit::CommandRun click_on_empty_screen(
    testkit::Journey& j, const std::vector<testkit::ScreenBox>& taken = {}) {
  const std::string at = empty_screen_point(taken);
  if (at.empty()) return {1, "no free place on the screen to click"};
  return testkit::run_command(j.on_display("xdotool mousemove " + at + " sleep 0.1 click 1 2>&1"));
}

// The record a viewer page wrote as "RESULT <base64 JSON>" among chromium's console lines.
inline std::optional<json::Value> viewer_result(const std::string& console) {
  const auto at = console.find("RESULT ");
  if (at == std::string::npos) return std::nullopt;
  std::string b64 = console.substr(at + 7);
  b64 = b64.substr(0, b64.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
  const auto bytes = base::base64_decode(b64);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(std::string(bytes->begin(), bytes->end()));
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

// The web client's folder as the program serves it (ORVANE_CLIENT_DIR), beside the
// program's home, holding the viewer page a device opens (tools/journey/remote_viewer.html).
inline std::filesystem::path viewer_page_folder(testkit::Journey& j) {
  const std::filesystem::path client =
      j.app().home().parent_path() / (j.app().home().filename().string() + "-client");
  std::filesystem::create_directories(client);
  std::filesystem::copy_file(std::filesystem::path(ORVANE_JOURNEY_TOOLS) / "remote_viewer.html",
                             client / "remote_viewer.html",
                             std::filesystem::copy_options::overwrite_existing);
  return client;
}

// The operator ticks the first display's "Share" box in the Settings page's sharing card.
inline void share_a_display(testkit::Journey& j) {
  std::string box;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        std::istringstream names(j.names("Share ").out);
        for (std::string name; std::getline(names, name);) {
          if (name.rfind("Share ", 0) == 0 && name != "Share all windows" &&
              name != "Share all screens") {
            box = name;
            return true;
          }
        }
        return false;
      },
      60s))
      << j.accessible_tree();
  ASSERT_TRUE(j.press("check box:" + box).ok()) << j.accessible_tree();
  ASSERT_TRUE(testkit::wait_for(
      [&] { return testkit::chomp(j.checked("check box:" + box).out) == "on"; }, 20s));
}

// The Settings window of a first start, put away as its user does once it is up: shown and
// given the focus it asks for (a minimize before that focus arrives is undone by it), then
// minimized, again should it come back.
inline void put_settings_away(testkit::Journey& j) {
  ASSERT_TRUE(
      testkit::wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 60s));
  (void)testkit::wait_for(
      [] {
        return testkit::chomp(
                   testkit::run_command("xdotool getactivewindow getwindowname 2>/dev/null").out) ==
               "Orvane Settings";
      },
      10s);
  const std::string left = j.app().minimise_windows("Orvane Settings");
  ASSERT_EQ(left, "") << "the Settings window stays on screen";
}

// The title of the capture the captures HUD lists first, as the HUD's group of its actions
// names it ("Actions for <title>"); once the HUD is up and lists one.
inline void listed_capture_title(testkit::Journey& j, std::string& title) {
  ASSERT_TRUE(testkit::wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }));
  std::string group;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        group = testkit::chomp(j.names("Actions for ").out);
        return !group.empty();
      },
      20s))
      << j.accessible_tree();
  group = group.substr(0, group.find('\n'));
  title = group.substr(std::string("Actions for ").size());
}

// A real pointer click in the middle of the control `name` as the screen shows it; fails
// when the control has no place on the screen.
inline testkit::CommandRun click_middle_of(testkit::Journey& j, const std::string& name) {
  const auto box = j.extents(name);
  if (!box || box->width <= 0 || box->height <= 0) return {1, name + " is not on the screen"};
  return j.click_at(box->x + box->width / 2, box->y + box->height / 2);
}

// The picture at `path` once it can be read whole.
inline std::optional<pixels::RgbaPicture> picture_at(const std::filesystem::path& path) {
  std::optional<pixels::RgbaPicture> picture;
  testkit::wait_for([&] { return (picture = testkit::read_png_file(path)).has_value(); }, 20s);
  return picture;
}

// Whether the pixel at (x, y) of `p` is the gradient desktop's at (x + dx, y + dy).
inline bool is_desktop(const pixels::RgbaPicture& p, int x, int y, int dx, int dy) {
  const std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 4];
  const testkit::Rgb want = testkit::gradient_at(x + dx, y + dy);
  return std::abs(px[0] - want.r) <= 2 && std::abs(px[1] - want.g) <= 2 &&
         std::abs(px[2] - want.b) <= 2;
}

// How many of the sampled points along the row y, from x0 to x1, differ from the gradient
// desktop on the screen.
inline int marked_points(int y, int x0, int x1) {
  const std::filesystem::path shot = std::filesystem::temp_directory_path() /
                                     ("journey-row-" + std::to_string(::getpid()) + ".png");
  if (!testkit::run_command("import -window root -crop " + std::to_string(x1 - x0) + "x9+" +
                            std::to_string(x0) + "+" + std::to_string(y - 4) + " '" +
                            shot.string() + "'")
           .ok()) {
    return -1;
  }
  const auto picture = testkit::read_png_file(shot);
  std::filesystem::remove(shot);
  if (!picture) return -1;
  int marked = 0;
  for (int x = 0; x < int(picture->width); x += 10) {
    bool any = false;
    for (int dy = 0; dy < int(picture->height); ++dy)
      any = any || !is_desktop(*picture, x, dy, x0, y - 4);
    marked += any ? 1 : 0;
  }
  return marked;
}

// The screen's pixels in `box`, as `import` reads them into the file `png`; nullopt when they
// could not be read.
inline std::optional<pixels::RgbaPicture> screen_box(const testkit::ScreenBox& box,
                                                     const std::filesystem::path& png) {
  if (!testkit::run_command("import -window root -crop " + std::to_string(box.width) + "x" +
                            std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
                            std::to_string(box.y) + " " + testkit::shell_quoted(png.string()))
           .ok())
    return std::nullopt;
  return testkit::read_png_file(png);
}

// Where a journey keeps a picture of the screen named `name`: beside the program's home,
// removed with it.
inline std::filesystem::path shot_path(testkit::Journey& j, const std::string& name) {
  return j.app().home().parent_path() / (j.app().home().filename().string() + "-" + name);
}

// The share of the 1920 x 1080 screen that is black, read into the shot `name`; 1 when unread.
inline double black_share(testkit::Journey& j, const std::string& name) {
  const auto shot = screen_box({0, 0, 1920, 1080}, shot_path(j, name));
  if (!shot) return 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    n += shot->pixels[i] < 8 && shot->pixels[i + 1] < 8 && shot->pixels[i + 2] < 8;
  }
  return double(n) / double(shot->pixels.size() / 4);
}

// How many pixels of two pictures of one size differ by more than a little (0 when their sizes
// differ).
inline int changed_pixels(const pixels::RgbaPicture& a, const pixels::RgbaPicture& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  int changed = 0;
  for (std::size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.pixels[i + c]) - b.pixels[i + c]));
    changed += d > 24 ? 1 : 0;
  }
  return changed;
}

// The pen's ink (its default red) in the screen's `box`; -1 when the screen cannot be read.
inline int ink_in(testkit::Journey& j, const testkit::ScreenBox& box, const std::string& name) {
  const auto shot = screen_box(box, shot_path(j, name));
  if (!shot) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
    n += shot->pixels[i] > 150 && shot->pixels[i + 1] < 90 && shot->pixels[i + 2] < 110;
  }
  return n;
}

// The user works in an xterm titled work-term at `geometry` (xterm's COLUMNSxROWS+X+Y), which
// writes what it is sent into the file `typed`: started and activated.
inline void work_in_typing_xterm(const std::filesystem::path& typed, const std::string& geometry) {
  ASSERT_EQ(testkit::run_command("xterm -T work-term -geometry " + geometry + " -e sh -c 'cat > " +
                                 testkit::shell_quoted(typed.string()) + "' >/dev/null 2>&1 &")
                .status,
            0);
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        testkit::run_command(
            "xdotool search --name '^work-term$' windowactivate --sync 2>/dev/null");
        return testkit::chomp(
                   testkit::run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out) ==
               "work-term";
      },
      std::chrono::seconds(30)));
}

// The box of a text typed at a click near the left of a free box of the screen (free_box, away
// from every window and from `drawn`, what the journey drew so far), and that click: added to
// `drawn`. False when no such box is free.
inline bool text_place(std::vector<testkit::ScreenBox>& drawn, testkit::ScreenBox& box, int& x,
                       int& y) {
  const auto free = free_box(drawn, 400, 160);
  if (!free) return false;
  x = free->x + 40;
  y = free->y + 50;
  box = {x - 30, y - 40, 360, 120};
  drawn.push_back(box);
  return true;
}

// One click on the Text tool with the xterm work-term focused, one on a free place of the
// screen (text_place, away from `drawn`, to which the text's box is added) and "Hello" typed
// and ended with Enter: the text shows there, the letters chose no tool and the xterm (which
// writes what it is sent into `typed`) got none of them.
inline void hello_typed_with_the_text_tool(testkit::Journey& j,
                                           std::vector<testkit::ScreenBox>& drawn,
                                           const std::filesystem::path& typed) {
  using namespace std::chrono_literals;
  const auto text = j.click_control("toggle button:Text", "work-term");
  ASSERT_TRUE(text.ok()) << text.out;
  ASSERT_TRUE(testkit::wait_for(
      [&] { return testkit::chomp(j.checked("toggle button:Text").out) == "on"; }, 10s))
      << "one click on Text did not choose it";
  testkit::ScreenBox box;
  int x = 0, y = 0;
  ASSERT_TRUE(text_place(drawn, box, x, y)) << "no free place on the screen for a text";
  const int bare = ink_in(j, box, "text-bare.png");
  ASSERT_TRUE(j.click_at(x, y).ok());
  ASSERT_TRUE(
      testkit::wait_for([&] { return testkit::chomp(j.focused("entry:Text").out) == "on"; }, 10s))
      << "no text box took the caret after the click";
  ASSERT_TRUE(j.type("Hello").ok());
  ASSERT_TRUE(j.keys("Return").ok());
  int ink = -1;
  EXPECT_TRUE(
      testkit::wait_for([&] { return (ink = ink_in(j, box, "text.png")) > bare + 100; }, 10s))
      << "no text on the screen: " << ink << " pixels of ink, " << bare << " before";
  EXPECT_EQ(testkit::chomp(j.checked("toggle button:Text").out), "on")
      << "the letters chose another tool";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(testkit::file_text(typed), "") << "the xterm got the keys meant for the text";
}

// A plain window of a known title and colour, as another application on the desktop.
class TestWindow {
 public:
  TestWindow(const std::string& title, const std::string& colour, int x, int y, int columns = 60,
             int rows = 20)
      : title_(title) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string geometry = std::to_string(columns) + "x" + std::to_string(rows) + "+" +
                                   std::to_string(x) + "+" + std::to_string(y);
      ::execlp("xterm", "xterm", "-T", title.c_str(), "-bg", colour.c_str(), "-fg", colour.c_str(),
               "-geometry", geometry.c_str(), "-e", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TestWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the window is on screen.
  bool shown() const {
    return !testkit::run_command("xdotool search --onlyvisible --name '^" + title_ +
                                 "$' 2>/dev/null")
                .out.empty();
  }

 private:
  std::string title_;
  pid_t pid_ = -1;
};

// The leader chord, then `key` for one of the leader mode's actions. The mode takes its keys
// a moment after the chord: a key pressed before goes to the window in front, and is pressed
// again, as its user would, until the mode took it. Pressed again while the mode is armed
// the chord would capture at once, so a try whose key was not taken waits out the mode
// before the next. Answers whether the mode took the key.
inline bool leader_then(testkit::Journey& j, const std::string& key) {
  const auto times = [&](const std::string& line) { return times_logged(j, line); };
  const std::string taken = "leader mode ended: key released";
  const std::string lapsed = "leader mode ended: timed out";
  return testkit::wait_for(
      [&] {
        const std::size_t taken_before = times(taken), lapsed_before = times(lapsed);
        j.keys("ctrl+shift+space");
        return testkit::wait_for(
                   [&] {
                     if (times(lapsed) > lapsed_before) return true;
                     j.keys(key);
                     return testkit::wait_for([&] { return times(taken) > taken_before; }, 300ms);
                   },
                   10s, 0ms) &&
               times(taken) > taken_before;
      },
      60s, 500ms);
}

// The tray's Draw turns host drawing on.
inline void turn_drawing_on_from_tray(testkit::Journey& j) {
  ASSERT_TRUE(testkit::wait_for([&] { return j.tray_shown(); }, 30s));
  ASSERT_TRUE(j.tray_click("Draw").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return j.tray_state("Draw") == "on"; }, 20s))
      << j.tray_state("Draw");
}

// A drawing shortcut (`key`) chooses a tool, pressed again until the controls HUD shows the
// tool's button (`name`) pressed.
inline void choose_tool_by_shortcut(testkit::Journey& j, const std::string& key,
                                    const std::string& name) {
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        j.keys(key);
        return testkit::chomp(j.checked("toggle button:" + name).out) == "on";
      },
      30s))
      << j.accessible_tree();
}

// The drawing shortcut P chooses the pen.
inline void choose_pen_by_shortcut(testkit::Journey& j) {
  choose_tool_by_shortcut(j, "p", "Pen");
}

// The saved drawings' files. A save writes a hidden temporary file beside its drawing and
// renames it: that file, read half written or gone by the time it is read, is no drawing.
inline std::set<std::filesystem::path> saved_files(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (!e.path().filename().string().starts_with(".")) out.insert(e.path());
  }
  return out;
}

// Save drawing on the controls HUD; answers the types of the shapes of the drawing it
// writes, sorted ("" when no new drawing appears).
inline std::string save_and_read_types(testkit::Journey& j) {
  const std::filesystem::path folder = j.app().data() / "drawings" / "saved";
  const auto before = saved_files(folder);
  EXPECT_TRUE(j.press("push button:Save drawing").ok()) << j.accessible_tree();
  std::filesystem::path added;
  if (!testkit::wait_for(
          [&] {
            for (const auto& f : saved_files(folder))
              if (!before.count(f)) added = f;
            return !added.empty();
          },
          20s)) {
    return "";
  }
  const auto doc = json::parse(testkit::file_text(added));
  if (!doc.ok() || !doc->contains("shapes")) return "";
  std::vector<std::string> types;
  for (const auto& s : doc->at("shapes")) {
    const auto& f = s.contains("fields") ? s.at("fields") : s;
    types.push_back(f.value("type", std::string("?")));
  }
  std::sort(types.begin(), types.end());
  std::string out;
  for (const auto& t : types) out += (out.empty() ? "" : ",") + t;
  return out;
}

// A copy of the fixture plugin `name` (the plugin library's sample plugins) in the program's
// plugins folder.
inline void install_fixture(testkit::Journey& j, const std::string& name) {
  const std::filesystem::path plugins = j.app().data() / "plugins";
  std::filesystem::create_directories(plugins);
  std::filesystem::copy(std::filesystem::path(ORVANE_PROGRAM_FIXTURES) / name, plugins / name,
                        std::filesystem::copy_options::recursive);
}

// A plugin with one 2D cursor, "Disc (Journey cursors)": a filled disc of 10 points in #20c060
// at the hotspot.
inline void put_cursor_plugin(const std::filesystem::path& plugins) {
  put_file(plugins / "journey-cursors" / "manifest.json",
           R"({"id": "journey-cursors", "name": "Journey cursors", "api": 1,
  "provides": {"cursors": [{"id": "disc", "file": "disc.js", "label": "Disc",
                            "bounds": {"x": -12, "y": -12, "w": 24, "h": 24}}]}})");
  put_file(plugins / "journey-cursors" / "disc.js", R"(export function draw(ctx, f) {
  ctx.fillStyle = '#20c060';
  ctx.beginPath();
  ctx.arc(0, 0, 10 * f.unit, 0, Math.PI * 2);
  ctx.fill();
}
)");
}

// The operator offers the file at `path` from the Settings page's Transfers card, to the
// target its Send to shows.
inline void send_file_from_the_page(testkit::Journey& j, const std::filesystem::path& path) {
  ASSERT_TRUE(
      testkit::wait_for([&] { return j.focus("File to send").ok(); }, std::chrono::seconds(30)))
      << j.accessible_tree();
  ASSERT_TRUE(j.type(path.string()).ok());
  ASSERT_TRUE(testkit::wait_for(
      [&] { return testkit::chomp(j.enabled("push button:Send file").out) == "on"; },
      std::chrono::seconds(20)))
      << j.accessible_tree();
  ASSERT_TRUE(j.press("push button:Send file").ok());
}

// Whether a file of the name and the bytes of the file `sent` stands anywhere under `home`,
// wherever the program that received it keeps what it receives.
inline bool landed_under(const std::filesystem::path& home, const std::filesystem::path& sent) {
  const std::string bytes = testkit::file_text(sent);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == sent.filename() && testkit::file_text(it->path()) == bytes)
      return true;
  }
  return false;
}

// The pairing code the Settings page shows, as the operator reads it off the page.
inline std::string read_pairing_code(testkit::Journey& j) {
  const auto read = j.matching("[A-Z0-9]{8}");
  EXPECT_TRUE(read.ok()) << read.out;
  return testkit::chomp(read.out);
}

// The operator turns file transfers on with the Transfers card's button, which the one
// switch of Remote access then shows on.
inline void turn_receiving_files_on(testkit::Journey& j) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(
      testkit::wait_for([&] { return j.press("push button:Turn file transfers on").ok(); }, 60s))
      << j.accessible_tree();
  ASSERT_TRUE(testkit::wait_for(
      [&] { return testkit::chomp(j.checked("check box:File transfers").out) == "on"; }, 20s));
}

// The keyboard focus given to the control `name` as a screen reader gives it, once the page
// has put it there: the page takes it a moment after it is asked, and keys typed before then
// are lost. False when it did not arrive within `limit`.
inline bool focus_for_typing(testkit::Journey& j, const std::string& name,
                             std::chrono::seconds limit = std::chrono::seconds(20)) {
  return testkit::wait_for(
      [&] {
        return j.focus(name).ok() &&
               testkit::wait_for([&] { return testkit::chomp(j.focused(name).out) == "on"; },
                                 std::chrono::seconds(2));
      },
      limit);
}

// The operator turns the screen recording experiment on on the Settings page.
inline void turn_screen_recording_on(testkit::Journey& j) {
  // Often the first step after the start: the page may take longer than one look to show
  // its controls on a busy machine.
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return testkit::chomp(j.enabled("check box:Screen recording experiment").out) == "on";
      },
      60s))
      << j.accessible_tree();
  ASSERT_TRUE(j.press("check box:Screen recording experiment").ok()) << j.accessible_tree();
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return testkit::chomp(j.checked("check box:Screen recording experiment").out) == "on";
      },
      20s));
}

// The operator starts a recording of the display on the Settings page; it runs until its
// status counts frames that match `frames` (a pattern of the number).
inline void start_recording_until(testkit::Journey& j, const std::string& frames) {
  ASSERT_TRUE(testkit::wait_for(
      [&] { return testkit::chomp(j.enabled("push button:Start recording").out) == "on"; }, 30s))
      << j.accessible_tree();
  ASSERT_TRUE(j.press("push button:Start recording").ok()) << j.accessible_tree();
  // A reading waits 15 s at most; on two busy cores the first frames may come later.
  testkit::CommandRun seen;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        seen = j.matching(R"(Recording Display \d+[^:]*: [0-9.]+ s, )" + frames + " frames.*");
        return seen.ok();
      },
      60s, 0ms));
  ASSERT_TRUE(seen.ok()) << seen.out << "\n"
                         << j.accessible_tree() << "\nthe program's log:\n"
                         << j.log_tail(80);
}

// The Settings page's answer to a recording stopped there once its capture's file is
// complete: "Saved <the capture's name>" in its "Last recording" line (until then it says the
// take is being saved). Waits up to two minutes for it: on two busy cores the encoder may take
// a while to work through the frames it holds, and an export (the webcam's corner, a drawing)
// runs after that.
inline testkit::CommandRun recording_saved(testkit::Journey& j) {
  testkit::CommandRun seen;
  testkit::wait_for(
      [&] {
        seen = j.text("Last recording");
        return seen.ok() && seen.out.rfind("Saved ", 0) == 0;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(0));
  if (seen.ok() && seen.out.rfind("Saved ", 0) != 0) seen.status = 1;
  return seen;
}

// The files under `root` whose names end with `suffix`, inside a folder named `folder` (any
// folder when empty).
inline std::vector<std::filesystem::path> files_ending(const std::filesystem::path& root,
                                                       const std::string& suffix,
                                                       const std::string& folder = "") {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(suffix)) continue;
    if (!folder.empty() && it->path().parent_path().filename() != folder) continue;
    out.push_back(it->path());
  }
  return out;
}

// Open on the captures HUD's card of its first capture shows it in its player, ready to play.
inline void open_first_capture_in_player(testkit::Journey& j) {
  // What the window manager keeps of the program's HUD windows, shown or not.
  const auto hud_states = [&] {
    std::string states;
    for (const auto& id : j.app().windows("Orvane HUD", false))
      states +=
          id + ": " + testkit::run_command("xprop -id " + id + " WM_STATE _NET_WM_STATE 2>&1").out;
    return states;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 60s))
      << hud_states() << j.accessible_tree();
  std::string title;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const std::string group = testkit::chomp(j.names("Actions for ").out);
        title = group.substr(0, group.find('\n'));
        return !title.empty();
      },
      120s))
      << j.accessible_tree();
  title = title.substr(std::string("Actions for ").size());
  ASSERT_TRUE(j.press("push button:Open " + title).ok()) << j.accessible_tree();
  ASSERT_TRUE(testkit::wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s))
      << j.accessible_tree();
}

// What the exports of recordings under `data` have written so far: the names and sizes of
// their painted overlays (".overlay.bin") and of the MP4s they are writing (".part"), and
// whether one of them has failed (its capture's ".failed" marker).
struct ExportWork {
  std::set<std::pair<std::string, std::uintmax_t>> files;
  bool failed = false;
};

inline ExportWork export_work(const std::filesystem::path& data) {
  ExportWork out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(data, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".failed") && it->path().parent_path().filename() == ".sources")
      out.failed = true;
    if (!name.ends_with(".overlay.bin") && !name.ends_with(".part")) continue;
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(it->path(), size_ec);
    out.files.emplace(it->path().string(), size_ec ? 0 : size);
  }
  return out;
}

// Waits until `done` holds, for as long as the exports under `data` keep working: an export
// takes as long as its frames take to paint and encode, which on a small, busy machine is
// well beyond any fixed time, so it is given up on only once an export has failed or none
// of the exports' files has changed for `still`.
template <class Done>
bool wait_for_export(const std::filesystem::path& data, Done&& done,
                     std::chrono::seconds still = 90s) {
  auto seen = export_work(data).files;
  auto moved = std::chrono::steady_clock::now();
  for (;;) {
    if (done()) return true;
    ExportWork now = export_work(data);
    if (now.failed) return done();
    if (now.files != seen) {
      seen = std::move(now.files);
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved > still) {
      return done();
    }
    std::this_thread::sleep_for(200ms);
  }
}

// The frame of a video at `secs`, decoded through `png` (removed again); none when it cannot
// be read.
inline std::optional<pixels::RgbaPicture> video_frame_at(const std::filesystem::path& video,
                                                         double secs,
                                                         const std::filesystem::path& png) {
  std::error_code ec;
  std::filesystem::remove(png, ec);
  if (!testkit::run_command("ffmpeg -hide_banner -loglevel error -y -ss " + std::to_string(secs) +
                            " -i " + testkit::shell_quoted(video.string()) + " -frames:v 1 " +
                            testkit::shell_quoted(png.string()))
           .ok())
    return std::nullopt;
  auto picture = testkit::read_png_file(png);
  std::filesystem::remove(png, ec);
  return picture;
}

// The streams of a video file as ffprobe reads them, "codec,type" a line.
inline std::string video_streams(const std::filesystem::path& file) {
  return testkit::run_command(
             "ffprobe -v error -show_entries stream=codec_name,codec_type -of csv=p=0 " +
             testkit::shell_quoted(file.string()) + " 2>&1")
      .out;
}

// The frames ffprobe decodes from the first video stream of a file; 0 when none.
inline int decoded_frames(const std::filesystem::path& file) {
  const auto frames = testkit::run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      testkit::shell_quoted(file.string()) + " 2>/dev/null");
  return std::atoi(frames.out.c_str());
}

}  // namespace orvane::journeys
