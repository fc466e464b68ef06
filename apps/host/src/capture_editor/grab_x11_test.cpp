// Grabbing a window of another process on the test display: its frame, the pointer over it
// and its title, then finishing a region of it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <orvane/testkit/tree_paths.hpp>
#include "capture_editor/grab.hpp"
#include "captures/save.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "platform/screen/linux/test_window.hpp"

#include <X11/Xlib.h>

namespace orvane::capture_edit {
namespace {

using namespace std::chrono_literals;

TEST(X11Grab, AWindowUnderThePointerGivesItsFramePointerAndTitle) {
  platform::testing::ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Grab Quadrants", 200, 150, 400,
                                        300, {"ff0000", "00ff00", "0000ff", "ffff00"});
  ASSERT_NE(w.id(), 0u);
  std::this_thread::sleep_for(300ms);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, None, w.id(), 0, 0, 0, 0, 50, 60);
  int ox = 0, oy = 0;
  ::Window child;
  XTranslateCoordinates(dpy, w.id(), DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child);
  XSync(dpy, False);
  XCloseDisplay(dpy);

  auto backend = screen_capture::make_capture_backend(screen_capture::system_capture_engine());
  ASSERT_TRUE(backend->supported());
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  auto pointer = platform::xtest_pointer_input();
  ASSERT_TRUE(pointer.ok()) << pointer.error_text();
  wiring::ScopedFill shape(
      slots::current_cursor_shape, CurrentPointerShape([] {
        return std::optional<PointerShape>(PointerShape{"arrow", "default", 1.0});
      }));
  const GrabSystem system =
      desktop_grab_system(backend, displays, *pointer, {}, {}, nullptr, std::filesystem::path());
  const std::string source = "window:" + std::to_string(w.id());
  auto grab = grab_capture_scene(system, source);
  ASSERT_TRUE(grab.ok()) << grab.error_text();
  // The frame is the window with its decorations: the client area lies inside it.
  auto outer = displays->window_bounds_of_source(source);
  ASSERT_TRUE(outer);
  EXPECT_EQ(grab->frame->width, static_cast<std::int32_t>(outer->rect.width));
  EXPECT_EQ(grab->frame->height, static_cast<std::int32_t>(outer->rect.height));
  const double cx = ox - outer->rect.x, cy = oy - outer->rect.y;  // the client area's corner
  EXPECT_TRUE(grab->is_window);
  EXPECT_EQ(grab->window_title, "Grab Quadrants");
  ASSERT_TRUE(grab->pointer);
  EXPECT_NEAR(grab->pointer->at[0], cx + 50, 1);
  EXPECT_NEAR(grab->pointer->at[1], cy + 60, 1);
  EXPECT_FALSE(grab->scene);  // no overlay

  // The client's top-left quadrant is red; a region holding it finishes red.
  const double fw = grab->frame->width, fh = grab->frame->height;
  auto done = finish_capture(*grab, Region{cx / fw, cy / fh, 200 / fw, 150 / fh}, std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->sidecar.frame.width, 200u);
  EXPECT_EQ(done->sidecar.frame.height, 150u);
  EXPECT_EQ(done->sidecar.context.window_title, "Grab Quadrants");
  auto png = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(done->sidecar.base_png.data()),
      done->sidecar.base_png.size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels[(100 * 200 + 150) * 4], 255);
  EXPECT_EQ(png->pixels[(100 * 200 + 150) * 4 + 1], 0);
}

}  // namespace
}  // namespace orvane::capture_edit
