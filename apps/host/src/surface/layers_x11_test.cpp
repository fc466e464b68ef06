// The stacking registry on real windows under a window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "orvane/testkit/wait.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "surface/layers.hpp"

namespace orvane::surface {
namespace {

using namespace std::chrono_literals;

// Top-level windows of a connection of the test's own, managed by the window manager.
class StackDesk {
 public:
  StackDesk() : dpy_(XOpenDisplay(nullptr)) {}
  ~StackDesk() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }
  ::Window make(const char* name, int x, int y) {
    ::Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, 300, 200, 0, 0, 0xffffff);
    XStoreName(dpy_, w, name);
    // Placed where asked, so that the windows overlap.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(dpy_, w, &hints);
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    windows_.push_back(w);
    return w;
  }
  // The frame that holds the window (the window manager reparents it).
  ::Window frame_of(::Window w) const {
    for (int i = 0; i < 16; ++i) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy_, w, &root, &parent, &children, &n) == 0) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  }
  // The given windows in the root's stacking order, top first.
  std::vector<::Window> top_down(const std::vector<::Window>& of) const {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<::Window> out;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n) == 0) return out;
    for (unsigned int i = n; i-- > 0;) {
      for (auto w : of) {
        if (frame_of(w) == children[i]) out.push_back(w);
      }
    }
    XFree(children);
    return out;
  }
  // The windows' names, top first, for a failure's message.
  std::string names(const std::vector<::Window>& windows) const {
    std::string out;
    for (auto w : windows) {
      char* name = nullptr;
      XFetchName(dpy_, w, &name);
      out += (out.empty() ? "" : ", ") + std::string(name != nullptr ? name : "?");
      if (name != nullptr) XFree(name);
    }
    return "[" + out + "]";
  }
  bool viewable(::Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable && frame_of(w) != w;
  }
  void raise(::Window w) {
    XRaiseWindow(dpy_, w);
    XSync(dpy_, False);
  }
  // Asks the window manager to show the window full-screen and to focus it, as a pager
  // would: openbox then keeps it over every other window.
  void fullscreen_and_focus(::Window w) {
    const auto send = [&](const char* type, long l0, long l1) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(dpy_, type, False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = l0;
      e.xclient.data.l[1] = l1;
      e.xclient.data.l[3] = 2;
      XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &e);
    };
    send("_NET_WM_STATE", 1, static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_FULLSCREEN", False)));
    send("_NET_ACTIVE_WINDOW", 2, CurrentTime);
    XSync(dpy_, False);
  }
  // Asks the window manager to add (or take off) one of the window's _NET_WM_STATE states,
  // as GTK does for a window kept above or below.
  void wm_state(::Window w, bool add, const char* state) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = add ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy_, state, False));
    e.xclient.data.l[3] = 1;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
  }
  // Makes the window transient for `owner`, or for none.
  void transient_for(::Window w, ::Window owner) {
    if (owner != 0) {
      XSetTransientForHint(dpy_, w, owner);
    } else {
      XDeleteProperty(dpy_, w, XA_WM_TRANSIENT_FOR);
    }
    XSync(dpy_, False);
  }
  void lower(::Window w) {
    XLowerWindow(dpy_, w);
    XSync(dpy_, False);
  }
  void destroy(::Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
    std::erase(windows_, w);
  }

 private:
  Display* dpy_;
  std::vector<::Window> windows_;
};

// Overlapping windows, each 50 pixels right and down of the one before, registered with
// their keys once all are shown; empty when they are not shown in time.
std::vector<::Window> make_layered(StackDesk& desk, SurfaceLayerRegistry& layers,
                                   const std::vector<std::pair<const char*, std::int64_t>>& made) {
  std::vector<::Window> windows;
  for (const auto& [name, key] : made) {
    const int at = 100 + 50 * static_cast<int>(windows.size());
    windows.push_back(desk.make(name, at, at));
  }
  if (!testkit::wait_for(
          [&] {
            return std::all_of(windows.begin(), windows.end(),
                               [&](::Window w) { return desk.viewable(w); });
          },
          10s)) {
    return {};
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    layers.register_layer(static_cast<std::uint32_t>(windows[i]), made[i].second);
  }
  return windows;
}

