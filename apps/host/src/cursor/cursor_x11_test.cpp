#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#undef Status

#include <gtest/gtest.h>

#include <atomic>

#include <orvane/testkit/temp_dir.hpp>
#include <orvane/testkit/wait.hpp>
#include "cursor/hide.hpp"
#include "cursor/registry.hpp"
#include "orvane/base/fs.hpp"
#include "platform/cursor/cursor.hpp"
#include "platform/pointer_input/pointer_input.hpp"

namespace orvane::cursor {
namespace {

// The X server's cursor, with its picture reads counted.
class CountedReads : public platform::CursorService {
 public:
  explicit CountedReads(std::shared_ptr<platform::CursorService> inner)
      : inner_(std::move(inner)) {}
  std::optional<platform::CursorPicture> current_cursor(std::size_t max_bytes) override {
    ++reads;
    return inner_->current_cursor(max_bytes);
  }
  std::optional<std::uint32_t> cursor_serial() override { return inner_->cursor_serial(); }
  double dpi_scale() override { return inner_->dpi_scale(); }
  std::uint32_t cursor_size() override { return inner_->cursor_size(); }
  std::optional<platform::CursorPicture> theme_cursor(std::string_view name) override {
    return inner_->theme_cursor(name);
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override {
    return inner_->pointer_position();
  }
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<platform::CursorService> inner_;
};

// A plain window of ours on the test display, taking button presses.
struct TestWindow {
  Display* dpy = XOpenDisplay(nullptr);
  ::Window w = 0;
  TestWindow(int x, int y, const char* cursor_name) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = ButtonPressMask;
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 300, 300, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    if (cursor_name != nullptr) XDefineCursor(dpy, w, XcursorLibraryLoadCursor(dpy, cursor_name));
    XMapRaised(dpy, w);
    XSync(dpy, False);
  }
  ~TestWindow() {
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
  }
  ::Window under_pointer() {
    ::Window root = 0, child = 0;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
  }
  int presses() {
    int n = 0;
    XSync(dpy, False);
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ButtonPress) ++n;
    }
    return n;
  }
};

TEST(CursorX11, TheRegistryNamesTheThemesTextCursorAndPollsWithoutRereading) {
  testkit::TempDir data;
  auto x11 = platform::x11_cursor_service();
  ASSERT_TRUE(x11.ok()) << x11.error().text();
  auto service = std::make_shared<CountedReads>(x11.value());
  set_cursor_service(service);
  ASSERT_FALSE(cursor_silhouettes().empty());
  ASSERT_TRUE(service->theme_cursor("text"));

  TestWindow window(100, 100, "text");
  auto input = platform::xtest_pointer_input();
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(input.value()->move_pointer({250, 250}).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return window.under_pointer() == window.w; }));

  open_cursor_registry(data.path());
  CursorRegistry& reg = cursor_registry();
  CursorShapePoll poll;
  PollAnswer first;
  ASSERT_TRUE(testkit::wait_for([&] {
    first = poll_cursor_shape(poll, reg, *service);
    return first.changed && first.now && first.now->name == std::optional<std::string>("text");
  }));
  const auto folder = data.path() / "cursors";
  EXPECT_TRUE(std::filesystem::exists(folder / (first.now->cursor + ".png")));
  auto index = json::parse(base::read_file(folder / "index.json").value()).value();
  EXPECT_EQ(index["schema"], "orvane/cursors@1");
  EXPECT_EQ(index["entries"][first.now->cursor]["name"], "text");

  const int reads = service->reads.load();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(poll_cursor_shape(poll, reg, *service).changed);
  EXPECT_EQ(service->reads.load(), reads);

  // Over the root window the cursor changes, and the next poll reads it.
  ASSERT_TRUE(input.value()->move_pointer({900, 900}).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return poll_cursor_shape(poll, reg, *service).changed; }));
  EXPECT_GT(service->reads.load(), reads);
}

TEST(CursorX11, AParkedPointerClicksNothingBelowIt) {
  TestWindow window(500, 100, nullptr);
  auto input = platform::xtest_pointer_input();
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(input.value()->move_pointer({650, 250}).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return window.under_pointer() == window.w; }));

  std::atomic<bool> parked{true};
  auto park = platform::start_x11_cursor_park([&] { return parked.load(); });
  ASSERT_TRUE(park.ok());
  ASSERT_TRUE(testkit::wait_for([&] { return window.under_pointer() != window.w; }));
  ASSERT_TRUE(input.value()->press_button(1, true).ok());
  ASSERT_TRUE(input.value()->press_button(1, false).ok());

  parked = false;
  ASSERT_TRUE(testkit::wait_for([&] { return window.under_pointer() == window.w; }));
  ASSERT_TRUE(input.value()->press_button(1, true).ok());
  ASSERT_TRUE(input.value()->press_button(1, false).ok());
  int presses = 0;
  ASSERT_TRUE(testkit::wait_for([&] {
    presses += window.presses();
    return presses > 0;
  }));
  EXPECT_EQ(presses, 1) << "the click while parked reached the window";
}

TEST(CursorX11, HideReasonsHideTheCursorOnTheServer) {
  struct Step {
    HideReason reason;
    bool on;
    bool hidden;
    bool parked;
  };
  for (const Step& s : {Step{HideReason::host_drawing, true, true, false},
                        Step{HideReason::crossed_off, true, true, true},
                        Step{HideReason::host_drawing, false, true, true},
                        Step{HideReason::crossed_off, false, false, false}}) {
    set_cursor_hide_reason(s.reason, s.on);
    EXPECT_EQ(system_cursor_hidden(), s.hidden);
    EXPECT_EQ(pointer_parked(), s.parked);
  }
}

// The parking thread runs until it is ended: it is ended before the process takes down
// what it uses.
class EndParkAtExit : public ::testing::Environment {
 public:
  void TearDown() override { end_cursor_park(); }
};
const auto* const kEndParkAtExit = ::testing::AddGlobalTestEnvironment(new EndParkAtExit);

}  // namespace
}  // namespace orvane::cursor
