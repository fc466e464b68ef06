// Local input on a real X server: xdotool's clicks, wheel and keys reach the mouse tap
// and the key tap, the modifier watcher and the crop follow see held keys, and the
// try-out grab keeps xdotool's typing from a focused GTK entry until its time is up.
#include <gtest/gtest.h>

#include <signal.h>
#include <mutex>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "local_input/crop_follow.hpp"
#include "local_input/drag.hpp"
#include "local_input/grab.hpp"
#include "local_input/key_tap.hpp"
#include "local_input/modifiers.hpp"
#include "local_input/mouse_tap.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/local_input/cursor_pin.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/pointer_input/pointer_input.hpp"

#include <X11/Xlib.h>
#include <orvane/testkit/tree_paths.hpp>
#undef Status

namespace orvane::local_input {

void PrintTo(const PointerEvent& e, std::ostream* os) {
  *os << "kind=" << int(e.kind) << " button=" << int(e.button) << " clicks=" << e.clicks
      << " dx=" << e.dx << " dy=" << e.dy << " at " << e.x << "," << e.y;
}

namespace {

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

std::shared_ptr<platform::RawInput> raw_input() {
  auto input = platform::x11_raw_input();
  EXPECT_TRUE(input.ok());
  return input.ok() ? input.value() : nullptr;
}

std::vector<PointerEvent> take_events(MouseTap::Subscription& sub, std::size_t n) {
  std::vector<PointerEvent> out;
  while (out.size() < n) {
    auto r = sub.receiver().recv_for(std::chrono::seconds(20));
    if (!r.has_value()) break;
    out.push_back(*r.value);
  }
  return out;
}

// Which buttons count as held when a watch starts: left, middle and right; none once released.
// Pressed over a window of the test's own, away from the window manager's root menus.
TEST(LocalInputX11Test, TheButtonsHeldNowAreReadFromTheServer) {
  auto input = raw_input();
  ASSERT_TRUE(input);
  testkit::LineChild window{{ORVANE_INPUT_TEST_WINDOW}};
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(window.read_line().c_str(), "ready %d %d", &x, &y), 2);
  xdotool("mousemove " + std::to_string(x + 4) + " " + std::to_string(y + 4));
  EXPECT_FALSE(input->mouse_button_held());
  for (const char* button : {"1", "2", "3"}) {
    SCOPED_TRACE(button);
    xdotool(std::string("mousedown ") + button);
    EXPECT_TRUE(input->mouse_button_held());
    xdotool(std::string("mouseup ") + button);
    EXPECT_FALSE(input->mouse_button_held());
  }
}

TEST(LocalInputX11Test, XdotoolClicksAndWheelReachTheMouseTap) {
  auto input = raw_input();
  ASSERT_TRUE(input);
  auto tap = std::make_shared<MouseTap>(input);
  auto sub = tap->subscribe();
  ASSERT_TRUE(tap->watching());
  xdotool("mousemove 300 300");
  xdotool("click --repeat 2 --delay 60 1");
  xdotool("click 4");
  const auto events = take_events(sub, 5);
  ASSERT_EQ(events.size(), 5u) << testing::PrintToString(events);
  EXPECT_EQ(events[0].kind, PointerEvent::Kind::down);
  EXPECT_EQ(events[0].clicks, 1u);
  EXPECT_EQ(events[1].kind, PointerEvent::Kind::up);
  EXPECT_EQ(events[2].clicks, 2u);
  EXPECT_EQ(events[2].x, 300);
  EXPECT_EQ(events[2].y, 300);
  EXPECT_EQ(events[4].kind, PointerEvent::Kind::scroll);
  EXPECT_EQ(events[4].dy, -3);
  EXPECT_EQ(events[4].dx, 0);
}

// The own hand on a real X server: this program's injected motion is left out, another
// program's (xdotool's) 12 pixels count.
TEST(LocalInputX11Test, InjectedMotionIsNotTheLocalHand) {
  auto input = raw_input();
  ASSERT_TRUE(input);
  auto pointer = platform::xtest_pointer_input();
  ASSERT_TRUE(pointer.ok());
  xdotool("mousemove 200 200");
  std::mutex mu;
  double travel = 0;
  auto watch = watch_local_hand(*input, "roam-own-hand", [&](bool, double d) {
    std::lock_guard lock(mu);
    travel += d;
  });
  ASSERT_TRUE(watch);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((*pointer)->move_pointer_by(3, 0).ok());
  xdotool("mousemove_relative 12 0");
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return travel >= 12;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(travel, 12.0);
}

TEST(LocalInputX11Test, DoubleClickFollowsGtksSettingsAndItsDefaults) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvane-gtk-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "gtk-3.0");
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto input = raw_input();
  ASSERT_TRUE(input);
  // No settings manager runs on the test display: the files decide, else the defaults.
  EXPECT_EQ(input->double_click_ms(), 400u);
  EXPECT_EQ(input->double_click_size(), (std::pair<std::int32_t, std::int32_t>{4, 4}));
  {
    std::ofstream ini(dir / "gtk-3.0" / "settings.ini");
    ini << "[Settings]\ngtk-double-click-time=900\ngtk-double-click-distance=10\n";
  }
  EXPECT_EQ(input->double_click_ms(), 900u);
  EXPECT_EQ(input->double_click_size(), (std::pair<std::int32_t, std::int32_t>{20, 20}));
  if (before) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::remove_all(dir);
}

