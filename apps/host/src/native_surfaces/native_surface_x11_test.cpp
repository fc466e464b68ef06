// The ink and pointer windows on a real X server: what they show, with and without a
// compositing manager, and that clicks go through them to the window below.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>

#include "hud/pointer_hud.hpp"
#include "native_surfaces/grid_surface.hpp"
#include "native_surfaces/ink_surface.hpp"
#include "native_surfaces/pointer_plugins_memory.hpp"
#include "native_surfaces/pointer_surface.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "surface/layers.hpp"
#include "wiring/slots.hpp"
#include "orvane/testkit/wait.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#undef Status

namespace orvane::native_surfaces {
namespace {

using namespace std::chrono_literals;

constexpr base::RealRect kInkArea{100, 100, 400, 300};
constexpr const char* kInkBox =
    R"({"id":"r","type":"rect","transform":[1,0,0,1,40,40],"geometry":{"w":200,"h":120},)"
    R"("style":{"color":"#d02020","size":16}})";

// A compositing manager for the life of the object.
class Xcompmgr {
 public:
  explicit Xcompmgr(Display* dpy) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
    const Atom cm = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    running_ = testkit::wait_for([&] { return XGetSelectionOwner(dpy, cm) != None; }, 10s);
  }
  ~Xcompmgr() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// The screen as `import -window root` writes it, RGBA.
std::optional<pixels::RgbaPicture> grab_root(const std::filesystem::path& folder) {
  const auto file = folder / "root.png";
  const std::string command = "import -window root " + file.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  auto bytes = base::read_file(file);
  std::filesystem::remove(file);
  if (!bytes.ok()) return std::nullopt;
  return pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// The event loop of the test: jobs posted by the render thread run when the test pumps.
struct X11Loop {
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  void pump() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      now.swap(jobs);
    }
    for (auto& j : now) j();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
};

// The surfaces' way to the main thread: a job queued for the test's next pump.
std::function<bool(base::stall::JobName, std::function<void()>)> queue_on(
    std::shared_ptr<X11Loop> loop) {
  return [loop](base::stall::JobName, std::function<void()> job) {
    std::lock_guard lock(loop->mu);
    loop->jobs.push_back(std::move(job));
    return true;
  };
}

// Gives the desktop one colour, so that what a surface leaves behind shows.
// The desktop's background one colour, set as desktop background setters set it (the root's
// background and the pixmap a compositing manager paints), in place of what an earlier test
// on the display left there.
void paint_root(Display* dpy, unsigned long rgb) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%06lx", rgb & 0xffffff);
  ASSERT_TRUE(testkit::run_root_background(std::string("solid ") + hex));
  XSync(dpy, False);
}

class InkOnScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    paint_root(dpy_, 0x20a040);
    if (GetParam()) {
      compositor_ = std::make_unique<Xcompmgr>(dpy_);
      ASSERT_TRUE(compositor_->running());
    }
    InkSurfaceConfig c;
    c.services.windows = platform::x11_native_windows();
    ASSERT_TRUE(c.services.windows);
    c.services.run_on_main = queue_on(loop_);
    ink_ = std::make_shared<InkSurface>(std::move(c));
  }
  void TearDown() override {
    if (ink_) ink_->close();
    loop_->pump();
    if (target_ != nullptr) gtk_widget_destroy(target_);
    loop_->pump();
    compositor_.reset();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  // Hands the scene over and pumps the loop until its answer.
  std::optional<bool> hand_over(std::optional<InkScene> scene) {
    auto h = ink_->present_scene("display:1", std::move(scene), draw::kIdentity);
    std::optional<bool> answer;
    testkit::wait_for(
        [&] {
          loop_->pump();
          answer = h.answer->answer();
          return answer.has_value();
        },
        10s, 5ms);
    XSync(dpy_, False);
    return answer;
  }

  // A GTK window under part of the ink, counting the clicks it gets.
  void open_target() {
    target_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(target_), 120, 150);
    gtk_window_set_default_size(GTK_WINDOW(target_), 100, 100);
    gtk_widget_add_events(target_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(target_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       ++*static_cast<int*>(data);
                       return TRUE;
                     }),
                     &clicks_);
    // The screen where the window's middle will be, before and after it shows.
    const auto middle = [&] {
      XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 170, 200, 1, 1, AllPlanes, ZPixmap);
      if (img == nullptr) return 0ul;
      const unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      return px;
    };
    const unsigned long bare = middle();
    gtk_widget_show_all(target_);
    // Mapped is asked for, not yet drawn: the desktop the ink is laid over has the window drawn.
    testkit::wait_for(
        [&] {
          loop_->pump();
          return gtk_widget_get_mapped(target_) && middle() != bare;
        },
        10s, 10ms);
  }

  Display* dpy_ = nullptr;
  std::shared_ptr<X11Loop> loop_ = std::make_shared<X11Loop>();
  std::unique_ptr<Xcompmgr> compositor_;
  std::shared_ptr<InkSurface> ink_;
  GtkWidget* target_ = nullptr;
  int clicks_ = 0;
  testkit::TempDir tmp_{"orvane-ink-x11"};
};

