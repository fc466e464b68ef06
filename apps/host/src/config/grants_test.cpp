#include "config/grants.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvane::config {
namespace {

class Grants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<PermissionCatalogue> catalogue = build_permission_catalogue();
    ASSERT_TRUE(catalogue.ok()) << catalogue.error_text();
    catalogue_ = new PermissionCatalogue(std::move(catalogue).value());
    Result<CommandGrantTable> table = resolve_capabilities(*catalogue_, default_capabilities());
    ASSERT_TRUE(table.ok()) << table.error_text();
    table_ = new CommandGrantTable(std::move(table).value());
  }
  static void TearDownTestSuite() {
    delete table_;
    delete catalogue_;
  }
  static const CommandGrantTable& table() { return *table_; }
  static PermissionCatalogue* catalogue_;
  static CommandGrantTable* table_;
};
PermissionCatalogue* Grants::catalogue_ = nullptr;
CommandGrantTable* Grants::table_ = nullptr;

// The windows behind each key, as the window patterns of its grants in order.
std::vector<std::vector<std::string>> patterns_of(const std::vector<CommandGrant>& grants) {
  std::vector<std::vector<std::string>> out;
  for (const CommandGrant& g : grants) {
    std::vector<std::string> p;
    for (const GlobPattern& w : g.windows) p.push_back(w.source());
    out.push_back(p);
  }
  return out;
}

using Patterns = std::vector<std::vector<std::string>>;
const Patterns kPageWindows = {{"capture:*"}, {"controls-hud"}, {"crop:*"},
                               {"main"},      {"hud"},          {"lent-screen:*"}};
Patterns every_window() {
  Patterns p = kPageWindows;
  p.push_back({"overlay:*"});
  p.push_back({"overlay-grid:*", "record-outline:*", "scroll-outline:*"});
  p.push_back({"overlay-pointer:*"});
  return p;
}

enum Group { A, B, C, D, E };

const std::vector<std::string> kGroupB = {"plugin:event|emit", "plugin:event|emit_to",
                                          "plugin:event|listen", "plugin:event|unlisten",
                                          "plugin:log|log"};
const std::vector<std::string> kGroupC = {"plugin:dialog|message", "plugin:dialog|open",
                                          "plugin:dialog|save"};
const std::vector<std::string> kGroupD = {"plugin:opener|open_url",
                                          "plugin:opener|reveal_item_in_dir"};
const std::vector<std::string> kGroupE = {"plugin:window|set_focus"};

std::map<Group, std::vector<std::string>> groups_of(const CommandGrantTable& t) {
  std::map<Group, std::vector<std::string>> groups;
  std::set<std::string> small(kGroupB.begin(), kGroupB.end());
  small.insert(kGroupC.begin(), kGroupC.end());
  small.insert(kGroupD.begin(), kGroupD.end());
  small.insert(kGroupE.begin(), kGroupE.end());
  for (const auto& [id, grants] : t.allowed)
    if (!small.count(id)) groups[A].push_back(id);
  groups[B] = kGroupB;
  groups[C] = kGroupC;
  groups[D] = kGroupD;
  groups[E] = kGroupE;
  return groups;
}

TEST_F(Grants, TableShape) {
  EXPECT_EQ(table().allowed.size(), 99u);
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_FALSE(table().own_commands_need_grants);
  std::size_t grants = 0, patterns = 0;
  for (const auto& [id, list] : table().allowed) {
    EXPECT_EQ(id.rfind("plugin:", 0), 0u);
    for (const CommandGrant& g : list) {
      ++grants;
      patterns += g.windows.size();
      EXPECT_TRUE(g.local);
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope_ref.has_value());
    }
  }
  EXPECT_EQ(grants, 582u);
  EXPECT_EQ(patterns, 592u);

  // The only module scope: the opener's four URL values, equal to its catalogue entry's.
  ASSERT_EQ(table().module_scopes.size(), 1u);
  const CommandScope& opener = table().module_scopes.at("opener");
  EXPECT_EQ(opener.allow,
            *catalogue_->at("opener").permissions.at("allow-default-urls").scope_allow);
  EXPECT_TRUE(opener.deny.empty());
}

TEST_F(Grants, EveryKeyCarriesTheGrantsOfItsGroupInCapabilityOrder) {
  auto groups = groups_of(table());
  EXPECT_EQ(groups[A].size(), 88u);
  const std::map<Group, Patterns> expected = {
      {A, kPageWindows}, {B, every_window()},  {C, {{"main"}, {"overlay:*"}}},
      {D, {{"main"}}},   {E, {{"overlay:*"}}},
  };
  for (const auto& [group, ids] : groups) {
    for (const std::string& id : ids) {
      auto it = table().allowed.find(id);
      ASSERT_NE(it, table().allowed.end()) << id;
      EXPECT_EQ(patterns_of(it->second), expected.at(group)) << id;
    }
  }
  for (const char* id :
       {"plugin:app|version", "plugin:app|shell_version", "plugin:window|title",
        "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:resources|close",
        "plugin:webview|internal_toggle_devtools", "plugin:path|resolve_directory"}) {
    EXPECT_NE(std::find(groups[A].begin(), groups[A].end(), id), groups[A].end()) << id;
  }
}

