// The GTK shell on a private display: pages of the program's origin served by the test,
// their calls recorded, and what frames and foreign scripts in those pages can reach.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/loop_thread.hpp"
#include "orvane/testkit/loopback_server.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/shell/linux/gtk_file_drag.hpp"
#include "platform/shell/linux/gtk_shell.hpp"
#include "platform/shell/real_time.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <fstream>

// Xlib last: its macros (Status among them) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef Status

namespace orvane::platform::shell {
namespace {

using namespace std::chrono_literals;

struct Call {
  std::string label;
  std::string command;
  std::string args;
  std::string origin;
};

// As the program does before its first thread: run as root, the web engine would promote
// some of its threads to real-time scheduling, and one of them busy keeps the shell's main
// loop off its core for as long as it runs (on two loaded cores, close to a second).
const bool kOffRealTime = (static_cast<void>(keep_off_real_time()), true);

// The shell with its loop on a thread of its own for the whole test program.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop* d = new Desktop();
    return *d;
  }

  Shell& shell() { return *shell_; }

  void serve(std::string path, SchemeAnswer answer) {
    std::lock_guard lock(mu_);
    pages_[std::move(path)] = std::move(answer);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool called(std::string_view label, std::string_view command,
              std::string_view args_part = "") const {
    for (const auto& c : calls()) {
      if (c.label == label && c.command == command && c.args.find(args_part) != std::string::npos)
        return true;
    }
    return false;
  }

  template <class F>
  auto on_main(F job) -> decltype(job()) {
    using R = decltype(job());
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    shell_->run_on_main("the test's job", [job, done]() mutable {
      if constexpr (std::is_void_v<R>) {
        job();
        done->set_value();
      } else {
        done->set_value(job());
      }
    });
    if (result.wait_for(20s) != std::future_status::ready) throw std::runtime_error("loop stuck");
    return result.get();
  }

  Result<std::shared_ptr<Window>> open(const std::string& label, const std::string& page) {
    return on_main([&] {
      WindowOptions o;
      o.label = label;
      o.url = page;
      o.visible = false;
      return shell_->create_window(o);
    });
  }
  Result<std::shared_ptr<Window>> open_with(const WindowOptions& o) {
    return on_main([&] { return shell_->create_window(o); });
  }
  void close_all() {
    on_main([this] {
      for (const auto& label : shell_->window_labels()) {
        if (auto w = shell_->window(label)) (void)w->close();
      }
    });
  }

  void stop() {
    shell_->exit(0);
    testkit::join_loop_thread(loop_, 20s, ::testing::Test::HasFailure() ||
                                              ::testing::UnitTest::GetInstance()->failed_test_count() > 0);
  }

 private:
  Desktop() {
    std::promise<void> ready;
    auto started = ready.get_future();
    // The stall watch looks at the main loop, as it does in the program under test.
    base::stall::configure_for_tests(true);
    loop_ = std::thread([this, &ready] {
      GtkShellConfig cfg;
      cfg.pages = [this](std::string_view path) {
        std::lock_guard lock(mu_);
        const std::string key(path.substr(0, path.find('?')));
        auto it = pages_.find(key);
        if (it == pages_.end()) {
          SchemeAnswer a;
          a.found = false;
          return a;
        }
        return it->second;
      };
      cfg.calls = [this](PageCall call, CallReply reply) {
        {
          std::lock_guard lock(mu_);
          calls_.push_back({call.window_label, call.command, call.args_json, call.origin});
        }
        // One command answers raw bytes, NUL and high bytes among them.
        if (call.command == "bytes_call") return reply.bytes(std::string("\0\x01\xfe\xff", 4));
        // One is answered on a thread of its own, which lets go of the reply only a moment
        // after it has answered, as a command answered on the runtime's workers does.
        if (call.command == "worker_call") {
          std::thread([reply, command = call.command] {
            reply(true, "\"answered " + command + "\"");
            std::this_thread::sleep_for(20ms);
          }).detach();
          return;
        }
        reply(true, "\"answered " + call.command + "\"");
      };
      cfg.data_dir = dir_.path();
      cfg.cache_dir = dir_.path() / "cache";
      cfg.link_opener = false;
      auto made = start_gtk_shell(std::move(cfg));
      if (!made.ok()) {
        ADD_FAILURE() << made.error_text();
        ready.set_value();
        return;
      }
      shell_ = *made;
      shell_->run({}, [&ready](RunEvent e) {
        if (e == RunEvent::ready) ready.set_value();
      });
    });
    started.wait();
    if (!shell_) throw std::runtime_error("no shell");
  }

  testkit::TempDir dir_;
  std::shared_ptr<Shell> shell_;
  std::thread loop_;
  mutable std::mutex mu_;
  std::map<std::string, SchemeAnswer> pages_;
  std::vector<Call> calls_;
};

class StopDesktop : public ::testing::Environment {
 public:
  void TearDown() override { Desktop::get().stop(); }
};
const auto* const kStopDesktop = ::testing::AddGlobalTestEnvironment(new StopDesktop);

SchemeAnswer html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  SchemeAnswer a;
  a.content_type = "text/html";
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

class ShellPages : public ::testing::Test {
 protected:
  ~ShellPages() override { desktop.close_all(); }
  // Whether the shell has noticed a compositing manager come (or go) by now: a window made
  // before it noticed is made anew for it a moment later.
  bool shell_sees_compositor(bool running) {
    return testkit::wait_for(
        [&] {
          return desktop.on_main([running] {
            return (gdk_screen_is_composited(gdk_screen_get_default()) != FALSE) == running;
          });
        },
        20s, 20ms);
  }
  Desktop& desktop = Desktop::get();
};

// Frames try every way to the bridge of the page that holds them: their parent's bridge
// object, the events the bridge sends on the parent's document, and a message handler of
// their own. The pages here have no content-security policy, so only the shell stands in
// the way: no frame gets a call through, nor runs at all; the page itself calls.
TEST_F(ShellPages, FramesNeverReachTheBridge) {
  const std::string attempt = R"(
    const name = document.currentScript.dataset.name;
    const tryCall = (f) => { try { f(); } catch (e) {} };
    tryCall(() => parent.__ORVANE_BRIDGE__.invoke("frame_" + name + "_parent", {}));
    tryCall(() => top.__ORVANE_BRIDGE__.invoke("frame_" + name + "_top", {}));
    tryCall(() => parent.document.dispatchEvent(new CustomEvent("orvane:call",
        { detail: JSON.stringify({ id: 7, cmd: "frame_" + name + "_event", args: {} }) })));
    tryCall(() => window.webkit.messageHandlers.orvane.postMessage(
        { cmd: "frame_" + name + "_handler", args: "{}", origin: "orvane://localhost" }));
    parent.postMessage("ran " + name, "*");
  )";
  auto frame_script = [&](const std::string& name) {
    return "<script data-name=\"" + name + "\">" + attempt + "</script>";
  };
  auto attr = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
  };
  const std::string page = R"(<!doctype html><html><body><script>
    const b = window.__ORVANE_BRIDGE__;
    window.addEventListener("message", (e) => b.invoke("frame_ran", { text: String(e.data) }));
    b.invoke("top_call", {});
    window.addEventListener("load", () => setTimeout(() => b.invoke("top_done", {}), 1000));
  </script>
  <iframe srcdoc=")" + attr(frame_script("srcdoc")) +
                           R"("></iframe>
  <iframe src="data:text/html,)" +
                           attr(frame_script("data")) + R"("></iframe>
  <iframe sandbox="allow-scripts allow-same-origin" srcdoc=")" +
                           attr(frame_script("sandboxed")) + R"("></iframe>
  <iframe sandbox="allow-scripts" srcdoc=")" +
                           attr(frame_script("opaque")) + R"("></iframe>
  <iframe src="/frame.html"></iframe>
  <iframe sandbox="allow-scripts" src="/frame.html"></iframe>
  </body></html>)";
  desktop.serve("/frames.html", html(page));
  desktop.serve("/frame.html", html(frame_script("own")));
  ASSERT_TRUE(desktop.open("frames", "frames.html").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return desktop.called("frames", "top_done"); }));
  EXPECT_TRUE(desktop.called("frames", "top_call"));
  for (const auto& c : desktop.calls()) {
    EXPECT_TRUE(c.command == "top_call" || c.command == "top_done")
        << c.command << " " << c.args << " from " << c.origin;
  }
}

// The script contexts of the engine's that end, and those of them that end on a thread
// other than the main loop's: the test wraps the context class's finalize.
struct ContextEnds {
  static inline std::atomic<int> all{0}, off_main{0};
  static inline std::thread::id main;
  static inline void (*finalize)(GObject*) = nullptr;
  static void counted(GObject* object) {
    ++all;
    if (std::this_thread::get_id() != main) ++off_main;
    finalize(object);
  }
};

// Calls answered on another thread that lets go of their reply a moment after answering, in
// rounds more than a second apart: the engine lets go of the script context its calls came
// in once a second has passed without calls, so that the last hold on the context is a
// call's. Every call is answered, and every context ends on the main thread, where the
// engine's script objects live.
TEST_F(ShellPages, CallsAnsweredOnAnotherThreadAreAllAnsweredAndLetGoOfOnTheMainThread) {
  desktop.on_main([] {
    auto* klass = G_OBJECT_CLASS(g_type_class_ref(JSC_TYPE_CONTEXT));
    ContextEnds::main = std::this_thread::get_id();
    ContextEnds::finalize = klass->finalize;
    klass->finalize = &ContextEnds::counted;
  });
  const std::string page = R"(<!doctype html><html><body><script>
    const b = window.__ORVANE_BRIDGE__;
    (async () => {
      let answered = 0;
      for (let round = 0; round < 4; round++) {
        const all = [];
        for (let i = 0; i < 20; i++) all.push(b.invoke("worker_call", { round, i }));
        for (const a of await Promise.all(all)) if (a === "answered worker_call") answered++;
        await new Promise((r) => setTimeout(r, 1200));
      }
      b.invoke("worker_done", { answered });
    })();
  </script></body></html>)";
  desktop.serve("/workers.html", html(page));
  ASSERT_TRUE(desktop.open("workers", "workers.html").ok());
  const bool done =
      testkit::wait_for([&] { return desktop.called("workers", "worker_done"); }, 30s);
  desktop.on_main([] {
    auto* klass = G_OBJECT_CLASS(g_type_class_peek(JSC_TYPE_CONTEXT));
    klass->finalize = ContextEnds::finalize;
    g_type_class_unref(klass);
  });
  ASSERT_TRUE(done);
  for (const auto& c : desktop.calls()) {
    if (c.command == "worker_done") {
      EXPECT_EQ(c.args, R"({"answered":80})");
    }
  }
  EXPECT_GE(ContextEnds::all.load(), 1);
  EXPECT_EQ(ContextEnds::off_main.load(), 0) << "of " << ContextEnds::all.load();
}

// A policy sent with a page is what decides which scripts run in it: scripts of the page's
// origin and inline scripts with their hash do, a script of another origin and an inline
// script without its hash do not.
// An answer of raw bytes reaches the page as an ArrayBuffer holding exactly those bytes; a
// JSON answer still arrives parsed.
TEST_F(ShellPages, RawByteAnswersArriveAsAnArrayBuffer) {
  const std::string page = R"(<!doctype html><html><body><script>
    const b = window.__ORVANE_BRIDGE__;
    b.invoke("bytes_call", {}).then(async (v) => {
      const seen = v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)).join(",") : typeof v;
      const json = await b.invoke("json_call", {});
      b.invoke("bytes_seen", { seen, json });
    });
  </script></body></html>)";
  desktop.serve("/bytes.html", html(page));
  ASSERT_TRUE(desktop.open("bytes", "bytes.html").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return desktop.called("bytes", "bytes_seen"); }));
  for (const auto& c : desktop.calls()) {
    if (c.command == "bytes_seen") {
      EXPECT_EQ(c.args, R"({"seen":"0,1,254,255","json":"answered json_call"})");
    }
  }
}

TEST_F(ShellPages, AContentSecurityPolicyHeaderDecidesWhichScriptsRun) {
  testkit::LoopbackServer outside("text/javascript", "window.__ORVANE_BRIDGE__.invoke('outside_ran', {});");
  desktop.serve("/own.js", [] {
    SchemeAnswer a;
    a.content_type = "text/javascript";
    a.body = "window.__ORVANE_BRIDGE__.invoke('own_ran', {});";
    return a;
  }());
  const std::string hashed = "window.__ORVANE_BRIDGE__.invoke('hashed_ran', {});";
  const auto digest = base::sha256(hashed);
  const std::string hash = "'sha256-" +
                           base::base64_encode(std::string_view(
                               reinterpret_cast<const char*>(digest.data()), digest.size())) +
                           "'";
  const std::string page =
      "<!doctype html><html><head><script>" + hashed +
      "</script><script>window.__ORVANE_BRIDGE__.invoke('unhashed_ran', {});</script>"
      "<script src=\"" +
      outside.url("/x.js") +
      "\"></script><script src=\"/own.js\"></script></head><body>"
      "<img src=\"data:,x\" onerror=\"window.__ORVANE_BRIDGE__.invoke('handler_ran', {})\">"
      "</body></html>";
  desktop.serve("/csp.html",
                html(page, {{"Content-Security-Policy", "script-src 'self' " + hash}}));
  auto window = desktop.open("csp", "csp.html");
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(testkit::wait_for([&] { return desktop.called("csp", "own_ran"); }));
  // The page's last script has run: ask it through the page's own world whether the load
  // has finished, then look at what was called.
  ASSERT_TRUE(desktop.on_main([&] {
    return (*window)
        ->eval(
            "document.readyState === 'complete' ? window.__ORVANE_BRIDGE__.invoke("
            "'loaded', {}) : window.addEventListener('load', () => "
            "window.__ORVANE_BRIDGE__.invoke('loaded', {}))")
        .ok();
  }));
  ASSERT_TRUE(testkit::wait_for([&] { return desktop.called("csp", "loaded"); }));
  EXPECT_TRUE(desktop.called("csp", "hashed_ran"));
  for (const char* refused : {"unhashed_ran", "outside_ran", "handler_ran"}) {
    EXPECT_FALSE(desktop.called("csp", refused)) << refused;
  }
  EXPECT_EQ(outside.requests(), 0);
}


