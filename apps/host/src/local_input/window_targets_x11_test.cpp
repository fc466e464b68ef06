// Delivery to real windows: a GTK window behind another gets posted characters and
// refuses chords, the click check sees windows stacked over the point (and not those
// that let clicks through), and keys are sent to a window as its own events.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "local_input/window_targets.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"

#include <X11/Xlib.h>
// Another test of this unit may have undone Xlib's name for its return type already.
#ifndef Status
#define Status int
#endif
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#undef Status

namespace orvane::local_input {
namespace {

struct TestWindow {
  explicit TestWindow(const std::string& title) : child({ORVANE_INPUT_TEST_WINDOW, title}) {
    std::istringstream ready(expect("ready"));
    std::string word;
    ready >> word >> x >> y >> w >> h;
    child.send("id");
    id = static_cast<std::uint32_t>(std::stoul(expect("id").substr(3)));
  }
  std::string expect(const std::string& prefix) {
    for (int i = 0; i < 400; ++i) {
      auto line = child.read_line();
      if (line.empty()) return "";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
  std::string text() {
    child.send("text");
    auto line = expect("text");
    return line.size() > 5 ? line.substr(5) : "";
  }
  std::string source() const { return "window:" + std::to_string(id); }

  testkit::LineChild child;
  int x = 0, y = 0, w = 0, h = 0;
  std::uint32_t id = 0;
};

class WindowTargetsX11Test : public testing::Test {
 protected:
  void SetUp() override {
    auto delivery = platform::x11_window_delivery();
    ASSERT_TRUE(delivery.ok());
    delivery_ = delivery.value();
    targets_ = std::make_shared<DesktopTargets>(
        std::make_shared<screen_capture::Displays>(platform::x11_screen_system()), delivery_);
    sys_.targets = targets_;
    sys_.open_synthesis = [] { return platform::xtest_pointer_input(); };
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  void activate(const TestWindow& w) {
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w.id) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(testkit::wait_for([&] { return targets_->in_front(w.source()); }));
  }

  std::shared_ptr<platform::WindowDelivery> delivery_;
  std::shared_ptr<DesktopTargets> targets_;
  InjectionSystem sys_;
  InjectorState st_;
  Display* dpy_ = nullptr;
};

TEST_F(WindowTargetsX11Test, AWindowBehindAnotherGetsCharactersAndRefusesChords) {
  TestWindow behind("orvane behind");
  TestWindow front("orvane front");  // opens over the first one, at the same place
  ASSERT_TRUE(testkit::wait_for([&] { return targets_->in_front(front.source()); }));
  EXPECT_FALSE(targets_->in_front(behind.source()));
  // The entry that had the focus before the window went behind is known from the
  // accessibility bus's announcements.
  ASSERT_TRUE(testkit::wait_for(
      [&] { return delivery_->focus_of(behind.id) == platform::WindowFocus::element; }));

  auto key = [&](std::string name, bool ctrl, bool shift) {
    return perform_request(sys_, st_,
                           request::Key{std::move(name), ctrl, shift, false, false,
                                        behind.source()});
  };
  EXPECT_EQ(key("Enter", true, false), std::optional<KeyOutcome>(1));
  perform_request(sys_, st_, request::Text{"h\xC3\xA9\xF0\x9F\x98\x80", behind.source()});
  EXPECT_EQ(key("x", false, true), std::optional<KeyOutcome>(0));
  EXPECT_TRUE(testkit::wait_for([&] { return behind.text() == "h\xC3\xA9\xF0\x9F\x98\x80x"; }))
      << behind.text();
  EXPECT_EQ(front.text(), "");
  EXPECT_TRUE(targets_->in_front(front.source()));  // nothing was raised
}

// The focus of a window behind another is known although its application answered nothing
// (as a busy one does) when the focus was first looked up: a later look-up finds it.
TEST_F(WindowTargetsX11Test, AFocusLookedUpWhileItsApplicationWasBusyIsFoundLater) {
  TestWindow behind("orvane busy");
  TestWindow front("orvane over it");
  ASSERT_TRUE(testkit::wait_for([&] { return targets_->in_front(front.source()); }));
  // The first look-up, the one that reads the focus announcements, while the application of
  // the window behind answers nothing.
  ASSERT_EQ(::kill(behind.child.pid(), SIGSTOP), 0);
  EXPECT_NE(delivery_->focus_of(behind.id), platform::WindowFocus::element);
  ASSERT_EQ(::kill(behind.child.pid(), SIGCONT), 0);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return delivery_->focus_of(behind.id) == platform::WindowFocus::element; }));
  perform_request(sys_, st_, request::Text{"ok", behind.source()});
  EXPECT_TRUE(testkit::wait_for([&] { return behind.text() == "ok"; })) << behind.text();
}

TEST_F(WindowTargetsX11Test, ClickCheckSeesWindowsStackedOverThePoint) {
  TestWindow win("orvane click");
  activate(win);
  const double cx = win.x + win.w / 2.0, cy = win.y + win.h / 2.0;
  EXPECT_EQ(targets_->check_click_target(win.source(), cx, cy), std::nullopt);
  EXPECT_EQ(targets_->check_click_target("display:1", cx, cy), kNotAWindowSource);

  // An override-redirect window over the middle of it takes the click...
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const ::Window cover = XCreateWindow(dpy_, DefaultRootWindow(dpy_), static_cast<int>(cx) - 20,
                                       static_cast<int>(cy) - 20, 40, 40, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(dpy_, cover);
  XSync(dpy_, False);
  EXPECT_TRUE(testkit::wait_for([&] {
    return targets_->check_click_target(win.source(), cx, cy) == kAnotherWindowOver;
  }));
  EXPECT_EQ(targets_->check_click_target(win.source(), win.x + 5, win.y + 5), std::nullopt);
  // ...unless it lets clicks through (an empty input shape).
  XShapeCombineRectangles(dpy_, cover, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XSync(dpy_, False);
  EXPECT_TRUE(testkit::wait_for(
      [&] { return targets_->check_click_target(win.source(), cx, cy) == std::nullopt; }));
  XDestroyWindow(dpy_, cover);
  XSync(dpy_, False);

  // Where no window is, nothing takes the click.
  EXPECT_EQ(targets_->check_click_target(win.source(), 1919, 1079), kNothingTakesClick);
  // Another app in front.
  TestWindow other("orvane other");
  ASSERT_TRUE(testkit::wait_for([&] { return targets_->in_front(other.source()); }));
  EXPECT_EQ(targets_->check_click_target(win.source(), cx, cy), kAnotherAppInFront);
}

TEST_F(WindowTargetsX11Test, KeysAreSentToTheWindowAsItsOwnEvents) {
  const ::Window target = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 50, 50, 0, 0, 0);
  XSelectInput(dpy_, target, KeyPressMask | KeyReleaseMask);
  XSync(dpy_, False);
  ASSERT_TRUE(delivery_->send_key(static_cast<std::uint32_t>(target), XK_Tab).ok());
  ASSERT_TRUE(delivery_->send_key(static_cast<std::uint32_t>(target), 'A').ok());
  std::vector<std::string> seen;
  ASSERT_TRUE(testkit::wait_for([&] {
    XEvent ev;
    while (XCheckWindowEvent(dpy_, target, KeyPressMask | KeyReleaseMask, &ev)) {
      KeySym sym = XLookupKeysym(&ev.xkey, (ev.xkey.state & ShiftMask) ? 1 : 0);
      seen.push_back(std::string(ev.type == KeyPress ? "down " : "up ") +
                     XKeysymToString(sym) + (ev.xkey.send_event ? " sent" : ""));
    }
    return seen.size() >= 4;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"down Tab sent", "up Tab sent", "down A sent",
                                            "up A sent"}));
  EXPECT_FALSE(delivery_->send_key(0x7fffff, XK_Tab).ok());  // no such window
  XDestroyWindow(dpy_, target);
}

}  // namespace
}  // namespace orvane::local_input