// Each window label against every granted key and a list of keys no window may call.
TEST_F(Grants, EachWindowLabelMayCallExactlyItsGroups) {
  struct LabelCase {
    const char* label;
    std::set<Group> groups;
  };
  const LabelCase cases[] = {
      {"main", {A, B, C, D}},
      {"capture:1", {A, B}},
      {"capture:", {A, B}},
      {"controls-hud", {A, B}},
      {"crop:display:1", {A, B}},
      {"hud", {A, B}},
      {"lent-screen:peer-7", {A, B}},
      {"overlay:display:1", {B, C, E}},
      {"overlay:window:42", {B, C, E}},
      {"overlay-grid:display:1", {B}},
      {"record-outline:display:1", {B}},
      {"scroll-outline:window:3", {B}},
      {"overlay-pointer:anything", {B}},
      {"hud2", {}},
      {"controls-hud2", {}},
      {"capture", {}},
      {"Main", {}},
      {"overlay", {}},
      {"", {}},
  };
  const std::vector<std::string> never = {
      "plugin:window|close",  "plugin:window|set_size",  "plugin:webview|create_webview_window",
      "plugin:app|app_hide",  "plugin:opener|open_path", "plugin:global-shortcut|register",
      "plugin:updater|check", "plugin:autostart|enable", "plugin:dialog|ask",
      "plugin:nothing|here",  "plugin:window",           "plugin:",
  };
  auto groups = groups_of(table());
  for (const LabelCase& c : cases) {
    for (const auto& [group, ids] : groups) {
      const bool allowed = c.groups.count(group) > 0;
      for (const std::string& id : ids) {
        Result<AllowedCall> r =
            check_command_call(table(), id, c.label, c.label, PageOrigin::program());
        ASSERT_EQ(r.ok(), allowed) << c.label << " " << id;
        if (allowed) {
          EXPECT_FALSE(r->own_command);
          EXPECT_FALSE(r->grants.empty());
        } else {
          EXPECT_EQ(r.error_text(), "Command " + id + " not allowed by ACL");
        }
      }
    }
    for (const std::string& id : never) {
      Result<AllowedCall> r = check_command_call(table(), id, c.label, "", PageOrigin::program());
      EXPECT_FALSE(r.ok()) << c.label << " " << id;
      EXPECT_EQ(r.error_text(), acl_refusal_text(id));
    }
  }
}

TEST_F(Grants, AllowedCallsCarryOnlyTheMatchingGrants) {
  Result<AllowedCall> r =
      check_command_call(table(), "plugin:event|listen", "overlay-grid:display:1",
                         "overlay-grid:display:1", PageOrigin::program());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->grants.size(), 1u);
  EXPECT_EQ(r->grants[0]->windows.size(), 3u);
}

TEST_F(Grants, OwnCommandsNeedTheProgramsOrigin) {
  for (const char* label : {"main", "overlay:display:1", "no-pattern-matches-this"}) {
    Result<AllowedCall> local =
        check_command_call(table(), "get_server_info", label, label, PageOrigin::program());
    ASSERT_TRUE(local.ok()) << label;
    EXPECT_TRUE(local->own_command);
    EXPECT_TRUE(local->grants.empty());
  }
  // Pages of any other origin may call nothing at all, whatever the window.
  const PageOrigin remote = PageOrigin::remote("https://example.com/page.html");
  for (const char* id : {"get_server_info", "plugin:window|title", "plugin:event|listen",
                         "plugin:opener|open_url"}) {
    Result<AllowedCall> r = check_command_call(table(), id, "main", "main", remote);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error_text(), acl_refusal_text(id));
    EXPECT_EQ(r.error().kind(), ErrorKind::denied);
  }
}

TEST_F(Grants, OpenerScopeAdmitsOnlyItsFourSchemes) {
  struct UrlCase {
    const char* url;
    bool allowed;
  };
  const UrlCase cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com?subject=hi", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"HTTPS://example.com", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
  };
  for (const UrlCase& c : cases) {
    Status s = check_opener_url(table(), c.url);
    EXPECT_EQ(s.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(s.error_text(), std::string("Not allowed to open url ") + c.url);
    }
  }
  EXPECT_FALSE(check_opener_url(table(), "https://example.com", /*names_program=*/true).ok());
}

TEST_F(Grants, BadCapabilitiesFailTheBuild) {
  std::vector<WindowCapability> caps = default_capabilities();
  caps[0].windows.push_back("capture:[");
  Result<CommandGrantTable> bad_pattern = resolve_capabilities(*catalogue_, caps);
  ASSERT_FALSE(bad_pattern.ok());
  EXPECT_NE(bad_pattern.error_text().find("capture:["), std::string::npos);

  caps = default_capabilities();
  caps[0].permissions.push_back({"core:window", "allow-teleport"});
  EXPECT_FALSE(resolve_capabilities(*catalogue_, caps).ok());
}

TEST_F(Grants, ACapabilityNamingAPermissionTwiceGrantsOnce) {
  WindowCapability cap;
  cap.identifier = "twice";
  cap.windows = {"x:*"};
  cap.permissions = {{"dialog", "allow-ask"}, {"dialog", "allow-message"}, {"dialog", "default"}};
  Result<CommandGrantTable> t = resolve_capabilities(*catalogue_, {cap});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->allowed.at("plugin:dialog|message").size(), 1u);
  EXPECT_EQ(t->allowed.size(), 3u);
}

TEST(ShellCommandId, DropsTheCorePrefix) {
  EXPECT_EQ(shell_command_id("core:window", "set_focus"), "plugin:window|set_focus");
  EXPECT_EQ(shell_command_id("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(shell_command_id("global-shortcut", "register"), "plugin:global-shortcut|register");
}

}  // namespace
}  // namespace orvane::config
