// The watcher on the test display: another program's window opened, minimised, restored
// and closed is seen once each; a window of this process is not seen at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "appwatch/appwatch.hpp"
#include "appwatch/window_events.hpp"
#include "hub/channels.hpp"
#include "hub/test_support.hpp"
#include "platform/screen/linux/test_window.hpp"
#include "platform/screen/screen.hpp"

// After gtest: Xlib's macros would meet gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::appwatch {
namespace {

using namespace std::chrono_literals;

// Notices that arrive within `d`.
int notices_within(base::BroadcastReceiver<hub::Notice>& rx, std::chrono::milliseconds d) {
  int n = 0;
  const auto end = std::chrono::steady_clock::now() + d;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    if (rx.recv_for(end - now).has_value()) ++n;
  }
  return n;
}

class AppWatchX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = harness.open();
    sources = hub->channels().sources.subscribe();
    const auto own = static_cast<std::uint32_t>(::getpid());
    auto screen = platform::x11_screen_system();
    ASSERT_TRUE(screen->available());
    auto opened = platform::x11_window_events();
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    events = *opened;
    hooks = std::thread([this, own] {
      watch_window_events(
          *events, own, [this] { (void)wakes.try_push(Wake{}); }, stop);
    });
    watcher = std::thread([this, own, screen] {
      WatchSteps steps;
      steps.snapshot = [&] { return shown_window_snapshot(*screen, own); };
      steps.foreground = [&] { return foreground_of(*events, own); };
      steps.notify = [this](bool list_changed) {
        if (list_changed) notify_sources_available(*hub);
        hub->channels().arrangement.send(std::nullopt);
      };
      run_appwatch(wakes, steps, stop);
    });
    std::this_thread::sleep_for(500ms);  // both have their first look
  }
  void TearDown() override {
    stop.cancel();
    wakes.close();
    hooks.join();
    watcher.join();
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  base::BroadcastReceiver<hub::Notice> sources;
  std::shared_ptr<platform::WindowEvents> events;
  base::Queue<Wake> wakes;
  base::CancelToken stop;
  std::thread hooks, watcher;
};

TEST_F(AppWatchX11, AnotherProgramsWindowIsSeenOnceWhenItOpensChangesAndCloses) {
  {
    platform::testing::ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Watched", 100, 100, 300, 200,
                                          {"ff0000", "00ff00", "0000ff", "ffffff"});
    ASSERT_NE(w.id(), 0u);
    EXPECT_EQ(notices_within(sources, 2500ms), 1);
    auto events = harness.sink->names();
    EXPECT_EQ(std::count(events.begin(), events.end(), "sources:available-changed"), 1);

    ASSERT_EQ(std::system(("xdotool windowminimize --sync " + std::to_string(w.id())).c_str()), 0);
    EXPECT_EQ(notices_within(sources, 2500ms), 1);
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(w.id())).c_str()), 0);
    EXPECT_EQ(notices_within(sources, 2500ms), 1);
  }
  EXPECT_EQ(notices_within(sources, 2500ms), 1);
}

TEST_F(AppWatchX11, AWindowOfThisProgramIsLeftOut) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 50, 50, 200, 100, 0, 0, 0xffffff);
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  EXPECT_EQ(notices_within(sources, 2000ms), 0);
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  EXPECT_EQ(notices_within(sources, 2000ms), 0);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace orvane::appwatch