TEST(LocalInputX11Test, XdotoolKeysReachTheKeyTapNamedAndClassified) {
  auto input = raw_input();
  ASSERT_TRUE(input);
  struct Got {
    std::mutex mu;
    std::vector<std::tuple<KeyKind, std::uint16_t, std::string, std::uint64_t>> events;
  };
  auto got = std::make_shared<Got>();
  auto tap = KeyTap::start(
      input,
      [got](const KeyTapEvent& e) {
        std::lock_guard lock(got->mu);
        got->events.emplace_back(e.kind, e.code, e.name.value_or(""), e.mods);
      },
      {}, nullptr);
  ASSERT_NE(tap, nullptr);
  xdotool("keydown ctrl keydown s keyup s keyup ctrl");
  xdotool("key Escape");
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(got->mu);
    return !got->events.empty() && std::get<1>(got->events.back()) == 0x1B &&
           std::get<0>(got->events.back()) == KeyKind::release;
  }));
  tap.reset();
  std::lock_guard lock(got->mu);
  using E = std::tuple<KeyKind, std::uint16_t, std::string, std::uint64_t>;
  const std::vector<E> want = {
      {KeyKind::modifier, 0x11, "", platform::kModCtrl},
      {KeyKind::press, 0x53, "", platform::kModCtrl},
      {KeyKind::release, 0x53, "", platform::kModCtrl},
      {KeyKind::modifier, 0x11, "", 0},
      {KeyKind::press, 0x1B, "escape", 0},
      {KeyKind::release, 0x1B, "escape", 0},
  };
  // xdotool may release a modifier more than once; the track keeps one row per change.
  auto events = got->events;
  events.erase(std::unique(events.begin(), events.end(),
                           [](const E& a, const E& b) {
                             return std::get<0>(a) == KeyKind::modifier && a == b;
                           }),
               events.end());
  EXPECT_EQ(events, want);
  EXPECT_EQ(input->key_text(0x53, 0, 0), "s");
}

class RecordingCropWindows : public CropWindows {
 public:
  std::mutex mu;
  std::vector<bool> alts;
  void emit_crop_alt(bool down) override {
    std::lock_guard lock(mu);
    alts.push_back(down);
  }
  std::optional<std::string> display_at(std::int32_t, std::int32_t) override {
    return std::nullopt;
  }
  bool exists(const std::string&) override { return false; }
  bool visible(const std::string&, std::chrono::milliseconds) override { return false; }
  void focus(const std::string&) override {}
};

TEST(LocalInputX11Test, HeldModifiersReachTheWatcherAndTheCropWindows) {
  auto input = raw_input();
  ASSERT_TRUE(input);
  std::mutex mu;
  std::vector<json::Value> emitted;
  ModifierWatcher watcher(
      input,
      [&](const json::Value& v) {
        std::lock_guard lock(mu);
        emitted.push_back(v);
      },
      [](const std::string&) { return true; });
  auto windows = std::make_shared<RecordingCropWindows>();
  auto follow = start_crop_pointer_follow(windows, input);
  watcher.watch_modifier_keys("main", true);
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(windows->mu);
    return windows->alts.size() == 1;
  }));
  xdotool("keydown alt");
  xdotool("keydown ctrl");
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return !emitted.empty() && emitted.back()["alt"] == true && emitted.back()["ctrl"] == true;
  }));
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(windows->mu);
    return windows->alts.size() == 2;
  }));
  xdotool("keyup ctrl");
  xdotool("keyup alt");
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(windows->mu);
    return windows->alts.size() == 3;
  }));
  advance_crop_generation();
  follow.stop();
  std::lock_guard lock(windows->mu);
  EXPECT_EQ(windows->alts, (std::vector<bool>{false, true, false}));
  std::lock_guard lock2(mu);
  EXPECT_EQ(emitted.front().dump(), R"({"cmd":false,"ctrl":false,"alt":false,"shift":false})");
}

// ---- the grab ----

struct GtkWindowChild {
  testkit::LineChild child{{ORVANE_INPUT_TEST_WINDOW}};
  bool ready() { return child.read_line().rfind("ready", 0) == 0; }
  std::string text() {
    child.send("text");
    for (int i = 0; i < 200; ++i) {
      auto line = child.read_line();
      if (line.rfind("text", 0) == 0) return line.size() > 5 ? line.substr(5) : "";
      if (line.empty()) return "<no answer>";
    }
    return "<no answer>";
  }
};

GrabSystem real_grab_system() {
  GrabSystem sys;
  auto holder = platform::x11_input_holder();
  EXPECT_TRUE(holder.ok());
  if (holder.ok()) sys.holder = holder.value();
  sys.input = raw_input();
  return sys;
}

