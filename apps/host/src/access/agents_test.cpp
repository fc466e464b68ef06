#include "access/agents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "access/access.hpp"
#include "access/oauth.hpp"
#include "access/test_support.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::access {
namespace {

using testing::ManualClock;
using std::chrono::seconds;

struct AgentFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AgentFixture() { use_clock(*hub, clock); }
  std::string consented_client() {
    auto id = register_oauth_client(*hub, "Agent", {});
    EXPECT_TRUE(id.ok());
    mark_oauth_client_authorized(*hub, *id);
    return *id;
  }
};

TEST_F(AgentFixture, SessionsEndAfterAnHourIdleOrADayOfAgeAndTakeTheirPromptsAlong) {
  const std::string app = consented_client();
  const std::string busy = begin_agent_session(*hub, app);
  const std::string quiet = begin_agent_session(*hub, app);
  EXPECT_EQ(busy.size(), 40u);
  EXPECT_EQ(busy.rfind("mcp_", 0), 0u);
  EXPECT_FALSE(check_agent_session(*hub, busy, "another-client"));
  ask_operator_permission(*hub, quiet, PrincipalKind::agent, "Agent", PermissionResource::terminal,
                          "run a command");
  // The prompt of an MCP session belongs to its OAuth client.
  auto prompt = list_pending_permissions(*hub)[0];
  EXPECT_EQ(prompt["detail"], "run a command");
  // Checked every 3599 s, the session lives until its day is over (24 x 3599 < 86400).
  for (int i = 0; i < 25; ++i) {
    clock->advance(seconds(3599));
    EXPECT_EQ(check_agent_session(*hub, busy, app), i < 24) << i;
  }
  EXPECT_FALSE(check_agent_session(*hub, quiet, app));
  harness.sink->take();
  EXPECT_EQ(reap_agent_sessions(*hub), 2u);
  auto names = harness.sink->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "oauth:changed"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "permission:resolved"), 1);
  EXPECT_FALSE(end_agent_session(*hub, busy));
  EXPECT_EQ(list_agent_sessions(*hub).size(), 0u);
}