// The hooks a surface window lives by: load events of its documents (WebKit's own failure
// among them), a guard asked before every navigation, checked script runs, the current
// address and an input region that lets the pointer through.
TEST_F(ShellPages, LoadEventsNavigationGuardCheckedScriptsAndClickThrough) {
  desktop.serve("/surface.html", html(R"(<!doctype html><html><body><script>
    window.addEventListener("load", () => setTimeout(() => {
      location.href = "/elsewhere.html";
    }, 50));
  </script></body></html>)"));
  desktop.serve("/elsewhere.html", html("<!doctype html><p>elsewhere</p>"));
  auto window = desktop.open("surface", "surface.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  struct Seen {
    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::string> asked;
  };
  auto seen = std::make_shared<Seen>();
  desktop.on_main([&] {
    (*window)->on_page_load([seen](const std::string& url, PageLoad e) {
      std::lock_guard lock(seen->mu);
      seen->events.push_back((e == PageLoad::started    ? "started "
                              : e == PageLoad::finished ? "finished "
                                                        : "failed ") +
                             url);
    });
    (*window)->on_navigation([seen](const std::string& url) {
      std::lock_guard lock(seen->mu);
      seen->asked.push_back(url);
      return url.find("elsewhere") == std::string::npos;
    });
    // The page was asked for before the hooks: load it again under them.
    (void)(*window)->eval("location.reload()");
  });
  auto has = [&](const std::vector<std::string> Seen::*list, const std::string& text) {
    std::lock_guard lock(seen->mu);
    const auto& v = (*seen).*list;
    return std::find(v.begin(), v.end(), text) != v.end();
  };
  ASSERT_TRUE(testkit::wait_for(
      [&] { return has(&Seen::events, "finished orvane://localhost/surface.html"); }))
      << seen->events.size();
  EXPECT_TRUE(has(&Seen::events, "started orvane://localhost/surface.html"));
  // The guard refused the page's move: it stays on its document.
  ASSERT_TRUE(testkit::wait_for(
      [&] { return has(&Seen::asked, "orvane://localhost/elsewhere.html"); }));
  EXPECT_FALSE(has(&Seen::events, "started orvane://localhost/elsewhere.html"));
  EXPECT_EQ(desktop.on_main([&] { return (*window)->current_url(); }),
            std::optional<std::string>("orvane://localhost/surface.html"));

  std::promise<bool> good, bad;
  desktop.on_main([&] {
    (*window)->eval_checked("1 + 1", [&](bool ok) { good.set_value(ok); });
    (*window)->eval_checked("throw new Error('no')", [&](bool ok) { bad.set_value(ok); });
  });
  EXPECT_TRUE(good.get_future().get());
  EXPECT_FALSE(bad.get_future().get());

  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(true).ok(); }));
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(false).ok(); }));

  // A page the scheme cannot serve: WebKit's own failure.
  desktop.on_main([&] { (void)(*window)->eval("location.href = '/missing.html'"); });
  EXPECT_TRUE(testkit::wait_for(
      [&] { return has(&Seen::events, "failed orvane://localhost/missing.html"); }));
}


// The screen as the display shows it, read from the root window.
class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenReader() {
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // 0xRRGGBB of the pixel at (x, y).
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }
  // Paints the desktop's background one colour, also for a compositing manager (which
  // draws the root's background from the pixmap named by _XROOTPMAP_ID).
  void paint_root(unsigned long rgb) {
    const ::Window root = DefaultRootWindow(display_);
    const int depth = DefaultDepth(display_, DefaultScreen(display_));
    if (pixmap_ == 0) pixmap_ = XCreatePixmap(display_, root, 8, 8, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, pixmap_, gc, 0, 0, 8, 8);
    XFreeGC(display_, gc);
    const Atom prop = XInternAtom(display_, "_XROOTPMAP_ID", False);
    XChangeProperty(display_, root, prop, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap_), 1);
    XSetWindowBackgroundPixmap(display_, root, pixmap_);
    XClearWindow(display_, root);
    XSync(display_, False);
  }
  void clear_root() {
    const ::Window root = DefaultRootWindow(display_);
    XDeleteProperty(display_, root, XInternAtom(display_, "_XROOTPMAP_ID", False));
    XSetWindowBackground(display_, root, 0);
    XClearWindow(display_, root);
    XSync(display_, False);
  }
  bool compositor_running() {
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != None;
  }
  // The width and height within which the display server cuts `window` (its visible shape).
  std::pair<int, int> cut_extent(std::uint64_t window) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, static_cast<::Window>(window),
                                            ShapeBounding, &count, &ordering);
    int width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
      width = std::max(width, rects[i].x + rects[i].width);
      height = std::max(height, rects[i].y + rects[i].height);
    }
    if (rects != nullptr) XFree(rects);
    return {width, height};
  }

 private:
  Display* display_;
  Pixmap pixmap_ = 0;
};

// A compositing manager for the life of the object.
class Compositor {
 public:
  Compositor() {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Looks at the points a millisecond apart until each shows `colour` (20 s at most), and
// answers how many looks found one of them black.
int black_looks_until(ScreenReader& screen, unsigned long colour,
                      const std::vector<std::pair<int, int>>& points) {
  int black = 0;
  const bool shown = testkit::wait_for(
      [&] {
        bool all = true;
        for (const auto& [x, y] : points) {
          const unsigned long px = screen.pixel(x, y);
          black += px == 0;
          all = all && px == colour;
        }
        return all;
      },
      20s, 1ms);
  EXPECT_TRUE(shown) << std::hex << screen.pixel(points.back().first, points.back().second);
  return black;
}

// Without a compositing manager X11 shows a transparent window's clear pixels black: the
// window shows only what its page paints while it lets the pointer through, and what lay
// below it while it takes the pointer. With one, the window is composited whole.
TEST_F(ShellPages, TransparentWindowsShowWhatLiesBelowTheirClearParts) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000;
  screen.paint_root(kGreen);
  desktop.serve("/clear.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div style="position:absolute;left:0;top:0;width:100px;height:100px;)"
                     R"(background:#ff0000"></div></body></html>)"));
  WindowOptions o;
  o.label = "clear";
  o.url = "clear.html";
  o.transparent = true;
  o.decorations = false;
  o.focus = false;
  o.x = 200;
  o.y = 200;
  o.width = 400;
  o.height = 300;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  auto shows = [&](unsigned long painted, unsigned long clear) {
    return testkit::wait_for(
        [&] { return screen.pixel(250, 250) == painted && screen.pixel(500, 400) == clear; }, 20s,
        20ms);
  };
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(true).ok(); }));
  EXPECT_TRUE(shows(kRed, kGreen)) << std::hex << screen.pixel(250, 250) << " "
                                   << screen.pixel(500, 400);
  // Taking the pointer, the window still shows what its page paints over the desktop.
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(false).ok(); }));
  EXPECT_TRUE(shows(kRed, kGreen)) << std::hex << screen.pixel(250, 250) << " "
                                   << screen.pixel(500, 400);
  {
    Compositor compositor;
    ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(true).ok(); }));
    EXPECT_TRUE(shows(kRed, kGreen)) << std::hex << screen.pixel(250, 250) << " "
                                     << screen.pixel(500, 400);
  }
  ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
  // The compositor went: the shape is cut again.
  EXPECT_TRUE(shows(kRed, kGreen)) << std::hex << screen.pixel(250, 250) << " "
                                   << screen.pixel(500, 400);
  screen.clear_root();
}

// A surface as the program makes them: a transparent window without a frame, kept above
// the others, that never takes the focus of its own accord.
WindowOptions surface_window(const char* label, const char* url, int x, int y, int width,
                             int height) {
  WindowOptions o;
  o.label = label;
  o.url = url;
  o.transparent = true;
  o.decorations = false;
  o.focus = false;
  o.focusable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.x = x;
  o.y = y;
  o.width = width;
  o.height = height;
  return o;
}

// Another program's window, for the pointer: a plain window of its own connection that
// notes the clicks it gets. Managed by the window manager, or kept above every window
// (override-redirect, as a colour sampler or a menu).
class OtherProgramsWindow {
 public:
  OtherProgramsWindow(int x, int y, int size, bool kept_above) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = kept_above ? True : False;
    attrs.background_pixel = 0x0000FF;
    attrs.event_mask = ButtonPressMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, size, size, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~OtherProgramsWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // Asks to be raised, as a program brought to the front does.
  void raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
  }
  // Whether it was clicked since the last look.
  bool clicked() {
    bool pressed = false;
    XEvent e;
    while (XCheckWindowEvent(display_, window_, ButtonPressMask, &e)) pressed = true;
    return pressed;
  }

 private:
  Display* display_;
  ::Window window_ = 0;
};

// Without a compositing manager a window that takes the pointer whole (a drawing surface)
// shows what its page paints over the live desktop, not a picture of it: the desktop painted
// anew shows through. A click where the page paints nothing reaches the page; one on another
// program's window kept above it reaches that window; and one over another program's window
// that comes up after it and is raised, below it, still reaches the page.
TEST_F(ShellPages, AWindowThatTakesThePointerWholeShowsTheLiveDesktopAndTakesClicksWhereItIsClear) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000, kGrey = 0x808080;
  screen.paint_root(kGreen);
  desktop.serve("/drawing.html",
                html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
                     R"html(<div style="position:absolute;left:0;top:0;width:100px;height:100px;)html"
                     R"html(background:#ff0000"></div><script>document.addEventListener("mousedown",)html"
                     R"html( (e) => window.__ORVANE_BRIDGE__.invoke("pressed", {x: e.clientX}));)html"
                     R"html(</script></body></html>)html"));
  auto window = desktop.open_with(surface_window("drawing", "drawing.html", 100, 100, 1000, 800));
  ASSERT_TRUE(window.ok()) << window.error_text();
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(false).ok(); }));
  EXPECT_TRUE(testkit::wait_for(
      [&] { return screen.pixel(150, 150) == kRed && screen.pixel(600, 500) == kGreen; }, 20s,
      20ms))
      << std::hex << screen.pixel(150, 150) << " " << screen.pixel(600, 500);
  screen.paint_root(kGrey);
  EXPECT_TRUE(testkit::wait_for([&] { return screen.pixel(600, 500) == kGrey; }, 5s, 20ms))
      << "the desktop painted anew does not show: " << std::hex << screen.pixel(600, 500);
  const auto presses = [&] {
    std::size_t n = 0;
    for (const auto& c : desktop.calls()) n += c.label == "drawing" && c.command == "pressed";
    return n;
  };
  const auto click = [](int x, int y) {
    return std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                        " sleep 0.2 click 1")
                           .c_str());
  };
  ASSERT_EQ(click(600, 500), 0);
  EXPECT_TRUE(testkit::wait_for([&] { return desktop.called("drawing", "pressed", "500"); }, 10s,
                                20ms))
      << "a click where the page paints nothing did not reach it";
  {
    OtherProgramsWindow sampler(700, 600, 80, true);
    std::this_thread::sleep_for(200ms);
    const std::size_t before = presses();
    ASSERT_EQ(click(740, 640), 0);
    EXPECT_TRUE(testkit::wait_for([&] { return sampler.clicked(); }, 10s, 20ms))
        << "the window kept above did not get its click";
    EXPECT_EQ(presses(), before) << "the page got the click meant for the window above it";
  }
  {
    OtherProgramsWindow later(300, 600, 80, false);
    std::this_thread::sleep_for(200ms);
    later.raise();
    std::this_thread::sleep_for(200ms);
    const std::size_t before = presses();
    ASSERT_EQ(click(340, 640), 0);
    EXPECT_TRUE(testkit::wait_for([&] { return presses() > before; }, 10s, 20ms))
        << "a click over a window raised below it did not reach the page";
    EXPECT_FALSE(later.clicked()) << "the window below it got the click";
  }
  screen.clear_root();
}

// Without a compositing manager a window that takes the pointer shows what its page paints
// over what lies below it: a window of ours below it that is painted again (a drawing loaded
// into the overlay under a HUD the pointer is on) shows its new paint through it.
TEST_F(ShellPages, AWindowThatTakesThePointerShowsTheNewPaintOfOursBelowIt) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000, kBlue = 0x0000FF;
  screen.paint_root(kGreen);
  desktop.serve("/below.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div id="box" style="position:absolute;left:0;top:0;width:100px;)"
                     R"(height:100px;background:#ff0000"></div></body></html>)"));
  desktop.serve("/above.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div style="position:absolute;right:0;bottom:0;width:50px;)"
                     R"(height:50px;background:#0000ff"></div></body></html>)"));
  const auto open = [&](const char* label, const char* url) {
    WindowOptions o;
    o.label = label;
    o.url = url;
    o.transparent = true;
    o.decorations = false;
    o.focus = false;
    o.always_on_top = true;
    o.x = 200;
    o.y = 200;
    o.width = 400;
    o.height = 300;
    return desktop.open_with(o);
  };
  auto below = open("below", "below.html");
  ASSERT_TRUE(below.ok()) << below.error_text();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(250, 250) == kRed; }, 20s, 20ms))
      << std::hex << screen.pixel(250, 250);
  EXPECT_TRUE(desktop.on_main([&] { return (*below)->set_click_through(false).ok(); }));
  auto above = open("above", "above.html");
  ASSERT_TRUE(above.ok()) << above.error_text();
  // The upper window takes the pointer once the lower one shows: it shows whole, its own
  // corner over the lower one's box and the desktop.
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(580, 480) == kBlue; }, 20s, 20ms))
      << std::hex << screen.pixel(580, 480);
  EXPECT_TRUE(desktop.on_main([&] { return (*above)->set_click_through(false).ok(); }));
  EXPECT_TRUE(testkit::wait_for(
      [&] { return screen.pixel(250, 250) == kRed && screen.pixel(500, 400) == kGreen; }, 20s,
      20ms))
      << std::hex << screen.pixel(250, 250) << " " << screen.pixel(500, 400);
  // The lower page's box turns blue and grows: the screen shows it through the upper window.
  EXPECT_TRUE(desktop.on_main([&] {
    return (*below)
        ->eval(
            "const b = document.getElementById('box'); b.style.background = '#0000ff';"
            "b.style.width = '250px';")
        .ok();
  }));
  EXPECT_TRUE(testkit::wait_for(
      [&] { return screen.pixel(250, 250) == kBlue && screen.pixel(420, 250) == kBlue; }, 20s,
      20ms))
      << std::hex << screen.pixel(250, 250) << " " << screen.pixel(420, 250);
  EXPECT_EQ(screen.pixel(500, 400), kGreen);
  screen.clear_root();
}

