// Scrolling captures of a real GTK window on the test display: the document behind its
// scrolled area is known pixel for pixel, so the stitched picture is checked row by row.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/screen_capture/capture_backend.hpp"
#include "platform/scroll_access/linux/scroll_test_content.hpp"
#include "platform/scroll_access/linux/scroll_test_window.hpp"
#include "platform/scroll_access/scroll_access.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::scroll_shot {
namespace {

using namespace std::chrono_literals;
using platform::ScreenRect;

constexpr int kAcross = 400;
constexpr int kAlong = 300;
constexpr int kLength = 2400;

struct Desktop {
  std::shared_ptr<screen_capture::CaptureBackend> backend =
      screen_capture::system_capture_backend();
  std::string display;
  screen_capture::SourceRect bounds;

  Desktop() {
    auto sources = backend->sources();
    if (sources.empty()) return;
    display = sources.front().id;
    bounds = {0, 0, double(sources.front().width), double(sources.front().height)};
  }
};

// The document pixel (RGBA) at a position along the walk and across it.
std::array<std::uint8_t, 3> doc(std::uint32_t along, std::uint32_t across) {
  return platform::testing::scroll_content_rgb(along, across);
}

// Whether the screen shows the top of the document at `view` now.
bool shows_document_top(Desktop& d, const ScreenRect& view, bool horizontal) {
  auto shot = d.backend->screenshot(d.display, {});
  if (!shot.ok() || !shot.value()) return false;
  const auto& f = *shot.value();
  for (int y = 0; y < view.height; y += 7) {
    for (int x = 0; x < view.width; x += 5) {
      const std::uint8_t* p = &f.data[(std::size_t(view.y + y) * f.width + view.x + x) * 4];
      const auto want = horizontal ? doc(x, y) : doc(y, x);
      if (p[2] != want[0] || p[1] != want[1] || p[0] != want[2]) return false;
    }
  }
  return true;
}

// Waits until the window's document shows where the window says; answers that rectangle.
std::optional<ScreenRect> settled_view(platform::testing::ScrollWindow& window, Desktop& d,
                                       bool horizontal) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto view = window.view();
    if (view && shows_document_top(d, *view, horizontal)) return view;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

NormArea area_of(const ScreenRect& view, const Desktop& d) {
  return {view.x / d.bounds.width, view.y / d.bounds.height, view.width / d.bounds.width,
          view.height / d.bounds.height};
}

// The picture against the document: every row (column for a wide walk) exactly.
void expect_whole_document(const stitch::StitchedImage& p, bool horizontal) {
  const std::uint32_t along = horizontal ? p.width : p.height;
  const std::uint32_t across = horizontal ? p.height : p.width;
  ASSERT_EQ(along, std::uint32_t(kLength));
  ASSERT_EQ(across, std::uint32_t(horizontal ? kAcross : kAcross));
  std::uint32_t wrong_lines = 0;
  for (std::uint32_t a = 0; a < along; ++a) {
    bool same = true;
    for (std::uint32_t c = 0; c < across && same; ++c) {
      const std::uint32_t x = horizontal ? a : c, y = horizontal ? c : a;
      const std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 4];
      const auto want = doc(a, c);
      same = px[0] == want[0] && px[1] == want[1] && px[2] == want[2];
    }
    if (!same && wrong_lines++ < 5) ADD_FAILURE() << "line " << a << " differs from the document";
  }
  EXPECT_EQ(wrong_lines, 0u);
}

struct Case {
  const char* name;
  Method method;
  bool horizontal;
};

class ScrollShotX11Test : public ::testing::TestWithParam<Case> {};

TEST_P(ScrollShotX11Test, StitchesTheWholeDocumentOfAScrolledGtkArea) {
  const Case c = GetParam();
  Desktop desktop;
  ASSERT_FALSE(desktop.display.empty()) << "no display to capture";
  platform::testing::ScrollWindow window(ORVANE_SCROLL_TEST_WINDOW, c.horizontal, kAcross, kAlong,
                                         kLength);
  ASSERT_TRUE(window.ready());
  auto view = settled_view(window, desktop, c.horizontal);
  ASSERT_TRUE(view) << "the window never showed its document";

  ScrollSystem sys = desktop_scroll_system(desktop.backend, nullptr);
  Running running;
  ScrollRequest request;
  request.method = c.method;
  request.axis = c.horizontal ? Axis::Horizontal : Axis::Vertical;
  if (c.method == Method::Ax) {
    request.area = "element:window:" + std::to_string(window.ready()->window) + ":0";
    // The window's tree reaches the accessibility bus a moment after it shows.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sys.scroll_access->resolve(
               window.ready()->window, "0",
               c.horizontal ? platform::ScrollAxis::horizontal : platform::ScrollAxis::vertical) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  auto shot = run_scroll_shot(sys, running, desktop.display, area_of(*view, desktop), request);
  ASSERT_TRUE(shot.ok()) << shot.error_text();
  EXPECT_EQ(shot->end, RunEnd::End);
  EXPECT_GT(shot->picture.tiles, 2u);
  EXPECT_FALSE(shot->picture.failed);
  expect_whole_document(shot->picture, c.horizontal);
  EXPECT_EQ(shot->crop, (PixelCrop{std::uint32_t(view->x), std::uint32_t(view->y),
                                   std::uint32_t(view->width), std::uint32_t(view->height)}));
  if (c.method == Method::Ax) {
    ASSERT_TRUE(shot->window);
    EXPECT_EQ(shot->window->first, "Scroll test");
  }
  // The document is back where it was.
  auto at = window.where();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->value, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, ScrollShotX11Test,
                         ::testing::Values(Case{"Wheel", Method::Auto, false},
                                           Case{"ScrollBar", Method::Ax, false},
                                           Case{"WideWheel", Method::Auto, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::scroll_shot
