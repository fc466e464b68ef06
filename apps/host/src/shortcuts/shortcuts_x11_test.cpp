// The program's shortcuts on the test display: the leader chord and a leader key typed with
// xdotool reach the pages as their events, and a new keychord replaces the old chord.
#include <gtest/gtest.h>

#include <cstdlib>

#include "hub/settings/settings.hpp"
#include "platform/shortcuts/linux/x11_shortcuts.hpp"
#include "shortcuts/test_support.hpp"

namespace orvane::shortcuts {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

void type(const char* keys) {
  ASSERT_EQ(std::system((std::string("xdotool key ") + keys).c_str()), 0);
}

TEST(ShortcutsX11, TheTypedLeaderChordArmsTheLeaderModeAndItsKeysFollow) {
  auto service = platform::shortcuts::x11_global_shortcuts();
  ASSERT_TRUE(service.ok()) << service.error_text();
  testing::ShortcutApp t(*service);
  std::vector<std::string> seen;
  auto events_are = [&](std::vector<std::string> want) {
    return eventually([&] {
             for (auto& e : t.take_events()) seen.push_back(std::move(e));
             return seen.size() >= want.size();
           }) &&
           seen == want;
  };

  store_leader_keys(*t.app, {"D"});
  register_global_shortcuts(*t.app);
  type("ctrl+shift+space");
  EXPECT_TRUE(events_are({"shortcut:leader-armed null"})) << ::testing::PrintToString(seen);
  // The leader key goes live, and typing it reports its press and release.
  ASSERT_TRUE(eventually([&] { return (*service)->is_registered(testing::chord("D")); }));
  seen.clear();
  type("d");
  EXPECT_TRUE(events_are({R"(shortcut:leader {"key":"D","repeat":false,"phase":"down"})",
                          R"(shortcut:leader {"key":"D","repeat":false,"phase":"up"})"}))
      << ::testing::PrintToString(seen);
  ASSERT_TRUE(eventually([&] { return !(*service)->is_registered(testing::chord("D")); }));

  // A new keychord: the old chord is let go, the new one arms.
  ASSERT_TRUE(t.hub->settings().set_keychord("Ctrl+Alt+K").ok());
  register_global_shortcuts(*t.app);
  (void)t.take_events();
  seen.clear();
  type("ctrl+shift+space");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(t.take_events().empty());
  type("ctrl+alt+k");
  EXPECT_TRUE(events_are({"shortcut:leader-armed null"})) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace orvane::shortcuts