// Without a compositing manager a panel is shown from readings of its page: one shown again
// at another size never shows what was read at the size before (a band docked to the bottom
// of the smaller window, where the larger one is bare desktop), nor its page where the parts
// that take the pointer were told for the size before, only its page at its new size.
TEST_F(ShellPages, APanelShownAgainAtAnotherSizeShowsNothingReadAtTheSizeBefore) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000;
  screen.paint_root(kGreen);
  desktop.serve("/docked.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div style="position:fixed;left:0;right:0;bottom:0;height:60px;)"
                     R"(background:#ff0000"></div></body></html>)"));
  auto window = desktop.open_with(surface_window("docked", "docked.html", 0, 0, 400, 300));
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  EXPECT_TRUE(desktop.on_main([&] { return w.set_click_through(true).ok(); }));
  // The band takes the pointer, as a HUD's panel does, where the page laid it out then.
  EXPECT_TRUE(desktop.on_main([&] { return w.set_pointer_parts({{0, 240, 400, 60}}).ok(); }));
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(200, 270) == kRed; }, 20s, 20ms))
      << std::hex << screen.pixel(200, 270);
  desktop.on_main([&] { (void)w.hide(); });
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(200, 270) == kGreen; }, 20s, 20ms));
  desktop.on_main([&] {
    (void)w.set_size(400, 600);
    (void)w.show();
  });
  // Looked at from the show until the band shows at the bottom of the new size.
  int old_band = 0;
  const bool docked = testkit::wait_for(
      [&] {
        old_band += screen.pixel(200, 270) == kRed;
        return screen.pixel(200, 570) == kRed;
      },
      20s, 2ms);
  EXPECT_TRUE(docked) << std::hex << screen.pixel(200, 570);
  for (int i = 0; i < 50; ++i) {
    old_band += screen.pixel(200, 270) == kRed;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(old_band, 0) << "the band read at the size before showed where it lay then";
  screen.clear_root();
}

// Without a compositing manager, a window that takes the pointer whole (a crop window) shown
// again, its page changed meanwhile, shows nothing of what its page painted before, nor
// black, while the main loop is busy as it is shown: it shows what lies below until its page
// is read anew. (Cut as when it was hidden, it came up framed so by the window manager, and
// where the loop then cut it anew the frame showed black until the window manager cut it too.)
TEST_F(ShellPages, AWindowThatTakesThePointerShownAgainShowsNothingOfItsPageBefore) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000;
  screen.paint_root(kGreen);
  desktop.serve("/taker.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div id="all" style="position:fixed;inset:0;background:#ff0000"></div>)"
                     R"(</body></html>)"));
  auto window = desktop.open_with(surface_window("taker", "taker.html", 100, 100, 400, 300));
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  EXPECT_TRUE(desktop.on_main([&] { return w.set_click_through(false).ok(); }));
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(300, 250) == kRed; }, 20s, 20ms))
      << std::hex << screen.pixel(300, 250);
  desktop.on_main([&] { (void)w.hide(); });
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(300, 250) == kGreen; }, 20s, 20ms));
  EXPECT_TRUE(desktop.on_main(
      [&] { return w.eval("document.getElementById('all').style.background = 'none'").ok(); }));
  std::this_thread::sleep_for(300ms);
  // Looked at from the show, the main loop held for 0.4 s by the job that shows the window,
  // until a second after.
  std::atomic<bool> looking{true};
  int red = 0, black = 0, looks = 0;
  std::thread look([&] {
    while (looking) {
      const unsigned long px = screen.pixel(300, 250);
      red += px == kRed;
      black += px == 0;
      ++looks;
      std::this_thread::sleep_for(2ms);
    }
  });
  desktop.on_main([&] {
    (void)w.show();
    gdk_display_flush(gdk_display_get_default());
    std::this_thread::sleep_for(400ms);
  });
  std::this_thread::sleep_for(1s);
  looking = false;
  look.join();
  EXPECT_EQ(red, 0) << "of " << looks << " looks, the page painted before the hide showed";
  EXPECT_EQ(black, 0) << "of " << looks << " looks, " << black << " were black";
  EXPECT_EQ(screen.pixel(300, 250), kGreen) << std::hex << screen.pixel(300, 250);
  screen.clear_root();
}

// Without a compositing manager a panel (a window cut to what its page paints, that lets the
// pointer through but for its parts) shows a part newly taken into its cut with the page's
// pixels at once, never black: from being shown, cut to almost nothing, and as its page grows
// what it paints. One page grows its panel and tells its new parts at once, before the page's
// paint there has been read (shown as the snapshot before showed it there, the part was black
// until the next snapshot); the other grows what it paints around its part (taken into the
// cut before the window's next paint, the part was black till then).
TEST_F(ShellPages, AWindowCutToItsPageShowsWhatItTakesIntoItsCutAtOnce) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000;
  screen.paint_root(kGreen);
  desktop.serve("/growing.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div id="box" style="position:absolute;left:100px;top:100px;width:20px;)"
                     R"(height:20px;background:#ff0000"></div></body></html>)"));
  struct Case {
    const char* label;
    bool tells_parts;  // the page tells its grown panel's parts
  };
  for (const Case& c : {Case{"told", true}, Case{"painted", false}}) {
    SCOPED_TRACE(c.label);
    WindowOptions o = surface_window(c.label, "growing.html", 0, 0, 800, 600);
    o.always_lets_pointer_through = true;
    auto window = desktop.open_with(o);
    ASSERT_TRUE(window.ok()) << window.error_text();
    Window& w = **window;
    const auto black_until_red = [&](const std::vector<std::pair<int, int>>& points) {
      return black_looks_until(screen, kRed, points);
    };
    EXPECT_TRUE(desktop.on_main([&] {
      return w.set_click_through(true).ok() &&
             w.set_pointer_parts({WindowPart{100, 100, 20, 20}}).ok() && w.show().ok();
    }));
    // Shown as its page loads, before the page's first paint (snapshots of the page then are
    // clear all over, parts told or not), it shows nothing of it until that paint is read.
    EXPECT_EQ(black_until_red({{110, 110}}), 0) << "the window showed black as it came up";
    EXPECT_TRUE(desktop.on_main([&] {
      return w.eval("const b = document.getElementById('box'); b.style.width = '300px';"
                    "b.style.height = '200px';")
                 .ok() &&
             (!c.tells_parts || w.set_pointer_parts({WindowPart{100, 100, 300, 200}}).ok());
    }));
    EXPECT_EQ(black_until_red({{110, 110}, {250, 200}, {390, 290}}), 0)
        << "the window showed black where it grew";
    desktop.on_main([&] { (void)w.close(); });
    ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(110, 110) == kGreen; }, 20s, 20ms));
  }
  screen.clear_root();
}

// Without a compositing manager a window that takes the pointer whole (a crop window, a
// drawing overlay being drawn on) is cut to what its page paints too, and shows a part newly
// taken into its cut with the page's pixels, never black, as its page grows what it paints
// from a small box to much of the window: while it shows; shown again for a new episode, cut
// to almost nothing as it was hidden, its page then painting much of it; told of the episode
// just before it is shown again, as a crop window is; and as it comes to take the pointer
// (a drawing overlay made editable). (Mapped before the display server had its cut, the
// window was painted whole from GDK's opaque black, which its picture kept outside its cut
// and showed where the cut later grew, until the window's next paint.)
TEST_F(ShellPages, AWindowThatTakesThePointerShowsWhatItTakesIntoItsCutAtOnce) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000;
  screen.paint_root(kGreen);
  desktop.serve("/whole.html",
                html(R"(<!doctype html><html><body style="margin:0;background:transparent">)"
                     R"(<div id="box" style="position:absolute;left:100px;top:100px;width:20px;)"
                     R"(height:20px;background:#ff0000"></div></body></html>)"));
  enum class Growth { while_shown, shown_again, as_shown_again, as_taken };
  struct Case {
    const char* label;
    Growth growth;
  };
  for (const Case& c :
       {Case{"while-shown", Growth::while_shown}, Case{"shown-again", Growth::shown_again},
        Case{"as-shown-again", Growth::as_shown_again}, Case{"as-taken", Growth::as_taken}}) {
    SCOPED_TRACE(c.label);
    // Of the whole screen, as a crop window is, which takes the keyboard when asked.
    WindowOptions o = surface_window(c.label, "whole.html", 0, 0, 1920, 1080);
    o.focusable = true;
    o.resizable = false;
    auto window = desktop.open_with(o);
    ASSERT_TRUE(window.ok()) << window.error_text();
    Window& w = **window;
    const auto black_until_red = [&](const std::vector<std::pair<int, int>>& points) {
      return black_looks_until(screen, kRed, points);
    };
    const bool taken = c.growth == Growth::as_taken;
    EXPECT_TRUE(desktop.on_main([&] { return w.set_click_through(taken).ok() && w.show().ok(); }));
    EXPECT_EQ(black_until_red({{110, 110}}), 0) << "the window showed black as it came up";
    if (c.growth == Growth::shown_again || c.growth == Growth::as_shown_again) {
      desktop.on_main([&] { (void)w.hide(); });
      ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(110, 110) == kGreen; }, 20s, 20ms));
      EXPECT_TRUE(desktop.on_main(
          [&] { return w.eval("document.getElementById('box').style.background = 'none'").ok(); }));
      std::this_thread::sleep_for(300ms);
    }
    if (c.growth == Growth::shown_again) {
      EXPECT_TRUE(desktop.on_main([&] { return w.show().ok(); }));
      // Shown again, its page painting nothing, it shows what lies below.
      ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(110, 110) == kGreen; }, 20s, 20ms));
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(desktop.on_main([&] {
      return w.eval(
                  "const b = document.getElementById('box'); b.style.background = '#ff0000';"
                  "b.style.width = '1700px'; b.style.height = '900px';")
                 .ok() &&
             (c.growth != Growth::as_shown_again || w.show().ok()) &&
             (!taken || w.set_click_through(false).ok());
    }));
    EXPECT_EQ(black_until_red({{110, 110}, {960, 540}, {1790, 990}}), 0)
        << "the window showed black where it grew";
    desktop.on_main([&] { (void)w.close(); });
    ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(110, 110) == kGreen; }, 20s, 20ms));
  }
  screen.clear_root();
}

// Without a compositing manager a window that lets the pointer through, cut to one pixel
// while hidden, shows all its page paints once shown, though the snapshot that finds the page
// painting all of it comes in before GTK first paints the window after its mapping. (GDK sets
// a cut on the display server only as it paints, and only one that differs from the cut it set
// there itself: the drawing grid, cut on the server while hidden and then asked to be whole,
// stayed cut to the pixel, nowhere on the screen.) A loaded machine held the window's first
// paint off; here a job kept ready just above GTK's painting holds it off until the display
// server has the window whole, or 20 s.
TEST_F(ShellPages, AWindowCutWhileHiddenShowsAllItsPageThoughReadBeforeItsFirstPaint) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kMagenta = 0xFF00FF;
  screen.paint_root(kGreen);
  desktop.serve("/whole-page.html",
                html(R"(<!doctype html><html><body style="margin:0;background:#ff00ff">)"
                     R"(</body></html>)"));
  WindowOptions o = surface_window("whole-page", "whole-page.html", 0, 0, 1920, 1080);
  o.always_lets_pointer_through = true;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  const std::uint64_t id = desktop.on_main([&] { return w.native_id(); });
  EXPECT_TRUE(desktop.on_main([&] { return w.set_click_through(true).ok(); }));
  ASSERT_TRUE(testkit::wait_for([&] { return screen.cut_extent(id) == std::pair{1, 1}; }, 20s))
      << "hidden, the window was not cut to one pixel";
  struct Hold {
    std::atomic<bool> on{true};
    std::promise<void> ended;
  };
  auto hold = std::make_shared<Hold>();
  auto ended = hold->ended.get_future();
  desktop.on_main([&] {
    g_idle_add_full(
        // Ahead of GTK's painting, after the display's events and the web engine's messages.
        GDK_PRIORITY_REDRAW - 5,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<std::shared_ptr<Hold>*>(data);
          if ((*h)->on) {
            g_usleep(1000);
            return G_SOURCE_CONTINUE;
          }
          (*h)->ended.set_value();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Hold>(hold),
        [](gpointer data) { delete static_cast<std::shared_ptr<Hold>*>(data); });
    (void)w.show();
  });
  const bool whole = testkit::wait_for(
      [&] { return screen.cut_extent(id) == std::pair{1920, 1080}; }, 20s, 20ms);
  hold->on = false;
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the loop is stuck";
  EXPECT_TRUE(whole) << "the display server had the window cut within " << screen.cut_extent(id).first
                     << "x" << screen.cut_extent(id).second << " before its first paint";
  EXPECT_TRUE(testkit::wait_for(
      [&] { return screen.pixel(960, 540) == kMagenta && screen.pixel(1900, 1060) == kMagenta; },
      20s, 20ms))
      << std::hex << screen.pixel(960, 540);
  desktop.on_main([&] { (void)w.close(); });
  ASSERT_TRUE(testkit::wait_for([&] { return screen.pixel(960, 540) == kGreen; }, 20s, 20ms));
  screen.clear_root();
}

