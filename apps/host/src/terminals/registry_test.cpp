#include "terminals/registry.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "access/agents.hpp"
#include "access/terminal.hpp"
#include "terminals/commands.hpp"
#include "wiring/slots.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "terminals/records.hpp"
#include "terminals/test_support.hpp"

namespace orvane::terminals {
namespace {

using namespace testing;

struct RegistryTest : ::testing::Test {
  PrivateTmux t;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();

  ~RegistryTest() override { close_all_terminals(*hub); }

  std::shared_ptr<Terminal> open(const std::string& client, const std::string& tab,
                                 std::optional<std::string> session = std::nullopt) {
    auto s = open_terminal(*hub, {client, tab}, 80, 24, session);
    EXPECT_TRUE(s.ok()) << client << "/" << tab << ": " << s.error_text();
    return s.ok() ? s->terminal : nullptr;
  }
  std::string refusal(const std::string& client, const std::string& tab) {
    auto s = open_terminal(*hub, {client, tab}, 80, 24, std::nullopt);
    return s.ok() ? "opened" : s.error_text();
  }
  void make_busy(Terminal& term) {
    ASSERT_TRUE(write_pty(term, "sleep 1000\n").ok());
    ASSERT_TRUE(testkit::wait_for([&] { return term.foreground_process() == std::optional<std::string>("sleep"); }));
  }
  std::optional<TerminalEntry> entry(const std::string& client, const std::string& tab) {
    for (auto& row : tab_rows(*hub)) {
      if (row.key == TerminalKey{client, tab}) return row.entry;
    }
    return std::nullopt;
  }
  std::size_t changes() {
    std::size_t n = 0;
    for (const auto& name : harness.sink->names()) n += name == "terminal:changed";
    return n;
  }
};

TEST_F(RegistryTest, TabsAndRunsShareTheLimitsExactly) {
  std::vector<StartedRun> runs;
  auto start_run = [&](const std::string& client) -> std::string {
    auto r = run_command(*hub, client, client, "Owner", "sleep 1000", t.dir.path());
    if (!r.ok()) return r.error_text();
    runs.push_back(std::move(r).value());
    return "started";
  };
  for (int c = 0; c < 4; ++c) {
    const std::string client = "c" + std::to_string(c);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(open(client, "t" + std::to_string(i)));
    ASSERT_EQ(start_run(client), "started");
    if (c == 0) {
      EXPECT_EQ(refusal(client, "t7"), "a session may keep 8 terminals open at once");
      EXPECT_EQ(start_run(client), "a session may keep 8 terminals open at once");
    }
  }
  EXPECT_EQ(refusal("c4", "t0"), "this computer is already running 32 terminals");
  EXPECT_EQ(start_run("c4"), "this computer is already running 32 terminals");
  EXPECT_EQ(runs.front().key.tab_id, "cmd-0");
  EXPECT_EQ(runs.back().key.tab_id, "cmd-3");
  EXPECT_EQ(terminal_sessions(*hub).size(), 32u);

  close_all_terminals(*hub);
  EXPECT_TRUE(tab_rows(*hub).empty());
  for (auto& r : runs) {
    auto key = r.key;
    auto o = wait_command(std::move(r.running), 30s);
    EXPECT_TRUE(o.stopped);
    end_command_run(*hub, key);
  }
  EXPECT_EQ(refusal("c4", "t0"), "opened");
}

TEST_F(RegistryTest, ASecondOpenerOfAKeyIsRefusedAndNeverReplacesTheTab) {
  auto first = open("c", "t");
  ASSERT_TRUE(first);
  EXPECT_EQ(refusal("c", "t"), "terminal t is already open");
  EXPECT_EQ(terminal(*hub, {"c", "t"}), first);

  std::vector<std::string> outcomes(2);
  std::vector<std::thread> openers;
  for (int i = 0; i < 2; ++i) {
    openers.emplace_back([&, i] { outcomes[i] = refusal("c", "race"); });
  }
  for (auto& th : openers) th.join();
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"opened", "terminal race is already open"}));
  // The shell opened from a thread that has ended still runs.
  auto raced = terminal(*hub, {"c", "race"});
  ASSERT_TRUE(raced);
  ASSERT_TRUE(raced->subscribe().has_value());
  EXPECT_FALSE(raced->exited());
}

TEST_F(RegistryTest, AClientReachesOnlyItsOwnTabs) {
  auto a = open("client-a", "t");
  ASSERT_TRUE(a);
  EXPECT_EQ(terminal(*hub, {"client-b", "t"}), nullptr);
  EXPECT_FALSE(attach_terminal(*hub, {"client-b", "t"}).has_value());
  kill_terminal(*hub, {"client-b", "t"});
  EXPECT_FALSE(detach_terminal(*hub, {"client-b", "t"}));
  EXPECT_EQ(terminal(*hub, {"client-a", "t"}), a);
  auto b = open("client-b", "t");
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
}

