#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/test_support.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"

namespace orvane::access {
namespace {

using testing::ManualClock;
using R = PermissionResource;

struct PromptFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  PromptFixture() { use_clock(*hub, clock); }
  std::string ask(std::string id, R r, PrincipalKind kind = PrincipalKind::device) {
    ask_operator_permission(*hub, id, kind, "Name", r, std::nullopt);
    auto list = list_pending_permissions(*hub);
    for (const auto& p : list) {
      if (p["clientId"] == id && p["resource"] == wire_name(r)) {
        return p["requestId"].get<std::string>();
      }
    }
    return {};
  }
  json::Value only() {
    auto list = list_pending_permissions(*hub);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? json::Value() : list[0];
  }
};

TEST_F(PromptFixture, RequestsFoldIntoOnePromptAndCountsGrowPerPromptUntilAnAllow) {
  int surfaced = 0;
  set_prompt_surfacer(*hub, [&] { ++surfaced; });
  std::string first = ask("d1", R::input);
  ask_operator_permission(*hub, "d1", PrincipalKind::computer, "Other", R::input, "again");
  auto p = only();
  EXPECT_EQ(p["timesAsked"], 1);
  EXPECT_EQ(p["principalName"], "Name");
  EXPECT_TRUE(p["detail"].is_null());
  EXPECT_EQ(p["resourceLabel"], "Remote input");
  EXPECT_EQ(p["expiresAtMs"], (clock->unix_seconds() + 300) * 1000);
  EXPECT_FALSE(p.contains("lastGrant"));
  EXPECT_EQ(surfaced, 1);
  auto names = harness.sink->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "permission:requested"), 1);

  EXPECT_TRUE(respond_permission(*hub, first, false, GrantScope::one_day));
  EXPECT_FALSE(respond_permission(*hub, first, true, std::nullopt));
  EXPECT_EQ(remembered_permission_answer(*hub, "d1", R::input), false);
  EXPECT_TRUE(list_permission_grants(*hub).empty());  // a deny applies no grant
  ask("d1", R::input);
  std::string third = ask("d1", R::input);  // folded
  EXPECT_EQ(only()["timesAsked"], 2);
  respond_permission(*hub, third, false, std::nullopt);
  ask("d1", R::input);
  EXPECT_EQ(only()["timesAsked"], 3);
  respond_permission(*hub, only()["requestId"].get<std::string>(), true, GrantScope::one_hour);
  ask("d1", R::input);
  auto after = only();
  EXPECT_EQ(after["timesAsked"], 1);
  EXPECT_EQ(after["lastGrant"], "one-hour");
}

TEST_F(PromptFixture, UnansweredPromptsExpireAt300SecondsOnTheNextListing) {
  std::string id = ask("d1", R::terminal);
  clock->advance(std::chrono::seconds(299));
  EXPECT_EQ(list_pending_permissions(*hub).size(), 1u);
  harness.sink->take();
  auto rx = hub->channels().permissions.subscribe();
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(list_pending_permissions(*hub).size(), 0u);
  auto events = harness.sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "permission:resolved");
  EXPECT_EQ(events[0].payload, "{\"requestId\":\"" + id + "\",\"allowed\":false}");
  EXPECT_EQ(hub::testing::pending(rx), 1);
  EXPECT_FALSE(respond_permission(*hub, id, true, std::nullopt));
}

TEST_F(PromptFixture, EachScopeHasItsEffect) {
  struct Case {
    GrantScope scope;
    bool remembered;    // kept as a session answer
    bool grant;         // a timed grant started
    const char* own;    // the own setting afterwards
  };
  const Case cases[] = {
      {GrantScope::session, true, false, "inherit"},
      {GrantScope::one_hour, false, true, "inherit"},
      {GrantScope::eight_hours, false, true, "inherit"},
      {GrantScope::one_day, false, true, "inherit"},
      {GrantScope::always, false, false, "allow"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "dev" + std::to_string(n++);
    auto rx = hub->channels().permission_answers.subscribe();
    std::string request = ask(id, R::drawing);
    ASSERT_TRUE(respond_permission(*hub, request, true, c.scope));
    EXPECT_EQ(remembered_permission_answer(*hub, id, R::drawing).has_value(), c.remembered)
        << wire_name(c.scope);
    const Principal p{id, PrincipalKind::device};
    EXPECT_EQ(active_grant(*hub, p, R::drawing).active, c.grant) << wire_name(c.scope);
    EXPECT_EQ(wire_name(principal_own_setting(*hub, p, R::drawing)), c.own);
    EXPECT_EQ(remembered_prompt_scope(*hub, p, R::drawing), c.scope);
    auto answer = rx.try_recv();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((**answer.value)["principalId"], id);
  }
}

TEST_F(PromptFixture, NeverAllowStoresADenyAndWithdrawsAConnectedClientsPrompt) {
  std::string loose = ask("agent-session", R::terminal, PrincipalKind::agent);
  EXPECT_TRUE(deny_permission_always(*hub, loose));
  EXPECT_EQ(principal_own_setting(*hub, {"agent-session", PrincipalKind::agent}, R::terminal),
            PermissionSetting::deny);

  note_client_connected(*hub, "d1");
  std::string connected = ask("d1", R::input);
  harness.sink->take();
  // The settling of the new deny withdraws the prompt first, so the answer finds none.
  EXPECT_FALSE(deny_permission_always(*hub, connected));
  auto names = harness.sink->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "permission:resolved"), 1);
  EXPECT_FALSE(deny_permission_always(*hub, "no-such-request"));

  // Forgetting a principal id drops its prompts and counts.
  ask("gone", R::audio);
  forget_principal_prompts(*hub, "gone");
  EXPECT_TRUE(list_pending_permissions(*hub).empty());
  EXPECT_FALSE(reset_times_asked(*hub, "gone", R::audio));
}

}  // namespace
}  // namespace orvane::access
