// The desktop signals on the test display: a window of another client mapped, moved and
// unmapped wakes the arrangement's signal; the pointer moved or a button pressed through
// the test device wakes the pointer's; neither wakes while nothing changes, and an
// interrupt ends a wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_events/window_events.hpp"

// After gtest: Xlib's macros would meet gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Woken = DesktopSignal::Woken;

// Waits past the events of what came before, then answers whether a short wait stays quiet.
bool settles(DesktopSignal& signal) {
  for (int i = 0; i < 20; ++i) {
    if (signal.wait(300ms) == Woken::quiet) return true;
  }
  return false;
}

TEST(DesktopSignal, WakesForWhatItWatchesAndStaysQuietOtherwise) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  auto arrangement = x11_desktop_signal(DesktopChange::arrangement);
  auto pointer = x11_desktop_signal(DesktopChange::pointer);
  ASSERT_TRUE(arrangement) << arrangement.error_text();
  ASSERT_TRUE(pointer) << pointer.error_text();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 200, 150, 0, 0, 0);
  ASSERT_TRUE(settles(**arrangement));
  ASSERT_TRUE(settles(**pointer));

  struct Case {
    const char* what;
    std::function<void()> change;
    bool arrangement_wakes;
    bool pointer_wakes;
  };
  const std::vector<Case> cases = {
      {"mapped",
       [&] {
         XMapWindow(dpy, w);
         XFlush(dpy);
       },
       true, false},
      {"moved",
       [&] {
         XMoveWindow(dpy, w, 300, 200);
         XFlush(dpy);
       },
       true, false},
      {"the pointer moved by a device",
       [&] {
         XTestFakeMotionEvent(dpy, -1, 640, 400, CurrentTime);
         XFlush(dpy);
       },
       false, true},
      {"a button pressed and released",
       [&] {
         XTestFakeButtonEvent(dpy, 8, True, CurrentTime);
         XTestFakeButtonEvent(dpy, 8, False, CurrentTime);
         XFlush(dpy);
       },
       false, true},
      {"unmapped",
       [&] {
         XUnmapWindow(dpy, w);
         XFlush(dpy);
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(settles(**arrangement));
    ASSERT_TRUE(settles(**pointer));
    c.change();
    EXPECT_EQ((*arrangement)->wait(c.arrangement_wakes ? 3s : 300ms),
              c.arrangement_wakes ? Woken::changed : Woken::quiet);
    EXPECT_EQ((*pointer)->wait(c.pointer_wakes ? 3s : 300ms),
              c.pointer_wakes ? Woken::changed : Woken::quiet);
  }

  // An interrupt ends a long wait at once, and one that came before the wait ends the next.
  // The last case's events settle first, so that a late one cannot answer in its place.
  ASSERT_TRUE(settles(**arrangement));
  (*arrangement)->interrupt();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ((*arrangement)->wait(10s), Woken::quiet);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace orvane::platform