TEST(SurfaceLayersOnX11, KeysStackTopDownAndACoveringWindowIsCoveredAgain) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  SurfaceLayerRegistry layers(stacking);
  const auto made =
      make_layered(desk, layers, {{"low 25", 25}, {"top 1000", 1000}, {"mid 26", 26}});
  ASSERT_EQ(made.size(), 3u);
  const ::Window low = made[0], top = made[1], mid = made[2];
  const std::vector<::Window> expected{top, mid, low};
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return desk.top_down({low, top, mid}) == expected;
      },
      10s))
      << "got " << desk.top_down({low, top, mid}).size();

  // A foreign window comes over the top band; the band goes back on top.
  const ::Window foreign = desk.make("foreign", 120, 120);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.viewable(foreign); }, 10s));
  desk.raise(foreign);
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return desk.top_down({foreign, top}).front() == foreign;
      },
      10s));
  EXPECT_TRUE(
      stacking->covered(static_cast<std::uint32_t>(top), {static_cast<std::uint32_t>(top)}));
  EXPECT_TRUE(layers.raise_covered_top());
  EXPECT_TRUE(testkit::wait_for([&] { return desk.top_down({foreign, top}).front() == top; }, 10s));
  EXPECT_TRUE(testkit::wait_for([&] { return !layers.raise_covered_top(); }, 10s));

  // A window destroyed without being unregistered is dropped by the next restack, which
  // stacks the others as before.
  desk.destroy(mid);
  const ::Window late = desk.make("late 26", 250, 250);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.viewable(late); }, 10s));
  layers.register_layer(static_cast<std::uint32_t>(late), 26);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return layers.order() == std::vector<std::uint32_t>{static_cast<std::uint32_t>(top),
                                                            static_cast<std::uint32_t>(late),
                                                            static_cast<std::uint32_t>(low)};
      },
      10s))
      << layers.order().size() << " registered";
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return desk.top_down({low, top, late}) == std::vector<::Window>{top, late, low};
      },
      10s));
}

// The root's children as its stacking events move them, bottom first: every order the
// windows went through, not only the last one a query finds.
class StackWatch {
 public:
  explicit StackWatch(const StackDesk& desk) : desk_(desk) {
    Display* dpy = desk.dpy();
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) != 0) {
      bottom_up_.assign(children, children + n);
      XFree(children);
    }
  }
  // Follows the events for a while; answers whether the frames of `top_down` ever stood
  // in another order meanwhile, and how many times one of them moved.
  std::pair<bool, int> follow(const std::vector<::Window>& top_down, std::chrono::milliseconds d) {
    std::vector<::Window> frames;
    for (auto w : top_down) frames.push_back(desk_.frame_of(w));
    bool inverted = false;
    int moves = 0;
    const auto until = std::chrono::steady_clock::now() + d;
    Display* dpy = desk_.dpy();
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(dpy) > 0) {
        XEvent e{};
        XNextEvent(dpy, &e);
        if (e.type != ConfigureNotify) continue;
        const ::Window w = e.xconfigure.window;
        std::erase(bottom_up_, w);
        auto at = std::find(bottom_up_.begin(), bottom_up_.end(), e.xconfigure.above);
        bottom_up_.insert(at == bottom_up_.end() ? bottom_up_.begin() : at + 1, w);
        if (std::find(frames.begin(), frames.end(), w) != frames.end()) ++moves;
        if (!in_order(frames)) inverted = true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return {inverted, moves};
  }

 private:
  bool in_order(const std::vector<::Window>& frames) const {
    std::ptrdiff_t last = static_cast<std::ptrdiff_t>(bottom_up_.size());
    for (auto f : frames) {
      const auto at = std::find(bottom_up_.begin(), bottom_up_.end(), f) - bottom_up_.begin();
      if (at >= last) return false;
      last = at;
    }
    return true;
  }
  const StackDesk& desk_;
  std::vector<::Window> bottom_up_;
};

