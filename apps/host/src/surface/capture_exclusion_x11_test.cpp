// The grid window over a display on a private display, its page answering the readiness
// handshake, and single screenshots of that display: they leave the grid out and show
// what lies below, unless own surfaces may be captured (ORVANE_CAPTURES_RECORD=1).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names a type Status with a macro; ours is orvane::Status. The shape extension's header
// needs it, and a file before this one in the same unity source may have taken it away.
#ifndef Status
#define Status int
#endif
#include <X11/extensions/shape.h>
#undef Status
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "hub/test_support.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "orvane/testkit/loop_thread.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/shell/linux/gtk_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"

namespace orvane::surface {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

// The grid page paints itself magenta and keeps the readiness contract; the overlay page
// cannot be served, so overlay windows stay hidden.
constexpr const char* kGridPage = R"(<!doctype html><html><body style="margin:0;background:#ff00ff">
<script>
  window.addEventListener("load", () => {
    document.documentElement.dataset.orvaneSurfaceReady = "overlay-grid.html";
    window.__ORVANE_BRIDGE__.invoke("surface_mounted", {});
  });
</script></body></html>)";

class ExclusionDesk {
 public:
  ExclusionDesk() {
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      shell::GtkShellConfig cfg;
      cfg.pages = [](std::string_view path) {
        shell::SchemeAnswer a;
        if (path.substr(0, path.find('?')) != "/overlay-grid.html") {
          a.found = false;
          return a;
        }
        a.content_type = "text/html";
        a.body = kGridPage;
        return a;
      };
      cfg.calls = [this](shell::PageCall call, shell::CallReply reply) {
        std::shared_ptr<SurfaceHost> h;
        {
          std::lock_guard lock(mu_);
          h = host_;
        }
        if (h && call.command == "surface_mounted") {
          h->surfaces().mark_surface_mounted(call.window_label);
        } else if (h && call.command == "surface_ready") {
          const auto at = call.args_json.find(':');
          h->surfaces().mark_surface_ready(call.window_label,
                                           std::strtoull(call.args_json.c_str() + at + 1, nullptr, 10));
        }
        reply(true, "null");
      };
      cfg.data_dir = dir_.path();
      cfg.cache_dir = dir_.path() / "cache";
      auto made = shell::start_gtk_shell(std::move(cfg));
      if (!made.ok()) {
        ready.set_value();
        return;
      }
      shell_ = *made;
      shell_->run({}, [&ready](shell::RunEvent e) {
        if (e == shell::RunEvent::ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~ExclusionDesk() {
    use(nullptr);
    if (shell_) shell_->exit(0);
    testkit::join_loop_thread(loop_, std::chrono::seconds(20),
                              ::testing::Test::HasFailure() ||
                                  ::testing::UnitTest::GetInstance()->failed_test_count() > 0);
  }
  std::shared_ptr<shell::Shell> shell() const { return shell_; }
  void use(std::shared_ptr<SurfaceHost> host) {
    std::lock_guard lock(mu_);
    host_ = std::move(host);
  }

 private:
  testkit::TempDir dir_{"orvane-surface-x11"};
  std::shared_ptr<shell::Shell> shell_;
  std::mutex mu_;
  std::shared_ptr<SurfaceHost> host_;
  std::thread loop_;
};

TEST(SurfaceCaptureExclusion, AStillCaptureLeavesTheGridOutUnlessOwnSurfacesMayBeCaptured) {
  ::unsetenv("ORVANE_CAPTURES_RECORD");
  ExclusionDesk desk;
  ASSERT_TRUE(desk.shell());
  auto screen = platform::x11_screen_system();
  auto engine = std::make_shared<screen_capture::CaptureEngine>(screen);
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  SurfaceHostConfig c;
  c.shell = desk.shell();
  c.origin = "orvane://localhost";
  c.runtime = runtime::Runtime::start(1);
  c.stacking = platform::x11_surface_stacking();
  c.displays = std::make_shared<screen_capture::Displays>(screen);
  c.hub = [hub] { return hub; };
  c.exclude_from_capture = [engine](std::uint32_t w, bool on) {
    if (on) {
      engine->excluded_surfaces().add(w);
    } else {
      engine->excluded_surfaces().remove(w);
    }
  };
  c.start_poller = false;
  auto host = SurfaceHost::create(std::move(c));
  desk.use(host);

  // Something green below, in the middle of the display.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window below = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 660, 340, 600, 400, 0, 0, 0x00ff00);
  XSizeHints hints{};
  hints.flags = USPosition | PPosition;
  hints.x = 660;
  hints.y = 340;
  XSetWMNormalHints(dpy, below, &hints);
  XMapWindow(dpy, below);
  XSync(dpy, False);

  auto targets = engine->list_display_targets();
  ASSERT_TRUE(targets.ok() && !targets->empty());
  screen_capture::CapturerOptions options;
  options.target = targets->front();
  auto centre = [&]() -> std::uint32_t {
    auto shot = engine->one_shot_screenshot(options);
    auto* frame = std::get_if<screen_capture::EngineFrame>(&shot);
    if (frame == nullptr) return 0;
    const std::uint8_t* p = frame->pixels.data() + (540 * frame->width + 960) * 4;
    return (p[2] << 16) | (p[1] << 8) | p[0];  // RRGGBB
  };
  auto grid_shown = [&] {
    std::promise<bool> shown;
    auto f = shown.get_future();
    desk.shell()->run_on_main("the test's job", [&] {
      bool any = false;
      for (const auto& label : desk.shell()->window_labels()) {
        if (label.rfind("overlay-grid:", 0) == 0) {
          if (auto w = desk.shell()->window(label)) any |= w->is_visible();
        }
      }
      shown.set_value(any);
    });
    return f.get();
  };
  // For a failure's message: the grid windows as the display server has them (mapped or
  // not, their cut, where their top-level window stands among the root's children beside
  // the window below), and the colour at the centre.
  auto described = [&] {
    std::promise<std::vector<std::uint32_t>> ids;
    auto f = ids.get_future();
    desk.shell()->run_on_main("the test's look at its grid", [&] {
      std::vector<std::uint32_t> out;
      for (const auto& label : desk.shell()->window_labels()) {
        if (label.rfind("overlay-grid:", 0) != 0) continue;
        if (auto w = desk.shell()->window(label)) out.push_back(w->native_id());
      }
      ids.set_value(out);
    });
    std::ostringstream out;
    out << std::hex << "centre 0x" << centre();
    const auto top_of = [&](::Window w) {
      for (int i = 0; i < 16 && w != 0; ++i) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return ::Window{0};
        if (children != nullptr) XFree(children);
        if (parent == root) return w;
        w = parent;
      }
      return ::Window{0};
    };
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<::Window> stack;  // bottom first
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) != 0) {
      stack.assign(children, children + n);
      XFree(children);
    }
    const auto place = [&](::Window top) {
      return std::find(stack.begin(), stack.end(), top) - stack.begin();
    };
    out << std::dec << "; window below at " << place(top_of(below)) << " of " << stack.size();
    for (const auto id : f.get()) {
      XWindowAttributes a{};
      const bool known = XGetWindowAttributes(dpy, id, &a) != 0;
      int rects = 0, order = 0;
      XRectangle* cut = XShapeGetRectangles(dpy, id, ShapeBounding, &rects, &order);
      int cut_w = 0, cut_h = 0;
      for (int i = 0; i < rects; ++i) {
        cut_w = std::max(cut_w, cut[i].x + cut[i].width);
        cut_h = std::max(cut_h, cut[i].y + cut[i].height);
      }
      if (cut != nullptr) XFree(cut);
      out << "; grid 0x" << std::hex << id << std::dec << (known ? "" : " unknown")
          << " map state " << a.map_state << " at " << a.x << "," << a.y << " " << a.width << "x"
          << a.height << " cut " << rects << " rectangles within " << cut_w << "x" << cut_h
          << ", its top-level window at " << place(top_of(id));
    }
    return out.str();
  };
  ASSERT_TRUE(testkit::wait_for([&] { return centre() == 0x00ff00; }, 10s));

  host->apply_draw_tool("pen");
  ASSERT_TRUE(testkit::wait_for(grid_shown, 30s));
  // A stream would show it; a single picture leaves it out.
  EXPECT_TRUE(testkit::wait_for([&] { return centre() == 0x00ff00; }, 5s)) << described();

  // Own surfaces may be captured: a new grid shows in the picture.
  host->apply_draw_tool("none");
  ASSERT_TRUE(testkit::wait_for([&] { return !grid_shown(); }, 30s));
  ::setenv("ORVANE_CAPTURES_RECORD", "1", 1);
  host->apply_draw_tool("pen");
  ASSERT_TRUE(testkit::wait_for(grid_shown, 30s));
  EXPECT_TRUE(testkit::wait_for([&] { return centre() == 0xff00ff; }, 10s)) << described();
  ::unsetenv("ORVANE_CAPTURES_RECORD");

  desk.use(nullptr);
  host.reset();
  XDestroyWindow(dpy, below);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace orvane::surface
