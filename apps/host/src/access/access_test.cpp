#include "access/access.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access/test_support.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"

namespace orvane::access {
namespace {

using testing::ManualClock;
using testing::sql_rows;
using R = PermissionResource;

struct AccessFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AccessFixture() { use_clock(*hub, clock); }
  std::vector<std::string> rows(const std::string& sql) {
    return sql_rows(harness.store_file(), sql);
  }
};

TEST_F(AccessFixture, KindSettingsEqualToTheDefaultAreNeverStoredAndSurviveReopening) {
  ASSERT_TRUE(set_global_permission(*hub, "device", "terminal", "allow").ok());
  ASSERT_TRUE(set_global_permission(*hub, "cloud-agent", "connect", "ask").ok());
  EXPECT_EQ(rows("SELECT principal_kind, resource, state FROM global_permissions ORDER BY 1"),
            (std::vector<std::string>{"cloud-agent|connect|ask", "device|terminal|allow"}));
  ASSERT_TRUE(set_global_permission(*hub, "device", "terminal", "ask").ok());  // the default
  EXPECT_EQ(rows("SELECT resource FROM global_permissions WHERE principal_kind = 'device'").size(),
            0u);
  // A default row written by someone else and a row that does not parse are not kept.
  harness.exec(
      "INSERT INTO global_permissions VALUES ('device', 'input', 'allow');"
      "INSERT INTO global_permissions VALUES ('robot', 'input', 'deny');"
      "INSERT INTO principal_permissions VALUES ('device', 'd1', 'input', 'Deny');");
  hub.reset();
  hub = harness.open();
  EXPECT_EQ(kind_default_permission(*hub, PrincipalKind::cloud_agent, R::connect), KindSetting::ask);
  EXPECT_EQ(kind_default_permission(*hub, PrincipalKind::device, R::terminal), KindSetting::ask);
  EXPECT_EQ(principal_own_setting(*hub, {"d1", PrincipalKind::device}, R::input),
            PermissionSetting::inherit);
  auto& st = state(*hub);
  std::lock_guard lock(st.kind_mu);
  EXPECT_EQ(st.kinds.size(), 1u);  // only cloud-agent connect differs from its default
}

TEST_F(AccessFixture, RolesWriteTheRowsTheirBundlesSayAndRefuseWithTheirTexts) {
  auto view = set_global_role(*hub, "device", "viewer");
  ASSERT_TRUE(view.ok()) << view.error_text();
  EXPECT_EQ((*view)["role"], "viewer");
  EXPECT_EQ(rows("SELECT resource || '=' || state FROM global_permissions WHERE principal_kind = "
                 "'device' ORDER BY resource"),
            (std::vector<std::string>{"camera-microphone=deny", "drawing=deny", "input=deny",
                                      "virtual-monitor=deny"}));
  // A principal given operator over a viewer kind keeps own settings where they differ.
  auto p = set_principal_role(*hub, "device", "d1", "operator");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)["role"], "operator");
  EXPECT_EQ((*p)["defaultRole"], "viewer");
  EXPECT_EQ(rows("SELECT resource || '=' || state FROM principal_permissions ORDER BY resource"),
            (std::vector<std::string>{"camera-microphone=ask", "drawing=allow", "input=allow",
                                      "virtual-monitor=allow"}));
  ASSERT_TRUE(set_global_role(*hub, "device", "operator").ok());
  EXPECT_TRUE(rows("SELECT * FROM global_permissions").empty());

  ASSERT_TRUE(set_global_role(*hub, "cloud-agent", "full-control").ok());
  EXPECT_EQ((*get_global_permissions(*hub, "cloud-agent"))["role"], "full-control");
  ASSERT_TRUE(set_global_role(*hub, "cloud-agent", "operator").ok());
  EXPECT_EQ(kind_default_permission(*hub, PrincipalKind::cloud_agent, R::connect), KindSetting::deny);

  struct Refusal {
    Result<json::Value> got;
    std::string text;
  };
  const Refusal refusals[] = {
      {set_global_role(*hub, "robot", "viewer"),
       "unknown principal kind \"robot\"; expected device or agent"},
      {set_global_role(*hub, "device", "custom"),
       "`custom` is not a settable role; set the resources directly"},
      {set_global_role(*hub, "device", "boss"), "unknown permission role \"boss\""},
      {set_principal_permission(*hub, "device", "d1", "input", "Allow"),
       "unknown permission setting \"Allow\""},
      {set_global_permission(*hub, "device", "input", "inherit"),
       "unknown global permission \"inherit\""},
      {end_permission_grant(*hub, "agent", "a", "everything"),
       "unknown permission resource \"everything\""},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.got.ok()) << r.text;
    EXPECT_EQ(r.got.error_text(), r.text);
  }
}