// A panel's page: a red part at its top left, 120 px square, whose click calls `command`.
SchemeAnswer panel_page(const std::string& command) {
  return html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
              R"html(<div id="part" style="position:absolute;left:0;top:0;width:120px;)html"
              R"html(height:120px;background:#ff0000" onclick="window.__ORVANE_BRIDGE__)html"
              ".invoke('" +
              command + R"html(', {})"></div></body></html>)html");
}

// A panel (a transparent window that lets the pointer through outside its parts) follows a
// compositing manager that goes and comes again while it shows, and one that comes and goes:
// in each state what its page paints next is on the screen, and one click on its part
// reaches the page.
TEST_F(ShellPages, APanelFollowsACompositingManagerThatGoesAndComesAgain) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000;
  screen.paint_root(kGreen);
  auto compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  desktop.serve("/panel.html", panel_page("part_clicked"));
  WindowOptions o = surface_window("panel", "panel.html", 200, 200, 400, 300);
  o.always_lets_pointer_through = true;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  EXPECT_TRUE(desktop.on_main([&] {
    return (*window)->set_click_through(true).ok() &&
           (*window)->set_pointer_parts({WindowPart{0, 0, 120, 120}}).ok();
  }));
  const auto paints = [&](const char* css, unsigned long rgb) {
    // A panel made anew loads its page afresh: one made anew for the change (a moment after
    // it) once told, before it showed what it was told, is told again.
    std::uint32_t told = 0;
    const auto tell = [&] {
      return desktop.on_main([&] {
        told = (*window)->native_id();
        return (*window)
            ->eval(std::string("document.getElementById('part').style.background = '") + css +
                   "'")
            .ok();
      });
    };
    EXPECT_TRUE(tell());
    EXPECT_TRUE(testkit::wait_for(
        [&] {
          if (desktop.on_main([&] { return (*window)->native_id(); }) != told) {
            EXPECT_TRUE(tell());
          }
          return screen.pixel(250, 250) == rgb && screen.pixel(500, 400) == kGreen;
        },
        10s, 20ms))
        << css << ": " << std::hex << screen.pixel(250, 250) << " " << screen.pixel(500, 400);
    const std::size_t before = desktop.calls().size();
    EXPECT_EQ(std::system("xdotool mousemove 260 260 sleep 0.3 click 1"), 0);
    EXPECT_TRUE(testkit::wait_for(
        [&] {
          const auto calls = desktop.calls();
          for (std::size_t i = before; i < calls.size(); ++i) {
            if (calls[i].command == "part_clicked") return true;
          }
          return false;
        },
        10s, 20ms))
        << "one click on the part did not reach the page (" << css << ")";
  };
  paints("#ff0000", 0xFF0000);
  // Gone and back at once.
  compositor.reset();
  ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
  compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  paints("#808080", 0x808080);
  for (const auto& [css, rgb] :
       {std::pair{"#0000ff", 0x0000FFul}, std::pair{"#ffff00", 0xFFFF00ul},
        std::pair{"#ff00ff", 0xFF00FFul}, std::pair{"#00ffff", 0x00FFFFul}}) {
    const bool was = compositor != nullptr;
    if (was) {
      compositor.reset();
    } else {
      compositor = std::make_unique<Compositor>();
    }
    ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running() != was; }, 20s, 20ms));
    paints(css, rgb);
  }
  screen.clear_root();
}

// A compositing manager that stops and starts again has every transparent window made anew
// for it: a panel shown meanwhile and one hidden meanwhile both show their page's own pixels
// in their box once shown again (hidden and shown, and shown after a restart while hidden),
// each under a new native id that its handlers are told of, and a click on its part reaches
// the page once.
TEST_F(ShellPages, PanelsAreMadeAnewWhenTheCompositingManagerRestarts) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000, kBlue = 0x0000FF;
  screen.paint_root(kGreen);
  auto compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  desktop.serve("/remade.html", panel_page("remade_clicked"));
  struct Case {
    const char* label;
    int x;
    bool hidden_during_restart;
  };
  const Case cases[] = {{"shown-panel", 150, false}, {"hidden-panel", 450, true}};
  std::vector<std::shared_ptr<Window>> windows;
  // Each window's replacements as told, in order: a stop and a start of the compositing
  // manager further apart than the desktop's moment of stillness (a busy machine) make it anew
  // twice, each told from the id before it.
  auto replaced = std::make_shared<
      std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>>();
  for (const Case& c : cases) {
    WindowOptions o = surface_window(c.label, "remade.html", c.x, 200, 300, 300);
    o.always_lets_pointer_through = true;
    auto made = desktop.open_with(o);
    ASSERT_TRUE(made.ok()) << made.error_text();
    windows.push_back(*made);
    EXPECT_TRUE(desktop.on_main([&] {
      (*made)->on_native_replaced(
          [replaced, label = std::string(c.label)](std::uint32_t before, std::uint32_t now) {
            (*replaced)[label].emplace_back(before, now);
          });
      return (*made)->set_click_through(true).ok() &&
             (*made)->set_pointer_parts({WindowPart{0, 0, 120, 120}}).ok();
    }));
  }
  const auto shows = [&](int x, unsigned long rgb) {
    return testkit::wait_for(
        [&] { return screen.pixel(x + 60, 260) == rgb && screen.pixel(x + 200, 400) == kGreen; },
        10s, 20ms);
  };
  for (std::size_t i = 0; i < windows.size(); ++i) {
    ASSERT_TRUE(shows(cases[i].x, kRed))
        << cases[i].label << std::hex << " " << screen.pixel(cases[i].x + 60, 260);
  }
  // The ids before the restart; what was told before them (a window made while the manager
  // that the test started was still being noticed) is of no concern here.
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    ids.push_back(desktop.on_main([&] {
      replaced->erase(cases[i].label);
      return windows[i]->native_id();
    }));
    if (cases[i].hidden_during_restart) {
      EXPECT_TRUE(desktop.on_main([&] { return windows[i]->hide().ok(); }));
    }
  }
  compositor.reset();
  ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
  compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  // Made anew once the desktop has been still for a moment; then hidden and shown again.
  std::this_thread::sleep_for(1s);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!cases[i].hidden_during_restart) {
      EXPECT_TRUE(desktop.on_main([&] { return windows[i]->hide().ok(); }));
    }
    EXPECT_TRUE(desktop.on_main([&] { return windows[i]->show().ok(); }));
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_TRUE(shows(c.x, kRed)) << c.label << ": " << std::hex << screen.pixel(c.x + 60, 260);
    // What the program tells the page made anew shows too.
    EXPECT_TRUE(desktop.on_main([&] {
      return windows[i]->eval("document.getElementById('part').style.background = '#0000ff'").ok();
    }));
    EXPECT_TRUE(shows(c.x, kBlue)) << c.label << ": " << std::hex << screen.pixel(c.x + 60, 260);
    const std::uint32_t now = desktop.on_main([&] { return windows[i]->native_id(); });
    EXPECT_NE(now, ids[i]) << c.label;
    const auto told = desktop.on_main([&] { return (*replaced)[c.label]; });
    ASSERT_FALSE(told.empty()) << c.label << ": no replacement was told";
    EXPECT_EQ(told.front().first, ids[i]) << c.label;
    EXPECT_EQ(told.back().second, now) << c.label;
    for (std::size_t k = 1; k < told.size(); ++k)
      EXPECT_EQ(told[k].first, told[k - 1].second) << c.label << ": replacement " << k;
    std::size_t before = desktop.calls().size();
    const std::string click =
        "xdotool mousemove " + std::to_string(c.x + 60) + " 260 sleep 0.3 click 1";
    EXPECT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(testkit::wait_for(
        [&] {
          const auto calls = desktop.calls();
          return std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                               [&](const Call& call) {
                                 return call.command == "remade_clicked" && call.label == c.label;
                               }) == 1;
        },
        10s, 20ms))
        << c.label << ": one click on the part did not reach the page once";
  }
  compositor.reset();
  ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
  screen.clear_root();
}

// A window shown while its page still loads shows the page once it has loaded, with the
// keyboard in it when the window was asked to take the focus, and the main loop stays free
// meanwhile.
TEST_F(ShellPages, AWindowShownWhileItsPageLoadsShowsThePageOnceLoaded) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  constexpr unsigned long kBlue = 0x0000FF;
  desktop.serve("/slow.html",
                html(R"(<!doctype html><html><body style="margin:0;background:#0000ff">)"
                     R"(<input aria-label="first" autofocus )"
                     R"html(oninput="window.__ORVANE_BRIDGE__.invoke('typed', {text: this.value})">)html"
                     R"(<script>const end = Date.now() + 1500; while (Date.now() < end) {}</script>)"
                     R"(</body></html>)"));
  WindowOptions o;
  o.label = "slow";
  o.url = "slow.html";
  o.decorations = false;
  o.x = 620;
  o.y = 120;
  o.width = 240;
  o.height = 160;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  desktop.on_main([&] {
    (void)(*window)->show();
    (void)(*window)->focus();
  });
  // How long each answer kept this thread waiting, less the time the main thread and this
  // one were ready to run but queued for a core (a loaded machine's, not the main loop's):
  // a main loop that waits for the page's process would be asleep.
  pid_t main_tid = 0;
  clockid_t main_clock{};
  desktop.on_main([&] {
    main_tid = static_cast<pid_t>(::gettid());
    pthread_getcpuclockid(pthread_self(), &main_clock);
  });
  auto longest = std::chrono::steady_clock::duration::zero();
  std::chrono::nanoseconds longest_queued{0};
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    const base::CoreTime main_before = base::core_time_of(main_tid, main_clock);
    const base::CoreTime own_before = base::core_time_of_this_thread();
    const auto asked = std::chrono::steady_clock::now();
    desktop.on_main([] {});
    auto held = std::chrono::steady_clock::now() - asked;
    const base::CoreTime main_after = base::core_time_of(main_tid, main_clock);
    const base::CoreTime own_after = base::core_time_of_this_thread();
    std::chrono::nanoseconds queued{0};
    if (main_before.queued >= 0 && main_after.queued >= 0 && own_before.queued >= 0 &&
        own_after.queued >= 0)
      queued = std::chrono::nanoseconds((main_after.queued - main_before.queued) +
                                        (own_after.queued - own_before.queued));
    held -= std::min<std::chrono::steady_clock::duration>(queued, held);
    if (held > longest) {
      longest = held;
      longest_queued = queued;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(longest, 300ms) << "the main loop held an answer back for "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                            << " ms besides "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(longest_queued).count()
                            << " ms queued for a core";
  EXPECT_TRUE(testkit::wait_for([&] { return screen.pixel(700, 200) == kBlue; }, 20s, 20ms))
      << std::hex << screen.pixel(700, 200);
  // The keyboard is in the page: its field takes what is typed.
  ASSERT_TRUE(testkit::wait_for(
      [&] { return desktop.on_main([&] { return (*window)->is_focused(); }); }, 20s, 20ms));
  ASSERT_EQ(std::system("xdotool type --delay 40 ab"), 0);
  EXPECT_TRUE(testkit::wait_for([&] { return desktop.called("slow", "typed", "ab"); }, 20s, 20ms));
}

// The web processes this test program has started that still run (each thread's children:
// the shell's loop runs on a thread of its own).
int running_web_processes() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("WebKitWebProces", 0) == 0) ++n;
    }
  }
  return n;
}

// A hidden window lets its page's process go and keeps none until it is shown again; shown,
// its page loads again in a new process and the window shows it. A shown window's page let
// go of is loaded again at once.
TEST_F(ShellPages, AHiddenWindowLetsItsPagesProcessGoUntilItIsShownAgain) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  constexpr unsigned long kGreen = 0x00FF00;
  desktop.serve("/let-go.html",
                html(R"(<!doctype html><html><body style="margin:0;background:#00ff00">)"
                     R"(<script>window.__ORVANE_BRIDGE__.invoke('loaded', {})</script>)"
                     R"(</body></html>)"));
  const auto loads = [&] {
    const auto calls = desktop.calls();
    return std::count_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.label == "let-go" && c.command == "loaded";
    });
  };
  WindowOptions o;
  o.label = "let-go";
  o.url = "let-go.html";
  o.decorations = false;
  o.visible = false;
  o.x = 300;
  o.y = 300;
  o.width = 200;
  o.height = 150;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  ASSERT_TRUE(testkit::wait_for([&] { return loads() == 1; }, 20s, 20ms));
  const int with_page = running_web_processes();
  ASSERT_GE(with_page, 1);
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->release_page().ok(); }));
  EXPECT_TRUE(testkit::wait_for([&] { return running_web_processes() < with_page; }, 20s, 20ms))
      << "the hidden window's page kept its process";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(loads(), 1) << "the hidden window's page loaded again while hidden";
  EXPECT_LT(running_web_processes(), with_page);

  EXPECT_TRUE(desktop.on_main([&] { return (*window)->show().ok(); }));
  EXPECT_TRUE(testkit::wait_for([&] { return loads() == 2; }, 20s, 20ms));
  EXPECT_TRUE(testkit::wait_for([&] { return screen.pixel(400, 370) == kGreen; }, 20s, 20ms))
      << std::hex << screen.pixel(400, 370);

  EXPECT_TRUE(desktop.on_main([&] { return (*window)->release_page().ok(); }));
  EXPECT_TRUE(testkit::wait_for([&] { return loads() == 3; }, 20s, 20ms))
      << "a shown window's page let go of was not loaded again";
}

