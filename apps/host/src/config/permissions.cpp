#include "config/permissions.hpp"

#include <functional>

#include <nlohmann/json.hpp>
#include "config/permission_data.hpp"

#include "orvane/json/value.hpp"

namespace orvane::config {
namespace {

Result<std::vector<ScopeValue>> scope_list(std::string_view json_text) {
  ORVANE_ASSIGN(json::Value v, json::parse(json_text));
  if (!v.is_array()) return fail("a scope list is not a JSON array");
  return std::vector<ScopeValue>(v.begin(), v.end());
}

}  // namespace

std::string permission_identifier(bool allow, std::string_view command) {
  std::string id = allow ? "allow-" : "deny-";
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

Result<PermissionCatalogue> build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const data::ModuleRow& row : data::permission_modules()) {
    PermissionManifest manifest;
    NamedPermissionSet def;
    def.identifier = "default";
    def.members.assign(row.default_members.begin(), row.default_members.end());
    manifest.default_set = std::move(def);
    for (const data::EntryRow& e : row.entries) {
      PermissionEntry entry;
      entry.identifier = std::string(e.identifier);
      entry.commands_allow.assign(e.allow.begin(), e.allow.end());
      entry.commands_deny.assign(e.deny.begin(), e.deny.end());
      if (e.has_scope_allow) {
        ORVANE_ASSIGN(entry.scope_allow, scope_list(e.scope_allow));
      }
      if (e.has_scope_deny) {
        ORVANE_ASSIGN(entry.scope_deny, scope_list(e.scope_deny));
      }
      manifest.permissions.insert_or_assign(entry.identifier, std::move(entry));
    }
    catalogue.insert_or_assign(std::string(row.name), std::move(manifest));
  }
  return catalogue;
}

Result<std::vector<ResolvedPermission>> resolve_permission(const PermissionCatalogue& catalogue,
                                                           std::string_view module,
                                                           std::string_view identifier) {
  std::vector<ResolvedPermission> out;
  std::vector<std::string> open;  // sets being expanded, to refuse cycles
  std::function<Status(std::string_view, std::string_view)> add =
      [&](std::string_view mod, std::string_view id) -> Status {
    auto m = catalogue.find(std::string(mod));
    if (m == catalogue.end()) return fail("unknown permission module " + std::string(mod));
    const PermissionManifest& manifest = m->second;
    const NamedPermissionSet* set = nullptr;
    if (id == "default") {
      if (!manifest.default_set) return fail("module " + std::string(mod) + " has no default set");
      set = &*manifest.default_set;
    } else if (auto p = manifest.permissions.find(std::string(id));
               p != manifest.permissions.end()) {
      out.push_back({std::string(mod), &p->second});
      return {};
    } else if (auto s = manifest.sets.find(std::string(id)); s != manifest.sets.end()) {
      set = &s->second;
    } else {
      return fail("unknown permission " + std::string(mod) + ":" + std::string(id));
    }
    std::string key = std::string(mod) + ":" + std::string(id);
    for (const std::string& o : open)
      if (o == key) return fail("permission set cycle at " + key);
    open.push_back(key);
    for (const std::string& member : set->members) {
      std::size_t colon = member.rfind(':');
      if (colon == std::string::npos) {
        ORVANE_TRY(add(mod, member));
      } else {
        ORVANE_TRY(add(std::string_view(member).substr(0, colon),
                       std::string_view(member).substr(colon + 1)));
      }
    }
    open.pop_back();
    return {};
  };
  ORVANE_TRY(add(module, identifier));
  return out;
}

}  // namespace orvane::config
