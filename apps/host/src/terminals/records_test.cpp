#include "terminals/records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "terminals/test_support.hpp"

namespace orvane::terminals {
namespace {

using namespace testing;

TEST(TerminalRecords, WriteTheirMembersInOrderWithNulls) {
  TabSummary tab;
  tab.client_id = "c1";
  tab.tab_id = "t1";
  tab.principal_kind = access::PrincipalKind::cloud_agent;
  tab.principal_id = "p";
  tab.principal_name = "Anna";
  tab.opened_at = 1700000000000;
  tab.cols = 80;
  tab.rows = 24;
  tab.attachment = Attachment::orphaned;
  tab.detached_at = 1700000000500;
  tab.busy = "vim";
  tab.tail = {"a", "b"};
  TabSummary run;
  run.client_id = "c2";
  run.tab_id = "cmd-4";
  run.principal_kind = access::PrincipalKind::agent;
  run.principal_id = "c2";
  run.principal_name = "Bot";
  run.opened_at = 5;
  run.command = "ls";
  const struct {
    json::Value value;
    const char* want;
  } cases[] = {
      {write_tab_summary(tab),
       R"({"clientId":"c1","tabId":"t1","principalKind":"cloud-agent","principalId":"p","principalName":"Anna",)"
       R"("openedAt":1700000000000,"cols":80,"rows":24,"command":null,"attachment":"orphaned",)"
       R"("detachedAt":1700000000500,"busy":"vim","tmux":null,"session":null,"attach":null,"tail":["a","b"]})"},
      {write_tab_summary(run),
       R"({"clientId":"c2","tabId":"cmd-4","principalKind":"agent","principalId":"c2","principalName":"Bot",)"
       R"("openedAt":5,"cols":null,"rows":null,"command":"ls","attachment":"attached","detachedAt":null,)"
       R"("busy":null,"tmux":null,"session":null,"attach":null,"tail":[]})"},
      {write_activity_terminal(ActivityTerminal{"c", "t", access::PrincipalKind::device, "d", "Dev", 7, Attachment::kept,
                                                std::nullopt}),
       R"({"clientId":"c","tabId":"t","principalKind":"device","principalId":"d","principalName":"Dev",)"
       R"("openedAt":7,"attachment":"kept","command":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.want);
}

TEST(TerminalRecords, ListsTabsAndRunsSortedWithTheirTails) {
  PrivateTmux t;
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto run = run_command(*hub, "zed", "zed", "Zed", "printf 'ls \\033[1mbold\\033[0m\\n'; sleep 1000", t.dir.path());
  ASSERT_TRUE(run.ok());
  auto tab = open_terminal(*hub, {"amy", "t1"}, 90, 30, std::nullopt);
  ASSERT_TRUE(tab.ok());
  ASSERT_TRUE(write_pty(*tab->terminal, "printf 'x\\n%.0s' 1 2 3 4 5 6 7 8 9 10; echo DONE-$((8*8))\n").ok());
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(run->running.run->tail_mu);
    return run->running.run->live_tail.find("bold") != std::string::npos;
  }));
  ASSERT_TRUE(testkit::wait_for([&] { return tab->terminal->scrollback().find("DONE-64") != std::string::npos; }));
  const auto list = terminal_sessions(*hub);
  ASSERT_EQ(list.size(), 2u);
  // By owner name: "Unknown client" before "Zed".
  EXPECT_EQ(list[0].tab_id, "t1");
  EXPECT_EQ(list[0].principal_name, "Unknown client");
  EXPECT_EQ(list[0].cols, std::optional<std::uint16_t>(90));
  EXPECT_EQ(list[0].tail.size(), 8u);
  EXPECT_EQ(list[1].tab_id, run->key.tab_id);
  EXPECT_EQ(list[1].principal_kind, access::PrincipalKind::agent);
  EXPECT_EQ(list[1].tail, std::vector<std::string>{"ls \x1b[;1mbold\x1b[0m"});
  EXPECT_EQ(list[1].command, std::optional<std::string>("printf 'ls \\033[1mbold\\033[0m\\n'; sleep 1000"));
  const auto activity = terminal_activity(*hub);
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[1].command, list[1].command);
  close_all_terminals(*hub);
  (void)wait_command(std::move(run->running), 30s);
}

}  // namespace
}  // namespace orvane::terminals