// A surface hidden long enough to let its page's process go (a panel, and a window that takes
// the pointer), also after a compositing manager restarted while it was hidden, and a panel
// let go of while its page made anew for that restart still loads, comes up again when
// shown: what the program told it while it had no process (just before it is shown, as a
// HUD's state or a crop window's episode is told) reaches its page, which listens only a
// moment after its load, and shows in its own pixels; one click on its part reaches its page
// once.
TEST_F(ShellPages, ASurfaceLetGoOfWhileHiddenShowsWhatItWasToldAndTakesAClickWhenShown) {
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  constexpr unsigned long kGreen = 0x00C000, kRed = 0xFF0000, kBlue = 0x0000FF;
  screen.paint_root(kGreen);
  auto compositor = std::make_unique<Compositor>();
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  // The first cases' windows are made for the compositing manager running, not made anew.
  ASSERT_TRUE(shell_sees_compositor(true));
  desktop.serve(
      "/told.html",
      html(
          R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
          R"html(<div id="part" style="position:absolute;left:0;top:0;width:120px;)html"
          R"html(height:120px;background:#ff0000" onclick="window.__ORVANE_BRIDGE__)html"
          R"html(.invoke('told_clicked', {})"></div><script>const b = window.__ORVANE_BRIDGE__;)html"
          // It listens a moment after its load, as a page's views do once they have mounted.
          R"html(addEventListener('load', () => setTimeout(() => b.listen('paint', (c) => {)html"
          R"html(document.getElementById('part').style.background = c; }), 300));)html"
          R"html(b.invoke('told_loaded', {});</script></body></html>)html"));
  struct Case {
    const char* label;
    bool panel;                 // lets the pointer through but for its part; else takes it whole
    bool restart_while_hidden;  // the compositing manager restarts while it is hidden
    bool let_go_as_remade;      // let go of as it is made anew, its page loading
  };
  const Case cases[] = {{"let-go-panel", true, false, false},
                        {"let-go-remade-panel", true, true, false},
                        {"let-go-loading-panel", true, true, true},
                        {"let-go-taker", false, false, false},
                        {"let-go-restarted-taker", false, true, false}};
  const auto count = [&](const char* label, const char* command, std::size_t from = 0) {
    const auto calls = desktop.calls();
    return std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                         calls.end(),
                         [&](const Call& c) { return c.label == label && c.command == command; });
  };
  const auto shows = [&](int x, unsigned long rgb) {
    return testkit::wait_for(
        [&] { return screen.pixel(x + 60, 260) == rgb && screen.pixel(x + 200, 400) == kGreen; },
        10s, 20ms);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    constexpr int x = 200;
    WindowOptions o = surface_window(c.label, "told.html", x, 200, 300, 300);
    o.always_lets_pointer_through = c.panel;
    // One that takes the pointer takes the keyboard too, as a crop window does.
    o.focusable = !c.panel;
    auto window = desktop.open_with(o);
    ASSERT_TRUE(window.ok()) << window.error_text();
    EXPECT_TRUE(desktop.on_main([&] {
      return (*window)->set_click_through(c.panel).ok() &&
             (*window)->set_pointer_parts({WindowPart{0, 0, 120, 120}}).ok();
    }));
    ASSERT_TRUE(testkit::wait_for([&] { return count(c.label, "told_loaded") == 1; }, 20s, 20ms));
    ASSERT_TRUE(shows(x, kRed)) << std::hex << screen.pixel(x + 60, 260);
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->hide().ok(); }));
    auto remade = std::make_shared<std::atomic<int>>(0);
    if (c.let_go_as_remade) {
      desktop.on_main([&] {
        (*window)->on_native_replaced(
            [remade, weak = std::weak_ptr<Window>(*window)](std::uint32_t, std::uint32_t) {
              if (auto w = weak.lock()) (void)w->release_page();
              ++*remade;
            });
      });
    }
    if (c.restart_while_hidden) {
      compositor.reset();
      ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
      compositor = std::make_unique<Compositor>();
      ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
      // A panel is made anew (its page loads again) once the desktop has been still a moment.
      if (c.let_go_as_remade) {
        ASSERT_TRUE(testkit::wait_for([&] { return *remade > 0; }, 20s, 20ms));
      } else if (c.panel) {
        ASSERT_TRUE(
            testkit::wait_for([&] { return count(c.label, "told_loaded") >= 2; }, 20s, 20ms));
      }
      std::this_thread::sleep_for(1s);
    }
    const auto loads = count(c.label, "told_loaded");
    if (!c.let_go_as_remade) {
      const int with_page = running_web_processes();
      // As the window's half minute hidden would.
      EXPECT_TRUE(desktop.on_main([&] { return (*window)->release_page().ok(); }));
      EXPECT_TRUE(testkit::wait_for([&] { return running_web_processes() < with_page; }, 20s, 20ms))
          << "the hidden window's page kept its process";
    }
    // Told while it has no process, then shown and asked to take the focus as it comes up, and
    // kept hidden while its page loads (as the program keeps a surface until its page has
    // mounted), then shown.
    desktop.shell().emit_to(c.label, "paint", "\"#0000ff\"");
    EXPECT_TRUE(desktop.on_main([&] {
      return (*window)->show().ok() && (*window)->focus().ok() && (*window)->hide().ok();
    }));
    EXPECT_TRUE(
        testkit::wait_for([&] { return count(c.label, "told_loaded") == loads + 1; }, 20s, 20ms));
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->show().ok(); }));
    EXPECT_TRUE(shows(x, kBlue)) << std::hex << screen.pixel(x + 60, 260);
    if (!c.panel) {
      EXPECT_TRUE(testkit::wait_for(
          [&] { return desktop.on_main([&] { return (*window)->is_focused(); }); }, 10s, 50ms))
          << "the focus asked for as it came up was not taken";
    }
    const std::size_t before = desktop.calls().size();
    const std::string click =
        "xdotool mousemove " + std::to_string(x + 60) + " 260 sleep 0.3 click 1";
    EXPECT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(
        testkit::wait_for([&] { return count(c.label, "told_clicked", before) == 1; }, 10s, 20ms))
        << "one click on the part did not reach the page once";
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->close().ok(); }));
  }
  compositor.reset();
  ASSERT_TRUE(testkit::wait_for([&] { return !screen.compositor_running(); }, 20s, 20ms));
  screen.clear_root();
}

// A page whose process is busy just after its load is shown without the main loop waiting
// for it to paint (the engine's first draw of a view waits for that on a machine without a
// GPU, where opaque pages paint without its OpenGL layers); it shows once it has painted.
TEST_F(ShellPages, APageBusyAfterItsLoadIsShownWithoutTheMainLoopWaitingForItsPaint) {
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  constexpr unsigned long kGreen = 0x00C800;
  desktop.serve("/busy.html",
                html(R"(<!doctype html><html><body style="margin:0;background:#00c800">)"
                     R"(<script>addEventListener('load', () => setTimeout(() => {)"
                     R"( const end = Date.now() + 900; while (Date.now() < end) {} }, 0));)"
                     R"(</script></body></html>)"));
  WindowOptions o;
  o.label = "busy";
  o.title = "Busy page";
  o.url = "busy.html";
  o.decorations = false;
  o.x = 620;
  o.y = 360;
  o.width = 240;
  o.height = 160;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  desktop.on_main([&] { (void)(*window)->show(); });
  EXPECT_TRUE(testkit::wait_for([&] { return screen.pixel(700, 440) == kGreen; }, 20s, 20ms))
      << std::hex << screen.pixel(700, 440);
  std::this_thread::sleep_for(base::stall::kStallLimit);  // a warning comes after the limit
  std::string waits;
  for (const auto& l : log.lines()) {
    if (l.target == base::stall::kStallLog &&
        l.message.find("\"Busy page\"") != std::string::npos &&
        l.message.find(base::stall::kWaited) != std::string::npos)
      waits += l.message + "\n";
  }
  EXPECT_EQ(waits, "");
}

// A window shown without the focus (a crop window, say) still takes it when asked.
TEST_F(ShellPages, AWindowShownWithoutTheFocusTakesItWhenAsked) {
  desktop.serve("/quiet.html", html("<!doctype html><html><body><p>quiet</p></body></html>"));
  WindowOptions o;
  o.label = "quiet";
  o.url = "quiet.html";
  o.focus = false;
  o.x = 300;
  o.y = 300;
  o.width = 300;
  o.height = 200;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  ASSERT_TRUE(testkit::wait_for(
      [&] { return desktop.on_main([&] { return (*window)->outer_position().ok(); }); }, 20s, 20ms));
  desktop.on_main([&] { (void)(*window)->focus(); });
  EXPECT_TRUE(testkit::wait_for(
      [&] { return desktop.on_main([&] { return (*window)->is_focused(); }); }, 20s, 20ms));
}

// A window made without the focus borrows the keyboard while text is typed in it and hands
// it back to the window that had it; when the user moved the focus meanwhile, it stays there.
TEST_F(ShellPages, AWindowWithoutTheFocusBorrowsTheKeyboardAndHandsItBack) {
  desktop.serve("/plain.html", html("<!doctype html><html><body><input aria-label='x'></body></html>"));
  const auto open = [&](const char* label, bool focusable, int x) {
    WindowOptions o;
    o.label = label;
    o.url = "plain.html";
    o.focus = focusable;
    o.focusable = focusable;
    o.x = x;
    o.y = 300;
    o.width = 300;
    o.height = 200;
    return desktop.open_with(o);
  };
  auto work = open("work", true, 50);
  auto other = open("other", true, 700);
  auto typed = open("typed", false, 400);
  ASSERT_TRUE(work.ok() && other.ok() && typed.ok());
  const auto focused = [&](Result<std::shared_ptr<Window>>& w) {
    return testkit::wait_for([&] { return desktop.on_main([&] { return (*w)->is_focused(); }); },
                             20s, 20ms);
  };
  // Every window is up before the focus moves: the window manager gives a window that
  // maps later the focus of its own accord.
  for (auto* w : {&work, &other, &typed}) {
    ASSERT_TRUE(testkit::wait_for(
        [&] { return desktop.on_main([&] { return (**w)->outer_position().ok(); }); }, 20s, 20ms));
  }
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return desktop.on_main([&] { return (*work)->is_focused() || (*other)->is_focused(); });
      },
      20s, 20ms))
      << "a window opened with the focus has it";
  // The window manager may still be giving a window mapped before the focus of its own
  // accord: the work window is asked again until it has held the focus for half a second.
  const auto now = [] { return std::chrono::steady_clock::now(); };
  auto held_since = now();
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        if (!desktop.on_main([&] { return (*work)->is_focused(); })) {
          desktop.on_main([&] { (void)(*work)->focus(); });
          held_since = now();
          return false;
        }
        return now() - held_since >= 500ms;
      },
      20s, 20ms))
      << "the work window keeps the focus it is given";

  EXPECT_TRUE(desktop.on_main([&] { return (*typed)->set_keyboard_focus(true).ok(); }));
  EXPECT_TRUE(focused(typed)) << "the window takes the keyboard";
  EXPECT_TRUE(desktop.on_main([&] { return (*typed)->set_keyboard_focus(false).ok(); }));
  EXPECT_TRUE(focused(work)) << "and hands it back";

  // Borrowed again; the user moves on to another window before the typing ends.
  EXPECT_TRUE(desktop.on_main([&] { return (*typed)->set_keyboard_focus(true).ok(); }));
  ASSERT_TRUE(focused(typed));
  desktop.on_main([&] { (void)(*other)->focus(); });
  ASSERT_TRUE(focused(other));
  EXPECT_TRUE(desktop.on_main([&] { return (*typed)->set_keyboard_focus(false).ok(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(desktop.on_main([&] { return (*other)->is_focused(); })) << "the user's choice stays";
}

// The output of a shell command, without its last line end.
std::string command_out(const std::string& command) {
  return testkit::chomp(testkit::run_command(command).out);
}

// Another program's window that has the keyboard: an xterm that writes what is typed into it
// to a file (a line once Enter is pressed).
class TypingTerminal {
 public:
  TypingTerminal(const std::string& title, const std::filesystem::path& typed)
      : title_(title),
        term_("exec xterm -T " + title + " -geometry 60x8+40+40 -e sh -c " +
                  testkit::shell_quoted("cat > " + testkit::shell_quoted(typed.string())),
              typed.parent_path() / (title + ".out")) {}
  // Gives it the keyboard, as a click on it would; true once it has it.
  bool activate() const {
    return testkit::wait_for(
        [&] {
          (void)std::system(
              ("xdotool search --name '^" + title_ + "$' windowactivate --sync >/dev/null 2>&1")
                  .c_str());
          return focused();
        },
        20s, 100ms);
  }
  bool focused() const {
    return command_out("xdotool getwindowfocus getwindowname 2>/dev/null") == title_;
  }

 private:
  std::string title_;
  testkit::Background term_;
};

// A drawing surface (a transparent window over the whole display that takes the pointer,
// made without the focus) takes the keys typed after a click on it while another program's
// window had the keyboard, whatever the window manager: xfwm4 refuses such a window the focus
// (its prevention of focus stealing on or off). None of the keys reaches that program, which
// has the keyboard again once the window hands it back.
TEST_F(ShellPages, ADrawingSurfaceClickedFromAnotherProgramTakesTheKeysTypedAndHandsThemBack) {
  if (const char* desktop_kind = std::getenv("ORVANE_DISPLAY_COMPOSITOR");
      desktop_kind != nullptr && std::string(desktop_kind) == "xfwm4") {
    ASSERT_EQ(std::system("xfconf-query -c xfwm4 -p /general/prevent_focus_stealing -n -t bool "
                          "-s true"),
              0);
  }
  const auto xdo = [](const std::string& args) { return std::system(("xdotool " + args).c_str()); };
  testkit::TempDir dir;
  const auto typed = dir.path() / "typed.txt";
  TypingTerminal term("keys-term", typed);
  // A press anywhere puts the caret into the page's field and tells the program, as the Text
  // tool does: the program asks for the keyboard once the page has had the press.
  desktop.serve(
      "/text.html",
      html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
           R"html(<input aria-label="text" style="position:absolute;left:700px;top:300px" )html"
           R"html(oninput="window.__ORVANE_BRIDGE__.invoke('typed', {text: this.value})">)html"
           R"html(<script>let presses = 0;)html"
           R"html( document.addEventListener("mousedown", (e) => { e.preventDefault();)html"
           R"html( document.querySelector("input").focus();)html"
           R"html( window.__ORVANE_BRIDGE__.invoke('pressed', {n: ++presses}); });)html"
           R"html(</script></body></html>)html"));
  auto window = desktop.open_with(surface_window("text", "text.html", 0, 0, 1920, 1080));
  ASSERT_TRUE(window.ok()) << window.error_text();
  ASSERT_TRUE(testkit::wait_for(
      [&] { return desktop.on_main([&] { return (*window)->outer_position().ok(); }); }, 20s,
      20ms));
  EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_click_through(false).ok(); }));
  // The window manager makes the window active, or (as xfwm4 does with a drawing surface) it
  // hands the focus straight back to the window the user came from.
  int presses = 0;
  for (const auto& [handed_back, word, back] :
       {std::tuple{false, "Hello", "back"}, std::tuple{true, "Again", "more"}}) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(term.activate()) << "the xterm does not get the keyboard";
    // The click begins the typing; the program then asks for the keyboard.
    ASSERT_EQ(xdo("mousemove 1200 700 sleep 0.1 click 1"), 0);
    const std::string pressed = "\"n\":" + std::to_string(++presses) + "}";
    ASSERT_TRUE(testkit::wait_for([&] { return desktop.called("text", "pressed", pressed); }, 20s,
                                  20ms))
        << "the page did not get the click";
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_keyboard_focus(true).ok(); }));
    if (handed_back) {
      ASSERT_TRUE(term.activate());
    }
    ASSERT_EQ(xdo(std::string("type --delay 20 ") + word), 0);
    EXPECT_TRUE(testkit::wait_for([&] { return desktop.called("text", "typed", word); }, 20s, 20ms))
        << "the page did not get the keys";
    ASSERT_EQ(xdo("key Return"), 0);
    EXPECT_TRUE(desktop.on_main([&] { return (*window)->set_keyboard_focus(false).ok(); }));
    EXPECT_TRUE(testkit::wait_for([&] { return term.focused(); }, 20s, 50ms))
        << "the xterm did not get the keyboard back: "
        << command_out("xdotool getwindowfocus getwindowname 2>&1");
    const std::string had = testkit::file_text(typed);
    ASSERT_EQ(xdo(std::string("type --delay 20 ") + back), 0);
    ASSERT_EQ(xdo("key Return"), 0);
    EXPECT_TRUE(testkit::wait_for(
        [&] { return testkit::file_text(typed) == had + back + "\n"; }, 20s, 50ms))
        << "the xterm got \"" << testkit::file_text(typed) << "\"";
    (void)desktop.on_main(
        [&] { return (*window)->eval("document.querySelector('input').value = ''").ok(); });
  }
}

