// The stacking registry on real windows under a window manager.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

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
  bool viewable(::Window w) const {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable && frame_of(w) != w;
  }
  void raise(::Window w) {
    XRaiseWindow(dpy_, w);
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

TEST(SurfaceLayersOnX11, KeysStackTopDownAndACoveringWindowIsCoveredAgain) {
  StackDesk desk;
  ASSERT_NE(desk.dpy(), nullptr);
  auto stacking = platform::x11_surface_stacking();
  ASSERT_TRUE(stacking);
  const ::Window low = desk.make("low 25", 100, 100);
  const ::Window top = desk.make("top 1000", 150, 150);
  const ::Window mid = desk.make("mid 26", 200, 200);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return desk.viewable(low) && desk.viewable(top) && desk.viewable(mid); }, 10s));

  SurfaceLayerRegistry layers(stacking);
  layers.register_layer(static_cast<std::uint32_t>(low), 25);
  layers.register_layer(static_cast<std::uint32_t>(top), 1000);
  layers.register_layer(static_cast<std::uint32_t>(mid), 26);
  const std::vector<::Window> expected{top, mid, low};
  EXPECT_TRUE(testkit::wait_for([&] { return desk.top_down({low, top, mid}) == expected; }, 10s))
      << "got " << desk.top_down({low, top, mid}).size();

  // A foreign window comes over the top band; the band goes back on top.
  const ::Window foreign = desk.make("foreign", 120, 120);
  ASSERT_TRUE(testkit::wait_for([&] { return desk.viewable(foreign); }, 10s));
  desk.raise(foreign);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return desk.top_down({foreign, top}).front() == foreign; }, 10s));
  EXPECT_TRUE(stacking->covered(static_cast<std::uint32_t>(top), {static_cast<std::uint32_t>(top)}));
  EXPECT_TRUE(layers.raise_covered_top());
  EXPECT_TRUE(testkit::wait_for(
      [&] { return desk.top_down({foreign, top}).front() == top; }, 10s));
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
      [&] { return desk.top_down({low, top, late}) == std::vector<::Window>{top, late, low}; },
      10s));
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
      [&] { return stacking->pointer() == platform::PointerSpot{321, 234}; }, 10s));
  auto reading = stacking->pointer_reading();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->at, (platform::PointerSpot{321, 234}));
  EXPECT_EQ(reading->buttons, stacking->pointer_buttons());
  EXPECT_FALSE(reading->buttons.pressed);
  ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
  EXPECT_TRUE(testkit::wait_for([&] {
    reading = stacking->pointer_reading();
    return reading && reading->buttons.pressed;
  }, 10s));
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  EXPECT_TRUE(testkit::wait_for([&] {
    reading = stacking->pointer_reading();
    return reading && !reading->buttons.pressed && reading->at == platform::PointerSpot{321, 234};
  }, 10s));
}

}  // namespace
}  // namespace orvane::surface
