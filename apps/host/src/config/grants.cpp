#include "config/grants.hpp"

#include <set>
#include <utility>

#include "config/permission_data.hpp"

namespace orvane::config {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

Result<std::vector<GlobPattern>> compile_patterns(const std::vector<std::string>& sources) {
  std::vector<GlobPattern> out;
  out.reserve(sources.size());
  for (const std::string& s : sources) {
    ORVANE_ASSIGN(GlobPattern g, GlobPattern::compile(s));
    out.push_back(std::move(g));
  }
  return out;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& p : patterns)
    if (p.matches(label)) return true;
  return false;
}

Result<CommandGrant> make_grant(const WindowCapability& cap) {
  CommandGrant grant;
  grant.local = true;
  ORVANE_ASSIGN(grant.windows, compile_patterns(cap.windows));
  ORVANE_ASSIGN(grant.webviews, compile_patterns(cap.webviews));
  return grant;
}

bool grant_applies(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const PageOrigin& origin) {
  // Every grant of this program is local; a remote page never matches one.
  if (grant.local != origin.local) return false;
  return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

}  // namespace

std::vector<WindowCapability> default_capabilities() {
  std::vector<WindowCapability> out;
  for (const data::CapabilityRow& row : data::capability_rows()) {
    WindowCapability cap;
    cap.identifier = std::string(row.identifier);
    cap.windows.assign(row.windows.begin(), row.windows.end());
    cap.webviews.assign(row.webviews.begin(), row.webviews.end());
    for (const data::PermissionRefRow& p : row.permissions) {
      cap.permissions.push_back({std::string(p.module), std::string(p.identifier)});
    }
    out.push_back(std::move(cap));
  }
  return out;
}

std::string shell_command_id(std::string_view module, std::string_view command) {
  if (module.rfind("core:", 0) == 0) module.remove_prefix(5);
  std::string id(kShellPrefix);
  id += module;
  id += '|';
  id += command;
  return id;
}

Result<CommandGrantTable> resolve_capabilities(const PermissionCatalogue& catalogue,
                                               const std::vector<WindowCapability>& capabilities) {
  CommandGrantTable table;
  for (const WindowCapability& cap : capabilities) {
    std::set<std::string> allowed_here;  // one grant per capability and command
    std::set<std::string> denied_here;
    for (const PermissionRef& ref : cap.permissions) {
      ORVANE_ASSIGN(std::vector<ResolvedPermission> perms,
                    resolve_permission(catalogue, ref.module, ref.identifier));
      for (const ResolvedPermission& p : perms) {
        for (const std::string& command : p.entry->commands_allow) {
          std::string id = shell_command_id(p.module, command);
          if (!allowed_here.insert(id).second) continue;
          ORVANE_ASSIGN(CommandGrant grant, make_grant(cap));
          table.allowed[id].push_back(std::move(grant));
        }
        for (const std::string& command : p.entry->commands_deny) {
          std::string id = shell_command_id(p.module, command);
          if (!denied_here.insert(id).second) continue;
          ORVANE_ASSIGN(CommandGrant grant, make_grant(cap));
          table.denied[id].push_back(std::move(grant));
        }
        // A permission that names no command brings its scope values into its module's scope.
        if (p.entry->commands_allow.empty() && p.entry->commands_deny.empty()) {
          CommandScope& scope = table.module_scopes[p.module];
          auto merge = [](std::vector<ScopeValue>& into, const std::vector<ScopeValue>& from) {
            for (const ScopeValue& v : from) {
              bool present = false;
              for (const ScopeValue& have : into) present = present || have == v;
              if (!present) into.push_back(v);
            }
          };
          if (p.entry->scope_allow) merge(scope.allow, *p.entry->scope_allow);
          if (p.entry->scope_deny) merge(scope.deny, *p.entry->scope_deny);
        }
      }
    }
  }
  table.own_commands_need_grants = false;
  return table;
}

std::string acl_refusal_text(std::string_view identifier) {
  std::string text = "Command ";
  text += identifier;
  text += " not allowed by ACL";
  return text;
}

Result<AllowedCall> check_command_call(const CommandGrantTable& table, std::string_view identifier,
                                       std::string_view window_label,
                                       std::string_view webview_label, const PageOrigin& origin) {
  AllowedCall call;
  const bool shell_command = identifier.rfind(kShellPrefix, 0) == 0;
  if (!shell_command && !table.own_commands_need_grants && origin.local) {
    call.own_command = true;
    return call;
  }
  const std::string key(identifier);
  if (table.denied.count(key) != 0) return fail(ErrorKind::denied, acl_refusal_text(identifier));
  auto a = table.allowed.find(key);
  if (a != table.allowed.end()) {
    for (const CommandGrant& g : a->second) {
      if (grant_applies(g, window_label, webview_label, origin)) call.grants.push_back(&g);
    }
  }
  if (call.grants.empty()) return fail(ErrorKind::denied, acl_refusal_text(identifier));
  call.own_command = !shell_command;
  return call;
}

Status check_opener_url(const CommandGrantTable& table, std::string_view url, bool names_program) {
  const Error refused("Not allowed to open url " + std::string(url));
  if (names_program) return refused;
  auto scope = table.module_scopes.find("opener");
  if (scope == table.module_scopes.end()) return refused;
  auto value_matches = [&](const ScopeValue& v) {
    if (!v.is_object()) return false;
    auto u = v.find("url");
    if (u == v.end() || !u->is_string()) return false;
    Result<GlobPattern> pattern = GlobPattern::compile(u->get<std::string>());
    return pattern.ok() && pattern->matches(url);
  };
  for (const ScopeValue& v : scope->second.deny)
    if (value_matches(v)) return refused;
  for (const ScopeValue& v : scope->second.allow)
    if (value_matches(v)) return {};
  return refused;
}

}  // namespace orvane::config