TEST_F(AccessFixture, DecisionsReadSwitchesSettingsGrantsAndRememberedAnswers) {
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, true).ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::terminal, true).ok());
  // Resources that do not apply are denied before anything is read.
  note_computer(*hub, "c1", true);
  EXPECT_EQ(client_permission_state(*hub, "c1", R::input), PermissionState::denied);
  EXPECT_EQ(client_permission_state(*hub, "d1", R::roam), PermissionState::denied);
  EXPECT_EQ(client_permission_state(*hub, "d1", R::input), PermissionState::allowed);
  EXPECT_EQ(client_permission_state(*hub, "d1", R::terminal), PermissionState::ask);
  // A grant settles ask; the editor shows it.
  const Principal d1{"d1", PrincipalKind::device};
  ASSERT_TRUE(apply_prompt_scope(*hub, d1, R::terminal, GrantScope::one_hour));
  EXPECT_EQ(client_permission_state(*hub, "d1", R::terminal), PermissionState::allowed);
  auto view = principal_permissions_view(*hub, d1);
  for (const auto& row : view["resources"]) {
    if (row["resource"] != "terminal") continue;
    EXPECT_EQ(row["effective"], "allowed");
    EXPECT_EQ(row["reason"], "You said yes for a while");
    EXPECT_EQ(row["grantExpiresAtMs"], (clock->unix_seconds() + 3600) * 1000);
  }
  clock->advance(std::chrono::seconds(3600));
  EXPECT_EQ(client_permission_state(*hub, "d1", R::terminal), PermissionState::ask);
  EXPECT_TRUE(rows("SELECT * FROM permission_grants").empty());
  // The switch beats an own allow; an agent's session answer settles its ask.
  ASSERT_TRUE(set_principal_permission(*hub, "device", "d1", "input", "allow").ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::input, false).ok());
  EXPECT_EQ(client_permission_state(*hub, "d1", R::input), PermissionState::denied);
  remember_answer(*hub, "mcp-1", R::terminal, false);
  EXPECT_EQ(agent_permission_state(*hub, "app", "mcp-1", R::terminal), PermissionState::denied);
  EXPECT_EQ(agent_permission_state(*hub, "app", "mcp-2", R::terminal), PermissionState::ask);
  EXPECT_EQ(agent_permission_state(*hub, "app", "mcp-1", R::roam), PermissionState::denied);
  EXPECT_TRUE(principal_may_use(*hub, {"app", PrincipalKind::agent}, R::terminal));
}

TEST_F(AccessFixture, GrantExpiriesAreWholeSecondsAndDueRowsAreDroppedAtLoad) {
  const Principal a{"app", PrincipalKind::agent};
  clock->advance(std::chrono::seconds(0));
  grant_for_a_while(*hub, a, R::input, GrantScope::eight_hours);
  grant_for_a_while(*hub, a, R::drawing, GrantScope::one_day);
  grant_for_a_while(*hub, a, R::drawing, GrantScope::one_hour);  // replaced, not extended
  grant_for_a_while(*hub, a, R::audio, GrantScope::session);     // no grant
  auto expiries = rows("SELECT resource, expires_at_ms FROM permission_grants ORDER BY 1");
  ASSERT_EQ(expiries.size(), 2u);
  EXPECT_EQ(expiries[0], "drawing|" + std::to_string((clock->unix_seconds() + 3600) * 1000));
  for (const auto& v : rows("SELECT expires_at_ms FROM permission_grants")) {
    EXPECT_EQ(std::stoll(v) % 1000, 0);
  }
  auto listed = list_permission_grants(*hub);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["resource"], "drawing");
  EXPECT_EQ(listed[0]["label"], "Drawing");

  // Rows due by the real clock are dropped at the next load; rows of unknown kinds stay.
  harness.exec(
      "INSERT INTO permission_grants VALUES ('device', 'old', 'input', 1000);"
      "INSERT INTO permission_grants VALUES ('robot', 'x', 'input', 1000);"
      "INSERT INTO permission_grants VALUES ('device', 'new', 'input', 99999999999000);");
  hub.reset();
  hub = harness.open();
  load_access(*hub);
  EXPECT_EQ(rows("SELECT principal_id FROM permission_grants ORDER BY 1"),
            (std::vector<std::string>{"app", "app", "new", "x"}));
  EXPECT_TRUE(active_grant(*hub, {"new", PrincipalKind::device}, R::input).active);
}