// How many pixels of the ink area differ (by more than 2 in a channel) from the desktop
// below with the reference picture laid over it the way the window shows it.
int differences(const pixels::RgbaPicture& screen, const pixels::RgbaPicture& desktop,
                const std::vector<std::uint8_t>& reference_bgra, bool composited) {
  int bad = 0;
  const int x0 = int(kInkArea.x), y0 = int(kInkArea.y);
  for (int y = 0; y < int(kInkArea.height); ++y) {
    for (int x = 0; x < int(kInkArea.width); ++x) {
      const std::size_t si = (std::size_t(y0 + y) * screen.width + (x0 + x)) * 4;
      const std::uint8_t* r =
          reference_bgra.data() + (std::size_t(y) * int(kInkArea.width) + x) * 4;
      const unsigned a = r[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned src = r[2 - c];  // BGRA to RGB
        const unsigned below = desktop.pixels[si + c];
        unsigned want = below;
        if (composited) {
          want = std::min(255u, src + (below * (255 - a) + 127) / 255);
        } else if (a != 0) {
          want = std::min(255u, (src * 255 + a / 2) / a);
        }
        if (std::abs(int(want) - int(screen.pixels[si + c])) > 2) {
          ++bad;
          break;
        }
      }
    }
  }
  return bad;
}

TEST_P(InkOnScreen, ShowsTheSceneOverTheDesktopAndLetsClicksThrough) {
  open_target();
  const auto desktop = grab_root(tmp_.path());
  ASSERT_TRUE(desktop);

  ink_->sync({{"display:1", kInkArea}});
  ASSERT_TRUE(ink_->active("display:1"));
  // The new window shows nothing: the desktop below is as it was.
  loop_->pump();
  XSync(dpy_, False);
  const auto first = grab_root(tmp_.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(differences(*first, *desktop,
                        std::vector<std::uint8_t>(std::size_t(kInkArea.width * kInkArea.height) * 4, 0),
                        GetParam()),
            0);
  InkScene scene;
  scene.shapes.push_back(*json::parse(kInkBox));
  ASSERT_EQ(hand_over(scene), true);

  // The same scene drawn by Canvas2d at the window's size.
  auto canvas = canvas::Canvas2d::new_raster_canvas_bgra(int(kInkArea.width), int(kInkArea.height));
  InkPictureSource none;
  draw::render_draw_scene(canvas, draw::kIdentity, draw::read_ink_shapes(scene.shapes),
                          none.images(), {}, ink_clip_lookup(scene.clips), nullptr);
  const auto reference = canvas.get_image_data(0, 0, int(kInkArea.width), int(kInkArea.height));

  std::optional<pixels::RgbaPicture> screen;
  const bool matches = testkit::wait_for(
      [&] {
        loop_->pump();
        screen = grab_root(tmp_.path());
        return screen && differences(*screen, *desktop, reference, GetParam()) == 0;
      },
      15s, 100ms);
  EXPECT_TRUE(matches) << differences(*screen, *desktop, reference, GetParam()) << " pixels differ";

  // A click on the painted box reaches the GTK window below it.
  ASSERT_EQ(std::system("xdotool mousemove 140 200 click 1"), 0);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop_->pump();
        return clicks_ > 0;
      },
      10s, 10ms));

  // An empty scene gives the desktop back.
  ASSERT_EQ(hand_over(InkScene{}), true);
  const std::vector<std::uint8_t> clear(reference.size(), 0);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop_->pump();
        screen = grab_root(tmp_.path());
        return screen && differences(*screen, *desktop, clear, GetParam()) == 0;
      },
      15s, 100ms));
}

