// The tracker, the window list and the screen bars on a private display with openbox, over
// real windows of a helper process moved, covered, minimised and sent to another desktop
// with xdotool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "window_track/display_services.hpp"
#include "window_track/screen_bars.hpp"
#include "window_track/tracker.hpp"

// Xlib after the program's headers: its Status macro would rename theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace orvane::window_track {
namespace {

using namespace std::chrono_literals;
using testkit::wait_for;

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

struct Helper {
  testkit::LineChild child;
  std::uint32_t xid = 0;
  explicit Helper(std::vector<std::string> args) : child(with_program(std::move(args))) {
    const std::string line = child.read_line(30s);
    if (line.rfind("ready ", 0) == 0) xid = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
  }
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANE_TRACK_TEST_WINDOW);
    return args;
  }
  std::string source() const { return window_source_id(xid); }
};

// What the tracker told, under a lock.
struct Told {
  std::mutex mu;
  std::vector<bool> visibility;
  std::vector<Rect> poses;
  std::vector<std::string> clips;
  int settled = 0;
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu);
    return f();
  }
};

std::shared_ptr<const TrackServices> recording_services(Told& told) {
  TrackServices s = display_services();
  s.set_overlay_visibility = [&told](const std::string&, bool v) { told.with([&] { told.visibility.push_back(v); }); };
  s.follow_window_pose = [&told](const std::string&, const Rect& r) { told.with([&] { told.poses.push_back(r); }); };
  s.emit_to = [&told](const std::string& label, std::string_view event, const json::Value& payload) {
    if (label.starts_with("overlay:") && event == "overlay:clip") told.with([&] { told.clips.push_back(payload.dump()); });
  };
  s.window_settled = [&told](const std::string&) { told.with([&] { ++told.settled; }); };
  return std::make_shared<const TrackServices>(std::move(s));
}

TEST(TrackerOnDisplay, FollowsAWindowThroughMovesCoversMinimisingAndDesktops) {
  // The display's earlier tests may have left it on another workspace (a wheel turned over
  // the desktop switches workspaces): the window opens on the first one.
  ASSERT_TRUE(xdotool("set_num_desktops 1"));
  ASSERT_TRUE(xdotool("set_desktop 0"));
  Helper target({"window", "Tracked", "200", "150", "400", "300"});
  ASSERT_NE(target.xid, 0u);
  Told told;
  auto services = recording_services(told);
  WindowTracker tracker([&] { return services; }, [](platform::HookCallbacks c) {
    return platform::start_x11_window_hooks(std::move(c));
  });
  tracker.request_workspace_hooks();
  const std::string source = target.source();
  tracker.observe(source);
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return !told.visibility.empty() && told.visibility.back(); }); }));
  ASSERT_TRUE(wait_for([&] { return tracker.hooked_window() == target.xid; }));
  auto bounds = [&] { return services->window_bounds(source); };
  ASSERT_TRUE(bounds());
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return told.settled >= 1; }); }));

  // Moved: a pose at the new place, then one settle.
  const int settled_before = told.with([&] { return told.settled; });
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(target.xid) + " 420 260"));
  ASSERT_TRUE(wait_for([&] {
    auto b = bounds();
    return b && told.with([&] { return !told.poses.empty() && told.poses.back() == b->rect && b->rect.x > 300; });
  }));
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return told.settled == settled_before + 1; }); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(told.with([&] { return told.settled; }), settled_before + 1);

  // Resized.
  ASSERT_TRUE(xdotool("windowsize " + std::to_string(target.xid) + " 500 360"));
  ASSERT_TRUE(wait_for([&] {
    auto b = bounds();
    return b && b->rect.width > 480 && told.with([&] { return told.poses.back() == b->rect; });
  }));

  // Covered: the clip is the uncovered part, relative to the window.
  {
    Helper cover({"window", "Cover", "700", "300", "400", "300"});
    ASSERT_NE(cover.xid, 0u);
    ASSERT_TRUE(wait_for([&] {
      auto b = bounds();
      if (!b) return false;
      auto above = windows_above(source, b->rect, services->list_windows(60));
      if (above.empty()) return false;
      auto clip = tracker.clip(source);
      if (!clip) return false;
      std::vector<ClipRect> want;
      for (const auto& v : visible_rects(b->rect, above)) {
        want.push_back({v.x - b->rect.x, v.y - b->rect.y, v.width, v.height});
      }
      return *clip == want;
    }));
  }
  ASSERT_TRUE(wait_for([&] { return !tracker.clip(source) && told.with([&] { return told.clips.back() == R"({"rects":null})"; }); }));

  // Minimised: hidden; restored: visible again.
  ASSERT_TRUE(xdotool("windowminimize " + std::to_string(target.xid)));
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return !told.visibility.back(); }); }));
  ASSERT_TRUE(xdotool("windowactivate " + std::to_string(target.xid)));
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return told.visibility.back(); }); }));

  // Another desktop: not visible there, visible again back home.
  ASSERT_TRUE(xdotool("set_num_desktops 2"));
  ASSERT_TRUE(xdotool("set_desktop 1"));
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return !told.visibility.back(); }); }));
  auto listed = services->list_windows(60);
  for (const auto& w : listed) {
    if (w.window == target.xid) {
      EXPECT_FALSE(w.visible);
    }
  }
  ASSERT_TRUE(xdotool("set_desktop 0"));
  ASSERT_TRUE(wait_for([&] { return told.with([&] { return told.visibility.back(); }); }));
  EXPECT_TRUE(xdotool("set_num_desktops 1"));
  tracker.unobserve();
}

