// The capture interface on the test display (Xvfb 1920 x 1080 with RandR and Composite,
// openbox as window manager), against windows of known colours in other processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "platform/screen/linux/test_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::screen_capture {
namespace {

using namespace std::chrono_literals;
using platform::testing::Quadrants;
using platform::testing::ScreenTestWindow;
using Bgra = std::array<std::uint8_t, 4>;

// Hex RRGGBB as the BGRA bytes of a frame.
Bgra bgra(const std::string& hex) {
  unsigned long v = std::stoul(hex, nullptr, 16);
  return {static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>((v >> 8) & 0xff),
          static_cast<std::uint8_t>((v >> 16) & 0xff), 255};
}

Bgra pixel(const ScreenFrame& f, int x, int y) {
  std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.data[at], f.data[at + 1], f.data[at + 2], f.data[at + 3]};
}

const Quadrants kFour{"ff0000", "00ff00", "0000ff", "ffff00"};

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine is up before any test window, as in the program.
    engine_ = system_capture_engine();
    backend_ = make_capture_backend(engine_);
  }

  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_TRUE(backend_->supported());
  }
  void TearDown() override {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  // Where a window's client area starts on the screen.
  std::pair<int, int> origin_of(std::uint32_t window) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  std::string display_id() {
    auto sources = backend_->sources();
    return sources.empty() ? std::string() : sources.front().id;
  }

  ScreenFrame shot(const std::string& id, CaptureOptions options = {}) {
    auto r = backend_->screenshot(id, options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    if (!r.ok() || !r->has_value()) return {};
    return std::move(**r);
  }

  static std::shared_ptr<CaptureEngine> engine_;
  static std::shared_ptr<CaptureBackend> backend_;
  Display* dpy_ = nullptr;
};

std::shared_ptr<CaptureEngine> X11Capture::engine_;
std::shared_ptr<CaptureBackend> X11Capture::backend_;

TEST_F(X11Capture, TheDisplayIsNumberedFromItsOutputName) {
  auto sources = backend_->sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], (MediaSource{"display:1289142929", MediaSourceKind::display, "screen", 1920,
                                     1080, std::nullopt, 1920.0, 1080.0, SourceOrigin{0, 0}}));
  EXPECT_EQ(engine_->displays().display_bounds_of_source("display:1289142929"),
            (SourceRect{0, 0, 1920, 1080}));
}

TEST_F(X11Capture, AScreenshotOfTheDisplayHasThePaintedPixelsWhereTheyWerePainted) {
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Quadrants", 200, 150, 400, 300, kFour);
  ASSERT_NE(w.id(), 0u);
  auto [ox, oy] = origin_of(w.id());
  ScreenFrame f = shot(display_id());
  ASSERT_EQ(f.layout, ScreenFrame::Layout::Bgra);
  ASSERT_EQ(f.width, 1920);
  ASSERT_EQ(f.height, 1080);
  ASSERT_EQ(f.data.size(), 1920u * 1080u * 4u);
  EXPECT_EQ(pixel(f, ox + 100, oy + 75), bgra("ff0000"));
  EXPECT_EQ(pixel(f, ox + 300, oy + 75), bgra("00ff00"));
  EXPECT_EQ(pixel(f, ox + 100, oy + 225), bgra("0000ff"));
  EXPECT_EQ(pixel(f, ox + 300, oy + 225), bgra("ffff00"));
  // The edges sit exactly where they were drawn.
  EXPECT_EQ(pixel(f, ox, oy), bgra("ff0000"));
  EXPECT_EQ(pixel(f, ox + 199, oy + 149), bgra("ff0000"));
  EXPECT_EQ(pixel(f, ox + 200, oy + 149), bgra("00ff00"));
  EXPECT_EQ(pixel(f, ox + 199, oy + 150), bgra("0000ff"));
  EXPECT_EQ(pixel(f, ox + 399, oy + 299), bgra("ffff00"));
  EXPECT_NE(pixel(f, ox + 400, oy + 299), bgra("ffff00"));
}

