// Bringing windows to the front under the test display's window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orvane/testkit/wait.hpp"
#include "platform/window_front/window_front.hpp"

namespace orvane::platform {
namespace {

using testkit::wait_for;

// A display connection of the test with plain top-level windows on it.
class TestDesk {
 public:
  TestDesk() : dpy_(XOpenDisplay(nullptr)) {}
  ~TestDesk() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool open() const { return dpy_ != nullptr; }

  ::Window window(const char* title, int x) {
    const ::Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, 100, 200, 150, 0, 0,
                                           0xffffff);
    XStoreName(dpy_, w, title);
    XMapWindow(dpy_, w);
    XFlush(dpy_);
    return w;
  }

  std::vector<unsigned long> root_list(const char* name) {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False), 0, 4096,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }
  bool managed(::Window w) {
    auto list = root_list("_NET_CLIENT_LIST");
    return std::find(list.begin(), list.end(), w) != list.end();
  }
  ::Window active() {
    auto list = root_list("_NET_ACTIVE_WINDOW");
    return list.empty() ? 0 : list.front();
  }
  bool viewable(::Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
  }
  void set_pid(::Window w, unsigned long pid) {
    XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XFlush(dpy_);
  }
  // The title as desktop-standard programs set it, beside the older WM_NAME.
  void set_utf8_title(::Window w, const std::string& title) {
    XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False),
                    XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XFlush(dpy_);
  }
  void iconify(::Window w) {
    XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
    XFlush(dpy_);
  }
  void destroy(::Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

TEST(WindowFront, ActivatesRestoresAndReportsMissingWindows) {
  TestDesk desk;
  ASSERT_TRUE(desk.open());
  const ::Window first = desk.window("front-first", 100);
  const ::Window second = desk.window("front-second", 400);
  ASSERT_TRUE(wait_for([&] { return desk.managed(first) && desk.managed(second); }));

  auto front = x11_window_front();
  EXPECT_EQ(front->bring_to_front(static_cast<std::uint32_t>(first)), FrontResult::activated);
  EXPECT_EQ(desk.active(), first);
  EXPECT_EQ(front->bring_to_front(static_cast<std::uint32_t>(second)), FrontResult::activated);
  EXPECT_EQ(desk.active(), second);

  // A minimised window comes back on screen and in front.
  desk.iconify(first);
  ASSERT_TRUE(wait_for([&] { return !desk.viewable(first); }));
  EXPECT_EQ(front->bring_to_front(static_cast<std::uint32_t>(first)), FrontResult::activated);
  EXPECT_TRUE(desk.viewable(first));
  EXPECT_EQ(desk.active(), first);

  desk.destroy(second);
  EXPECT_EQ(front->bring_to_front(static_cast<std::uint32_t>(second)), FrontResult::not_found);
  EXPECT_EQ(front->bring_to_front(0), FrontResult::not_found);
}

TEST(WindowFront, FindsTheActiveWindowItsProcessAndTitleAndTheTopmostViewableWindow) {
  TestDesk desk;
  ASSERT_TRUE(desk.open());
  const ::Window lower = desk.window("pid-lower", 100);
  const ::Window upper = desk.window("pid-upper", 400);
  const ::Window other = desk.window("pid-other", 700);
  desk.set_pid(lower, 4242);
  desk.set_pid(upper, 4242);
  ASSERT_TRUE(wait_for([&] { return desk.managed(lower) && desk.managed(upper) && desk.managed(other); }));

  auto front = x11_window_front();
  ASSERT_EQ(front->bring_to_front(static_cast<std::uint32_t>(lower)), FrontResult::activated);
  ASSERT_EQ(front->bring_to_front(static_cast<std::uint32_t>(upper)), FrontResult::activated);
  EXPECT_EQ(front->active_window_process(), 4242u);
  EXPECT_EQ(front->active_window(),
            (ActiveWindow{static_cast<std::uint32_t>(upper), 4242, "pid-upper"}));
  EXPECT_EQ(front->topmost_window_of_process(4242), static_cast<std::uint32_t>(upper));
  // A minimised window is passed over.
  desk.iconify(upper);
  ASSERT_TRUE(wait_for([&] { return !desk.viewable(upper); }));
  EXPECT_EQ(front->topmost_window_of_process(4242), static_cast<std::uint32_t>(lower));
  // A window that names no process; its UTF-8 title goes before its older one.
  desk.set_utf8_title(other, "Entwürfe — Notizen");
  ASSERT_EQ(front->bring_to_front(static_cast<std::uint32_t>(other)), FrontResult::activated);
  EXPECT_EQ(front->active_window_process(), std::nullopt);
  EXPECT_EQ(front->active_window(),
            (ActiveWindow{static_cast<std::uint32_t>(other), 0, "Entwürfe — Notizen"}));
  EXPECT_EQ(front->topmost_window_of_process(4343), 0u);
}

TEST(WindowFront, TheStandInAnswersWhatTheTestSet) {
  MemoryWindowFront front;
  front.add_window(7);
  EXPECT_EQ(front.bring_to_front(8), FrontResult::not_found);
  EXPECT_EQ(front.bring_to_front(7), FrontResult::activated);
  EXPECT_EQ(front.active(), 7u);
  front.set_declining(true);
  EXPECT_EQ(front.bring_to_front(7), FrontResult::declined);
  front.set_unsupported(true);
  EXPECT_EQ(front.bring_to_front(7), FrontResult::unsupported);
}

}  // namespace
}  // namespace orvane::platform
