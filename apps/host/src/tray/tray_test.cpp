#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/shared_state.hpp"
#include "hub/test_support.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/tray/memory/memory_tray.hpp"
#include "shortcuts/shortcuts.hpp"
#include "tray/tray_icon.hpp"

namespace orvane::tray {
namespace {

using platform::tray::ItemKind;
using platform::tray::MenuItem;

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    hub = harness.open();
    state->manage<hub::Hub>("Hub", hub);
    shell = std::make_shared<platform::shell::MemoryShell>();
  }
  void TearDown() override {
    for (auto* slot : {&slots::begin_capture, &slots::toggle_host_drawing,
                       &slots::reset_hud_layouts, &slots::clear_all_host_ink}) {
      slot->clear();
    }
    slots::activity.clear();
    slots::captures_panel.clear();
    slots::set_captures_panel_hidden.clear();
    slots::new_canvas_capture.clear();
    shortcuts::slots::host_drawing_reader.clear();
  }

  std::shared_ptr<TrayHandles> build() {
    TrayContext c;
    c.shell = shell;
    c.state = state;
    c.factory = trays.factory();
    c.surface_settings = [this](std::optional<std::string> section) {
      surfaced.push_back(section.value_or("(none)"));
    };
    auto made = build_tray(c, *hub);
    EXPECT_TRUE(made.ok()) << made.error_text();
    if (!made.ok()) return nullptr;
    state->manage<TrayHandles>("TrayHandles", *made);
    return *made;
  }
  platform::tray::TrayState shown() { return trays.made->state(); }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
  std::shared_ptr<platform::shell::MemoryShell> shell;
  platform::tray::MemoryTrayFactory trays;
  std::vector<std::string> surfaced;
};

TEST_F(Tray, IsBuiltWithItsMenuInOrderTheIdlePictureAndNoActivity) {
  ASSERT_TRUE(build());
  const auto s = shown();
  EXPECT_EQ(s.id, "captures-tray");
  EXPECT_EQ(s.tooltip, "Orvane: no activity");
  EXPECT_EQ(s.icon, tray_icon_image(ActivityPulse::idle));
  EXPECT_FALSE(s.menu_on_left_click);
  const auto sep = MenuItem{ItemKind::separator, "", "", false, true};
  EXPECT_EQ(s.menu, (std::vector<MenuItem>{
                        {ItemKind::item, "activity-summary", "No activity", false, true},
                        {ItemKind::item, "captures-settings", "Settings", false, true},
                        sep,
                        {ItemKind::item, "capture-begin", "Capture\u2026", false, true},
                        {ItemKind::item, "canvas-new", "New Canvas", false, true},
                        {ItemKind::check, "draw-toggle", "Draw", false, true},
                        sep,
                        {ItemKind::check, "hud-captures-visible", "Show Captures", false, true},
                        {ItemKind::item, "hud-reset-layout", "Reset HUD Positions", false, true},
                        sep,
                        {ItemKind::item, "ink-clear-all", "Clear All Drawings", false, true},
                        sep,
                        {ItemKind::item, "captures-quit", "Quit Orvane", false, true},
                    }));
}

TEST_F(Tray, ARefusedMenuPlacementOnlyWarnsAndAFailedIconStopsTheBuild) {
  trays.refuse_placement = "the menu opens on any click";
  ASSERT_TRUE(build());
  EXPECT_EQ(shown().menu.size(), 13u);

  trays.fail_with = "no tray host";
  TrayContext c{shell, state, trays.factory(), nullptr};
  auto made = build_tray(c, *hub);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error_text(), "no tray host");
}

TEST_F(Tray, ARefreshShowsTheActivityItsPulseAndTheDrawingState) {
  ASSERT_TRUE(build());
  json::Value activity =
      nlohmann::ordered_json::parse(R"({"recording":{"paused":true},"drawing":true})");
  bool drawing = true;
  slots::activity.fill([&](commands::SharedState&, hub::Hub&) { return activity; });
  slots::captures_panel.fill([](commands::SharedState&) { return HudPanel{true, true}; });
  shortcuts::slots::host_drawing_reader.fill([&](commands::SharedState&) {
    return drawing ? shortcuts::HostDrawing::tool : shortcuts::HostDrawing::off;
  });
  refresh_tray(*state);
  auto s = shown();
  EXPECT_EQ(s.menu[0].text, "Recording (paused), drawing");
  EXPECT_EQ(s.tooltip, "Orvane: recording (paused), drawing");
  EXPECT_EQ(s.icon, tray_icon_image(ActivityPulse::recording));
  EXPECT_TRUE(s.menu[5].checked);
  EXPECT_FALSE(s.menu[7].checked);  // the panel is hidden

  activity = nlohmann::ordered_json::parse(R"({"terminals":[{"id":"t"}]})");
  drawing = false;
  refresh_tray(*state);
  s = shown();
  EXPECT_EQ(s.menu[0].text, "1 shell");
  EXPECT_EQ(s.icon, tray_icon_image(ActivityPulse::presence));
  EXPECT_FALSE(s.menu[5].checked);
}