INSTANTIATE_TEST_SUITE_P(Compositing, InkOnScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

// The pointer window shows the renderer's sprite where the pointer is, and the desktop
// again once the pointer has left.
class PointerOnScreen : public ::testing::TestWithParam<bool> {};

TEST_P(PointerOnScreen, ShowsTheSpriteAtThePointerAndGivesTheDesktopBack) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  paint_root(dpy, 0x2040a0);
  std::unique_ptr<Xcompmgr> compositor;
  if (GetParam()) {
    compositor = std::make_unique<Xcompmgr>(dpy);
    ASSERT_TRUE(compositor->running());
  }
  testkit::TempDir tmp("orvane-pointer-x11");
  auto loop = std::make_shared<X11Loop>();
  auto plugins = std::make_shared<MemoryPointerPlugins>();
  PointerSurfaceConfig c;
  c.services.windows = platform::x11_native_windows();
  ASSERT_TRUE(c.services.windows);
  c.services.run_on_main = queue_on(loop);
  c.plugins = [plugins] { return plugins; };
  c.overlay_pointer_payload = [] { return *json::parse(R"({"pointer":"laser","style":null})"); };
  auto surface = std::make_shared<PointerSurface>(std::move(c));
  // What the desktop shows there (a compositing manager paints the root its own way).
  const auto before = grab_root(tmp.path());
  ASSERT_TRUE(before);
  ASSERT_TRUE(surface->start({{"display:1", {100, 100, 400, 300}}}));
  ASSERT_TRUE(
      surface->mouse_event("display:1", *json::parse(R"({"kind":"move","x":200,"y":150})")));

  const auto colour = memory_style_color("laser");  // BGRA
  auto rgb_at = [&](const pixels::RgbaPicture& p, int x, int y) {
    const std::size_t i = (std::size_t(y) * p.width + x) * 4;
    return std::array<int, 3>{p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
  };
  const std::array<int, 3> sprite{colour[2], colour[1], colour[0]};
  const std::array<int, 3> desktop = rgb_at(*before, 300, 250);
  ASSERT_EQ(rgb_at(*before, 150, 150), desktop);
  std::optional<pixels::RgbaPicture> screen;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop->pump();
        screen = grab_root(tmp.path());
        return screen && rgb_at(*screen, 300, 250) == sprite &&
               rgb_at(*screen, 150, 150) == desktop;
      },
      15s, 100ms));
  ASSERT_TRUE(surface->mouse_event("display:1", std::nullopt));
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop->pump();
        screen = grab_root(tmp.path());
        return screen && rgb_at(*screen, 300, 250) == desktop;
      },
      15s, 100ms));
  surface->stop();
  loop->pump();
  compositor.reset();
  XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Compositing, PointerOnScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

// A grid surface on the test display whose frames are presented when the test pumps `loop`;
// null without the display's windows.
std::shared_ptr<GridSurface> grid_on_screen(const std::shared_ptr<X11Loop>& loop) {
  GridSurfaceConfig c;
  c.services.windows = platform::x11_native_windows();
  if (!c.services.windows) return nullptr;
  c.services.run_on_main = queue_on(loop);
  return std::make_shared<GridSurface>(std::move(c));
}

