#include "hud/hud_windows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <string>

#include "hub/test_support.hpp"
#include "hud/activation.hpp"
#include "hud/crop_window.hpp"
#include "hud/test_support.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "platform/window_front/window_front.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"

namespace orvane::hud {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

std::string hud_display_id(const char* device_path) {
  return screen_capture::display_source_id(
      screen_capture::display_number_of_device_path(device_path));
}

// Two displays, the left one at scale 1 and the right one at scale 2, a surface host over
// a memory shell, the HUD shell and the HUD windows with a hand-stepped retry clock.
// A screen that notes the threads that asked it for its monitors.
class NotedScreen : public platform::MemoryScreen {
 public:
  Result<std::vector<platform::MonitorEntry>> monitors() override {
    {
      std::lock_guard lock(mu_);
      askers_.insert(base::current_thread_name());
    }
    return MemoryScreen::monitors();
  }
  std::set<std::string> askers() const {
    std::lock_guard lock(mu_);
    return askers_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    askers_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> askers_;
};

struct HudRig : testing::SurfaceRig {
  explicit HudRig(std::shared_ptr<runtime::Runtime> runtime = nullptr)
      : HudRig(std::move(runtime), std::make_shared<NotedScreen>()) {}
  HudRig(std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<NotedScreen> noted)
      : SurfaceRig(monitors(noted),
                   {{"DP-1", {0, 0}, {1920, 1080}, 1.0}, {"DP-2", {1920, 0}, {2560, 1440}, 2.0}}) {
    screen = std::move(noted);
    shell_state = HudShell::load(dir.path());
    HudWindowsConfig w;
    w.shell = memory;
    w.host = host;
    w.hud = shell_state;
    w.pointer = stacking;
    w.refresh_controls_hud = [this] { ++controls_refreshes; };
    w.schedule_retry = [this](const std::string&, std::chrono::milliseconds delay,
                              std::function<void()> job) {
      retries.push_back(delay);
      due = std::move(job);
    };
    w.start_poller = false;
    w.runtime = std::move(runtime);
    windows = HudWindows::create(std::move(w));
    set_activation_env(activation_env());
  }
  static std::shared_ptr<platform::MemoryScreen> monitors(std::shared_ptr<NotedScreen> screen) {
    screen->set_monitors({
        {{11, "DP-1", {0, 0, 1920, 1080}}, {"DP-1", "Left", "DP-1"}, 1.0, {}},
        {{12, "DP-2", {1920, 0, 2560, 1440}}, {"DP-2", "Right", "DP-2"}, 2.0, {}},
    });
    return screen;
  }
  // Runs the scheduled retry and the main-thread work it posts.
  void step() {
    auto job = std::exchange(due, nullptr);
    if (job) job();
    memory->run_pending();
  }
  std::shared_ptr<shell::Window> window(const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "hud.html";
    return *memory->create_window(o);
  }

