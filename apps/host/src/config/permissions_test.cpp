#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::config {
namespace {

class Catalogue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<PermissionCatalogue> built = build_permission_catalogue();
    ASSERT_TRUE(built.ok()) << built.error_text();
    catalogue_ = new PermissionCatalogue(std::move(built).value());
  }
  static void TearDownTestSuite() { delete catalogue_; }
  static const PermissionCatalogue& cat() { return *catalogue_; }
  static const PermissionManifest& module(const std::string& name) { return cat().at(name); }
  static PermissionCatalogue* catalogue_;
};
PermissionCatalogue* Catalogue::catalogue_ = nullptr;

std::vector<std::string> commands_of(const PermissionManifest& m) {
  std::set<std::string> out;
  for (const auto& [id, e] : m.permissions) {
    out.insert(e.commands_allow.begin(), e.commands_allow.end());
    out.insert(e.commands_deny.begin(), e.commands_deny.end());
  }
  return {out.begin(), out.end()};
}

TEST_F(Catalogue, HoldsTheSixteenModulesInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [name, m] : cat()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                      "dialog", "global-shortcut", "log", "opener", "updater"}));
}

TEST_F(Catalogue, CountsOfEveryModule) {
  struct Row {
    const char* module;
    std::size_t commands, entries, defaults;
  };
  const Row rows[] = {
      {"core", 0, 0, 9},
      {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28},
      {"autostart", 3, 6, 3},
      {"dialog", 3, 10, 3},
      {"global-shortcut", 5, 10, 0},
      {"log", 1, 2, 1},
      {"opener", 3, 7, 3},
      {"updater", 4, 8, 4},
  };
  std::size_t total_entries = 0;
  for (const Row& r : rows) {
    const PermissionManifest& m = module(r.module);
    EXPECT_EQ(commands_of(m).size(), r.commands) << r.module;
    EXPECT_EQ(m.permissions.size(), r.entries) << r.module;
    ASSERT_TRUE(m.default_set.has_value()) << r.module;
    EXPECT_EQ(m.default_set->members.size(), r.defaults) << r.module;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
    total_entries += m.permissions.size();
  }
  EXPECT_EQ(total_entries, 326u + 43u);
}