// The grid window paints the cursor grid around the pointer; once the pointer has crossed a
// band of the display and left it, the band shows what it showed before.
class GridOnScreen : public ::testing::TestWithParam<bool> {};

TEST_P(GridOnScreen, ABandThePointerCrossedAndLeftShowsTheDesktopAgain) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  paint_root(dpy, 0x2e8b57);
  std::unique_ptr<Xcompmgr> compositor;
  if (GetParam()) {
    compositor = std::make_unique<Xcompmgr>(dpy);
    ASSERT_TRUE(compositor->running());
  }
  testkit::TempDir tmp("orvane-grid-x11");
  auto loop = std::make_shared<X11Loop>();
  auto grid = grid_on_screen(loop);
  ASSERT_TRUE(grid);
  const base::RealRect area{100, 100, 400, 300};
  // The band: a strip across the middle of the display, away from its edge frame.
  const int top = 200, bottom = 300, left = 140, right = 460;
  auto band_of = [&](const pixels::RgbaPicture& p) {
    std::vector<std::uint8_t> out;
    for (int y = top; y < bottom; ++y) {
      const std::size_t row = std::size_t(y) * p.width * 4;
      out.insert(out.end(), p.pixels.begin() + row + left * 4, p.pixels.begin() + row + right * 4);
    }
    return out;
  };
  // What the band shows before the grid window is up.
  std::optional<pixels::RgbaPicture> screen = grab_root(tmp.path());
  ASSERT_TRUE(screen);
  const std::vector<std::uint8_t> before = band_of(*screen);
  ASSERT_TRUE(grid->sync({{"display:1", area}}));
  loop->pump();
  for (int x = 60; x <= 340; x += 20) {
    ASSERT_TRUE(grid->cursor("display:1", std::pair<double, double>(x, 150)));
    loop->pump();
  }
  // The grid shows while the pointer is there.
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop->pump();
        screen = grab_root(tmp.path());
        return screen && band_of(*screen) != before;
      },
      15s, 100ms));
  ASSERT_TRUE(grid->cursor("display:1", std::nullopt));
  std::size_t differ = 0;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop->pump();
        screen = grab_root(tmp.path());
        if (!screen) return false;
        const auto band = band_of(*screen);
        differ = 0;
        for (std::size_t i = 0; i < band.size(); ++i) differ += band[i] != before[i];
        return differ == 0;
      },
      15s, 100ms))
      << differ << " bytes of the band still differ";
  grid->close();
  loop->pump();
  compositor.reset();
  XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Compositing, GridOnScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

// A compositing manager that ends while the cursor grid shows: the grid window shows no black,
// only the desktop and the grid's purple (drawn opaque now), and once the pointer rests and the
// grid has faded the desktop shows again everywhere the window is.
TEST(GridOnScreen, ACompositingManagerThatEndsWhileTheGridShowsLeavesNoBlackAndNoTrail) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  paint_root(dpy, 0x2e8b57);
  auto compositor = std::make_unique<Xcompmgr>(dpy);
  ASSERT_TRUE(compositor->running());
  testkit::TempDir tmp("orvane-grid-cm-x11");
  auto loop = std::make_shared<X11Loop>();
  auto grid = grid_on_screen(loop);
  ASSERT_TRUE(grid);
  const base::RealRect area{100, 100, 400, 300};
  ASSERT_TRUE(grid->sync({{"display:1", area}}));
  // The inside of the window, away from its edge frame: desktop, purple, or something else.
  struct Count {
    int desktop = 0, purple = 0, other = 0;
  };
  const auto count = [&](const pixels::RgbaPicture& p) {
    Count n;
    for (int y = 110; y < 390; ++y) {
      for (int x = 110; x < 490; ++x) {
        const std::uint8_t* q = p.pixels.data() + (std::size_t(y) * p.width + x) * 4;
        if (q[0] == 0x2e && q[1] == 0x8b && q[2] == 0x57) {
          ++n.desktop;
        } else if (q[0] == 131 && q[1] == 105 && q[2] == 184) {
          ++n.purple;
        } else {
          ++n.other;
        }
      }
    }
    return n;
  };
  double x = 60;
  const auto move = [&] {
    x = x >= 340 ? 60 : x + 20;
    ASSERT_TRUE(grid->cursor("display:1", std::pair<double, double>(x, 150)));
    loop->pump();
  };
  std::optional<pixels::RgbaPicture> screen;
  // Blended over the desktop while the manager runs.
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        move();
        screen = grab_root(tmp.path());
        return screen && count(*screen).other > 0;
      },
      15s, 50ms));
  compositor.reset();
  Count seen;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        move();
        screen = grab_root(tmp.path());
        if (!screen) return false;
        seen = count(*screen);
        return seen.other == 0 && seen.purple > 0;
      },
      15s, 50ms))
      << "without the manager the grid window shows " << seen.other
      << " pixels that are neither the desktop nor the grid's purple, " << seen.purple
      << " purple ones";
  // At rest: once faded, nothing of it is left.
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loop->pump();
        screen = grab_root(tmp.path());
        return screen && count(*screen).desktop == 380 * 280;
      },
      15s, 100ms))
      << "the grid is left on the screen";
  grid->close();
  loop->pump();
  XCloseDisplay(dpy);
}