TEST_F(AccessFixture, ChangesSettleLiveStateAndStoreErrorsChangeNothing) {
  note_client_connected(*hub, "d1");
  note_client_connected(*hub, "d2");
  ask_operator_permission(*hub, "d1", PrincipalKind::device, "Phone", R::input, std::nullopt);
  ask_operator_permission(*hub, "d2", PrincipalKind::device, "Tablet", R::input, std::nullopt);
  remember_answer(*hub, "d2", R::input, false);
  grant_for_a_while(*hub, {"d2", PrincipalKind::device}, R::input, GrantScope::one_hour);
  harness.sink->take();
  // A kind change withdraws every device's input prompt, forgets answers, ends grants.
  ASSERT_TRUE(set_kind_setting(*hub, PrincipalKind::device, R::input, KindSetting::ask).ok());
  auto names = harness.sink->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "permission:resolved"), 2);
  EXPECT_EQ(names.back(), "permissions:changed");
  EXPECT_EQ(list_pending_permissions(*hub).size(), 0u);
  EXPECT_FALSE(remembered_permission_answer(*hub, "d2", R::input).has_value());
  EXPECT_FALSE(active_grant(*hub, {"d2", PrincipalKind::device}, R::input).active);
  for (const auto& e : harness.sink->events()) EXPECT_FALSE(e.store_held) << e.name;

  // A store that refuses the write leaves memory and events as they were.
  harness.exec(
      "CREATE TRIGGER refuse_pp BEFORE INSERT ON principal_permissions BEGIN "
      "SELECT RAISE(ABORT, 'disk full'); END;");
  harness.sink->take();
  auto refused = set_principal_permission(*hub, "device", "d1", "input", "deny");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "disk full");
  EXPECT_EQ(principal_own_setting(*hub, {"d1", PrincipalKind::device}, R::input),
            PermissionSetting::inherit);
  EXPECT_TRUE(harness.sink->names().empty());
}

TEST_F(AccessFixture, ExceptionsListNamedPrincipalsOnlySortedByNameThenResource) {
  harness.exec(
      "INSERT INTO devices VALUES ('d1', 'phone', '', NULL, 0, '2026-01-01T00:00:00Z', NULL);"
      "INSERT INTO devices VALUES ('d2', 'Alpha', '', NULL, 0, '2026-01-01T00:00:00Z', NULL);");
  ASSERT_TRUE(set_principal_permission(*hub, "device", "d1", "connect", "allow").ok());
  ASSERT_TRUE(set_principal_permission(*hub, "device", "d1", "audio", "deny").ok());
  ASSERT_TRUE(set_principal_permission(*hub, "device", "d2", "input", "ask").ok());
  ASSERT_TRUE(set_principal_permission(*hub, "device", "gone", "input", "ask").ok());
  auto list = list_permission_exceptions(*hub);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Alpha");
  EXPECT_EQ(list[1]["resource"], "audio");
  EXPECT_EQ(list[2]["resource"], "connect");
  auto kind_view = global_permissions_view(*hub, PrincipalKind::device);
  EXPECT_EQ(kind_view["role"], "operator");
  for (const auto& row : kind_view["resources"]) {
    if (row["resource"] == "input") {
      EXPECT_EQ(row["exceptions"], 1u);  // "gone" is not counted
    }
  }
  auto computer = global_permissions_view(*hub, PrincipalKind::computer);
  EXPECT_EQ(computer["resources"].size(), 2u);
  auto nobody = principal_permissions_view(*hub, {"nobody", PrincipalKind::agent});
  EXPECT_TRUE(nobody["name"].is_null());
  EXPECT_FALSE(nobody["hasExceptions"].get<bool>());
}

}  // namespace
}  // namespace orvane::access