TEST_F(AgentFixture, ConversationsShareAnswersUnderTheirKeyAndRestartWhenOld) {
  EXPECT_EQ(conversation_key("a:b", "c"), "cloud:3:a:b:c");
  EXPECT_EQ(conversation_key("a", "b:c"), "cloud:1:a:b:c");
  touch_cloud_conversation(*hub, "agent", "conv", "Cloud");
  AgentClientOwner owner{PrincipalKind::cloud_agent, "agent", std::string("conv")};
  auto one = mint_agent_client(*hub, owner, "Cloud", std::nullopt, std::nullopt, std::nullopt);
  auto two = mint_agent_client(*hub, owner, "Cloud", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(remembered_answer_key(*hub, one.client_id), remembered_answer_key(*hub, two.client_id));
  remember_answer(*hub, remembered_answer_key(*hub, one.client_id), PermissionResource::input, true);
  EXPECT_EQ(remembered_permission_answer(*hub, two.client_id, PermissionResource::input), true);
  EXPECT_EQ(cloud_conversation_answer(*hub, "agent", "conv", PermissionResource::input), true);
  // Idle for more than an hour while its clients are held: still live.
  clock->advance(seconds(3700));
  EXPECT_EQ(reap_cloud_conversations(*hub), 0u);
  EXPECT_TRUE(remove_agent_client(*hub, one.client_id));
  EXPECT_TRUE(remove_agent_client(*hub, two.client_id));
  clock->advance(seconds(3600));
  EXPECT_EQ(reap_cloud_conversations(*hub), 1u);
  EXPECT_FALSE(cloud_conversation_answer(*hub, "agent", "conv", PermissionResource::input));
  EXPECT_FALSE(end_cloud_conversation(*hub, "agent", "conv"));
}

TEST_F(AgentFixture, LaunchTokensWorkOnceWithin300Seconds) {
  const std::string app = consented_client();
  AgentClientOwner owner{PrincipalKind::agent, app, std::nullopt};
  auto minted = mint_agent_client(*hub, owner, "Agent", std::string("display:1"), std::nullopt,
                                  ConnectionMode::view);
  EXPECT_EQ(minted.client_id.size(), 43u);
  EXPECT_EQ(minted.expires_at_ms % 1000, 0);
  EXPECT_EQ(list_agent_clients(*hub).size(), 0u);
  auto wrong = redeem_agent_client(*hub, minted.client_id, "nope");
  EXPECT_EQ(std::get<LaunchRefusal>(*wrong), LaunchRefusal::bad_token);
  clock->advance(seconds(299));
  auto first = redeem_agent_client(*hub, minted.client_id, minted.token);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<std::string>(*first), "Agent");
  auto again = redeem_agent_client(*hub, minted.client_id, minted.token);
  EXPECT_EQ(std::get<LaunchRefusal>(*again), LaunchRefusal::bad_token);
  EXPECT_EQ(std::get<std::string>(*verify_agent_client(*hub, minted.client_id, minted.token)),
            "Agent");
  // Its mode limits input even with everything allowed.
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  ASSERT_TRUE(set_principal_permission(*hub, "agent", app, "input", "allow").ok());
  EXPECT_EQ(client_permission_state(*hub, minted.client_id, PermissionResource::input),
            PermissionState::denied);
  EXPECT_EQ(list_agent_clients(*hub).size(), 1u);
  EXPECT_EQ(list_oauth_clients(*hub)[0]["activeClientSessions"], 1);

  auto late = mint_agent_client(*hub, owner, "Agent", std::nullopt, std::nullopt, std::nullopt);
  clock->advance(seconds(300));
  EXPECT_EQ(std::get<LaunchRefusal>(*redeem_agent_client(*hub, late.client_id, late.token)),
            LaunchRefusal::bad_token);
  EXPECT_FALSE(agent_client_owner(*hub, late.client_id));
  EXPECT_EQ(std::get<LaunchRefusal>(*redeem_agent_client(*hub, "launch_unknown", "x")),
            LaunchRefusal::bad_token);
  EXPECT_FALSE(redeem_agent_client(*hub, "device-id", "x"));

  auto revoked = mint_agent_client(*hub, owner, "Agent", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(revoke_oauth_client(*hub, app));
  EXPECT_FALSE(agent_client_owner(*hub, revoked.client_id));  // unredeemed: dropped
  EXPECT_EQ(std::get<LaunchRefusal>(*verify_agent_client(*hub, minted.client_id, minted.token)),
            LaunchRefusal::revoked);
}

TEST_F(AgentFixture, OfTwoThreadsRedeemingOneTokenExactlyOneWins) {
  const std::string app = consented_client();
  for (int round = 0; round < 20; ++round) {
    auto minted = mint_agent_client(*hub, {PrincipalKind::agent, app, std::nullopt}, "Agent",
                                    std::nullopt, std::nullopt, std::nullopt);
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    auto redeem = [&] {
      while (!go.load()) std::this_thread::yield();
      auto r = redeem_agent_client(*hub, minted.client_id, minted.token);
      if (r && std::holds_alternative<std::string>(*r)) ++wins;
    };
    std::thread a(redeem), b(redeem);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(wins.load(), 1) << round;
  }
}

TEST_F(AgentFixture, ConnectionRequestsAreAnsweredOnceAndRecordTheScope) {
  AgentClientOwner cloud{PrincipalKind::cloud_agent, "agent", std::string("conv")};
  std::optional<bool> got;
  PendingAgentConnection req;
  req.agent_name = "Cloud";
  req.owner = cloud;
  req.mode = ConnectionMode::drawing;
  req.interface = ConnectionInterface{"eth0", "eth0", "http://192.168.1.2:36400"};
  req.virtual_monitor = VirtualMonitorSize{1440, 900};
  req.answer = [&](bool yes) {
    got = yes;
    return true;
  };
  touch_cloud_conversation(*hub, "agent", "conv", "Cloud");
  const std::string id = raise_agent_connection(*hub, req);
  auto listed = list_pending_agent_connections(*hub);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["principalKind"], "cloud-agent");
  EXPECT_EQ(listed[0]["mode"], "drawing");
  EXPECT_FALSE(listed[0].contains("sourceId"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"requestId", "principalKind", "principalId", "agentName",
                                            "requestedAt", "expiresAtMs", "interface", "mode",
                                            "virtualMonitor"}));
  EXPECT_EQ(json::write(listed[0]["interface"]),
            R"({"id":"eth0","label":"eth0","url":"http://192.168.1.2:36400"})");
  EXPECT_EQ(json::write(listed[0]["virtualMonitor"]), R"({"width":1440,"height":900})");
  EXPECT_EQ(count_pending_agent_connections(*hub, PrincipalKind::cloud_agent), 1u);
  EXPECT_TRUE(respond_agent_connection(*hub, id, true, GrantScope::session));
  EXPECT_EQ(got, true);
  EXPECT_FALSE(respond_agent_connection(*hub, id, true, GrantScope::session));
  EXPECT_EQ(cloud_conversation_answer(*hub, "agent", "conv", PermissionResource::connect), true);
  withdraw_agent_connection(*hub, id);
  auto names = harness.sink->names();
  EXPECT_EQ(names.back(), "agent-connection:resolved");
}

}  // namespace
}  // namespace orvane::access