// The laser pointer drawn by a pointer window over (100, 100) 400x300, its window in the
// program's layers, on a blue desktop.
struct LaserOnScreen {
  explicit LaserOnScreen(Display* dpy) : tmp("orvane-pointer-above-x11") {
    paint_root(dpy, 0x2040a0);
    PointerSurfaceConfig c;
    c.services.windows = platform::x11_native_windows();
    c.services.run_on_main = queue_on(loop);
    c.services.register_layer = [l = layers](std::uint32_t w, std::int64_t key) {
      l->register_layer(w, key);
    };
    c.services.unregister_layer = [l = layers](std::uint32_t w) { l->unregister_layer(w); };
    c.plugins = [p = plugins] { return p; };
    c.overlay_pointer_payload = [] { return *json::parse(R"({"pointer":"laser","style":null})"); };
    const bool windows = c.services.windows != nullptr;
    surface = std::make_shared<PointerSurface>(std::move(c));
    started = windows && surface->start({{"display:1", {100, 100, 400, 300}}}) &&
              surface->mouse_event("display:1", *json::parse(R"({"kind":"move","x":200,"y":150})"));
  }
  ~LaserOnScreen() {
    surface->stop();
    loop->pump();
  }
  // The colour on the screen at (x, y), once the surfaces' jobs have run.
  std::optional<std::array<int, 3>> at(int x, int y) {
    loop->pump();
    const auto screen = grab_root(tmp.path());
    if (!screen) return std::nullopt;
    const std::size_t i = (std::size_t(y) * screen->width + x) * 4;
    return std::array<int, 3>{screen->pixels[i], screen->pixels[i + 1], screen->pixels[i + 2]};
  }
  // Whether the laser's colour shows where the pointer is drawn.
  bool sprite_shows() {
    const auto colour = memory_style_color("laser");  // BGRA
    return at(300, 250) == std::array<int, 3>{colour[2], colour[1], colour[0]};
  }

  testkit::TempDir tmp;
  std::shared_ptr<X11Loop> loop = std::make_shared<X11Loop>();
  std::shared_ptr<MemoryPointerPlugins> plugins = std::make_shared<MemoryPointerPlugins>();
  std::shared_ptr<surface::SurfaceLayerRegistry> layers =
      std::make_shared<surface::SurfaceLayerRegistry>(platform::x11_surface_stacking());
  std::shared_ptr<PointerSurface> surface;
  bool started = false;
};

