// A native window on the test display without a compositing manager: what it shows of a
// hatched band (a shape of many rectangles) as the band changes, is left alone, is covered
// and uncovered, and after a compositing manager came and went, pushed to or not.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/testkit/wait.hpp"
#include "platform/native_surface/native_window.hpp"

// After the headers above, which the X11 macros (Status, None) would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kX = 60, kY = 80, kW = 240, kH = 120;
// The band: the window's top 60 rows.
constexpr PixelBox kBand{0, 0, kW, 60};
constexpr std::uint32_t kGround = 0x20a040;  // the window below, where the band lets it through

// The window's bitmap: in the band, diagonal hatch lines of `rgb` (opaque) every 9 pixels,
// starting `phase` pixels along, transparent between them; nothing below the band.
std::vector<std::uint8_t> hatch(std::uint32_t rgb, int phase) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 4, 0);
  for (int y = kBand.top; y < kBand.bottom; ++y) {
    for (int x = 0; x < kW; ++x) {
      if ((x + y + phase) % 9 >= 2) continue;
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  }
  return px;
}

class Display11 {
 public:
  Display11() : dpy_(XOpenDisplay(nullptr)) {}
  ~Display11() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Display* get() const { return dpy_; }

  // An opaque window of one colour over the rectangle, mapped above everything else.
  ::Window solid(std::uint32_t rgb, int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;
    const ::Window win = XCreateWindow(
        dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win);
    XSync(dpy_, False);
    return win;
  }

  // The screen's pixels over the native window's rectangle, 0xRRGGBB each.
  std::vector<std::uint32_t> screen() {
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), kX, kY, kW, kH, AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    out.reserve(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) out.push_back(XGetPixel(img, x, y) & 0xffffff);
    }
    XDestroyImage(img);
    return out;
  }

 private:
  Display* dpy_;
};

// What the screen should show: the bitmap's opaque pixels in their colour, the ground
// elsewhere.
std::vector<std::uint32_t> expected(const std::vector<std::uint8_t>& bitmap) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < bitmap.size(); i += 4) {
    out.push_back(bitmap[i + 3] == 0 ? kGround
                                     : (std::uint32_t{bitmap[i + 2]} << 16) |
                                           (std::uint32_t{bitmap[i + 1]} << 8) | bitmap[i]);
  }
  return out;
}

// Waits for the screen to show `bitmap`; on failure says how many pixels differ and the
// first of them.
::testing::AssertionResult shows(Display11& d, const std::vector<std::uint8_t>& bitmap) {
  const auto want = expected(bitmap);
  std::vector<std::uint32_t> seen;
  if (testkit::wait_for([&] { return (seen = d.screen()) == want; }, 5s)) {
    return ::testing::AssertionSuccess();
  }
  if (seen.size() != want.size()) return ::testing::AssertionFailure() << "the screen was not read";
  std::size_t wrong = 0, first = want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (seen[i] == want[i]) continue;
    if (wrong++ == 0) first = i;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu pixels differ, first at (%zu, %zu): 0x%06x for 0x%06x",
                wrong, first % kW, first / kW, seen[first], want[first]);
  return ::testing::AssertionFailure() << text;
}

// A native window over a window of the ground's colour.
class X11NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(d.get(), nullptr) << "no display (run under scripts/with-display)";
    d.solid(kGround, kX, kY, kW, kH);
    auto windows = x11_native_windows();
    ASSERT_TRUE(windows);
    auto made = windows->create(kX, kY, kW, kH);
    ASSERT_TRUE(made.ok()) << made.error_text();
    window_ = std::move(*made);
  }

  Display11 d;
  std::unique_ptr<NativeWindow> window_;
};

