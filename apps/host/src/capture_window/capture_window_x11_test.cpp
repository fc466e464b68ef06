// The capture windows on a private display: the shell wired as the program wires it (its
// pages under their content-security policy, every page call through the window grants),
// and the commands called through the handler as the pages call them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell_wiring.hpp"
#include "capture_editor/canvas.hpp"
#include "capture_editor/canvas_displays.hpp"
#include "capture_window/bodies.hpp"
#include "capture_window/capture_windows.hpp"
#include "capture_window/x11_test_probe.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "commands/invoke.hpp"
#include "config/embedded_assets.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/loop_thread.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/linux/gtk_shell.hpp"
#include "runtime/runtime.hpp"

namespace orvane::capture_window {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using namespace std::chrono_literals;

using testkit::TempDir;

// Window states are polled more often than the shared default.
bool wait_for(const std::function<bool()>& ready) {
  return testkit::wait_for(ready, 30s, 25ms);
}

// One call a page made, with its answer.
struct PageCall {
  std::string label;
  std::string command;
  std::string args;
  bool ok = false;
  std::string answer;
};

// The shell, its event loop on a thread of its own for the whole test program, and the
// command handler behind the pages' calls.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop* d = new Desktop();
    return *d;
  }

  std::shared_ptr<shell::Shell> shell() const { return shell_; }
  std::shared_ptr<commands::SharedState> state() {
    std::lock_guard lock(mu_);
    return state_;
  }
  void use_state(std::shared_ptr<commands::SharedState> state) {
    on_main([this, state] { app_->state = state; });
    std::lock_guard lock(mu_);
    state_ = std::move(state);
    calls_.clear();
  }

  // Runs `job` on the loop's thread and waits for it.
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

  // A command as a page of `label` calls it, on the loop's thread; its answer.
  commands::Reply call(std::string command, std::string args, std::string label) {
    auto reply = std::make_shared<std::promise<commands::Reply>>();
    auto answer = reply->get_future();
    auto st = state();
    shell_->run_on_main("the test's page call", [this, command, args, label, reply, st] {
      handler_->invoke(command, commands::Payload::json(json::parse(args).value()),
                       commands::Caller{label, std::string(commands::kLocalOrigin), true}, st,
                       [reply](commands::Reply r) { reply->set_value(std::move(r)); });
    });
    if (answer.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no answer");
    return answer.get();
  }

  std::vector<PageCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The first call of `command` from `label` whose arguments hold `args_part`.
  std::optional<PageCall> find(std::string_view label, std::string_view command,
                               std::string_view args_part = "") const {
    for (const auto& c : calls()) {
      if (c.label == label && c.command == command && c.args.find(args_part) != std::string::npos)
        return c;
    }
    return std::nullopt;
  }

  // Ends the event loop and removes the shell's folder: the object itself is never
  // destroyed, so its temporary folder would otherwise stay behind. The web view's
  // helper processes, which outlive the loop, write into it until they end, so they are
  // ended first.
  void stop() {
    shell_->exit(0);
    // Now and then what the loop made waits, as it goes, on a web view's helper process
    // that will not answer; ending the helpers frees it.
    if (!testkit::wait_for([this] { return loop_ended_.load(); }, 10s)) {
      testkit::end_child_processes();
    }
    const bool ended = testkit::wait_for([this] { return loop_ended_.load(); }, 10s);
    if (ended) {
      testkit::join_loop_thread(loop_, 10s, ::testing::Test::HasFailure() ||
                                                    ::testing::UnitTest::GetInstance()->failed_test_count() > 0);
    }
    testkit::end_child_processes();
    std::error_code ec;
    std::filesystem::remove_all(dir_.path(), ec);
    if (!ended) {
      // The web view's own threads still hold the loop after its exit was asked for: the
      // cases have all run and their results are known, so the process ends here rather
      // than wait on it.
      std::cout << "capture window test: the shell's loop did not end; leaving at once"
                << std::endl;
      std::_Exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    }
  }

 private:
  Desktop() {
    auto bodies = std::make_shared<commands::Bodies>();
    install_capture_window_bodies(*bodies);
    handler_ = std::make_shared<commands::Handler>(bodies, runtime::Runtime::start(2, "capwin"));
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      // The flag is set once everything the loop made has gone too.
      run_loop(ready);
      loop_ended_ = true;
    });
    started.wait();
    if (!shell_) throw std::runtime_error("no shell");
  }

  void run_loop(std::promise<void>& ready) {
    auto context = config::build_app_context(config::embedded_web_assets());
    auto scope = context.ok() ? config::AssetScope::compile(
                                    context->settings.security.asset_scope, dir_.path())
                              : Result<config::AssetScope>(context.error());
    if (!scope.ok()) {
      ADD_FAILURE() << scope.error_text();
      ready.set_value();
      return;
    }
    app_->folders.data = dir_.path();
    app_->state = state_;
    shell::GtkShellConfig cfg = app::program_shell_config(
        app_, *context, std::make_shared<const config::AssetScope>(std::move(*scope)), handler_);
    // Every call the pages make is recorded with its answer on its way through.
    cfg.calls = [this, calls = std::move(cfg.calls)](shell::PageCall call,
                                                     shell::CallReply reply) {
      const std::size_t index = [&] {
        std::lock_guard lock(mu_);
        calls_.push_back({call.window_label, call.command, call.args_json, false, ""});
        return calls_.size() - 1;
      }();
      calls(std::move(call), shell::CallReply([this, index, reply](bool ok, std::string body,
                                                                    bool raw) {
        {
          std::lock_guard lock(mu_);
          if (index < calls_.size()) {
            calls_[index].ok = ok;
            calls_[index].answer = body;
          }
        }
        if (raw) return reply.bytes(std::move(body));
        reply(ok, std::move(body));
      }));
    };
    auto made = shell::start_gtk_shell(std::move(cfg));
    if (!made.ok()) {
      ADD_FAILURE() << made.error_text();
      ready.set_value();
      return;
    }
    shell_ = *made;
    app_->shell = shell_;
    shell_->run({}, [&ready](shell::RunEvent e) {
      if (e == shell::RunEvent::ready) ready.set_value();
    });
  }

  TempDir dir_;
  std::shared_ptr<app::AppHandle> app_ = std::make_shared<app::AppHandle>();
  std::shared_ptr<shell::Shell> shell_;
  std::shared_ptr<commands::Handler> handler_;
  std::thread loop_;
  std::atomic<bool> loop_ended_{false};
  mutable std::mutex mu_;
  std::shared_ptr<commands::SharedState> state_ = std::make_shared<commands::SharedState>();
  std::vector<PageCall> calls_;
};

