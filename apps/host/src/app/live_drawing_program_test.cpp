// Drawing on the live screen in the running program, as a user does it: the tray's draw
// item, the pen chosen on the controls HUD (found by its accessible name on the
// accessibility bus and pressed as a screen reader does), an xdotool drag that leaves a stroke on
// the screen and becomes drawing operations of that display (the op log clients are fed from),
// "Save drawing", "Drawing off" letting clicks through while the ink stays on the screen and
// the tray counts it, and the autosaved ink back after a restart; a mark hung on a window
// that then closes counted as a lost mark on the controls HUD.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using orvane::testkit::shell_quoted;

bool live_soon(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  return orvane::testkit::wait_for(ready, limit, 100ms);
}

// The screen as `import -window root` writes it, decoded.
std::optional<orvane::pixels::RgbaPicture> live_screen_picture(const fs::path& dir) {
  const fs::path file = dir / ("screen-" + orvane::base::uuid_v4() + ".png");
  const bool taken =
      std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
  auto bytes = orvane::base::read_file(file);
  fs::remove(file);
  if (!taken || !bytes.ok()) return std::nullopt;
  return orvane::pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// How many pixels of the row y between x0 and x1 differ from the same pixels of `before`.
int live_changed_on_row(const orvane::pixels::RgbaPicture& before,
                        const orvane::pixels::RgbaPicture& after, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x <= x1; ++x) {
    const std::size_t i = (std::size_t(y) * after.width + x) * 4;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(after.pixels[i + c]) - int(before.pixels[i + c])) > 40) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// Presses the page button with that accessible name through the accessibility bus, as a
// screen reader does; answers whether one was found and pressed within a minute.
bool live_click_named(pid_t pid, const std::string& name) {
  return live_soon(
      [&] {
        return std::system(("/usr/bin/python3 " + std::string(ORVANE_ATSPI_DRIVER) + " press " +
                            std::to_string(pid) + " " + shell_quoted(name) + " >/dev/null 2>&1")
                               .c_str()) == 0;
      },
      60s);
}