TEST_F(Catalogue, CoreModulesFollowTheNamingRuleWithoutException) {
  for (const auto& [name, m] : cat()) {
    if (name.rfind("core", 0) != 0) continue;
    for (const auto& [id, e] : m.permissions) {
      EXPECT_EQ(id, e.identifier);
      const bool allow = !e.commands_allow.empty();
      ASSERT_EQ(e.commands_allow.size() + e.commands_deny.size(), 1u) << name << " " << id;
      const std::string& command = allow ? e.commands_allow[0] : e.commands_deny[0];
      EXPECT_EQ(id, permission_identifier(allow, command)) << name;
      EXPECT_FALSE(e.description || e.scope_allow || e.scope_deny) << name << " " << id;
    }
    EXPECT_EQ(m.permissions.size(), 2 * commands_of(m).size()) << name;
    for (const std::string& member : m.default_set->members) {
      if (name == "core") continue;
      ASSERT_TRUE(m.permissions.count(member)) << name << " " << member;
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << name << " " << member;
    }
  }
  EXPECT_EQ(permission_identifier(true, "set_as_windows_menu_for_nsapp"),
            "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(permission_identifier(false, "emit_to"), "deny-emit-to");
}

TEST_F(Catalogue, CoreDefaultSetReachesTheNinetyTwoCommandsThroughReferences) {
  EXPECT_TRUE(module("core").permissions.empty());
  EXPECT_EQ(module("core").default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  Result<std::vector<ResolvedPermission>> all = resolve_permission(cat(), "core", "default");
  ASSERT_TRUE(all.ok()) << all.error_text();
  ASSERT_EQ(all->size(), 92u);
  std::set<std::string> commands;
  for (const ResolvedPermission& p : *all) {
    ASSERT_EQ(p.entry->commands_allow.size(), 1u);
    EXPECT_EQ(p.entry->identifier.rfind("allow-", 0), 0u);
    commands.insert(p.module + "|" + p.entry->commands_allow[0]);
  }
  EXPECT_EQ(commands.size(), 92u);
  // Outside every default set, yet present.
  EXPECT_FALSE(commands.count("core:app|app_hide"));
  EXPECT_FALSE(commands.count("core:window|set_focus"));
  EXPECT_TRUE(module("core:window").permissions.count("allow-set-focus"));
  EXPECT_TRUE(module("core:webview").permissions.count("allow-create-webview"));
}

TEST_F(Catalogue, DefaultSetsKeepTheirStoredOrder) {
  EXPECT_EQ(
      module("core:event").default_set->members,
      (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  std::vector<std::string> keys;
  for (const auto& [id, e] : module("core:event").permissions) keys.push_back(id);
  EXPECT_EQ(keys, (std::vector<std::string>{"allow-emit", "allow-emit-to", "allow-listen",
                                            "allow-unlisten", "deny-emit", "deny-emit-to",
                                            "deny-listen", "deny-unlisten"}));
  EXPECT_EQ(module("opener").default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

TEST_F(Catalogue, PluginExceptionsToTheNamingRule) {
  const PermissionManifest& dialog = module("dialog");
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    EXPECT_EQ(dialog.permissions.at(id).commands_allow, std::vector<std::string>{"message"}) << id;
    EXPECT_TRUE(dialog.permissions.at(id).commands_deny.empty());
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    EXPECT_EQ(dialog.permissions.at(id).commands_deny, std::vector<std::string>{"message"}) << id;
  }
  EXPECT_EQ(commands_of(dialog), (std::vector<std::string>{"message", "open", "save"}));

  // The one entry of the catalogue with a scope, naming no command.
  const PermissionEntry& urls = module("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  EXPECT_TRUE(urls.commands_deny.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  EXPECT_FALSE(urls.scope_deny.has_value());
  std::vector<std::string> patterns;
  for (const ScopeValue& v : *urls.scope_allow) {
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.size(), 1u);
    patterns.push_back(v.at("url").get<std::string>());
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  int scoped = 0;
  for (const auto& [name, m] : cat())
    for (const auto& [id, e] : m.permissions) scoped += (e.scope_allow || e.scope_deny) ? 1 : 0;
  EXPECT_EQ(scoped, 1);

  // An empty default set still exists, and the plugin's entries can be found.
  Result<std::vector<ResolvedPermission>> shortcuts =
      resolve_permission(cat(), "global-shortcut", "default");
  ASSERT_TRUE(shortcuts.ok());
  EXPECT_TRUE(shortcuts->empty());
  EXPECT_TRUE(module("global-shortcut").permissions.count("allow-register-all"));
}

TEST_F(Catalogue, IdentifiersRecurAsSeparatePermissionsOfTheirModules) {
  for (const char* m : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(module(m).permissions.at("allow-new").commands_allow,
              std::vector<std::string>{"new"});
  }
  for (const char* m : {"autostart", "core:menu", "core:window"}) {
    EXPECT_TRUE(module(m).permissions.count("deny-is-enabled")) << m;
  }
  EXPECT_TRUE(module("core:resources").permissions.count("allow-close"));
  EXPECT_TRUE(module("core:window").permissions.count("allow-close"));
}

TEST_F(Catalogue, ResolvingUnknownReferencesFails) {
  EXPECT_FALSE(resolve_permission(cat(), "core:nothing", "default").ok());
  EXPECT_FALSE(resolve_permission(cat(), "core:window", "allow-nothing").ok());
  Result<std::vector<ResolvedPermission>> one =
      resolve_permission(cat(), "core:window", "allow-set-focus");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].module, "core:window");
}

TEST_F(Catalogue, BuildsEqualCataloguesEveryTime) {
  Result<PermissionCatalogue> again = build_permission_catalogue();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, cat());
}

}  // namespace
}  // namespace orvane::config