TEST_F(X11NativeWindow, AHatchedBandShowsWhatWasPushedAsItChangesIsLeftAloneAndIsUncovered) {
  NativeWindow& w = *window_;

  const auto red = hatch(0xd02020, 0);
  ASSERT_TRUE(w.push(red, {}, true).ok());
  EXPECT_TRUE(shows(d, red)) << "the first push";

  // The same pixels again, then lines moved and recoloured: where the old lines stood the
  // window below shows again, and the new ones show whole.
  ASSERT_TRUE(w.push(red, kBand, false).ok());
  EXPECT_TRUE(shows(d, red)) << "the same pixels pushed again";
  const auto blue = hatch(0x2040d0, 4);
  ASSERT_TRUE(w.push(blue, kBand, false).ok());
  EXPECT_TRUE(shows(d, blue)) << "the band changed";
  // Only the colours change: the shape stays.
  const auto green = hatch(0x10c0c0, 4);
  ASSERT_TRUE(w.push(green, kBand, false).ok());
  EXPECT_TRUE(shows(d, green)) << "the colours changed";

  // A window over it and gone: the server shows the band again by itself.
  const ::Window cover = d.solid(0xe0e000, kX + 20, kY + 10, 120, 80);
  ASSERT_TRUE(testkit::wait_for([&] { return d.screen()[30 * kW + 40] == 0xe0e000; }, 5s));
  XDestroyWindow(d.get(), cover);
  XSync(d.get(), False);
  EXPECT_TRUE(shows(d, green)) << "uncovered";
}

TEST_F(X11NativeWindow, AfterACompositingManagerWentTheBandIsCutToItsShapeAgain) {
  NativeWindow& w = *window_;
  const auto red = hatch(0xd02020, 0);
  ASSERT_TRUE(w.push(red, {}, true).ok());
  ASSERT_TRUE(shows(d, red));

  const Atom cm = XInternAtom(d.get(), "_NET_WM_CM_S0", False);
  const pid_t compositor = ::fork();
  if (compositor == 0) {
    execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(compositor, 0);
  const bool came = testkit::wait_for([&] { return XGetSelectionOwner(d.get(), cm) != None; }, 10s);
  // Pushed while it runs (the window then has no shape), and the same pixels once it is gone.
  if (came) (void)w.push(red, kBand, false);
  ::kill(compositor, SIGTERM);
  ::waitpid(compositor, nullptr, 0);
  ASSERT_TRUE(came) << "xcompmgr did not start";
  ASSERT_TRUE(testkit::wait_for([&] { return XGetSelectionOwner(d.get(), cm) == None; }, 10s));
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        (void)w.push(red, kBand, false);
        return d.screen() == expected(red);
      },
      10s));
}

// A compositing manager that starts and ends while nothing is pushed is followed from the
// event loop: the owner is told each time, and until it pushes again the window shows nothing
// rather than black where it paints nothing; once it pushed, its band is cut to its shape.
TEST_F(X11NativeWindow, FollowsACompositingManagerThatComesAndGoesWhileNothingIsPushed) {
  NativeWindow& w = *window_;
  const auto red = hatch(0xd02020, 0);
  ASSERT_TRUE(w.push(red, {}, true).ok());
  ASSERT_TRUE(shows(d, red));
  EXPECT_FALSE(w.composited());
  int told = 0;
  bool repush = false;
  w.on_look_change([&] {
    ++told;
    if (repush) (void)w.push(red, {}, true);
  });
  // The test's own event loop: what the windows' connection received is taken in.
  const auto turns = [&](auto done) {
    return testkit::wait_for(
        [&] {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          return done();
        },
        10s, 5ms);
  };
  const std::vector<std::uint8_t> nothing(red.size(), 0);
  for (const bool owner_pushes : {false, true}) {
    SCOPED_TRACE(owner_pushes ? "the owner pushes again" : "the owner pushes nothing");
    repush = owner_pushes;
    const int before = told;
    const pid_t compositor = ::fork();
    if (compositor == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(compositor, 0);
    const bool came = turns([&] { return w.composited() && told == before + 1; });
    ::kill(compositor, SIGTERM);
    ::waitpid(compositor, nullptr, 0);
    ASSERT_TRUE(came) << "the window did not follow xcompmgr's start";
    ASSERT_TRUE(turns([&] { return !w.composited() && told == before + 2; }))
        << "the window did not follow xcompmgr's end";
    EXPECT_TRUE(shows(d, owner_pushes ? red : nothing));
  }
}

}  // namespace
}  // namespace orvane::platform