TEST_F(X11Capture, AWindowCaptureOfACoveredWindowShowsItsOwnContent) {
  ScreenTestWindow under(ORVANE_SCREEN_TEST_WINDOW, "Under", 300, 300, 300, 200, kFour);
  ASSERT_NE(under.id(), 0u);
  ScreenTestWindow cover(ORVANE_SCREEN_TEST_WINDOW, "Cover", 250, 250, 500, 400,
                         {"ff00ff", "ff00ff", "ff00ff", "ff00ff"});
  ASSERT_NE(cover.id(), 0u);
  auto [ox, oy] = origin_of(under.id());

  // On the screen the cover hides it.
  ScreenFrame screen = shot(display_id());
  ASSERT_EQ(screen.width, 1920);
  EXPECT_EQ(pixel(screen, ox + 75, oy + 50), bgra("ff00ff"));
  EXPECT_EQ(pixel(screen, ox + 225, oy + 150), bgra("ff00ff"));

  // The window's own picture: its outer rectangle, frame included, with its contents.
  const std::string id = window_source_id(under.id());
  auto bounds = engine_->displays().window_bounds_of_source(id);
  ASSERT_TRUE(bounds.has_value());
  ScreenFrame own = shot(id);
  ASSERT_EQ(own.width, static_cast<int>(bounds->rect.width));
  ASSERT_EQ(own.height, static_cast<int>(bounds->rect.height));
  int cx = ox - static_cast<int>(bounds->rect.x), cy = oy - static_cast<int>(bounds->rect.y);
  ASSERT_GE(cx, 0);
  ASSERT_GE(cy, 0);
  EXPECT_EQ(pixel(own, cx + 75, cy + 50), bgra("ff0000"));
  EXPECT_EQ(pixel(own, cx + 225, cy + 50), bgra("00ff00"));
  EXPECT_EQ(pixel(own, cx + 75, cy + 150), bgra("0000ff"));
  EXPECT_EQ(pixel(own, cx + 225, cy + 150), bgra("ffff00"));

  // Both are listed as windows a user can pick.
  auto windows = backend_->windows();
  auto listed = std::find_if(windows.begin(), windows.end(),
                             [&](const MediaSource& s) { return s.id == id; });
  ASSERT_NE(listed, windows.end());
  EXPECT_EQ(listed->title, "Under");
  EXPECT_EQ(listed->app, std::optional<std::string>("orvane_screen_test_window"));
  EXPECT_EQ(listed->width, static_cast<std::uint32_t>(bounds->rect.width));
  EXPECT_EQ(windows.front().id, window_source_id(cover.id())) << "topmost first";
}

TEST_F(X11Capture, WindowsOfThisProcessAreNoSources) {
  ::Window own =
      XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 200, 200, 0, 0, 0x123456);
  long pid = static_cast<long>(::getpid());
  XChangeProperty(dpy_, own, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(dpy_, own);
  XSync(dpy_, False);
  const std::string id = window_source_id(static_cast<std::uint32_t>(own));
  bool managed = false;
  for (int i = 0; i < 100 && !managed; ++i) {
    managed = engine_->screen().window(static_cast<std::uint32_t>(own)).has_value();
    if (!managed) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(managed) << "the window manager lists the window";
  auto windows = backend_->windows();
  EXPECT_TRUE(std::none_of(windows.begin(), windows.end(),
                           [&](const MediaSource& s) { return s.id == id; }));
  auto r = backend_->screenshot(id, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CaptureError::Kind::SourceUnavailable);
  XDestroyWindow(dpy_, own);
  XSync(dpy_, False);
}

TEST_F(X11Capture, ThePointerIsDrawnIntoDisplayFramesOnlyWhenAskedAndNeverIntoWindows) {
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Plain", 600, 400, 300, 300,
                     {"00ffff", "00ffff", "00ffff", "00ffff"});
  ASSERT_NE(w.id(), 0u);
  auto [ox, oy] = origin_of(w.id());
  XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, ox + 100, oy + 100);
  XSync(dpy_, False);
  auto differing = [&](const ScreenFrame& f, int x0, int y0) {
    int n = 0;
    for (int y = y0 - 4; y < y0 + 24; ++y) {
      for (int x = x0 - 4; x < x0 + 24; ++x) n += pixel(f, x, y) != bgra("00ffff");
    }
    return n;
  };
  CaptureOptions pointer;
  pointer.cursor = true;
  EXPECT_EQ(differing(shot(display_id()), ox + 100, oy + 100), 0);
  EXPECT_GT(differing(shot(display_id(), pointer), ox + 100, oy + 100), 10);

  const std::string id = window_source_id(w.id());
  auto bounds = engine_->displays().window_bounds_of_source(id);
  ASSERT_TRUE(bounds.has_value());
  ScreenFrame own = shot(id, pointer);
  ASSERT_GT(own.width, 0);
  EXPECT_EQ(differing(own, ox + 100 - static_cast<int>(bounds->rect.x),
                      oy + 100 - static_cast<int>(bounds->rect.y)),
            0);
}