class StopDesktop : public ::testing::Environment {
 public:
  void TearDown() override { Desktop::get().stop(); }
};
const auto* const kStopDesktop = ::testing::AddGlobalTestEnvironment(new StopDesktop);

// A picture of one colour as a data URL.
std::string picture_url(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(rgb >> 16);
    rgba[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    rgba[i + 2] = static_cast<std::uint8_t>(rgb);
    rgba[i + 3] = 255;
  }
  return "data:image/png;base64," + base::base64_encode(pixels::encode_png(rgba, w, h).value());
}

std::string item_json(const std::string& id, const std::string& title, const std::string& src) {
  return R"({"kind":"image","src":")" + src + R"(","title":")" + title +
         R"(","placeholder":"Notes - todo.txt","captureId":")" + id + R"("})";
}

using testing::pixel_of;

struct Seen {
  bool exists = false;
  bool visible = false;
  bool focused = false;
  std::string title;
  std::uint32_t xid = 0;
  shell::Size size;
  shell::Position position;
};

class CaptureWindowOnScreen : public ::testing::Test {
 protected:
  CaptureWindowOnScreen() : desktop(Desktop::get()) {
    overlay_lowering_flags().store(0);
    windows = load_capture_windows(data.path());
    windows->attach(desktop.shell(), {});
    Neighbours n;
    n.release_preview_layers = [this](const std::string& label) {
      std::lock_guard lock(mu);
      released.push_back(label);
    };
    windows->set_neighbours(n);
    auto state = std::make_shared<commands::SharedState>();
    state->manage("CaptureWindowState", windows);
    desktop.use_state(state);
  }
  ~CaptureWindowOnScreen() override {
    // Every window goes, so that the next test starts from an empty screen.
    desktop.on_main([this] {
      for (const auto& label : desktop.shell()->window_labels()) {
        if (auto w = desktop.shell()->window(label)) (void)w->close();
      }
    });
  }

  Seen seen(const std::string& label) {
    return desktop.on_main([&] {
      Seen s;
      auto w = desktop.shell()->window(label);
      if (!w) return s;
      s.exists = true;
      s.visible = w->is_visible();
      s.focused = w->is_focused();
      s.title = w->title();
      s.xid = w->native_id();
      s.size = w->inner_size().value_or(shell::Size{});
      s.position = w->outer_position().value_or(shell::Position{});
      return s;
    });
  }
  commands::Reply open(const std::string& item) {
    return desktop.call("capture_window_open", R"({"item":)" + item + "}", "hud");
  }

