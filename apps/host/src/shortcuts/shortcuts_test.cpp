#include "shortcuts/shortcuts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "hub/settings/settings.hpp"
#include "platform/shortcuts/memory/memory_shortcuts.hpp"
#include "shortcuts/test_support.hpp"

namespace orvane::shortcuts {
namespace {

using platform::shortcuts::MemoryGlobalShortcuts;
using testing::chord;
using testing::eventually;

class Shortcuts : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryGlobalShortcuts> service = std::make_shared<MemoryGlobalShortcuts>();
  testing::ShortcutApp t{service};

  bool registered(const char* text) { return service->is_registered(chord(text)); }
  std::size_t count() { return service->registered().size(); }
};

TEST_F(Shortcuts, TheLeaderChordFollowsTheStoredTextAndOnlyChangesAreRegistered) {
  register_global_shortcuts(*t.app);
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  EXPECT_EQ(count(), 1u);

  ASSERT_TRUE(t.hub->settings().set_keychord("Alt+Shift+K").ok());
  register_global_shortcuts(*t.app);
  EXPECT_TRUE(registered("Alt+Shift+K"));
  EXPECT_EQ(count(), 1u);
  // A rebuild that changes nothing asks nothing of the system.
  const auto calls = service->calls().size();
  register_global_shortcuts(*t.app);
  EXPECT_EQ(service->calls().size(), calls);

  // A stored text that does not parse falls back to the default.
  ASSERT_TRUE(t.hub->settings().set_keychord("Ctrl+Shift+Nothing").ok());
  register_global_shortcuts(*t.app);
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(service->calls(),
            (std::vector<std::string>{"+Ctrl+Shift+Space", "-Ctrl+Shift+Space", "+Alt+Shift+K",
                                      "-Alt+Shift+K", "+Ctrl+Shift+Space"}));
}

TEST_F(Shortcuts, LeaderKeysAreLiveFromArmingUntilTheHeldKeyIsReleased) {
  store_leader_keys(*t.app, {"D", "Escape", "not a key", "Q"});
  EXPECT_FALSE(registered("D"));  // not armed yet
  int captures = 0;
  slots::capture_starter.fill([&](commands::SharedState&) { ++captures; });

  const auto leader = chord("CmdOrCtrl+Shift+Space");
  ASSERT_TRUE(service->press(leader));
  ASSERT_TRUE(
      eventually([&] { return registered("D") && registered("Escape") && registered("Q"); }));
  ASSERT_TRUE(service->release(leader));  // the release of the arming press says nothing
  EXPECT_EQ(captures, 1);

  ASSERT_TRUE(service->press(chord("D")));
  ASSERT_TRUE(service->press(chord("Q")));  // a second key while one is held: nothing
  ASSERT_TRUE(service->release(chord("Q")));
  ASSERT_TRUE(service->release(chord("D")));
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{
                                 "shortcut:leader-armed null",
                                 R"(shortcut:leader {"key":"D","repeat":false,"phase":"down"})",
                                 R"(shortcut:leader {"key":"D","repeat":false,"phase":"up"})"}));
  // The mode ended: the leader keys go again.
  ASSERT_TRUE(eventually([&] { return !registered("D"); }));
  EXPECT_EQ(count(), 1u);
}

TEST_F(Shortcuts, TheLeaderChordPressedAgainActsAndItsReleaseEndsTheMode) {
  register_global_shortcuts(*t.app);
  const auto leader = chord("Ctrl+Shift+Space");
  service->press(leader);
  service->release(leader);
  service->press(leader);
  service->release(leader);
  service->press(leader);  // a fresh arming
  EXPECT_EQ(t.take_events(),
            (std::vector<std::string>{"shortcut:leader-armed null",
                                      R"(shortcut:leader {"key":"","repeat":true,"phase":"down"})",
                                      R"(shortcut:leader {"key":"","repeat":true,"phase":"up"})",
                                      "shortcut:leader-armed null"}));
}

TEST_F(Shortcuts, WithoutAKeyTheLeaderModeRunsOutSilently) {
  store_leader_keys(*t.app, {"X"});
  service->press(chord("Ctrl+Shift+Space"));
  service->release(chord("Ctrl+Shift+Space"));
  ASSERT_TRUE(eventually([&] { return registered("X"); }));
  // After the leader timeout the keys are unregistered and no event says so.
  ASSERT_TRUE(eventually([&] { return !registered("X"); }, std::chrono::seconds(4)));
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{"shortcut:leader-armed null"}));
  auto state = t.app->get<LeaderState>("LeaderState");
  std::lock_guard lock(state->mu);
  EXPECT_FALSE(state->armed);
}