// Asking again for the order the windows stand in leaves them as they stand: the requests
// for it moved each managed window, and under openbox, which takes "below a sibling" as the
// bottom of the window's layer, put the higher ones for a moment under the lower ones (a
// HUD under the full-display overlay, whose press it then took). Out of order they are put
// back in order.
TEST(SurfaceLayersOnX11, AnOrderAskedForAgainMovesNoWindowAndOneOutOfOrderIsPutBack) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  SurfaceLayerRegistry layers(stacking);
  const auto made =
      make_layered(desk, layers, {{"overlay 25", 25}, {"hud 26", 26}, {"crop 27", 27}});
  ASSERT_EQ(made.size(), 3u);
  const ::Window low = made[0], mid = made[1], top = made[2];
  const std::vector<::Window> expected{top, mid, low};
  ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({low, top, mid}) == expected; }, 10s))
      << desk.names(desk.top_down({low, top, mid}));

  StackWatch watch(desk);
  // Past the second placement of the last order, then the same order again.
  (void)watch.follow(expected, 500ms);
  layers.restack();
  const auto [inverted, moves] = watch.follow(expected, 1s);
  EXPECT_FALSE(inverted);
  EXPECT_EQ(moves, 0);

  // The lowest raised over the others, as the window manager does on a press.
  desk.raise(low);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({low, top}).front() == low; }, 10s));
  layers.restack();
  EXPECT_TRUE(testkit::wait_for([&] { return desk.top_down({low, top, mid}) == expected; }, 10s))
      << desk.names(desk.top_down({low, top, mid}));
}

// The drawing overlay lowered for a focused editor and back on top, a HUD kept above it
// (transient for it) the while it is on top, as the program does: the HUD is put back above
// the overlay. Back in the layer above, icewm stood the overlay over the HUD on the screen,
// while its own record, which took the HUD above its new owner, had them in order: asked
// for that order, it found nothing to do, and the HUD stayed under the overlay.
TEST(SurfaceLayersOnX11, AHudKeptAboveTheOverlayIsBackAboveItOnceTheOverlayReturnsOnTop) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  SurfaceLayerRegistry layers(stacking);
  const ::Window overlay = desk.make("overlay 25", 100, 100);
  const ::Window hud = desk.make("hud 26", 150, 150);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.viewable(overlay) && desk.viewable(hud); }, 10s));
  desk.wm_state(overlay, true, "_NET_WM_STATE_ABOVE");
  desk.wm_state(hud, true, "_NET_WM_STATE_ABOVE");
  desk.transient_for(hud, overlay);
  layers.register_layer(static_cast<std::uint32_t>(overlay), kOverlayKey);
  layers.register_layer(static_cast<std::uint32_t>(hud), kHudKey);
  const std::vector<::Window> expected{hud, overlay};
  ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({overlay, hud}) == expected; }, 10s))
      << desk.names(desk.top_down({overlay, hud}));

  for (int round = 0; round < 2; ++round) {
    // Lowered: let go of the layer above (kept below for a moment, which takes it out of
    // that layer where a manager keeps it otherwise), the relation dropped.
    desk.transient_for(hud, 0);
    desk.wm_state(overlay, false, "_NET_WM_STATE_ABOVE");
    desk.wm_state(overlay, true, "_NET_WM_STATE_BELOW");
    desk.wm_state(overlay, false, "_NET_WM_STATE_BELOW");
    desk.lower(overlay);
    layers.register_layer(static_cast<std::uint32_t>(overlay), kLoweredKey);
    std::this_thread::sleep_for(300ms);
    // Back on top: the layer above, the relation written again, the order asked for.
    desk.wm_state(overlay, true, "_NET_WM_STATE_ABOVE");
    desk.transient_for(hud, overlay);
    std::this_thread::sleep_for(300ms);  // taken by the manager before the order comes
    layers.register_layer(static_cast<std::uint32_t>(overlay), kOverlayKey);
    EXPECT_TRUE(testkit::wait_for([&] { return desk.top_down({overlay, hud}) == expected; }, 5s))
        << "round " << round << ": " << desk.names(desk.top_down({overlay, hud}));
  }
}