  Desktop& desktop;
  TempDir data;
  std::shared_ptr<CaptureWindows> windows;
  std::mutex mu;
  std::vector<std::string> released;
};

TEST_F(CaptureWindowOnScreen, OpeningShowsTheCapturePageInAWindowLabelledByNumber) {
  windows->prewarm();
  // The hidden window's page is loaded and has asked for its item: none yet.
  ASSERT_TRUE(
      wait_for([&] { return desktop.find("capture:1", "capture_window_state").has_value(); }));
  EXPECT_EQ(desktop.find("capture:1", "capture_window_state")->answer, R"({"item":null})");
  EXPECT_FALSE(seen("capture:1").visible);
  const std::uint32_t prewarmed = seen("capture:1").xid;

  const std::string red = picture_url(320, 200, 0xE01B32);
  ASSERT_TRUE(open(item_json("c-1", "Harbour", red)).ok);
  Seen s;
  ASSERT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.visible && s.title == "Orvane Editor - Harbour";
  })) << s.title;
  EXPECT_EQ(s.xid, prewarmed);
  // The page switched to the item and asked for its pictures.
  ASSERT_TRUE(wait_for([&] {
    return desktop.find("capture:1", "capture_window_take_pictures", "c-1").has_value();
  }));
  // Nothing remembered yet: 1440 × 864 in the middle of the 1920 × 1080 screen (the window
  // manager applies it as it maps the window).
  EXPECT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.size == shell::Size{1440, 864} && s.position == shell::Position{240, 108};
  })) << s.size.width
      << "x" << s.size.height << "+" << s.position.x << "+" << s.position.y;
  // Focused: the overlays are lowered for it.
  EXPECT_TRUE(wait_for([&] { return overlay_lowering_flags().load() == kCaptureWindowFocused; }));

  // No window material: the page paints its own dark background, and the picture is shown.
  EXPECT_TRUE(wait_for([&] {
    return pixel_of(s.xid, 1430, 854) == 0x1B1B1Fu && pixel_of(s.xid, 720, 452) == 0xE01B32u;
  })) << std::hex
      << pixel_of(s.xid, 1430, 854).value_or(0) << " " << pixel_of(s.xid, 720, 452).value_or(0);

  // Closed by its page: hidden, the overlays back, the geometry written.
  ASSERT_TRUE(desktop.call("capture_window_close", "{}", "capture:1").ok);
  EXPECT_TRUE(wait_for([&] { return !seen("capture:1").visible; }));
  EXPECT_TRUE(wait_for([&] { return overlay_lowering_flags().load() == 0; }));
  auto file = base::read_file(data.path() / "capture-window.json");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(read_capture_window_rect(*file), (WindowRect{240, 108, 1440, 864})) << *file;

  // The next capture reuses the hidden window; its page follows at once.
  ASSERT_TRUE(open(item_json("c-2", "", picture_url(64, 64, 0x2080FF))).ok);
  ASSERT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.visible && s.title == "Orvane Editor - Notes - todo.txt";
  })) << s.title;
  EXPECT_EQ(s.xid, prewarmed);
  EXPECT_TRUE(wait_for([&] {
    return desktop.find("capture:1", "capture_window_take_pictures", "c-2").has_value();
  }));
  // Where the last one was left.
  EXPECT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.size == shell::Size{1440, 864} && s.position == shell::Position{240, 108};
  })) << s.size.width
      << "x" << s.size.height << "+" << s.position.x << "+" << s.position.y;
}

TEST_F(CaptureWindowOnScreen, ASecondWindowCascadesAndDroppedPicturesReachTheRightPage) {
  const std::string pic = picture_url(32, 32, 0x00AA00);
  ASSERT_TRUE(open(item_json("a", "First", pic)).ok);
  ASSERT_TRUE(wait_for([&] { return seen("capture:1").visible; }));
  ASSERT_TRUE(open(item_json("b", "Second", pic)).ok);
  Seen second;
  ASSERT_TRUE(wait_for([&] {
    second = seen("capture:2");
    return second.visible && second.title == "Orvane Editor - Second";
  }));
  EXPECT_TRUE(wait_for([&] {
    second = seen("capture:2");
    return second.position == shell::Position{268, 136};
  })) << second.position.x
      << "," << second.position.y;
  ASSERT_TRUE(wait_for([&] {
    return desktop.find("capture:2", "capture_window_take_pictures", "\"b\"").has_value();
  }));

  // Pictures dropped on the first capture: its window comes forward and its page takes them.
  ASSERT_TRUE(desktop
                  .call("capture_window_insert",
                        R"({"item":)" + item_json("a", "First", pic) +
                            R"(,"pictures":["/tmp/one.png","/tmp/two.png"]})",
                        "hud")
                  .ok);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& c : desktop.calls()) {
      if (c.label == "capture:1" && c.command == "capture_window_take_pictures" &&
          c.answer == R"(["/tmp/one.png","/tmp/two.png"])")
        return true;
    }
    return false;
  }));
  EXPECT_TRUE(wait_for([&] { return seen("capture:1").focused; }));
  EXPECT_EQ(windows->window_for("a"), "capture:1");
  EXPECT_EQ(windows->entries().size(), 2u);
}