// The rectangles of a window's input shape; none when the window cannot be read.
std::optional<int> live_input_rectangles(const std::string& id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  int count = 0, ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(dpy, std::stoul(id, nullptr, 0), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(dpy);
  return count;
}

// The program started with the tray's items at hand; answers whether its tray is up.
bool live_start(orvane::testkit::ProgramInstance& app, const fs::path& tray) {
  std::error_code ec;
  fs::remove(tray, ec);
  app.start(ORVANE_TEST_HOST, {"--autostart"}, {{"ORVANE_TEST_TRAY_STATE", tray.string()}});
  return live_soon(
      [&] { return orvane::testkit::file_text(tray).find("draw-toggle") != std::string::npos; },
      60s);
}

// The tray's draw item, as a click: answers whether an overlay came up over the screen.
bool live_tray_draw(orvane::testkit::ProgramInstance& app, const fs::path& tray) {
  std::ofstream(tray.string() + ".draw") << "";
  return live_soon([&] { return !app.windows("Orvane Overlay", true).empty(); }, 60s);
}

// A drag along the row y = 500 from x = 400 to 900.
bool live_drag() {
  if (std::system("xdotool mousemove 400 500 mousedown 1") != 0) return false;
  for (int x = 420; x <= 900; x += 20) {
    if (std::system(("xdotool mousemove " + std::to_string(x) + " 500").c_str()) != 0) return false;
  }
  return std::system("xdotool mouseup 1 mousemove 1200 900") == 0;
}

// Whether the stroke of `live_drag` shows on the screen, compared with `before`.
bool live_stroke_shows(const orvane::testkit::ProgramInstance& app,
                       const orvane::pixels::RgbaPicture& before) {
  return live_soon([&] {
    const auto after = live_screen_picture(app.home());
    if (!after) return false;
    // The stroke is a few pixels thick around y = 500.
    for (int y = 490; y <= 510; ++y) {
      if (live_changed_on_row(before, *after, y, 450, 850) > 300) return true;
    }
    return false;
  });
}

// The program started, drawing switched on from the tray, the pen chosen on the controls
// HUD and one drag drawn with it.
::testing::AssertionResult live_pen_drag(orvane::testkit::ProgramInstance& app,
                                         const fs::path& tray) {
  if (!live_start(app, tray)) return ::testing::AssertionFailure() << "no tray\n" << app.log();
  if (!live_tray_draw(app, tray)) return ::testing::AssertionFailure() << "no overlay\n" << app.log();
  if (!live_click_named(app.pid(), "Pen")) return ::testing::AssertionFailure() << "no pen\n" << app.log();
  if (!live_drag()) return ::testing::AssertionFailure() << "the drag failed";
  return ::testing::AssertionSuccess();
}

TEST(LiveDrawingProgram, APenStrokeShowsBecomesDrawingOpsLetsClicksThroughWhenOffAndComesBack) {
  const std::string display = orvane::screen_capture::system_capture_backend()->sources().at(0).id;
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  const auto before = live_screen_picture(app.home());
  ASSERT_TRUE(before);
  ASSERT_TRUE(live_start(app, tray)) << app.log();

  // The tray's draw item puts the overlays up; the pen is chosen on the controls HUD.
  ASSERT_TRUE(live_tray_draw(app, tray)) << app.log();
  ASSERT_TRUE(live_click_named(app.pid(), "Pen")) << app.log();
  ASSERT_TRUE(live_drag());
  EXPECT_TRUE(live_stroke_shows(app, *before)) << app.log();

  // The stroke became drawing operations of that display, kept in its op log (what the
  // Hub hands to connected clients and restores at the next start).
  const fs::path oplog = app.data() / "drawings" / "log" /
                         (std::regex_replace(display, std::regex("[^A-Za-z0-9]"), "-") + ".json");
  EXPECT_TRUE(live_soon([&] {
    const auto log = nlohmann::json::parse(orvane::testkit::file_text(oplog), nullptr, false);
    return log.is_object() && log.value("source", "") == display &&
           !log.value("ops", nlohmann::json::array()).empty();
  })) << orvane::testkit::file_text(oplog)
      << app.log();

  // "Drawing off": the display holding the drawing keeps its overlay, which lets clicks
  // through, and the ink stays on the screen; the tray counts the drawing.
  ASSERT_TRUE(live_click_named(app.pid(), "Drawing off"));
  EXPECT_TRUE(live_soon([&] {
    const auto shown = app.windows("Orvane Overlay", true);
    return !shown.empty() && live_input_rectangles(shown[0]) == 0;
  })) << app.log();
  EXPECT_TRUE(live_soon([&] {
    return orvane::testkit::file_text(tray).find("1 drawing on screen") != std::string::npos;
  })) << orvane::testkit::file_text(tray)
      << app.log();
  // Still there a while later, once everything that follows the switch has settled.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(app.windows("Orvane Overlay", true).empty()) << app.log();
  EXPECT_TRUE(live_stroke_shows(app, *before)) << app.log();
  // No overlay question waited out its time.
  EXPECT_EQ(app.log().find("did not answer its scene request in time"), std::string::npos);
  EXPECT_EQ(app.log().find("did not return a document in time"), std::string::npos);

  // After a restart the ink is back once the overlays are up again.
  app.stop();
  ASSERT_TRUE(live_start(app, tray)) << app.log();
  EXPECT_NE(app.log().find("drawings: restored " + display + "'s drawing"), std::string::npos)
      << app.log();
  ASSERT_TRUE(live_tray_draw(app, tray)) << app.log();
  EXPECT_TRUE(live_stroke_shows(app, *before)) << app.log();
}

// The ink left on the screen with drawing off goes with the tray's Clear All Drawings, and
// its overlay with it.
TEST(LiveDrawingProgram, ClearAllDrawingsTakesInkLeftWithDrawingOff) {
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  const auto before = live_screen_picture(app.home());
  ASSERT_TRUE(before);
  ASSERT_TRUE(live_pen_drag(app, tray));
  ASSERT_TRUE(live_stroke_shows(app, *before)) << app.log();
  ASSERT_TRUE(live_click_named(app.pid(), "Drawing off"));
  ASSERT_TRUE(live_soon([&] {
    return orvane::testkit::file_text(tray).find("1 drawing on screen") != std::string::npos;
  })) << orvane::testkit::file_text(tray)
      << app.log();

  std::ofstream(tray.string() + ".clear") << "";
  EXPECT_TRUE(live_soon([&] {
    const auto after = live_screen_picture(app.home());
    if (!after) return false;
    for (int y = 490; y <= 510; ++y) {
      if (live_changed_on_row(*before, *after, y, 450, 850) > 30) return false;
    }
    return true;
  })) << app.log();
  EXPECT_TRUE(live_soon([&] { return app.windows("Orvane Overlay", true).empty(); })) << app.log();
  EXPECT_TRUE(live_soon([&] {
    return orvane::testkit::file_text(tray).find("drawing on screen") == std::string::npos;
  })) << orvane::testkit::file_text(tray)
      << app.log();
}

// Waits on the overlay page: its document answer must hold the scene store's shape records
// ({"id", "fields"}), which the saved drawings and the autosave count as shapes; today it
// answers resolved shapes, so "Save drawing" finds nothing to save and the autosave keeps
// nothing.
TEST(LiveDrawingProgram, SaveDrawingListsItAndTheAutosaveKeepsIt) {
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  ASSERT_TRUE(live_pen_drag(app, tray));
  ASSERT_TRUE(live_click_named(app.pid(), "Save drawing"));
  const fs::path drawings = app.data() / "drawings";
  EXPECT_TRUE(live_soon([&] {
    std::error_code ec;
    return fs::exists(drawings / "saved", ec) && !fs::is_empty(drawings / "saved", ec);
  })) << app.log();
  EXPECT_TRUE(live_soon([&] {
    std::error_code ec;
    return fs::exists(drawings / "autosave", ec) && !fs::is_empty(drawings / "autosave", ec);
  })) << app.log();
}

// How many pixels of the screen's rows y - 10 .. y + 10, from x0 to x1, show the pen's
// default red, counted once per column; -1 when the screen cannot be read.
int live_red_on_row(const fs::path& dir, int y, int x0, int x1) {
  const auto screen = live_screen_picture(dir);
  if (!screen) return -1;
  int n = 0;
  for (int x = x0; x <= x1; ++x) {
    for (int dy = -10; dy <= 10; ++dy) {
      const std::uint8_t* px = &screen->pixels[(std::size_t(y + dy) * screen->width + x) * 4];
      if (px[0] > 150 && px[1] < 90 && px[2] < 110) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// Whether a showing element of that accessible name (ROLE:NAME) is on the program's pages
// within the driver's wait.
bool live_shows_named(pid_t pid, const std::string& name) {
  return std::system(("/usr/bin/python3 " + std::string(ORVANE_ATSPI_DRIVER) + " enabled " +
                      std::to_string(pid) + " " + shell_quoted(name) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

// The accessible names on the program's pages that hold `part`, one a line.
std::string live_names_holding(pid_t pid, const std::string& part) {
  return shell_output("/usr/bin/python3 " + std::string(ORVANE_ATSPI_DRIVER) + " names " +
                      std::to_string(pid) + " " + shell_quoted(part) + " 2>/dev/null");
}

// A plain top-level window of another program, made and closed by the test.
class LiveOtherWindow {
 public:
  LiveOtherWindow(int x, int y, int w, int h) : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0, 0xf0f0e0);
    XStoreName(dpy_, window_, "Mark Holder");
    XClassHint hint{const_cast<char*>("mark-holder"), const_cast<char*>("MarkHolder")};
    XSetClassHint(dpy_, window_, &hint);
    // Placed where asked, not where the window manager would put it.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = w;
    size.height = h;
    XSetWMNormalHints(dpy_, window_, &size);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
  }
  ~LiveOtherWindow() {
    close();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  LiveOtherWindow(const LiveOtherWindow&) = delete;
  LiveOtherWindow& operator=(const LiveOtherWindow&) = delete;

  // Whether the window is on the screen.
  bool viewable() {
    if (window_ == 0) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, window_, &a) != 0 && a.map_state == IsViewable;
  }
  // Where the window shows on the screen and its size, for a failure's message.
  std::string place() {
    if (window_ == 0) return "closed";
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy_, window_, &a) == 0) return "gone";
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy_, window_, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height);
  }
  // The window goes, and the close ends once the window manager has let go of it too. The
  // manager takes its time on a busy machine, and the X server may give the next test's
  // window the same id: a manager still letting go of this one then puts that window back
  // where this one was, at this one's size.
  void close() {
    if (window_ == 0) return;
    const ::Window gone = window_;
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
    window_ = 0;
    (void)live_soon([&] { return !managed(gone); }, 15s);
  }

 private:
  // Whether the window manager lists `w` among its windows.
  bool managed(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), list, 0, 4096, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      return false;
    }
    bool found = false;
    if (data != nullptr && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || ids[i] == w;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  Display* dpy_;
  ::Window window_ = 0;
};

// Whether the program has stored the setting `key` as `value`.
bool live_setting_is(const orvane::testkit::ProgramInstance& app, const std::string& key,
                     const std::string& value) {
  return orvane::testkit::shell_output(
             "sqlite3 " + shell_quoted((app.data() / "store.sqlite").string()) +
             " \"SELECT value FROM settings WHERE key = '" + key + "'\" 2>/dev/null") ==
         value + "\n";
}

// A stroke hung on another program's window (attaching on, the backtick) stays where it was
// when that window closes, and the controls HUD counts it as a lost mark.
// The place of the window's frame (the root's child that holds it) among the root's
// children, bottom first; none when it is not there.
std::optional<std::size_t> live_stack_place(Display* dpy, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  for (::Window w = window;; w = parent) {
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == root) {
      window = w;
      break;
    }
  }
  if (XQueryTree(dpy, root, &root, &parent, &children, &n) == 0) return std::nullopt;
  std::optional<std::size_t> at;
  for (unsigned int i = 0; i < n; ++i) {
    if (children[i] == window) at = i;
  }
  if (children != nullptr) XFree(children);
  return at;
}

// Whether every shown window titled `upper` is stacked above every shown one titled `lower`.
bool live_stacked_above(const orvane::testkit::ProgramInstance& app, const std::string& upper,
                        const std::string& lower) {
  const auto uppers = app.windows(upper, true), lowers = app.windows(lower, true);
  if (uppers.empty() || lowers.empty()) return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  bool above = true;
  for (const auto& u : uppers) {
    for (const auto& l : lowers) {
      const auto up = live_stack_place(dpy, std::stoul(u, nullptr, 0));
      const auto low = live_stack_place(dpy, std::stoul(l, nullptr, 0));
      above = above && up && low && *up > *low;
    }
  }
  XCloseDisplay(dpy);
  return above;
}

// The name of the window that has the keyboard, with its line's end.
std::string live_focused_name() {
  return shell_output("xdotool getwindowfocus getwindowname 2>/dev/null");
}

TEST(LiveDrawingProgram, TextTypedOnTheOverlayLeavesTheControlsHudAboveIt) {
  // The user works in another program's window, which keeps the keyboard while drawing is on.
  LiveOtherWindow work(40, 40, 300, 200);
  ASSERT_TRUE(live_soon([&] { return work.viewable(); }, 15s));
  ASSERT_TRUE(live_soon([&] {
    (void)std::system("xdotool search --name '^Mark Holder$' windowactivate --sync >/dev/null 2>&1");
    return live_focused_name() == "Mark Holder\n";
  }));
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  ASSERT_TRUE(live_start(app, tray)) << app.log();
  ASSERT_TRUE(live_tray_draw(app, tray)) << app.log();
  ASSERT_TRUE(live_click_named(app.pid(), "Text")) << app.log();
  ASSERT_TRUE(live_soon([&] { return live_stacked_above(app, "Orvane HUD", "Orvane Overlay"); }))
      << app.log();
  // A click with the Text tool opens the text's field: the overlay takes the keyboard (and
  // the window manager puts the focused window that fills the display over all others).
  ASSERT_TRUE(live_soon(
      [&] {
        (void)std::system("xdotool mousemove 500 500 click 1");
        return live_soon([&] { return live_focused_name() == "Orvane Overlay\n"; }, 3s);
      },
      30s))
      << app.log();
  // Enter ends the text and hands the keyboard back; the controls HUD is over the overlay
  // again, so that its controls take the user's clicks.
  ASSERT_EQ(std::system("xdotool type Hi && xdotool key Return"), 0);
  ASSERT_TRUE(live_soon([&] { return live_focused_name() == "Mark Holder\n"; })) << app.log();
  EXPECT_TRUE(live_soon([&] { return live_stacked_above(app, "Orvane HUD", "Orvane Overlay"); },
                        10s))
      << app.log();
}

TEST(LiveDrawingProgram, AMarkOnAWindowThatClosesIsALostMarkOnTheControlsHud) {
  LiveOtherWindow holder(300, 400, 700, 200);
  ASSERT_TRUE(live_soon([&] { return holder.viewable(); }, 15s));
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  ASSERT_TRUE(live_start(app, tray)) << app.log();
  ASSERT_TRUE(live_tray_draw(app, tray)) << app.log();
  ASSERT_TRUE(live_click_named(app.pid(), "Pen")) << app.log();
  // The backtick switches attaching on while drawing is on; the shortcut is there once the
  // controls HUD has grabbed it.
  ASSERT_TRUE(live_soon(
      [&] {
        if (std::system("xdotool key grave") != 0) return false;
        return live_soon([&] { return live_setting_is(app, "attach_auto", "true"); }, 3s);
      },
      30s))
      << app.log();

  // A drag over the window leaves a stroke hung on it (the display's op log holds a frame
  // on a window); a drag begun before the page knows the window hangs on nothing and is
  // drawn again. Nothing is lost yet.
  const std::string display = orvane::screen_capture::system_capture_backend()->sources().at(0).id;
  const fs::path oplog = app.data() / "drawings" / "log" /
                         (std::regex_replace(display, std::regex("[^A-Za-z0-9]"), "-") + ".json");
  ASSERT_TRUE(live_soon(
      [&] {
        const bool drawn =
            live_drag() &&
            live_soon([&] { return live_red_on_row(app.home(), 500, 450, 850) > 300; }, 10s);
        if (!drawn) return false;
        return live_soon(
            [&] {
              return orvane::testkit::file_text(oplog).find(R"("kind":"window")") !=
                     std::string::npos;
            },
            5s);
      },
      60s))
      << "no stroke hung on the window, which shows at " << holder.place() << "\n"
      << orvane::testkit::file_text(oplog) << app.log();
  EXPECT_EQ(live_names_holding(app.pid(), "Lost marks"), "");

  // The window closes: the stroke is a lost mark, and the HUD says so.
  holder.close();
  EXPECT_TRUE(live_soon([&] { return live_shows_named(app.pid(), "push button:Lost marks (1)"); },
                        60s))
      << live_names_holding(app.pid(), "Lost marks") << app.log();
  // The overlay paints the stroke again as a lost mark (its window's frame is gone), in the
  // same place; the paint and its window shape follow the HUD's count by a frame or two.
  EXPECT_TRUE(live_soon([&] { return live_red_on_row(app.home(), 500, 450, 850) > 300; }, 10s))
      << "a lost mark stays where it was shown";
}

}  // namespace