TEST_F(RegistryTest, ADisconnectLeavesOnlyBusyDeviceTabsRunning) {
  const std::string agent_client =
      access::mint_agent_client(*hub, access::AgentClientOwner{access::PrincipalKind::agent, "app-1", std::nullopt},
                                "Agent", std::nullopt, std::nullopt, std::nullopt)
          .client_id;
  struct Case {
    const char* name;
    bool agent;
    bool busy;
    bool detached_first;
    std::optional<Attachment> after;  // none: ended
  };
  const Case cases[] = {
      {"busy device tab", false, true, false, Attachment::orphaned},
      {"idle device tab", false, false, false, std::nullopt},
      {"busy agent tab", true, true, false, std::nullopt},
      {"busy kept tab", false, true, true, Attachment::kept},
      {"idle kept tab", false, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string client = c.agent ? agent_client : "device-1";
    auto term = open(client, c.name);
    ASSERT_TRUE(term);
    if (c.busy) make_busy(*term);
    if (c.detached_first) {
      ASSERT_TRUE(detach_terminal(*hub, {client, c.name}));
    }
    auto run = run_command(*hub, client, client, "Owner", "sleep 1000", t.dir.path());
    ASSERT_TRUE(run.ok());
    release_client_terminals(*hub, client);
    auto outcome = wait_command(std::move(run->running), 30s);
    EXPECT_TRUE(outcome.stopped) << c.name;
    const auto e = entry(client, c.name);
    EXPECT_EQ(e ? std::optional<Attachment>(e->attachment) : std::nullopt, c.after) << c.name;
    if (e) {
      EXPECT_TRUE(e->detached_at.has_value()) << c.name;
    } else {
      EXPECT_TRUE(testkit::wait_for([&] { return term->exited(); })) << c.name;
    }
    if (c.after == Attachment::orphaned) {
      EXPECT_FALSE(keep_terminal(*hub, {client, "nothing"}));
      ASSERT_TRUE(keep_terminal(*hub, {client, c.name}));
      EXPECT_FALSE(keep_terminal(*hub, {client, c.name}));  // already kept
      auto again = attach_terminal(*hub, {client, c.name});
      ASSERT_TRUE(again.has_value());
      const auto attached = entry(client, c.name);
      EXPECT_EQ(attached->attachment, Attachment::attached);
      EXPECT_FALSE(attached->detached_at.has_value());
      EXPECT_EQ(client_left_terminals(*hub, client).size(), 0u);
    }
    kill_terminal(*hub, {client, c.name});
  }
}

TEST_F(RegistryTest, ReapingRemovesEndedTabsThatNoClientHolds) {
  auto term = open("c", "gone");
  ASSERT_TRUE(term);
  ASSERT_TRUE(detach_terminal(*hub, {"c", "gone"}));
  ASSERT_TRUE(write_pty(*term, "exit\n").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return term->exited(); }));
  EXPECT_FALSE(attach_terminal(*hub, {"c", "gone"}).has_value());
  const auto before = changes();
  reap_finished_terminals(*hub);
  EXPECT_FALSE(entry("c", "gone").has_value());
  EXPECT_EQ(changes(), before + 1);
}

TEST_F(RegistryTest, KillsByPrincipalEndRunsOnlyForAgents) {
  ASSERT_TRUE(open("dev", "t"));
  auto run = run_command(*hub, "dev", "dev", "Owner", "sleep 1000", t.dir.path());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(handle_kill_terminals_for_principal(*hub, "robot", "dev").error_text(),
            "unknown principal kind \"robot\"; expected device or agent");
  ASSERT_TRUE(handle_kill_terminals_for_principal(*hub, "device", "dev").ok());
  EXPECT_FALSE(entry("dev", "t").has_value());
  EXPECT_EQ(run_rows(*hub).size(), 1u);
  ASSERT_TRUE(handle_kill_terminals_for_principal(*hub, "agent", "dev").ok());
  EXPECT_TRUE(run_rows(*hub).empty());
  EXPECT_TRUE(wait_command(std::move(run->running), 30s).stopped);
}

TEST_F(RegistryTest, AnEndedAgentSessionEndsItsRunsAndTabs) {
  wiring::ScopedFill fill(access::slots::kill_client_terminals,
                          [](hub::Hub& h, std::string_view id) { kill_client_terminals(h, id); });
  const std::string session = access::begin_agent_session(*hub, "oauth-app");
  auto run = run_command(*hub, session, "oauth-app", "Agent", "sleep 1000", t.dir.path());
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(open(session, "tab"));
  ASSERT_TRUE(access::end_agent_session(*hub, session));
  EXPECT_TRUE(wait_command(std::move(run->running), 30s).stopped);
  EXPECT_FALSE(entry(session, "tab").has_value());
}