// Jobs posted from several threads at once all run on the main thread, each thread's in the
// order it posted them, while window work goes on between them.
TEST_F(ShellPages, JobsPostedFromManyThreadsAllRunInTheOrderEachPostedThem) {
  constexpr int kThreads = 4, kJobs = 300;
  std::mutex mu;
  std::vector<std::vector<int>> ran(kThreads);
  std::atomic<int> off_main{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int j = 0; j < kJobs; ++j) {
        ASSERT_TRUE(desktop.shell().run_on_main("the test's numbered job", [&, t, j] {
          if (!desktop.shell().on_main_thread()) ++off_main;
          std::lock_guard lock(mu);
          ran[t].push_back(j);
        }));
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        std::lock_guard lock(mu);
        return std::all_of(ran.begin(), ran.end(), [](const auto& r) { return r.size() == kJobs; });
      },
      20s, 10ms));
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kJobs);
    for (int j = 0; j < kJobs; ++j) expected[j] = j;
    EXPECT_EQ(ran[t], expected) << "thread " << t;
  }
}

// A posted job that holds the main loop past the stall watch's limit is named in its warning
// by the name it was posted under, now or for later; a short one says nothing.
TEST_F(ShellPages, AJobThatHoldsTheMainLoopIsNamedInTheStallWatchsWarning) {
  testkit::LogCapture log("warn");
  ASSERT_TRUE(log.receiving());
  std::atomic<int> ran{0};
  const auto hold = [&ran] {
    std::this_thread::sleep_for(base::stall::kStallLimit + 250ms);
    ++ran;
  };
  ASSERT_TRUE(desktop.shell().run_on_main("the test's long job", hold));
  ASSERT_TRUE(desktop.shell().run_on_main_after("the test's long later job", 20ms, hold));
  ASSERT_TRUE(desktop.shell().run_on_main("the test's short job", [&ran] { ++ran; }));
  ASSERT_TRUE(testkit::wait_for([&] { return ran.load() == 3; }, 20s, 5ms));
  std::string lines;
  const auto warned = [&](std::string_view job) {
    lines.clear();
    for (const auto& l : log.lines()) {
      if (l.target == base::stall::kStallLog) lines += l.message + "\n";
    }
    return lines.find("stall: " + std::string(job) + " has held the main loop for ") !=
           std::string::npos;
  };
  EXPECT_TRUE(testkit::wait_for([&] { return warned("the test's long job"); }, 5s, 20ms)) << lines;
  EXPECT_TRUE(testkit::wait_for([&] { return warned("the test's long later job"); }, 5s, 20ms))
      << lines;
  EXPECT_FALSE(warned("the test's short job")) << lines;
}

// A window manager's ping of one window, sent from a connection of its own as a window
// manager sends it, and the time its answer reached the root window.
class Pinger {
 public:
  Pinger() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Pinger() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  bool ready() const { return display_ != nullptr; }

  void ping(std::uint32_t window, long stamp) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping_);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);
  }

  // When the answer to the ping of `stamp` came; none within the limit.
  std::optional<std::chrono::steady_clock::time_point> answer(long stamp,
                                                              std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
            static_cast<Atom>(e.xclient.data.l[0]) == ping_ && e.xclient.data.l[1] == stamp &&
            e.xclient.window == DefaultRootWindow(display_)) {
          return std::chrono::steady_clock::now();
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  Display* display_;
  Atom protocols_ = 0;
  Atom ping_ = 0;
};

// The window manager's ping is answered as soon as the main loop reads it, also while the loop
// waits on the display server's answers inside a job (as GTK's and the web view's round trips
// do), not once the job is over; a loop held by work that does not read the display answers
// only when it is free again, as a loop that does not answer is one that does not respond.
TEST_F(ShellPages, APingIsAnsweredWhileTheMainLoopWaitsOnTheDisplayServer) {
  desktop.serve("/pinged.html", html("<!doctype html><html><body><p>pinged</p></body></html>"));
  auto window = desktop.open("pinged", "pinged.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  desktop.on_main([&] { (void)w.show(); });
  const std::uint32_t id = desktop.on_main([&] { return w.native_id(); });
  ASSERT_NE(id, 0u);
  Pinger pinger;
  ASSERT_TRUE(pinger.ready());
  pinger.ping(id, 1);
  ASSERT_TRUE(pinger.answer(1, 10s)) << "an idle loop did not answer";

  using Clock = std::chrono::steady_clock;
  struct Held {
    std::atomic<bool> started{false};
    std::atomic<Clock::rep> ended{0};
  };
  // Holds the loop for 800 ms, asking the display server again and again or not at all.
  const auto hold = [&](Held& held, bool round_trips) {
    return desktop.shell().run_on_main("the test's job that holds the loop", [&held, round_trips] {
      held.started = true;
      const auto end = Clock::now() + 800ms;
      Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      while (Clock::now() < end) {
        if (round_trips) {
          XSync(d, False);
        } else {
          std::this_thread::sleep_for(5ms);
        }
      }
      held.ended = Clock::now().time_since_epoch().count();
    });
  };
  const auto ended = [](const Held& held) {
    return Clock::time_point(Clock::duration(held.ended.load()));
  };

  Held asking;
  ASSERT_TRUE(hold(asking, true));
  ASSERT_TRUE(testkit::wait_for([&] { return asking.started.load(); }, 10s, 1ms));
  std::this_thread::sleep_for(100ms);
  pinger.ping(id, 2);
  const auto answered = pinger.answer(2, 10s);
  ASSERT_TRUE(answered);
  ASSERT_TRUE(testkit::wait_for([&] { return asking.ended.load() != 0; }, 10s, 1ms));
  EXPECT_LT(*answered, ended(asking)) << "the ping waited for the job to end";

  Held sleeping;
  ASSERT_TRUE(hold(sleeping, false));
  ASSERT_TRUE(testkit::wait_for([&] { return sleeping.started.load(); }, 10s, 1ms));
  std::this_thread::sleep_for(100ms);
  pinger.ping(id, 3);
  const auto late = pinger.answer(3, 10s);
  ASSERT_TRUE(late);
  ASSERT_TRUE(testkit::wait_for([&] { return sleeping.ended.load() != 0; }, 10s, 1ms));
  EXPECT_GE(*late, ended(sleeping)) << "a held loop answered";
  desktop.on_main([&] { (void)w.close(); });
}

TEST_F(ShellPages, AJobPostedForLaterRunsOnTheMainThreadOnceItsTimeHasCome) {
  std::atomic<bool> ran{false}, on_main{false};
  const auto posted = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> after_ms{-1};
  ASSERT_TRUE(desktop.shell().run_on_main_after("the test's later job", 150ms, [&] {
    on_main = desktop.shell().on_main_thread();
    after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - posted)
                   .count();
    ran = true;
  }));
  ASSERT_TRUE(testkit::wait_for([&] { return ran.load(); }, 20s, 5ms));
  EXPECT_TRUE(on_main.load());
  EXPECT_GE(after_ms.load(), 150);
}

// Whether a window is open is answered on any thread while the main loop is busy, and stops
// being so once the window closed.
TEST_F(ShellPages, AnotherThreadLearnsWhichWindowsAreOpenWhileTheLoopIsBusy) {
  desktop.serve("/open.html", html("<!doctype html><html><body><p>open</p></body></html>"));
  auto window = desktop.open("open-one", "open.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  ASSERT_TRUE(desktop.shell().run_on_main("the test's busy job", [&busy, released] {
    busy = true;
    released.wait_for(20s);
  }));
  ASSERT_TRUE(testkit::wait_for([&] { return busy.load(); }, 20s, 1ms));
  const bool open = desktop.shell().has_window("open-one");
  const bool other = desktop.shell().has_window("open-two");
  release.set_value();
  EXPECT_TRUE(open);
  EXPECT_FALSE(other);
  desktop.on_main([&] { (void)(*window)->close(); });
  EXPECT_TRUE(testkit::wait_for([&] { return !desktop.shell().has_window("open-one"); }, 20s, 10ms));
}

// A window not shown yet is where and as large as it was asked to be; once shown, it is there
// on the screen, frame and all.
TEST_F(ShellPages, AWindowNotShownYetIsWhereAndAsLargeAsItWasAsked) {
  desktop.serve("/placed.html", html("<!doctype html><html><body><p>placed</p></body></html>"));
  auto window = desktop.open("placed", "placed.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  ASSERT_TRUE(testkit::wait_for([&] { return desktop.on_main([&] { return w.outer_position().ok(); }); },
                                20s, 20ms));
  desktop.on_main([&] {
    (void)w.set_position({310, 220});
    (void)w.set_size(420, 260);
  });
  desktop.on_main([&] {
    EXPECT_FALSE(w.is_visible());
    EXPECT_EQ(w.outer_position().value_or(Position{}), (Position{310, 220}));
    EXPECT_EQ(w.inner_size().value_or(Size{}), (Size{420, 260}));
    EXPECT_EQ(w.outer_size().value_or(Size{}), (Size{420, 260}));
  });
  desktop.on_main([&] { (void)w.show(); });
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return desktop.on_main([&] {
          const auto at = w.outer_position();
          const auto inner = w.inner_size();
          const auto outer = w.outer_size();
          return at.ok() && inner.ok() && outer.ok() && at->x == 310 && at->y == 220 &&
                 *inner == Size{420, 260} && outer->width >= 420 && outer->height >= 260;
        });
      },
      20s, 20ms));
}

// A shown window's place is read from the display server once in a job of the loop: reading
// it again in the same job sends nothing, a move sent in it is taken at its word, and a move
// made from outside is seen once it has been made.
TEST_F(ShellPages, AShownWindowsPlaceIsAskedOnceAndAgainAfterItMoves) {
  desktop.serve("/moved.html", html("<!doctype html><html><body><p>moved</p></body></html>"));
  auto window = desktop.open("moved", "moved.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  const auto at = [&](Position p) {
    return testkit::wait_for(
        [&] {
          return desktop.on_main([&] { return w.outer_position().value_or(Position{}) == p; });
        },
        20s, 20ms);
  };
  // The requests the program's own display connection has sent so far.
  const auto sent = [] { return XNextRequest(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())); };
  desktop.on_main([&] {
    (void)w.set_position({210, 160});
    (void)w.set_size(320, 200);
    (void)w.show();
  });
  // Whether the window manager has taken the window into a frame and put the frame at `p`:
  // the window stands at its place unframed first, then in a new frame not moved there yet.
  const std::uint32_t id = desktop.on_main([&] { return w.native_id(); });
  const auto framed_at = [id](Position p) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    ::Window top = id, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(dpy, top, &root, &parent, &children, &count) != 0) {
      if (children != nullptr) XFree(children);
      if (parent == root) break;
      top = parent;
    }
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    const bool placed = parent == root && top != id &&
                        XGetGeometry(dpy, top, &root, &x, &y, &width, &height, &border, &depth) &&
                        x == p.x && y == p.y;
    XCloseDisplay(dpy);
    return placed;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return framed_at({210, 160}); }, 20s, 20ms));
  ASSERT_TRUE(at({210, 160}));
  desktop.on_main([&] {
    (void)w.outer_position();
    const unsigned long before = sent();
    EXPECT_EQ(w.outer_position().value_or(Position{}), (Position{210, 160}));
    EXPECT_EQ(sent(), before) << "a place already read was asked again";
    (void)w.set_position({260, 190});
    const unsigned long moved = sent();
    EXPECT_EQ(w.outer_position().value_or(Position{}), (Position{260, 190}));
    EXPECT_EQ(sent(), moved) << "the place just sent was asked for";
  });
  ASSERT_TRUE(at({260, 190}));

  // Moved by another client of the display (the window manager carries the move out).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XMoveWindow(other, id, 430, 340);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_TRUE(at({430, 340}));
  desktop.on_main([&] { (void)w.close(); });
}

