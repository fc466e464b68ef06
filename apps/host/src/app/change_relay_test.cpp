// The change-event relay against the shell in memory.
#include "app/change_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <thread>

#include "app/settings_window.hpp"
#include "platform/shell/memory/memory_shell.hpp"

namespace orvane::app {
namespace {

namespace shell = platform::shell;

struct Counts {
  std::atomic<int> tray{0};
  std::atomic<int> capture_hud{0};
  std::atomic<int> controls_hud{0};
  std::atomic<bool> tray_on_main{true};
};

std::shared_ptr<AppHandle> relayed(std::shared_ptr<shell::MemoryShell> sh, Counts& n) {
  auto app = std::make_shared<AppHandle>();
  app->shell = sh;
  app->views.refresh_tray = [&n, sh] {
    ++n.tray;
    if (!sh->on_main_thread()) n.tray_on_main = false;
  };
  app->views.push_capture_hud = [&n] { ++n.capture_hud; };
  app->views.refresh_controls_hud = [&n] { ++n.controls_hud; };
  relay_change_events(app);
  return app;
}

TEST(ChangeRelay, EachRelayedEventRefreshesTheTrayOnTheMainThreadAndPushesTheHudOnce) {
  // The captures HUD lists the offers held for this computer.
  EXPECT_NE(std::find(kRelayedEvents.begin(), kRelayedEvents.end(), "transfer-offers:changed"),
            kRelayedEvents.end());
  for (std::string_view event : kRelayedEvents) {
    auto sh = std::make_shared<shell::MemoryShell>();
    Counts n;
    auto app = relayed(sh, n);
    // Emitted from another thread, as watchers and tasks do.
    std::thread([&] { sh->emit(event, "null"); }).join();
    EXPECT_EQ(n.tray, 0) << event;  // not before the main thread runs it
    sh->run_pending();
    EXPECT_EQ(n.tray, 1) << event;
    EXPECT_TRUE(n.tray_on_main) << event;
    const bool controls =
        event == "view:changed" || event == "drawing:changed" || event == "recording:changed";
    // One push an event: a second would send the panel the same state again.
    EXPECT_EQ(n.capture_hud, 1) << event;
    EXPECT_EQ(n.controls_hud, controls ? 1 : 0) << event;
  }
}

TEST(ChangeRelay, OtherEventsAndEventsToOneWindowDoNotReachIt) {
  auto sh = std::make_shared<shell::MemoryShell>();
  Counts n;
  auto app = relayed(sh, n);
  sh->emit("theme:changed", "\"dark\"");
  sh->emit_to("overlay:display:1", "drawing:changed", "null");
  sh->run_pending();
  EXPECT_EQ(n.tray + n.capture_hud + n.controls_hud, 0);
  // Every event still reaches the pages.
  ASSERT_EQ(sh->delivered().size(), 2u);
  EXPECT_EQ(sh->delivered()[1],
            (shell::DeliveredEvent{"overlay:display:1", "drawing:changed", "null"}));
}

TEST(ChangeRelay, AnExistingSettingsWindowIsWiredToHideOnClose) {
  auto sh = std::make_shared<shell::MemoryShell>();
  shell::WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(sh->create_window(o).ok());
  Counts n;
  auto app = relayed(sh, n);
  auto w = sh->memory_window("main");
  EXPECT_TRUE(w->request_close());  // kept, only hidden
  EXPECT_FALSE(w->is_visible());
  EXPECT_EQ(n.tray, 1);
}

TEST(SettingsWindow, SurfacingCreatesOneWindowAndBringsItForward) {
  auto sh = std::make_shared<shell::MemoryShell>();
  auto app = std::make_shared<AppHandle>();
  app->shell = sh;
  app->settings_window.label = "main";
  app->settings_window.visible = false;
  surface_settings_window(app, SettingsPlacement::keep, std::nullopt);
  surface_settings_window(app, SettingsPlacement::keep, "activity");
  EXPECT_FALSE(sh->window("main"));  // the work waits for the main thread
  sh->run_pending();
  EXPECT_EQ(sh->window_labels(), std::vector<std::string>{"main"});
  auto w = sh->memory_window("main");
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->is_focused());
  EXPECT_EQ(w->scripts(), std::vector<std::string>{"window.location.hash = '#/' + \"activity\";"});
  // Closing hides; surfacing again shows the same window.
  EXPECT_TRUE(w->request_close());
  surface_settings_window(app, SettingsPlacement::keep, std::nullopt);
  sh->run_pending();
  EXPECT_EQ(sh->memory_window("main"), w);
  EXPECT_TRUE(w->is_visible());
}

TEST(SettingsWindow, UnderTheCursorMovesItOntoThePointersMonitorOnly) {
  auto sh = std::make_shared<shell::MemoryShell>();
  sh->screen = {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {800, 600}, 1.0}};
  shell::WindowOptions o;
  o.label = "main";
  o.width = 1040;
  o.height = 720;
  o.x = 100;
  o.y = 100;
  auto made = sh->create_window(o);
  auto w = sh->memory_window("main");

  sh->pointer = shell::Position{50, 50};  // already there: not moved
  move_onto_cursor_screen(*sh, *w);
  EXPECT_TRUE(w->calls.empty());

  sh->pointer = shell::Position{2000, 10};  // a smaller monitor: its corner
  move_onto_cursor_screen(*sh, *w);
  EXPECT_EQ(*w->outer_position(), (shell::Position{1920, 0}));

  sh->pointer = shell::Position{10, 1000};  // back, centred
  move_onto_cursor_screen(*sh, *w);
  EXPECT_EQ(*w->outer_position(), (shell::Position{440, 180}));

  sh->pointer = shell::Position{5000, 5000};  // on no monitor: stays
  move_onto_cursor_screen(*sh, *w);
  EXPECT_EQ(*w->outer_position(), (shell::Position{440, 180}));
}

}  // namespace
}  // namespace orvane::app