TEST_F(RegistryTest, RunsRememberTheirFolderPerClient) {
  std::filesystem::create_directory(t.dir.path() / "sub");
  auto r = run_command(*hub, "c1", "c1", "One", "cd sub", t.dir.path());
  ASSERT_TRUE(r.ok());
  const auto key = r->key;
  auto o = wait_command(std::move(r->running), 30s);
  const auto before = changes();
  end_command_run(*hub, key);
  EXPECT_EQ(changes(), before + 1);
  end_command_run(*hub, key);
  EXPECT_EQ(changes(), before + 1);
  ASSERT_TRUE(o.cwd.has_value());
  remember_command_cwd(*hub, "c1", *o.cwd);
  EXPECT_EQ(command_cwd(*hub, "c1"), std::optional<std::filesystem::path>(t.dir.path() / "sub"));
  EXPECT_EQ(command_cwd(*hub, "c2"), std::nullopt);
}

TEST_F(RegistryTest, JoinsOnlyFreeSessionsAndEndsATabMovedToAnother) {
  ASSERT_TRUE(tmux_new_session("work", t.dir.path().string()).ok());
  ASSERT_TRUE(tmux_new_session("other", t.dir.path().string()).ok());
  auto refused = open_terminal(*hub, {"c", "j"}, 80, 24, std::string("wor"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "that session is no longer running");

  auto joined = open("c", "j", std::string("work"));
  ASSERT_TRUE(joined);
  const auto tty = joined->tty_name();
  ASSERT_TRUE(tty.has_value());
  ASSERT_TRUE(testkit::wait_for([&] { return tmux_session_of_tty(*tty) == std::optional<std::string>("work"); }));
  // Wait for the watch's control client to be attached beside the tab's client.
  ASSERT_TRUE(testkit::wait_for([&] {
    auto clients = t.tmux({"list-clients", "-t", "=work", "-F", "#{client_control_mode}"});
    return clients && clients->find('1') != std::string::npos;
  }));
  ASSERT_TRUE(t.tmux({"switch-client", "-c", *tty, "-t", "=other"}));
  // The control client reports the move at once, well before the 2 s check.
  EXPECT_TRUE(testkit::wait_for([&] { return terminal(*hub, {"c", "j"}) == nullptr; }, 1800ms));
  EXPECT_TRUE(t.has("work"));
  EXPECT_TRUE(t.has("other"));
}

TEST_F(RegistryTest, OwnTmuxSessionsAreMadeCleanedUpAndNeverJoined) {
  ASSERT_TRUE(tmux_new_session("orvane-idle", t.dir.path().string(), {"/bin/sh"}).ok());
  ASSERT_TRUE(tmux_new_session("orvane-busy", t.dir.path().string(), {"/bin/sleep", "1000"}).ok());
  ASSERT_TRUE(hub->write_setting("terminal_shell", "/bin/bash").ok());
  auto own = open("c", "own");
  ASSERT_TRUE(own);
  auto e = entry("c", "own");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->shell.kind, TabShell::Kind::own_tmux);
  EXPECT_EQ(e->shell.session, "orvane-unknown-client");
  EXPECT_FALSE(t.has("orvane-idle"));
  EXPECT_TRUE(t.has("orvane-busy"));
  const auto free = free_tmux_sessions(*hub);
  EXPECT_TRUE(std::none_of(free.begin(), free.end(), [](const TmuxSession& s) { return s.name == "orvane-unknown-client"; }));
  auto steal = open_terminal(*hub, {"d", "steal"}, 80, 24, std::string("orvane-unknown-client"));
  EXPECT_EQ(steal.error_text(), "that session is no longer running");
  const auto list = terminal_sessions(*hub);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].session, std::optional<std::string>("orvane-unknown-client"));
  EXPECT_EQ(list[0].tmux, std::nullopt);
  EXPECT_EQ(list[0].attach, std::optional<std::string>("tmux attach -t '=orvane-unknown-client' -f ignore-size"));
  // The tab's own session ends on the runtime, the caller not waiting for tmux.
  kill_terminal(*hub, {"c", "own"});
  EXPECT_TRUE(testkit::wait_for([&] { return !t.has("orvane-unknown-client"); }));

  ASSERT_TRUE(hub->write_setting("terminal_tmux", "false").ok());
  ASSERT_TRUE(open("c", "plain"));
  EXPECT_EQ(entry("c", "plain")->shell.kind, TabShell::Kind::plain);
}

}  // namespace
}  // namespace orvane::terminals