  std::shared_ptr<NotedScreen> screen;
  testkit::TempDir dir;
  std::shared_ptr<HudShell> shell_state;
  std::shared_ptr<HudWindows> windows;
  std::vector<std::chrono::milliseconds> retries;
  std::function<void()> due;
  int controls_refreshes = 0;
};

TEST(HudFit, AClaimWinsAndAWindowSourceFitsToTheWindowsOwnMonitor) {
  HudRig rig;
  const std::string left = hud_display_id("DP-1"), right = hud_display_id("DP-2");
  auto w = rig.window("controls-hud");
  ASSERT_TRUE(rig.shell_state->follow_source("controls-hud", kClaimControlsSource, right));
  rig.windows->refit_hud_window(*w, left);
  EXPECT_EQ(w->outer_position()->x, 1920);
  EXPECT_EQ(rig.shell_state->frame_of("controls-hud"), (HudFrame{1920, 0, 2.0}));
  EXPECT_EQ(rig.events_to("controls-hud", "hud:display-changed").back(),
            R"({"display":")" + right + R"("})");
  EXPECT_EQ(rig.controls_refreshes, 0);  // the first fit is no change

  rig.shell_state->release_follow("controls-hud", kClaimControlsSource);
  rig.windows->refit_hud_window(*w, left);
  EXPECT_EQ(rig.controls_refreshes, 1);
  // The move to another display is a step the page acknowledges with its number, once.
  {
    const auto moved =
        nlohmann::json::parse(rig.events_to("controls-hud", "hud:display-changed").back());
    ASSERT_TRUE(moved.contains("reveal")) << moved.dump();
    const auto hop = moved["reveal"].get<std::uint64_t>();
    EXPECT_FALSE(rig.shell_state->clear_hop("controls-hud", hop + 1));
    EXPECT_TRUE(rig.shell_state->clear_hop("controls-hud", hop));
    EXPECT_FALSE(rig.shell_state->clear_hop("controls-hud", hop));
  }
  rig.windows->refit_hud_window(*w, left);
  EXPECT_EQ(rig.controls_refreshes, 1);  // the same display again
  EXPECT_EQ(rig.events_to("controls-hud", "hud:display-changed").back(),
            R"({"display":")" + left + R"("})");

  auto hud = rig.window("hud");
  (void)hud->set_position({2000, 100});
  rig.windows->refit_hud_window(*hud, "window:1234");
  EXPECT_EQ(rig.events_to("hud", "hud:display-changed").back(), R"({"display":null})");
  EXPECT_EQ(rig.shell_state->frame_of("hud"), (HudFrame{1920, 0, 2.0}));
}

// A refit asked for from anywhere reads the displays on the blocking pool (the reading asks
// the display server) and the main loop only places the window with what was read; a fit
// asked for after it makes its reading stale, and a stale reading places nothing.
TEST(HudFit, ARequestedRefitReadsTheDisplaysOnTheBlockingPoolAndAStaleOnePlacesNothing) {
  auto runtime = runtime::Runtime::start(1, "hud-test");
  HudRig rig(runtime);
  auto& screen = *rig.screen;
  const std::string left = hud_display_id("DP-1"), right = hud_display_id("DP-2");
  auto w = rig.window("hud");
  rig.windows->refit_hud_window(*w, left);
  rig.shell_state->pin_display("hud", right);
  const std::string main_thread = base::current_thread_name();

  screen.forget();
  rig.windows->request_hud_refit("hud");
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        rig.memory->run_pending();
        return w->outer_position()->x == 1920;
      },
      5s));
  EXPECT_EQ(rig.shell_state->frame_of("hud"), (HudFrame{1920, 0, 2.0}));
  EXPECT_FALSE(screen.askers().empty());
  EXPECT_EQ(screen.askers().count(main_thread), 0u);
  for (const auto& t : screen.askers()) EXPECT_EQ(t.rfind("orvane-blocking-", 0), 0u) << t;

  rig.shell_state->pin_display("hud", left);
  rig.windows->request_hud_refit("hud");   // reads the left display
  rig.windows->refit_hud_window(*w, right);  // asked for after it
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto c = runtime->blocking().counts();
        return c.busy == 0 && c.queued == 0;
      },
      5s));
  rig.memory->run_pending();
  EXPECT_EQ(w->outer_position()->x, 1920);
  EXPECT_EQ(rig.shell_state->frame_of("hud"), (HudFrame{1920, 0, 2.0}));
  runtime->stop();
}

TEST(HudFit, WithoutAMonitorAShownWindowRetriesQuicklyThenEverySecond) {
  HudRig rig;
  rig.memory->screen.clear();
  auto w = rig.window("hud");
  rig.shell_state->set_shown("hud", true);
  rig.windows->refit_hud_window(*w, std::nullopt);
  for (int i = 0; i < 9; ++i) rig.step();
  const std::vector<std::chrono::milliseconds> expected = {150ms, 150ms, 150ms, 150ms, 150ms,
                                                           150ms, 150ms, 1000ms, 1000ms, 1000ms};
  EXPECT_EQ(rig.retries, expected);
  // A monitor appears: the next retry fits the window.
  rig.memory->screen = {{"DP-1", {0, 0}, {1920, 1080}, 1.0}};
  rig.step();
  EXPECT_EQ(rig.retries.size(), expected.size());
  EXPECT_EQ(rig.events_to("hud", "hud:display-changed").size(), 1u);

  // A newer request makes a pending retry stale; a hidden window stops retrying.
  rig.memory->screen.clear();
  rig.windows->refit_hud_window(*w, std::nullopt);
  auto stale = std::exchange(rig.due, nullptr);
  rig.windows->refit_hud_window(*w, std::nullopt);
  const auto before = rig.retries.size();
  stale();
  rig.memory->run_pending();
  EXPECT_EQ(rig.retries.size(), before);
  rig.shell_state->set_shown("hud", false);
  for (int i = 0; i < 10; ++i) rig.step();
  EXPECT_EQ(rig.retries.size(), before + 6);  // attempts 1 to 6 retry, attempt 7 gives up
}

TEST(HudFollow, AlwaysMovesAShownWindowToThePointersDisplayAndOffPinsWhereItSits) {
  HudRig rig;
  const std::string left = hud_display_id("DP-1"), right = hud_display_id("DP-2");
  auto w = rig.window("hud");
  rig.windows->refit_hud_window(*w, left);
  rig.stacking->set_pointer(platform::PointerSpot{2500, 700});
  rig.windows->set_follow_mode("hud", FollowMode::always);  // hidden: only stored
  rig.memory->run_pending();
  EXPECT_EQ(w->outer_position()->x, 0);
  EXPECT_EQ(rig.shell_state->follow_mode("hud"), FollowMode::always);

  rig.shell_state->set_shown("hud", true);
  rig.windows->set_follow_mode("hud", FollowMode::always);
  rig.memory->run_pending();
  EXPECT_EQ(w->outer_position()->x, 1920);

  rig.windows->set_follow_mode("hud", FollowMode::off);
  EXPECT_EQ(rig.shell_state->panel("hud")->display, right);
}