// The frame the window manager puts a window in is known while the window is shown and once
// it is hidden again, as the program keeps a capture window for the next one: a window put
// back above a room kept clear at the screen's bottom, by its frame, stands in its frame
// right on that room's edge. (Placed by its inside alone, xfwm4's title bar and bottom
// border took such a window 34 pixels into the room.)
TEST_F(ShellPages, AHiddenWindowPutBackAboveARoomByItsFrameStandsInItsFrameAboveTheRoom) {
  desktop.serve("/framed.html", html("<!doctype html><html><body><p>framed</p></body></html>"));
  auto window = desktop.open("framed", "framed.html");
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  const std::uint32_t id = desktop.on_main([&] { return w.native_id(); });
  // The frame around the window on the screen, as the display server has it; none while
  // the window stands unframed.
  struct Standing {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    FrameExtents extents;
  };
  const auto standing = [id]() -> std::optional<Standing> {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return std::nullopt;
    ::Window top = id, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(dpy, top, &root, &parent, &children, &count) != 0) {
      if (children != nullptr) XFree(children);
      if (parent == root) break;
      top = parent;
    }
    std::optional<Standing> out;
    Standing s;
    int cx = 0, cy = 0;
    unsigned cw = 0, ch = 0, border = 0, depth = 0;
    ::Window child = 0;
    XWindowAttributes attributes{};
    if (parent == root && top != id &&
        XGetGeometry(dpy, top, &root, &s.x, &s.y, &s.width, &s.height, &border, &depth) &&
        XGetGeometry(dpy, id, &root, &cx, &cy, &cw, &ch, &border, &depth) &&
        XTranslateCoordinates(dpy, id, root, 0, 0, &cx, &cy, &child) &&
        XGetWindowAttributes(dpy, top, &attributes) && attributes.map_state == IsViewable) {
      s.extents = {cx - s.x, s.x + int(s.width) - cx - int(cw), cy - s.y,
                   s.y + int(s.height) - cy - int(ch)};
      out = s;
    }
    XCloseDisplay(dpy);
    return out;
  };
  const auto framed_at = [&](int x, int y) {
    std::optional<Standing> seen;
    testkit::wait_for(
        [&] {
          seen = standing();
          return seen && seen->x == x && seen->y == y;
        },
        20s, 20ms);
    return seen;
  };
  desktop.on_main([&] {
    EXPECT_EQ(w.frame_extents().value_or(FrameExtents{1, 1, 1, 1}), FrameExtents{})
        << "a window never shown has a frame";
    (void)w.set_size(600, 400);
    (void)w.set_position({120, 60});
    (void)w.show();
  });
  const auto first = framed_at(120, 60);
  ASSERT_TRUE(first) << "the window was not framed at its place";
  ASSERT_GT(first->extents.top + first->extents.bottom, 0) << "the window manager framed nothing";
  desktop.on_main(
      [&] { EXPECT_EQ(w.frame_extents().value_or(FrameExtents{}), first->extents); });

  desktop.on_main([&] { (void)w.hide(); });
  ASSERT_TRUE(testkit::wait_for([&] { return !standing(); }, 20s, 20ms));
  // The room: the bottom 200 pixels of a 1080-pixel screen.
  const int room = 880;
  const FrameExtents told =
      desktop.on_main([&] { return w.frame_extents().value_or(FrameExtents{}); });
  EXPECT_EQ(told, first->extents) << "the hidden window's frame is not the one it stood in";
  const int y = room - 400 - told.top - told.bottom;
  desktop.on_main([&] {
    (void)w.set_size(600, 400);
    (void)w.set_position({120, y});
    (void)w.show();
  });
  const auto again = framed_at(120, y);
  ASSERT_TRUE(again) << "the window shown again was not framed at " << y;
  EXPECT_EQ(again->y + int(again->height), room)
      << "the frame at " << again->x << "," << again->y << " " << again->width << "x"
      << again->height << " does not end on the room's edge";
  desktop.on_main([&] { (void)w.close(); });
}

// A window the user may not resize tells the window manager one size, its least and its
// greatest, and takes each size the program gives it.
TEST_F(ShellPages, AWindowThatIsNotResizableTellsTheWindowManagerItsOneSize) {
  desktop.serve("/fixed.html", html("<!doctype html><html><body><p>fixed</p></body></html>"));
  WindowOptions o;
  o.label = "fixed";
  o.url = "fixed.html";
  o.visible = false;
  o.resizable = false;
  o.decorations = false;
  o.width = 300;
  o.height = 200;
  auto window = desktop.open_with(o);
  ASSERT_TRUE(window.ok()) << window.error_text();
  Window& w = **window;
  desktop.on_main([&] { (void)w.show(); });
  const std::uint32_t id = desktop.on_main([&] { return w.native_id(); });
  ASSERT_NE(id, 0u);
  // The size limits as the window manager reads them.
  const auto limits = [id] {
    Display* other = XOpenDisplay(nullptr);
    XSizeHints hints{};
    long supplied = 0;
    std::string text = "none";
    if (other != nullptr && XGetWMNormalHints(other, id, &hints, &supplied) != 0 &&
        (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0) {
      text = std::to_string(hints.min_width) + "x" + std::to_string(hints.min_height) + " to " +
             std::to_string(hints.max_width) + "x" + std::to_string(hints.max_height);
    }
    if (other != nullptr) XCloseDisplay(other);
    return text;
  };
  const auto sized = [&](const std::string& want, Size inner) {
    return testkit::wait_for(
        [&] {
          return limits() == want &&
                 desktop.on_main([&] { return w.inner_size().value_or(Size{}) == inner; });
        },
        20s, 20ms);
  };
  EXPECT_TRUE(sized("300x200 to 300x200", Size{300, 200})) << limits();
  desktop.on_main([&] { (void)w.set_size(340, 230); });
  EXPECT_TRUE(sized("340x230 to 340x230", Size{340, 230})) << limits();
  desktop.on_main([&] { (void)w.close(); });
}

}  // namespace
}  // namespace orvane::platform::shell

// ---- file drags out of a window ----

namespace orvane::platform::shell {
namespace {

// A GTK window of the test that takes file drops; what it took is kept.
// The display server's own stacking order, read as the window manager left it.
class ServerStacking {
 public:
  ServerStacking() : display_(XOpenDisplay(nullptr)) {}
  ~ServerStacking() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  // The place among the root's children of the one that holds `window` (the window manager's
  // frame, or the window itself), 0 at the bottom; -1 when it is not there.
  int place_of(std::uint64_t window) {
    ::Window w = static_cast<::Window>(window);
    for (int depth = 0; depth < 16; ++depth) {
      ::Window root = 0, parent = 0, *kids = nullptr;
      unsigned int n = 0;
      if (XQueryTree(display_, w, &root, &parent, &kids, &n) == 0) return -1;
      if (kids != nullptr) XFree(kids);
      if (parent == root || parent == 0) break;
      w = parent;
    }
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &kids, &n) == 0) {
      return -1;
    }
    int at = -1;
    for (unsigned int i = 0; i < n; ++i) {
      if (kids[i] == w) at = static_cast<int>(i);
    }
    if (kids != nullptr) XFree(kids);
    return at;
  }
  // Whether the window takes the pointer at (x, y) of its own, as its input shape on the
  // display server says.
  bool takes_pointer_at(std::uint64_t window, int x, int y) {
    int count = 0, ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(display_, static_cast<::Window>(window), ShapeInput, &count, &ordering);
    bool in = false;
    for (int i = 0; i < count; ++i) {
      in = in || (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
                  y < rects[i].y + rects[i].height);
    }
    if (rects != nullptr) XFree(rects);
    return in;
  }
  // The input-only window directly below the one that holds `window` among the root's
  // children (the shell's window that takes the pointer below a window); 0 when there is none.
  std::uint64_t input_only_below(std::uint64_t window) {
    const int at = place_of(window);
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (at <= 0 ||
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &kids, &n) == 0) {
      return 0;
    }
    const ::Window below = static_cast<unsigned int>(at) <= n ? kids[at - 1] : 0;
    if (kids != nullptr) XFree(kids);
    XWindowAttributes a{};
    const bool input_only = below != 0 && XGetWindowAttributes(display_, below, &a) != 0 &&
                            a.c_class == InputOnly && a.map_state == IsViewable;
    return input_only ? below : 0;
  }
  // Whether the window is mapped and all its ancestors too.
  bool viewable(std::uint64_t window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, static_cast<::Window>(window), &a) != 0 &&
           a.map_state == IsViewable;
  }
  // Whether `upper` stands above `lower` among the root's children.
  bool above(std::uint64_t upper, std::uint64_t lower) {
    const int u = place_of(upper), l = place_of(lower);
    return u >= 0 && l >= 0 && u > l;
  }
  // The window manager's _NET_WM_STATE of the window, by atom name.
  std::vector<std::string> states(std::uint64_t window) {
    std::vector<std::string> out;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, static_cast<::Window>(window),
                           XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &n, &after, &data) != Success ||
        data == nullptr) {
      return out;
    }
    for (unsigned long i = 0; i < n && format == 32; ++i) {
      if (char* name = XGetAtomName(display_, reinterpret_cast<Atom*>(data)[i])) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    XFree(data);
    return out;
  }

 private:
  Display* display_;
};

// Another program's terminal, active: the window manager takes no restack of ours then
// (marco), and raises the window pressed (every manager here).
class ActiveTerminal {
 public:
  explicit ActiveTerminal(const testkit::TempDir& dir)
      : term_("exec xterm -T stacking-term -geometry 40x8+1300+80", dir.path() / "term.out") {}
  bool activate() {
    return testkit::wait_for(
        [] {
          (void)std::system(
              "xdotool search --name '^stacking-term$' windowactivate --sync >/dev/null 2>&1");
          return testkit::run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out ==
                 "stacking-term\n";
        },
        20s, 200ms);
  }

 private:
  testkit::Background term_;
};