TEST(LocalInputX11Test, ATryOutGrabKeepsTypingFromAFocusedEntryUntilTheTimeIsUp) {
  GtkWindowChild window;
  ASSERT_TRUE(window.ready());
  xdotool("type hi");
  ASSERT_TRUE(testkit::wait_for([&] { return window.text() == "hi"; }));
  GrabTryOut tryout(real_grab_system());
  ASSERT_EQ(tryout.start(2), std::nullopt);
  xdotool("type abc");
  xdotool("click 1");
  ASSERT_TRUE(testkit::wait_for([&] { return tryout.state()["swallowed"].get<int>() >= 8; }));
  EXPECT_EQ(window.text(), "hi");
  ASSERT_TRUE(testkit::wait_for([&] { return tryout.state()["armed"] == false; }));
  EXPECT_EQ(tryout.state()["ended"], "the time was up");
  EXPECT_GE(tryout.state()["swallowed"].get<int>(), 8);
  xdotool("type z");
  EXPECT_TRUE(testkit::wait_for([&] { return window.text() == "hiz"; }));
}

// What this program injects while it holds the input (putting the pointer back, calling a
// drag off with Escape) comes back to the hold; only the hand's input reaches its sink.
TEST(LocalInputX11Test, AHoldTakesOnlyTheHandsInputNotThisProgramsOwn) {
  GtkWindowChild window;
  ASSERT_TRUE(window.ready());
  auto sys = real_grab_system();
  std::mutex mu;
  std::vector<GrabEvent> seen;
  auto held = InputGrab::hold(
      sys,
      [&](const GrabEvent& e) -> std::uint8_t {
        std::lock_guard lock(mu);
        seen.push_back(e);
        return 0;
      },
      std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<InputGrab>>(held));
  auto grab = std::get<std::shared_ptr<InputGrab>>(held);
  auto own = platform::xtest_pointer_input();
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own.value()->move_pointer_by(300, 0).ok());
  cancel_held_drag();
  xdotool("mousemove_relative -- 7 0");
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return !seen.empty();
  }));
  grab.reset();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, GrabEvent::Kind::move);
  EXPECT_DOUBLE_EQ(seen[0].dx, 7);
}

TEST(LocalInputX11Test, TheFourModifierChordEndsAGrab) {
  GtkWindowChild window;
  ASSERT_TRUE(window.ready());
  auto sys = real_grab_system();
  auto held = InputGrab::hold(
      sys, [](const GrabEvent&) -> std::uint8_t { return 0; }, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<InputGrab>>(held));
  auto grab = std::get<std::shared_ptr<InputGrab>>(held);
  xdotool("key shift+ctrl+alt+super");
  ASSERT_TRUE(testkit::wait_for([&] { return !grab->active(); }));
  EXPECT_EQ(grab->end_reason(), GrabEnd::chord);
  grab.reset();
  xdotool("type q");
  EXPECT_TRUE(testkit::wait_for([&] { return window.text() == "q"; }));
}

TEST(LocalInputX11Test, KillingAGrabbingProgramFreesTheKeyboard) {
  // The child's end of the pipe goes with it: telling it to quit must not end this test.
  ::signal(SIGPIPE, SIG_IGN);
  testkit::LineChild child({ORVANE_GRAB_CHILD});
  ASSERT_EQ(child.read_line(), "held");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const ::Window root = DefaultRootWindow(dpy);
  EXPECT_NE(XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  ::kill(child.pid(), SIGKILL);
  EXPECT_TRUE(testkit::wait_for([&] {
    const bool ok =
        XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (ok) XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    return ok;
  }));
  XCloseDisplay(dpy);
}

TEST(LocalInputX11Test, TheMouseLinkKeepsTheCursorOnItsPixel) {
  auto pin = platform::x11_cursor_pin();
  ASSERT_TRUE(pin.ok()) << pin.error().text();
  auto input = platform::xtest_pointer_input();
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(input.value()->move_pointer({600, 500}).ok());
  ASSERT_TRUE(testkit::wait_for([&] {
    return input.value()->pointer_position().value_or(platform::PointerPoint{-1, -1}) ==
           platform::PointerPoint{600, 500};
  }));
  MouseLink link(pin.value());
  ASSERT_TRUE(link.link());
  // A mouse pushing the pointer does not move it off the pixel...
  ASSERT_TRUE(input.value()->move_pointer_by(40, -30).ok());
  ASSERT_TRUE(input.value()->move_pointer_by(-80, 60).ok());
  EXPECT_EQ(input.value()->pointer_position().value_or(platform::PointerPoint{-1, -1}),
            (platform::PointerPoint{600, 500}));
  // ...until the link is undone.
  link.unlink();
  ASSERT_TRUE(input.value()->move_pointer_by(40, -30).ok());
  EXPECT_TRUE(testkit::wait_for([&] {
    return input.value()->pointer_position().value_or(platform::PointerPoint{-1, -1}) ==
           platform::PointerPoint{640, 470};
  }));
}

}  // namespace
}  // namespace orvane::local_input