TEST(WindowListOnDisplay, OwnAndChildWindowsNeverAppear) {
  Helper other({"window", "Listed", "100", "100", "300", "200"});
  ASSERT_NE(other.xid, 0u);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const ::Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 200, 0, 0, 0);
  const long pid = ::getpid();
  XChangeProperty(dpy, own, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(dpy, own);
  const ::Window child = XCreateSimpleWindow(dpy, other.xid, 5, 5, 50, 50, 0, 0, 0);
  XMapWindow(dpy, child);
  XSync(dpy, False);
  auto services = display_services();
  ASSERT_TRUE(wait_for([&] {
    auto l = services.list_windows(60);
    return std::any_of(l.begin(), l.end(), [&](const TopLevelWindow& w) { return w.window == other.xid; });
  }));
  testkit::wait_for([] { return false; }, 300ms);  // give the window manager time to list ours
  for (const auto& w : services.list_windows(60)) {
    EXPECT_NE(w.window, static_cast<std::uint32_t>(own));
    EXPECT_NE(w.window, static_cast<std::uint32_t>(child));
    EXPECT_GT(w.w, 0);
    EXPECT_GT(w.h, 0);
  }
  XDestroyWindow(dpy, own);
  XCloseDisplay(dpy);
}

// Sets the desktop's Xft.dpi for the life of the object.
struct DesktopDpi {
  Display* dpy = XOpenDisplay(nullptr);
  explicit DesktopDpi(int dpi) {
    const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XSync(dpy, False);
  }
  ~DesktopDpi() {
    XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False));
    XCloseDisplay(dpy);
  }
};

TEST(ScreenBarsOnDisplay, AStrutAtTheBottomAndADockWithout) {
  DesktopDpi dpi(144);
  const auto services = display_services();
  const Rect hud{0, 0, 1920, 1080};
  {
    Helper dock({"dock", "48", "1"});
    ASSERT_NE(dock.xid, 0u);
    json::Value bars;
    ASSERT_TRUE(wait_for([&] {
      bars = screen_bars_for_rect(services, hud);
      return bars["bars"]["bottom"] == 32.0;
    })) << bars.dump();
    EXPECT_EQ(bars["taskbarEdge"], "bottom");
    EXPECT_EQ(bars["bars"]["top"], 0.0);
    EXPECT_EQ(bars["bars"]["left"], 0.0);
    EXPECT_EQ(bars["bars"]["right"], 0.0);
    EXPECT_EQ(monitor_scale_at_point(services, 10, 10), 1.5);
    EXPECT_EQ(taskbar_edge_at_point(services, 10, 10), "bottom");
  }
  Helper hiding({"dock", "48", "0"});
  ASSERT_NE(hiding.xid, 0u);
  json::Value bars;
  ASSERT_TRUE(wait_for([&] {
    bars = screen_bars_for_rect(services, hud);
    return bars["taskbarEdge"] == "bottom";
  })) << bars.dump();
  EXPECT_EQ(bars["bars"], json::Value::parse(R"({"top":0.0,"bottom":0.0,"left":0.0,"right":0.0})"));
  // A window centred outside every monitor gets all zeros.
  EXPECT_EQ(screen_bars_for_rect(services, {5000, 5000, 10, 10}), zero_screen_bars());
}

}  // namespace
}  // namespace orvane::window_track