// An xterm set above every other window and raised does not cover the pointer effect: the
// pointer window stays on top, and the pointer HUD's restack of the covered top band keeps it
// there.
TEST(PointerAboveOthers, AnXtermSetAboveAndRaisedDoesNotCoverThePointerEffect) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  {
    LaserOnScreen laser(dpy);
    ASSERT_TRUE(laser.started);
    ASSERT_TRUE(testkit::wait_for([&] { return laser.sprite_shows(); }, 15s, 100ms));

    testkit::LineChild xterm{
        {"/usr/bin/xterm", "-geometry", "60x20+200+150", "-e", "sh", "-c", "echo up; sleep 60"}};
    // The xterm's window, once mapped.
    ::Window term = 0;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
          FILE* out = popen("xdotool search --class xterm 2>/dev/null | head -1", "r");
          if (!out) return false;
          char line[64] = {0};
          const bool got = fgets(line, sizeof line, out) != nullptr;
          pclose(out);
          term = got ? std::strtoul(line, nullptr, 10) : 0;
          XWindowAttributes a{};
          return term != 0 && XGetWindowAttributes(dpy, term, &a) && a.map_state == IsViewable;
        },
        15s, 100ms));
    XEvent above{};
    above.xclient.type = ClientMessage;
    above.xclient.window = term;
    above.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
    above.xclient.format = 32;
    above.xclient.data.l[0] = 1;  // add
    above.xclient.data.l[1] = long(XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
    above.xclient.data.l[3] = 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &above);
    XRaiseWindow(dpy, term);
    XSync(dpy, False);
    // The xterm is on screen around the pointer effect, which the pointer HUD's tick keeps
    // above it.
    auto xterm_shows = [&] {
      const auto c = laser.at(210, 160);
      return c && *c != std::array<int, 3>{0x20, 0x40, 0xa0};
    };
    ASSERT_TRUE(testkit::wait_for(xterm_shows, 15s, 100ms));
    (void)laser.layers->raise_covered_top();
    EXPECT_TRUE(testkit::wait_for([&] { return laser.sprite_shows(); }, 15s, 100ms));
  }
  XCloseDisplay(dpy);
}

// A window of another program that stacks itself over everything (override-redirect, raised)
// covers the pointer effect until the pointer HUD's tick puts the program's top band back
// above it.
TEST(PointerAboveOthers, ARaisedOverrideRedirectWindowIsPutBelowThePointerEffectByTheHudTick) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  {
    LaserOnScreen laser(dpy);
    ASSERT_TRUE(laser.started);
    ASSERT_TRUE(testkit::wait_for([&] { return laser.sprite_shows(); }, 15s, 100ms));

    // The window manager leaves an override-redirect window where it asks to be: on top of
    // every child of the root, the pointer window included.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0xc0c020;
    const ::Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), 150, 150, 400, 300, 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    auto cover_on_top = [&] {
      ::Window root = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) == 0) return false;
      const bool top = n > 0 && children[n - 1] == cover;
      if (children != nullptr) XFree(children);
      return top;
    };
    EXPECT_TRUE(cover_on_top());
    EXPECT_TRUE(testkit::wait_for(
        [&] { return laser.at(300, 250) == std::array<int, 3>{0xc0, 0xc0, 0x20}; }, 15s, 100ms))
        << "the cover hides the pointer effect";

    // The HUD's tick, with the program's top band on the slot it asks, puts the pointer
    // window back above the cover within a few ticks, and again when it is raised again.
    {
      wiring::ScopedFill keep(hud::slots::keep_surfaces_on_top,
                              [l = laser.layers] { (void)l->raise_covered_top(); });
      hud::PointerHud pointer_hud{hud::PointerHudConfig{}};
      pointer_hud.sync("laser");
      EXPECT_TRUE(pointer_hud.running());
      EXPECT_TRUE(testkit::wait_for([&] { return !cover_on_top(); }, 2s, 5ms));
      EXPECT_TRUE(testkit::wait_for([&] { return laser.sprite_shows(); }, 15s, 100ms));
      XRaiseWindow(dpy, cover);
      XSync(dpy, False);
      EXPECT_TRUE(testkit::wait_for([&] { return !cover_on_top(); }, 2s, 5ms));
    }
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace orvane::native_surfaces