// Turns of the registry's order check on a thread of their own, as the overlays' poller
// takes them while drawing is on, counting the turns that asked for the order again.
class OrderTurns {
 public:
  explicit OrderTurns(SurfaceLayerRegistry& layers)
      : thread_([this, &layers] {
          while (!stop_.load()) {
            if (!paused_.load()) {
              if (layers.restore_order()) asks_.fetch_add(1);
              turns_.fetch_add(1);
            }
            std::this_thread::sleep_for(33ms);
          }
        }) {}
  ~OrderTurns() {
    stop_.store(true);
    thread_.join();
  }
  int asks() const { return asks_.load(); }
  // Waits until two more turns have looked at the order.
  bool look_twice() {
    const int from = turns_.load();
    return testkit::wait_for([&] { return turns_.load() >= from + 2; }, 10s);
  }
  // Held while the test makes the window manager move a window, so that the move is seen
  // before it is mended.
  void pause(bool paused) {
    paused_.store(paused);
    std::this_thread::sleep_for(100ms);  // past a turn under way
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> asks_{0};
  std::atomic<int> turns_{0};
  std::thread thread_;
};

// A window of a lower key that the window manager raised over one of a higher key (as
// openbox raises a drawing overlay on a press, over the HUDs) is put back below it by the
// order check alone; one the manager keeps on top (openbox a focused full-screen window)
// is asked for once and then left there.
TEST(SurfaceLayersOnX11, ALowerWindowRaisedOverAHigherOneGoesBackUnderItUnlessTheManagerKeepsIt) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  SurfaceLayerRegistry layers(stacking);
  const auto made = make_layered(desk, layers, {{"overlay 25", 25}, {"hud 26", 26}});
  ASSERT_EQ(made.size(), 2u);
  const ::Window low = made[0], high = made[1];
  const std::vector<::Window> expected{high, low};
  ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({low, high}) == expected; }, 10s));

  OrderTurns turns(layers);
  for (int press = 0; press < 3; ++press) {
    turns.pause(true);
    desk.raise(low);
    ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({low, high}).front() == low; }, 10s));
    turns.pause(false);
    EXPECT_TRUE(testkit::wait_for([&] { return desk.top_down({low, high}) == expected; }, 10s))
        << "press " << press;
    // Seen back in order before the next press (the poller asks again on a press anyway).
    ASSERT_TRUE(turns.look_twice());
  }
  EXPECT_EQ(turns.asks(), 3);

  // Full-screen and focused, the lower window is kept over the other: the order is asked
  // for once, then no more.
  const int asked = turns.asks();
  desk.fullscreen_and_focus(low);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.top_down({low, high}).front() == low; }, 10s));
  ASSERT_TRUE(testkit::wait_for([&] { return turns.asks() == asked + 1; }, 10s))
      << asked << " -> " << turns.asks();
  StackWatch watch(desk);
  (void)watch.follow({low, high}, 1500ms);
  EXPECT_EQ(turns.asks(), asked + 1);
  EXPECT_EQ(desk.top_down({low, high}).front(), low);
}

// The pointer's picture and the window lists that the stacking reads are given back to
// Xlib: many reads leave the heap where it was.
TEST(SurfaceLayersOnX11, ReadsGiveBackWhatXlibHandsOut) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  const ::Window w = desk.make("read", 100, 100);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.viewable(w); }, 10s));
  const auto id = static_cast<std::uint32_t>(w);
  auto read = [&](int times) {
    for (int i = 0; i < times; ++i) {
      (void)stacking->pointer_confined_or_hidden();
      (void)stacking->covered(id, {id});
    }
  };
  read(200);
  const std::size_t before = mallinfo2().uordblks;
  read(5000);
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 256 * 1024) << before << " -> " << after;
}

// One reading of the pointer gives its place and its buttons as the two reads of them do.
TEST(SurfaceLayersOnX11, OneReadingOfThePointerGivesItsPlaceAndButtons) {
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  ASSERT_EQ(std::system("xdotool mousemove 321 234"), 0);
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return stacking->pointer() == platform::PointerSpot{321, 234};
      },
      10s));
  auto reading = stacking->pointer_reading();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->at, (platform::PointerSpot{321, 234}));
  EXPECT_EQ(reading->buttons, stacking->pointer_buttons());
  EXPECT_FALSE(reading->buttons.pressed);
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        reading = stacking->pointer_reading();
        return reading && reading->buttons.pressed;
      },
      10s));
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        reading = stacking->pointer_reading();
        return reading && !reading->buttons.pressed &&
               reading->at == platform::PointerSpot{321, 234};
      },
      10s));
}

}  // namespace
}  // namespace orvane::surface
