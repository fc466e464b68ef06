#include "access/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "access/test_support.hpp"
#include "commands/table.hpp"
#include "commands/test_support.hpp"
#include "hub/hub.hpp"

namespace orvane::access {
namespace {

struct AccessCommands : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  commands::testing::Calls calls;
  AccessCommands() {
    install_access_commands(*calls.bodies);
    calls.state->manage<hub::Hub>("Hub", hub);
  }
  nlohmann::ordered_json ok(std::string_view name, const std::string& args = "{}") {
    auto r = calls.call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return nlohmann::ordered_json::parse(r.body);
  }
  std::string sql_rows_of(const std::string& sql) {
    auto rows = testing::sql_rows(harness.store_file(), sql);
    return rows.empty() ? "" : rows[0];
  }
  std::string refused(std::string_view name, const std::string& args) {
    auto r = calls.call(name, args);
    EXPECT_FALSE(r.ok) << name;
    return nlohmann::ordered_json::parse(r.body).get<std::string>();
  }
};

TEST_F(AccessCommands, EveryCommandOfTheAreaHasItsBody) {
  EXPECT_TRUE(calls.bodies->problems().empty());
  int owned = 0;
  for (const auto& c : commands::all_commands()) {
    if (c.owner != "access") continue;
    ++owned;
    EXPECT_TRUE(calls.bodies->has_body(c.name)) << c.name;
  }
  EXPECT_EQ(owned, 49);
}

TEST_F(AccessCommands, RolesAndSettingsAnswerViewsAndRefusalsTheirTexts) {
  auto view = ok("set_global_role", R"({"kind":"device","role":"presenter"})");
  EXPECT_EQ(view["role"], "presenter");
  EXPECT_EQ(view["resources"].size(), 7u);
  EXPECT_EQ(view["resources"][1]["setting"], "deny");
  EXPECT_EQ(sql_rows_of("SELECT count(*) FROM global_permissions"), "3");
  auto p = ok("set_principal_permission",
              R"({"kind":"device","id":"d1","resource":"drawing","setting":"deny"})");
  EXPECT_TRUE(p["hasExceptions"].get<bool>());
  EXPECT_EQ(ok("get_principal_permissions", R"({"kind":"device","id":"d1"})"), p);
  EXPECT_EQ(refused("set_principal_role", R"({"kind":"Device","id":"d1","role":"viewer"})"),
            "unknown principal kind \"Device\"; expected device or agent");
  EXPECT_EQ(refused("set_global_role", R"({"kind":"agent","role":"custom"})"),
            "`custom` is not a settable role; set the resources directly");
  EXPECT_EQ(refused("set_global_permission",
                    R"({"kind":"agent","resource":"input","setting":"never"})"),
            "unknown global permission \"never\"");
  EXPECT_EQ(ok("list_permission_grants"), nlohmann::ordered_json::array());
  EXPECT_EQ(ok("end_permission_grant", R"({"kind":"agent","id":"a","resource":"input"})")["id"],
            "a");
}

TEST_F(AccessCommands, PromptsAreAnsweredThroughTheCommands) {
  ask_operator_permission(*hub, "d1", PrincipalKind::device, "Phone", PermissionResource::input,
                          std::nullopt);
  auto pending = ok("list_pending_permissions");
  ASSERT_EQ(pending.size(), 1u);
  const std::string id = pending[0]["requestId"];
  EXPECT_NE(refused("respond_permission",
                    R"({"requestId":")" + id + R"(","allowed":true,"grant":"forever"})"),
            "");
  auto answered =
      ok("respond_permission", R"({"requestId":")" + id + R"(","allowed":true,"grant":"one-day"})");
  EXPECT_EQ(answered, true);
  EXPECT_EQ(ok("list_permission_grants").size(), 1u);
  EXPECT_EQ(ok("deny_permission_always", R"({"requestId":")" + id + R"("})"), false);
}

TEST_F(AccessCommands, SwitchesAndTerminalSettingsReadBack) {
  EXPECT_EQ(ok("set_drawing_enabled", R"({"enabled":true})"), nullptr);
  EXPECT_EQ(ok("get_drawing_state")["enabled"], true);
  EXPECT_EQ(ok("get_input_enabled"), false);
  EXPECT_EQ(ok("get_input_state").dump(),
            R"({"enabled":false,"permission":{"supported":false,"granted":true}})");
  EXPECT_EQ(ok("set_virtual_monitor_enabled", R"({"enabled":true})"), nullptr);
  EXPECT_EQ(harness.row("virtual_monitor_enabled"), "true");
  EXPECT_EQ(refused("set_terminal_shell", R"({"path":"/no/such/shell"})"),
            "that shell is not installed");
  EXPECT_EQ(ok("set_terminal_shell", R"({"path":null})"), nullptr);
  EXPECT_EQ(harness.row("terminal_shell"), "");
  EXPECT_EQ(refused("set_terminal_join_app", R"({"path":"Windows Terminal"})"),
            "that application is not installed");
  EXPECT_EQ(ok("set_terminal_tmux_enabled", R"({"enabled":false})"), nullptr);
  auto state = ok("get_terminal_state");
  EXPECT_EQ(state["tmux"], false);  // terminals are off
  EXPECT_EQ(state["tmuxShells"], false);
  EXPECT_TRUE(state["shell"].is_null());
  EXPECT_EQ(refused("open_terminal_session", R"({"session":"s1"})"),
            "that session is no longer running");
  EXPECT_EQ(ok("list_devices"), nlohmann::ordered_json::array());
  EXPECT_EQ(ok("forget_device", R"({"clientId":"none"})"), false);
}

// Turning roam off takes back the screens lent under it; turning it on takes nothing.
TEST_F(AccessCommands, TurningRoamOffRechecksTheLentScreens) {
  int rechecks = 0;
  wiring::ScopedFill<slots::MonitorRecheck> recheck{slots::recheck_virtual_monitors,
                                                    [&](Hub&) { ++rechecks; }};
  EXPECT_EQ(ok("set_roam_enabled", R"({"enabled":true})"), nullptr);
  EXPECT_EQ(ok("get_roam_state")["enabled"], true);
  EXPECT_EQ(rechecks, 0);
  EXPECT_EQ(ok("set_roam_enabled", R"({"enabled":false})"), nullptr);
  EXPECT_EQ(harness.row("roam_enabled"), "false");
  EXPECT_EQ(rechecks, 1);
  // So does a change of who may roam, and of who may hold a monitor; not of anything else.
  (void)set_kind_setting(*hub, PrincipalKind::computer, PermissionResource::roam,
                         PermissionSetting::deny);
  (void)set_kind_setting(*hub, PrincipalKind::device, PermissionResource::virtual_monitor,
                         PermissionSetting::deny);
  (void)set_kind_setting(*hub, PrincipalKind::device, PermissionResource::input,
                         PermissionSetting::deny);
  EXPECT_EQ(rechecks, 3);
}

}  // namespace
}  // namespace orvane::access