TEST(HudCursor, OnlyChangesAreSentEachWindowInItsOwnPageCoordinates) {
  HudRig rig;
  const std::string left = hud_display_id("DP-1"), right = hud_display_id("DP-2");
  auto a = rig.window("hud");
  auto b = rig.window("controls-hud");
  rig.windows->refit_hud_window(*a, left);
  rig.windows->refit_hud_window(*b, right);
  rig.shell_state->set_shown("hud", true);
  rig.shell_state->set_shown("controls-hud", true);
  rig.stacking->set_pointer(platform::PointerSpot{2020, 40});

  auto last = rig.windows->cursor_pass(std::nullopt, true);
  last = rig.windows->cursor_pass(last, false);  // still: nothing
  EXPECT_EQ(rig.events_to("hud", "hud:cursor"),
            std::vector<std::string>{R"({"x":2020.0,"y":40.0,"pressed":false,"alt":false})"});
  EXPECT_EQ(rig.events_to("controls-hud", "hud:cursor"),
            std::vector<std::string>{R"({"x":50.0,"y":20.0,"pressed":false,"alt":false})"});
  rig.stacking->set_pointer_buttons({false, true});
  last = rig.windows->cursor_pass(last, false);
  last = rig.windows->cursor_pass(last, false);
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").size(), 2u);
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").back(),
            R"({"x":2020.0,"y":40.0,"pressed":false,"alt":true})");
  // After an idle wait the first sample is sent again.
  (void)rig.windows->cursor_pass(last, true);
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").size(), 3u);
  // No shown window: no sample.
  rig.shell_state->set_shown("hud", false);
  rig.shell_state->set_shown("controls-hud", false);
  EXPECT_FALSE(rig.windows->cursor_pass(last, true));
}

// The poller on its thread: nothing is sent while no window is shown; showing one wakes it
// (it does not wait for a later look), hiding it puts it back to sleep, and a second show
// wakes it again.
TEST(HudCursor, ThePollerSleepsWhileNothingIsShownAndWakesWhenAWindowIs) {
  HudRig rig;
  rig.stacking->set_pointer(platform::PointerSpot{300, 200});
  const auto state = json::Value::parse(R"({"captures":[]})");
  rig.windows->create_captures_hud(state, false);
  rig.windows->start_cursor_poller();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rig.events_to("hud", "hud:cursor").empty());

  rig.windows->create_captures_hud(state, true);
  ASSERT_TRUE(testkit::wait_for([&] { return !rig.events_to("hud", "hud:cursor").empty(); },
                                5s, 5ms));
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").front(),
            R"({"x":300.0,"y":200.0,"pressed":false,"alt":false})");

  (void)rig.memory->memory_window("hud")->show();
  rig.windows->create_captures_hud(state, false);
  const auto sent = rig.events_to("hud", "hud:cursor").size();
  rig.stacking->set_pointer(platform::PointerSpot{310, 210});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").size(), sent) << "hidden: nothing is sent";
  rig.windows->create_captures_hud(state, true);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return rig.events_to("hud", "hud:cursor").size() > sent; }, 5s, 5ms));
  EXPECT_EQ(rig.events_to("hud", "hud:cursor").back(),
            R"({"x":310.0,"y":210.0,"pressed":false,"alt":false})");
}

TEST(HudWindowJobs, TheCapturesHudComesUpHiddenFollowsThePointerAndHandsActivationBack) {
  HudRig rig;
  rig.front->set_window_process(900, 77);
  rig.front->set_active(900);
  rig.stacking->set_pointer(platform::PointerSpot{2100, 500});
  const auto state = json::Value::parse(R"({"captures":[]})");
  rig.windows->create_captures_hud(state, true);
  auto w = rig.memory->memory_window("hud");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options().title, "Orvane HUD");
  EXPECT_FALSE(w->options().focus);
  EXPECT_EQ(rig.shell_state->display_of("hud"), std::optional<std::optional<std::string>>(
                                                    hud_display_id("DP-2")));
  EXPECT_EQ(rig.events_to("hud", "captures:state").size(), 1u);
  ASSERT_EQ(held_foreground_note(), (ForegroundNote{ForegroundNote::Kind::other_app, 77}));

  EXPECT_TRUE(w->click_through());
  // The close button only tells the page.
  EXPECT_TRUE(w->request_close());
  EXPECT_EQ(rig.events_to("hud", "hud:close-requested"), std::vector<std::string>{"null"});

  (void)w->show();  // its page came up
  rig.front->set_active(0);
  rig.windows->create_captures_hud(state, false);
  EXPECT_FALSE(w->is_visible());
  EXPECT_EQ(rig.front->active(), 900u);
}

}  // namespace
}  // namespace orvane::hud
