// Grabbing a GTK window of another process on the test display: its frame, the pointer over
// it with the shape the cursor registry knows it by, and its title, then finishing a region
// of it.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include <orvane/testkit/child_process.hpp>
#include <orvane/testkit/tree_paths.hpp>
#include "capture_editor/grab.hpp"
#include "captures/save.hpp"
#include "cursor/registry.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/engine.hpp"

#include <X11/Xlib.h>

namespace orvane::capture_edit {
namespace {

using namespace std::chrono_literals;

// The GTK test window in a process of its own, shown and active.
struct GtkWindow {
  testkit::LineChild child{{ORVANE_SHOT_TEST_WINDOW, ""}, 2s};
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  GtkWindow() {
    std::istringstream line(child.read_line());
    std::string word;
    line >> word >> id >> x >> y >> width >> height;
    if (word != "ready") id = 0;
  }
};

TEST(X11Grab, AGtkWindowUnderThePointerGivesItsFramePointerAndTitle) {
  GtkWindow w;
  ASSERT_NE(w.id, 0u);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, w.x + 50, w.y + 60);
  XSync(dpy, False);
  XCloseDisplay(dpy);

  auto backend = screen_capture::make_capture_backend(screen_capture::system_capture_engine());
  ASSERT_TRUE(backend->supported());
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  auto pointer = platform::xtest_pointer_input();
  ASSERT_TRUE(pointer.ok()) << pointer.error_text();
  // The shape as the cursor registry reads it from the X server.
  cursor::CursorRegistry registry;
  wiring::ScopedFill shape(slots::current_cursor_shape,
                           CurrentPointerShape([&]() -> std::optional<PointerShape> {
                             auto service = cursor::cursor_service();
                             if (!service) return std::nullopt;
                             auto showing = cursor::current_cursor_shape(registry, *service);
                             if (!showing) return std::nullopt;
                             return PointerShape{showing->cursor, showing->name, showing->scale};
                           }));
  const GrabSystem system =
      desktop_grab_system(backend, displays, *pointer, {}, {}, nullptr, std::filesystem::path());
  const std::string source = "window:" + std::to_string(w.id);
  auto grab = grab_capture_scene(system, source);
  ASSERT_TRUE(grab.ok()) << grab.error_text();
  // The frame is the window with its decorations: the client area lies inside it.
  auto outer = displays->window_bounds_of_source(source);
  ASSERT_TRUE(outer);
  EXPECT_EQ(grab->frame->width, static_cast<std::int32_t>(outer->rect.width));
  EXPECT_EQ(grab->frame->height, static_cast<std::int32_t>(outer->rect.height));
  const double cx = w.x - outer->rect.x, cy = w.y - outer->rect.y;  // the client area's corner
  EXPECT_TRUE(grab->is_window);
  EXPECT_EQ(grab->window_title, "Shot test");
  ASSERT_TRUE(grab->pointer);
  EXPECT_NEAR(grab->pointer->at[0], cx + 50, 1);
  EXPECT_NEAR(grab->pointer->at[1], cy + 60, 1);
  EXPECT_EQ(grab->pointer->shape_id.size(), 13u);
  EXPECT_TRUE(registry.lookup(grab->pointer->shape_id)) << grab->pointer->shape_id;
  EXPECT_FALSE(grab->scene);  // no overlay

  // A region holding the client area finishes as exactly those pixels of the frame.
  const double fw = grab->frame->width, fh = grab->frame->height;
  const auto frame = grab->frame;
  auto done = finish_capture(*grab, Region{cx / fw, cy / fh, 200 / fw, 150 / fh}, std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->sidecar.frame.width, 200u);
  EXPECT_EQ(done->sidecar.frame.height, 150u);
  EXPECT_EQ(done->sidecar.context.window_title, "Shot test");
  auto png = pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(done->sidecar.base_png.data()),
      done->sidecar.base_png.size()));
  ASSERT_TRUE(png);
  const auto* bgra = frame->data.data();
  int differ = 0;
  for (int y = 0; y < 150; y += 7) {
    for (int x = 0; x < 200; x += 7) {
      const std::size_t from = ((std::size_t(cy) + y) * frame->width + std::size_t(cx) + x) * 4;
      const std::size_t to = (std::size_t(y) * 200 + x) * 4;
      differ += png->pixels[to] != bgra[from + 2] || png->pixels[to + 1] != bgra[from + 1] ||
                png->pixels[to + 2] != bgra[from];
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace orvane::capture_edit