TEST_F(X11Capture, OurExcludedSurfacesAreLeftOutOfSingleScreenshots) {
  ScreenTestWindow app(ORVANE_SCREEN_TEST_WINDOW, "Behind", 1000, 200, 300, 300,
                       {"00ff00", "00ff00", "00ff00", "00ff00"});
  ASSERT_NE(app.id(), 0u);
  auto [ox, oy] = origin_of(app.id());
  // An overlay of this program above it.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0xff00ff;
  ::Window overlay =
      XCreateWindow(dpy_, DefaultRootWindow(dpy_), ox + 50, oy + 50, 200, 200, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy_, overlay);
  XSync(dpy_, False);
  std::this_thread::sleep_for(50ms);
  const std::string display = display_id();
  EXPECT_EQ(pixel(shot(display), ox + 150, oy + 150), bgra("ff00ff"));

  const auto id = static_cast<std::uint32_t>(overlay);
  engine_->excluded_surfaces().add(id);
  EXPECT_EQ(pixel(shot(display), ox + 150, oy + 150), bgra("00ff00"));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy_, overlay, &a));
  EXPECT_EQ(a.map_state, IsViewable) << "the overlay is back";

  // Streams cannot leave it out: it shows.
  std::mutex mu;
  std::optional<Bgra> seen;
  auto thread = backend_->start_stream(
      display, {},
      [&](ScreenFrame f) {
        std::lock_guard lock(mu);
        seen = pixel(f, ox + 150, oy + 150);
        return false;
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_EQ(seen, bgra("ff00ff"));

  engine_->excluded_surfaces().remove(id);
  XDestroyWindow(dpy_, overlay);
  XSync(dpy_, False);
}

struct Frames {
  std::mutex mu;
  int count = 0;
  bool sizes_ok = true;
  void add(const ScreenFrame& f) {
    std::lock_guard lock(mu);
    ++count;
    sizes_ok = sizes_ok && f.width == 1920 && f.height == 1080 &&
               f.data.size() == 1920u * 1080u * 4u && f.layout == ScreenFrame::Layout::Bgra;
  }
  int total() {
    std::lock_guard lock(mu);
    return count;
  }
};

TEST_F(X11Capture, AStreamDeliversFramesAtTheAskedRateUntilStopped) {
  auto frames = std::make_shared<Frames>();
  auto stop = make_stop_flag();
  CaptureOptions options;
  options.fps = 10;
  auto started = std::chrono::steady_clock::now();
  auto thread = backend_->start_stream(
      display_id(), options,
      [frames](ScreenFrame f) {
        frames->add(f);
        return true;
      },
      stop);
  ASSERT_TRUE(thread.ok()) << thread.error().text();
  // At least 2.5 s, and on until a dozen frames came (a starved machine delivers late): a
  // stream that stalls never gets there, one that ignores the rate passes the upper bound.
  const auto deadline = started + 60s;
  while (std::chrono::steady_clock::now() < started + 2500ms ||
         (frames->total() < 12 && std::chrono::steady_clock::now() < deadline)) {
    std::this_thread::sleep_for(50ms);
  }
  stop->store(true);
  thread->join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(frames->total(), 12);
  EXPECT_LE(frames->total(), static_cast<int>(seconds * 10) + 3);
  EXPECT_TRUE(frames->sizes_ok);
}

TEST_F(X11Capture, AStreamEndsWhenTheSinkDeclines) {
  auto frames = std::make_shared<Frames>();
  CaptureOptions options;
  options.fps = 30;
  auto thread = backend_->start_stream(
      display_id(), options,
      [frames](ScreenFrame f) {
        frames->add(f);
        return frames->total() < 3;
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok());
  thread->join();
  EXPECT_EQ(frames->total(), 3);
  EXPECT_TRUE(frames->sizes_ok);
}

}  // namespace
}  // namespace orvane::screen_capture