TEST_F(CaptureWindowOnScreen, TheTitleBarsCloseGoesThroughThePageAndDestructionIsReported) {
  ASSERT_TRUE(open(item_json("a", "Harbour", picture_url(32, 32, 0x808080))).ok);
  Seen s;
  ASSERT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.visible;
  }));
  // The page must be listening before the request comes.
  ASSERT_TRUE(wait_for([&] {
    return desktop.find("capture:1", "capture_window_take_pictures", "\"a\"").has_value();
  }));
  ASSERT_TRUE(testing::send_delete_request(s.xid));
  // The page answers the request by closing itself through its command: hidden, not gone.
  ASSERT_TRUE(
      wait_for([&] { return desktop.find("capture:1", "capture_window_close").has_value(); }));
  EXPECT_TRUE(wait_for([&] { return !seen("capture:1").visible; }));
  EXPECT_TRUE(seen("capture:1").exists);
  EXPECT_FALSE(windows->any_open());

  desktop.on_main([&] { (void)desktop.shell()->window("capture:1")->close(); });
  std::lock_guard lock(mu);
  EXPECT_EQ(released, (std::vector<std::string>{"capture:1"}));
}

// A new blank canvas on the real screen: a capture window on a white sheet the size of the
// display under the pointer; asked again while it is untouched, that window comes forward
// and nothing new is made.
TEST_F(CaptureWindowOnScreen, ANewCanvasOpensOnceAndIsBroughtForwardWhileUntouched) {
  auto store = std::make_shared<captures::CaptureStore>(
      captures::CaptureStore::open(data.path(), "1.0.0").value());
  auto pointer = platform::xtest_pointer_input();
  ASSERT_TRUE(pointer.ok()) << pointer.error_text();
  auto registry = std::make_shared<capture_edit::CanvasRegistry>(
      capture_edit::screen_canvas_displays(platform::x11_screen_system(), *pointer));
  auto state = std::make_shared<commands::SharedState>();
  state->manage(commands::shared::capture_window_state, windows);
  state->manage(commands::shared::capture_store, store);
  state->manage(commands::shared::canvas_registry, registry);
  desktop.use_state(state);

  ASSERT_TRUE(capture_edit::new_canvas_capture(*state).ok());
  auto entries = registry->entries();
  ASSERT_EQ(entries.size(), 1u);
  const capture_edit::CanvasEntry canvas = entries[0];
  EXPECT_EQ(canvas.width, 1920u);
  EXPECT_EQ(canvas.height, 1080u);
  EXPECT_EQ(canvas.background, "#ffffff");
  EXPECT_TRUE(canvas.source.starts_with("display:")) << canvas.source;
  EXPECT_EQ(windows->window_for(canvas.id), "capture:1");
  const std::string short_id = canvas.id.substr(canvas.id.rfind('-') + 1);
  Seen s;
  ASSERT_TRUE(wait_for([&] {
    s = seen("capture:1");
    return s.visible && s.focused && s.title == "Orvane Editor - " + short_id;
  })) << s.title;
  // The page took the canvas as its item.
  ASSERT_TRUE(wait_for([&] {
    auto asked = desktop.find("capture:1", "capture_window_take_pictures", canvas.id);
    return asked.has_value();
  }));

  // Another window takes the focus; the canvas is asked for again while untouched.
  const std::string red = picture_url(64, 64, 0xE01B32);
  ASSERT_TRUE(open(item_json("c-other", "Other", red)).ok);
  ASSERT_TRUE(wait_for([&] { return seen("capture:2").focused; }));
  ASSERT_TRUE(capture_edit::new_canvas_capture(*state).ok());
  EXPECT_EQ(registry->entries().size(), 1u);
  EXPECT_TRUE(wait_for([&] { return seen("capture:1").focused; }));
  EXPECT_FALSE(seen("capture:3").exists);
}

}  // namespace
}  // namespace orvane::capture_window