TEST_F(Shortcuts, DrawingShortcutsAreLiveOnlyWhileDrawingWithAToolAndNoCropIsOpen) {
  HostDrawing drawing = HostDrawing::tool;
  bool crop = false;
  slots::host_drawing_reader.fill([&](commands::SharedState&) { return drawing; });
  slots::crop_reader.fill([&](commands::SharedState&) { return crop; });
  store_drawing_shortcuts(*t.app, {{"P", "tool.pen"},
                                   {"B", "tool.pen"},
                                   {"CmdOrCtrl+Shift+Space", "edit.clash"},
                                   {"P", "tool.other"},
                                   {"Shift+Nothing", "tool.bad"},
                                   {"CmdOrCtrl+Z", "edit.undo"}});
  EXPECT_EQ(count(), 4u);  // the leader chord, P, B and Ctrl+Z
  {
    auto bindings = t.app->get<GlobalBindings>("GlobalBindings");
    std::lock_guard lock(bindings->mu);
    EXPECT_EQ(bindings->map.at(chord("P")).text, "tool.pen");
    EXPECT_EQ(bindings->map.at(chord("Ctrl+Shift+Space")).kind,
              RegisteredBinding::Kind::leader_chord);
  }
  service->press(chord("Ctrl+Z"));
  service->release(chord("Ctrl+Z"));
  EXPECT_EQ(t.take_events(),
            (std::vector<std::string>{R"(shortcut:action {"action":"edit.undo","phase":"down"})",
                                      R"(shortcut:action {"action":"edit.undo","phase":"up"})"}));

  // While a crop selection is open, or text is being edited, a press says nothing.
  crop = true;
  service->press(chord("P"));
  crop = false;
  drawing = HostDrawing::editing_text;
  service->press(chord("P"));
  EXPECT_TRUE(t.take_events().empty());
  // The next rebuild drops them.
  register_global_shortcuts(*t.app);
  EXPECT_EQ(count(), 1u);

  drawing = HostDrawing::tool;
  register_global_shortcuts(*t.app);
  EXPECT_EQ(count(), 4u);
  store_drawing_shortcuts(*t.app, {});
  EXPECT_EQ(count(), 1u);
}

TEST_F(Shortcuts, AChordTheSystemRefusesIsKeptInTheRecordedSet) {
  service->refuse(chord("Ctrl+Shift+Space"));
  register_global_shortcuts(*t.app);
  EXPECT_EQ(count(), 0u);
  auto bindings = t.app->get<GlobalBindings>("GlobalBindings");
  std::lock_guard lock(bindings->mu);
  EXPECT_EQ(bindings->map.size(), 1u);
}

TEST_F(Shortcuts, TheCommandsStoreTheChordAndTheListsAndRebuild) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_shortcut_commands(*bodies);
  ASSERT_TRUE(bodies->problems().empty()) << bodies->problems().front();
  commands::testing::Calls calls(bodies);
  calls.state = t.app;

  auto r = calls.call("set_shortcuts", R"({"keychord":"Ctrl+Alt+J"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(registered("Ctrl+Alt+J"));
  EXPECT_EQ(t.hub->settings().keychord(), "Ctrl+Alt+J");
  EXPECT_EQ(t.take_events(), (std::vector<std::string>{R"(shortcuts:changed "Ctrl+Alt+J")"}));

  // A store that refuses the write: its error, and nothing registered anew.
  t.harness.refuse_setting_writes();
  r = calls.call("set_shortcuts", R"({"keychord":"Ctrl+Alt+L"})");
  EXPECT_NE(commands::testing::error_of(r).find("disk full"), std::string::npos);
  EXPECT_TRUE(registered("Ctrl+Alt+J"));
  t.harness.allow_setting_writes();

  // A chord another program holds: refused by name, stored nowhere, the chord in use kept;
  // one that does not parse is stored as sent and falls back at registration.
  service->refuse(chord("Ctrl+Alt+K"));
  r = calls.call("set_shortcuts", R"({"keychord":"CmdOrCtrl+Alt+K"})");
  EXPECT_EQ(commands::testing::error_of(r), "Ctrl+Alt+K is taken by another program");
  EXPECT_EQ(t.hub->settings().keychord(), "Ctrl+Alt+J");
  EXPECT_TRUE(registered("Ctrl+Alt+J"));
  EXPECT_TRUE(t.take_events().empty());
  r = calls.call("set_shortcuts", R"({"keychord":"Ctrl+Alt+J"})");
  EXPECT_TRUE(r.ok) << r.body;
  r = calls.call("set_shortcuts", R"({"keychord":"Ctrl+Nothing"})");
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(t.hub->settings().keychord(), "Ctrl+Nothing");
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  r = calls.call("set_shortcuts", R"({"keychord":"Ctrl+Alt+J"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(registered("Ctrl+Alt+J"));
  EXPECT_FALSE(registered("Ctrl+Shift+Space"));
  t.take_events();

  slots::host_drawing_reader.fill([](commands::SharedState&) { return HostDrawing::tool; });
  r = calls.call("set_drawing_shortcuts",
                 R"({"bindings":[{"chord":"V","action":"tool.select"},["W","tool.arrowhead"]]})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(registered("V"));
  EXPECT_TRUE(registered("W"));
  r = calls.call("set_leader_keys", R"({"keys":["D","Escape"]})");
  ASSERT_TRUE(r.ok) << r.body;
  auto keys = t.app->get<LeaderKeyBindings>("LeaderKeyBindings");
  std::lock_guard lock(keys->mu);
  ASSERT_EQ(keys->keys.size(), 2u);
  EXPECT_EQ(keys->keys[1].second, "Escape");
}

}  // namespace
}  // namespace orvane::shortcuts
