// Events and listeners of the shell, with the shell in memory.
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/memory/memory_shell.hpp"

namespace orvane::platform::shell {
namespace {

TEST(ShellEvents, ListenersGetEventsToAllAndPagesGetEveryEvent) {
  MemoryShell sh;
  std::vector<std::string> got;
  const ListenerId a =
      sh.listen("a:changed", [&](const std::string& p) { got.push_back("1" + p); });
  sh.listen("a:changed", [&](const std::string& p) { got.push_back("2" + p); });
  sh.listen("b:changed", [&](const std::string& p) { got.push_back("b" + p); });
  sh.emit("a:changed", "7");
  sh.emit_to("main", "a:changed", "8");  // to one window: no listener
  sh.unlisten(a);
  sh.emit("a:changed", "9");
  EXPECT_EQ(got, (std::vector<std::string>{"17", "27", "29"}));
  EXPECT_EQ(sh.delivered(), (std::vector<DeliveredEvent>{{std::nullopt, "a:changed", "7"},
                                                         {"main", "a:changed", "8"},
                                                         {std::nullopt, "a:changed", "9"}}));
}

TEST(ShellEvents, ScriptsCarryNamesAndLabelsAsStringLiterals) {
  EXPECT_EQ(page_event_script("x\"y\n", R"({"a":1})"),
            R"(window.__ORVANE_BRIDGE__&&window.__ORVANE_BRIDGE__.__event("x\"y\n",{"a":1});)");
  EXPECT_EQ(page_event_script("e", ""),
            "window.__ORVANE_BRIDGE__&&window.__ORVANE_BRIDGE__.__event(\"e\",null);");
  const std::string bridge = page_bridge_script("ca\"p\\ture:1");
  EXPECT_NE(bridge.find(R"(label: "ca\"p\\ture:1",)"), std::string::npos);
  EXPECT_EQ(encode_reply(false, "\"no\""), "0\"no\"");
  EXPECT_EQ(encode_bytes_reply(std::string("\0\xff\x10", 3)), "2AP8Q");
}

TEST(ShellJobs, AJobForLaterWaitsInMemoryUntilItsTimeHasCome) {
  MemoryShell sh;
  std::vector<int> ran;
  ASSERT_TRUE(sh.run_on_main_after("an hour on", std::chrono::hours(1), [&] { ran.push_back(1); }));
  ASSERT_TRUE(
      sh.run_on_main_after("at once", std::chrono::milliseconds(0), [&] { ran.push_back(2); }));
  ASSERT_TRUE(sh.run_on_main("posted", [&] { ran.push_back(3); }));
  EXPECT_EQ(sh.run_pending(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{3, 2}));
  EXPECT_EQ(sh.run_pending(), 0u);
}

}  // namespace
}  // namespace orvane::platform::shell