TEST_F(Tray, ACheckItemWhoseToggleChangesNothingKeepsItsMark) {
  ASSERT_TRUE(build());  // no drawing and no captures HUD in this build
  ASSERT_TRUE(trays.made->activate("draw-toggle").ok());
  ASSERT_TRUE(trays.made->activate("hud-captures-visible").ok());
  const auto s = shown();
  EXPECT_FALSE(s.menu[5].checked);
  EXPECT_FALSE(s.menu[7].checked);  // no panel on the screen
}

// After a restart the stored layout says the panel is not hidden, but nothing has put it up:
// Show Captures reads off, and its first click puts the panel up, which then reads on.
TEST_F(Tray, ShowCapturesReadsWhetherThePanelIsOnTheScreenAndItsFirstClickShowsIt) {
  bool on_screen = false;
  std::vector<bool> asked;
  slots::captures_panel.fill([&](commands::SharedState&) {
    return HudPanel{true, false, on_screen};
  });
  slots::set_captures_panel_hidden.fill([&](commands::SharedState&, bool hidden) {
    asked.push_back(hidden);
    on_screen = !hidden;
  });
  ASSERT_TRUE(build());
  EXPECT_FALSE(shown().menu[7].checked) << "the item reads on with no panel on the screen";
  ASSERT_TRUE(trays.made->activate("hud-captures-visible").ok());
  EXPECT_EQ(asked, std::vector<bool>{false}) << "the first click did not put the panel up";
  EXPECT_TRUE(shown().menu[7].checked);
  ASSERT_TRUE(trays.made->activate("hud-captures-visible").ok());
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
  EXPECT_FALSE(shown().menu[7].checked);
}

TEST_F(Tray, MenuItemsRunTheirActionsAndQuitEndsTheLoopWithZero) {
  auto handles = build();
  ASSERT_TRUE(handles);
  std::vector<std::string> done;
  std::optional<bool> panel_hidden;  // no record of the panel yet
  bool on_screen = false;
  slots::begin_capture.fill([&](commands::SharedState&) { done.push_back("capture"); });
  slots::new_canvas_capture.fill(
      [&](commands::SharedState&) -> Status { return fail("no monitor"); });
  slots::toggle_host_drawing.fill([&](commands::SharedState&) { done.push_back("draw"); });
  slots::captures_panel.fill([&](commands::SharedState&) {
    return HudPanel{true, panel_hidden, on_screen};
  });
  slots::set_captures_panel_hidden.fill([&](commands::SharedState&, bool hidden) {
    done.push_back(hidden ? "hide" : "show");
    panel_hidden = hidden;
    on_screen = !hidden;
  });
  slots::reset_hud_layouts.fill([&](commands::SharedState&) { done.push_back("reset"); });
  slots::clear_all_host_ink.fill([&](commands::SharedState&) { done.push_back("clear"); });

  for (const char* id :
       {"activity-summary", "captures-settings", "capture-begin", "canvas-new", "draw-toggle",
        "hud-captures-visible", "hud-captures-visible", "hud-reset-layout", "ink-clear-all"}) {
    ASSERT_TRUE(trays.made->activate(id).ok()) << id;
  }
  handle_tray_menu(*handles, "no-such-item");
  EXPECT_EQ(surfaced, (std::vector<std::string>{"activity", "(none)"}));
  EXPECT_EQ(done, (std::vector<std::string>{"capture", "draw", "show", "hide", "reset", "clear"}));
  trays.made->click_left();
  EXPECT_EQ(surfaced.back(), "(none)");
  EXPECT_FALSE(shell->exit_code.has_value());

  ASSERT_TRUE(trays.made->activate("captures-quit").ok());
  EXPECT_EQ(shell->exit_code, 0);
}

}  // namespace
}  // namespace orvane::tray