// On every window manager (this test runs on each desktop the tests have): a panel kept
// above a full-display drawing surface (a HUD over the drawing overlay) stays above it in the
// display server's stacking after a drag on the surface while another program is active, and
// is kept off the taskbar, never marked as asking for attention, and so again when hidden and
// shown again at once; the surface let go of the
// layer above (the overlays lowered) stands below a focused window of ours (the editor), and
// so does a window of ours the manager does not manage that is placed with it (the ink).
TEST_F(ShellPages, APanelStaysAboveTheDrawingSurfaceAndAFocusedWindowAboveTheSurfaceLetGo) {
  ServerStacking stack;
  ASSERT_TRUE(stack.ok());
  desktop.serve(
      "/clear.html",
      html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
           R"html(<div style="position:absolute;left:0;top:0;width:40px;height:40px;)html"
           R"html(background:#ff0000"></div></body></html>)html"));
  desktop.serve(
      "/panel.html",
      html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
           R"html(<div style="position:absolute;left:700px;top:900px;width:400px;)html"
           R"html(height:100px;background:#303030"></div></body></html>)html"));
  desktop.serve("/editor.html", html("<!doctype html><html><body><p>editor</p></body></html>"));
  auto surface = desktop.open_with(surface_window("surface", "clear.html", 0, 0, 1920, 1080));
  auto panel = desktop.open_with(surface_window("panel", "panel.html", 0, 0, 1920, 1080));
  ASSERT_TRUE(surface.ok() && panel.ok());
  const std::uint32_t surface_id = desktop.on_main([&] { return (*surface)->native_id(); });
  const std::uint32_t panel_id = desktop.on_main([&] { return (*panel)->native_id(); });
  desktop.on_main([&] {
    (void)(*surface)->set_click_through(false);
    (void)(*panel)->set_click_through(true);
    (void)(*panel)->set_pointer_parts({{700, 900, 400, 100}});
    EXPECT_TRUE((*panel)->set_stays_above("surface").ok());
    (void)(*surface)->show();
    (void)(*panel)->show();
  });
  ASSERT_TRUE(testkit::wait_for(
      [&] { return stack.place_of(surface_id) >= 0 && stack.place_of(panel_id) >= 0; }, 20s))
      << "the windows did not show";
  testkit::TempDir dir;
  ActiveTerminal term(dir);
  ASSERT_TRUE(term.activate()) << "the other program's window did not become active";
  // The manager raises the surface pressed, and the HUD shows after it.
  ASSERT_EQ(std::system("xdotool mousemove 300 300 mousedown 1 mousemove 500 320 "
                        "mousemove 800 400 mouseup 1"),
            0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(testkit::wait_for([&] { return stack.above(panel_id, surface_id); }, 3s))
      << "after a drag on the surface the panel stands at " << stack.place_of(panel_id)
      << ", the surface at " << stack.place_of(surface_id);
  // Where the panel takes the pointer the surface does not, whatever the window manager's
  // stacking for a moment; it takes it everywhere else.
  const auto surface_takes_panels_place = [&] {
    return stack.takes_pointer_at(surface_id, 900, 950) &&
           stack.takes_pointer_at(surface_id, 1099, 999);
  };
  // Without a compositing manager the input-only window below the surface takes the pointer
  // where the surface is clear; it leaves the panel's place too.
  const auto below_takes_panels_place = [&] {
    const std::uint64_t below = stack.input_only_below(surface_id);
    return below != 0 && stack.takes_pointer_at(below, 900, 950);
  };
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return !surface_takes_panels_place() && !below_takes_panels_place() &&
               stack.takes_pointer_at(surface_id, 300, 300);
      },
      3s))
      << "the surface takes the pointer where the panel kept above it does";
  desktop.on_main([&] { (void)(*panel)->set_pointer_parts({{700, 800, 400, 100}}); });
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        return stack.takes_pointer_at(surface_id, 900, 950) &&
               !stack.takes_pointer_at(surface_id, 900, 850);
      },
      3s))
      << "the place the surface leaves to the panel did not follow the panel's parts";
  desktop.on_main([&] { (void)(*panel)->set_pointer_parts({{700, 900, 400, 100}}); });
  desktop.on_main([&] { (void)(*panel)->hide(); });
  EXPECT_TRUE(testkit::wait_for(surface_takes_panels_place, 3s))
      << "the surface does not take the pointer where the hidden panel was";
  desktop.on_main([&] { (void)(*panel)->show(); });
  EXPECT_TRUE(testkit::wait_for([&] { return !surface_takes_panels_place(); }, 3s))
      << "the surface takes the pointer where the panel shown again does";
  // Asked for the focus it cannot take, the panel is not marked as asking for attention.
  desktop.on_main([&] { (void)(*panel)->focus(); });
  std::this_thread::sleep_for(700ms);
  const auto states = stack.states(panel_id);
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
  EXPECT_EQ(std::find(states.begin(), states.end(), "_NET_WM_STATE_DEMANDS_ATTENTION"),
            states.end())
      << "the panel kept off the taskbar is marked as asking for attention";
  // Hidden and shown again at once (a HUD put away for a crop and back), twice: it comes
  // back with its states and above the surface each time, though the window manager drops a
  // hidden window's states as it lets go of it (marco, when the showing came first). And so
  // when shown from hidden and at once hidden and shown again, the window manager still
  // taking it in as it is hidden (icewm took it in all the same and let go of it at once,
  // leaving it on the screen unmanaged, without its states).
  const auto shown_with_states = [&] {
    const auto again = stack.states(panel_id);
    return stack.viewable(panel_id) && stack.above(panel_id, surface_id) &&
           std::find(again.begin(), again.end(), "_NET_WM_STATE_ABOVE") != again.end() &&
           std::find(again.begin(), again.end(), "_NET_WM_STATE_SKIP_TASKBAR") != again.end();
  };
  const auto put_away = [&] {
    desktop.on_main([&] { (void)(*panel)->hide(); });
    EXPECT_TRUE(testkit::wait_for([&] { return !stack.viewable(panel_id); }, 3s))
        << "the panel did not leave the screen";
    // Let go of by the window manager, as the shell sees it.
    std::this_thread::sleep_for(500ms);
  };
  struct Round {
    const char* what;
    bool from_hidden;  // hidden and let go of first; shown at the start of the job
  };
  for (const Round& round : {Round{"hidden and shown again", false},
                             Round{"hidden and shown again, once more", false},
                             Round{"shown, hidden and shown again", true}}) {
    if (round.from_hidden) put_away();
    desktop.on_main([&] {
      if (round.from_hidden) (void)(*panel)->show();
      (void)(*panel)->hide();
      (void)(*panel)->show();
    });
    EXPECT_TRUE(testkit::wait_for(shown_with_states, 3s))
        << round.what << ", the panel stands at " << stack.place_of(panel_id)
        << ", the surface at " << stack.place_of(surface_id) << ", with "
        << stack.states(panel_id).size() << " states";
  }

  // The overlays lowered for a focused editor: the surface let go, the relation dropped, and
  // a window the manager does not manage placed directly above the surface's frame.
  WindowOptions e;
  e.label = "editor";
  e.url = "editor.html";
  e.title = "stacking-editor";
  e.x = 400;
  e.y = 200;
  e.width = 600;
  e.height = 400;
  auto editor = desktop.open_with(e);
  ASSERT_TRUE(editor.ok());
  const std::uint32_t editor_id = desktop.on_main([&] { return (*editor)->native_id(); });
  desktop.on_main([&] {
    (void)(*panel)->set_stays_above(std::nullopt);
    (void)(*surface)->set_always_on_top(false);
  });
  EXPECT_TRUE(testkit::wait_for(surface_takes_panels_place, 3s))
      << "the surface does not take the pointer where the panel no longer kept above it is";
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        desktop.on_main([&] { (void)(*editor)->focus(); });
        return desktop.on_main([&] { return (*editor)->is_focused(); });
      },
      20s, 300ms))
      << "the editor did not take the focus";
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0xFF0000;
  Display* dpy = stack.display();
  const ::Window ink =
      XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 500, 1920, 40, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, ink);
  XSync(dpy, False);
  bool ink_placed = false;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        // Placed as the program places its ink: directly above the surface's frame.
        XWindowChanges c{};
        c.sibling = static_cast<::Window>(0);
        const int at = stack.place_of(surface_id);
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (at >= 0 && XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n) != 0) {
          if (static_cast<unsigned int>(at) < n) c.sibling = kids[at];
          XFree(kids);
        }
        if (c.sibling != 0) {
          c.stack_mode = Above;
          XConfigureWindow(dpy, ink, CWSibling | CWStackMode, &c);
          XSync(dpy, False);
          ink_placed = true;
        }
        return stack.above(editor_id, surface_id) && stack.above(editor_id, ink);
      },
      5s, 200ms))
      << "the focused editor stands at " << stack.place_of(editor_id) << ", the surface let go at "
      << stack.place_of(surface_id) << ", the ink at " << stack.place_of(ink)
      << (ink_placed ? "" : " (not placed)");
  EXPECT_TRUE(stack.above(panel_id, editor_id)) << "the panel went below the editor";
  XDestroyWindow(dpy, ink);
  XSync(dpy, False);
}

struct DropWindow {
  GtkWidget* window = nullptr;
  GtkWidget* source = nullptr;  // where the button goes down, as over a HUD
  std::mutex mu;
  std::vector<std::string> uris;
  int presses = 0;  // button presses the source window was given, read on the main thread
};

gboolean source_pressed(GtkWidget*, GdkEventButton*, gpointer user) {
  ++static_cast<DropWindow*>(user)->presses;
  return FALSE;
}

void drop_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                   guint time, gpointer user) {
  auto* d = static_cast<DropWindow*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  {
    std::lock_guard lock(d->mu);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) d->uris.emplace_back(*u);
  }
  gtk_drag_finish(context, uris != nullptr, FALSE, time);
  g_strfreev(uris);
}

// As a compositing manager comes, the panel is made anew, and the window made before shows until
// the one made anew has painted: at no look meanwhile does the surface below take the pointer
// where the panel takes it.
TEST_F(ShellPages, ASurfaceLeavesThePointerToAPanelKeptAboveItWhileThePanelIsMadeAnew) {
  ServerStacking stack;
  ScreenReader screen;
  ASSERT_TRUE(stack.ok() && screen.ok());
  ASSERT_FALSE(screen.compositor_running());
  desktop.serve(
      "/clear.html",
      html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
           R"html(</body></html>)html"));
  desktop.serve(
      "/panel.html",
      html(R"html(<!doctype html><html><body style="margin:0;background:transparent">)html"
           R"html(<div style="position:absolute;left:700px;top:900px;width:400px;)html"
           R"html(height:100px;background:#303030"></div></body></html>)html"));
  auto surface = desktop.open_with(surface_window("surface", "clear.html", 0, 0, 1920, 1080));
  WindowOptions p = surface_window("panel", "panel.html", 0, 0, 1920, 1080);
  p.always_lets_pointer_through = true;
  auto panel = desktop.open_with(p);
  ASSERT_TRUE(surface.ok() && panel.ok());
  desktop.on_main([&] {
    (void)(*surface)->set_click_through(false);
    (void)(*panel)->set_click_through(true);
    (void)(*panel)->set_pointer_parts({{700, 900, 400, 100}});
    (void)(*panel)->set_stays_above("surface");
    (void)(*surface)->show();
    (void)(*panel)->show();
  });
  const auto id_of = [&](const std::shared_ptr<Window>& w) {
    return desktop.on_main([&] { return w->native_id(); });
  };
  const auto taken_at_panel = [&] {
    const std::uint64_t id = id_of(*surface);
    return stack.viewable(id) && stack.takes_pointer_at(id, 900, 950);
  };
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return stack.viewable(id_of(*panel)) && stack.viewable(id_of(*surface)) &&
               !taken_at_panel();
      },
      20s))
      << "the surface takes the pointer where the panel does";
  const std::uint64_t first = id_of(*panel);
  Compositor compositor;
  ASSERT_TRUE(testkit::wait_for([&] { return screen.compositor_running(); }, 20s, 20ms));
  int taken = 0, looks = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    taken += taken_at_panel();
    ++looks;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(id_of(*panel), first) << "the panel was not made anew";
  EXPECT_EQ(taken, 0) << "of " << looks << " looks as the panel was made anew, " << taken
                      << " found the surface taking the pointer at the panel's place";
  EXPECT_TRUE(stack.takes_pointer_at(id_of(*surface), 300, 300));
}

int xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

class FileDrags : public ShellPages {
 protected:
  void SetUp() override {
    desktop.on_main([this] {
      drop.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(drop.window), "drop here");
      gtk_window_set_default_size(GTK_WINDOW(drop.window), 300, 200);
      gtk_window_move(GTK_WINDOW(drop.window), 700, 200);
      GtkTargetEntry uri_target{const_cast<gchar*>("text/uri-list"), 0, 0};
      gtk_drag_dest_set(drop.window, GTK_DEST_DEFAULT_ALL, &uri_target, 1, GDK_ACTION_COPY);
      g_signal_connect(drop.window, "drag-data-received", G_CALLBACK(&drop_received), &drop);
      gtk_widget_show_all(drop.window);
      drop.source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(drop.source), "drag from here");
      gtk_window_set_default_size(GTK_WINDOW(drop.source), 200, 150);
      gtk_window_move(GTK_WINDOW(drop.source), 20, 20);
      gtk_widget_add_events(drop.source, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
      g_signal_connect(drop.source, "button-press-event", G_CALLBACK(&source_pressed), &drop);
      gtk_widget_show_all(drop.source);
    });
    ASSERT_TRUE(testkit::wait_for([&] {
      return desktop.on_main([&] {
        GdkWindow* w = gtk_widget_get_window(drop.window);
        GdkWindow* from = gtk_widget_get_window(drop.source);
        if (w == nullptr || !gdk_window_is_viewable(w)) return false;
        if (from == nullptr || !gdk_window_is_viewable(from)) return false;
        int x = 0, y = 0;
        gdk_window_get_origin(w, &x, &y);
        return x >= 690 && y >= 190;
      });
    }, 20s, 50ms));
    std::ofstream(dir.path() / "a.png") << "a";
    std::ofstream(dir.path() / "b.png") << "b";
  }
  void TearDown() override {
    xdotool("mouseup 1");
    desktop.on_main([this] {
      gtk_widget_destroy(drop.window);
      gtk_widget_destroy(drop.source);
    });
  }
  // Presses at (100, 100), starts the drag, moves to (x, y) and does `finish` there.
  std::optional<FileDragEnd> drag_to(int x, int y, const std::string& finish,
                                     std::vector<FileDropPlace> own = {}) {
    // The button of a drag before, left down by its Escape, goes up first.
    xdotool("mouseup 1");
    EXPECT_TRUE(testkit::wait_for([&] {
      return desktop.on_main([&] {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkModifierType mask{};
        gdk_window_get_device_position(gdk_get_default_root_window(), gdk_seat_get_pointer(seat),
                                       nullptr, nullptr, &mask);
        return (mask & GDK_BUTTON1_MASK) == 0;
      });
    }, 10s, 20ms));
    // The press lands on a window of ours (so this side holds the pointer) before the drag
    // starts.
    xdotool("mousemove 100 100");
    EXPECT_TRUE(testkit::wait_for([&] {
      return desktop.on_main([&] {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkWindow* under = gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr);
        return under != nullptr &&
               gdk_window_get_toplevel(under) == gtk_widget_get_window(drop.source);
      });
    }, 10s, 20ms));
    // The press is waited for as this side is given it: a window manager that takes
    // presses on windows holds the pointer until it lets the press through, and a drag
    // started before then finds the pointer grabbed.
    const int presses = desktop.on_main([&] { return drop.presses; });
    xdotool("mousedown 1");
    EXPECT_TRUE(testkit::wait_for([&] { return desktop.on_main([&] { return drop.presses > presses; }); },
                                  10s, 20ms));
    auto ended = std::make_shared<std::promise<FileDragEnd>>();
    auto result = ended->get_future();
    const Status started = desktop.on_main([&] {
      return start_gtk_file_drag({dir.path() / "a.png", dir.path() / "b.png"}, std::move(own),
                                 [ended](FileDragEnd end) { ended->set_value(end); });
    });
    EXPECT_TRUE(started.ok()) << started.error_text();
    if (!started.ok()) return std::nullopt;
    for (int i = 1; i <= 10; ++i) {
      xdotool("mousemove " + std::to_string(100 + (x - 100) * i / 10) + " " +
              std::to_string(100 + (y - 100) * i / 10));
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(200ms);
    xdotool(finish);
    if (result.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  testkit::TempDir dir;
  DropWindow drop;
};

TEST_F(FileDrags, FilesDroppedOnAnotherWindowArriveAsFileAddresses) {
  const auto end = drag_to(850, 300, "mouseup 1");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, FileDragEnd::Kind::dropped);
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(drop.mu);
    return drop.uris.size() == 2;
  }, 10s, 20ms));
  std::lock_guard lock(drop.mu);
  EXPECT_EQ(drop.uris[0], "file://" + (dir.path() / "a.png").string());
}

TEST_F(FileDrags, EscapeCancelsAndAnOwnPlaceTakesTheDropPastItsTravel) {
  auto end = drag_to(850, 300, "key Escape");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, FileDragEnd::Kind::cancel);

  FileDropPlace far{300, 500, 200, 200, [](std::int32_t x, std::int32_t) { return x >= 350; }};
  end = drag_to(400, 600, "mouseup 1", {far});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, FileDragEnd::Kind::own);
  EXPECT_EQ(end->place, std::optional<std::size_t>(0));
  std::lock_guard lock(drop.mu);
  EXPECT_TRUE(drop.uris.empty());
}

}  // namespace
}  // namespace orvane::platform::shell
