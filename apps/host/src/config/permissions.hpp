// The permission catalogue: for every module of the shell (its core modules and the six
// plugins) the permissions that name its commands, and the module's default set.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/result.hpp"

namespace orvane::config {

// A value of a command scope; every one in this program is {"url": <pattern>}.
using ScopeValue = nlohmann::ordered_json;

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  // Absent differs from empty.
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;

  bool operator==(const PermissionEntry&) const = default;
};

struct NamedPermissionSet {
  std::string identifier;
  std::string description;
  // Permission identifiers of the same module, or "<module>:<set>" references to a set of
  // another module (the set identifier is the text after the last colon).
  std::vector<std::string> members;

  bool operator==(const NamedPermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<NamedPermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, NamedPermissionSet> sets;
  std::optional<ScopeValue> scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

// Module name -> manifest, in byte order of the names ("core" before "core:app").
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The catalogue of the program, from the generated data. Fails only when a scope value of the
// data does not parse.
Result<PermissionCatalogue> build_permission_catalogue();

// "allow-" or "deny-" and the command with "_" replaced by "-".
std::string permission_identifier(bool allow, std::string_view command);

// One permission of the catalogue, named by its module.
struct ResolvedPermission {
  std::string module;
  const PermissionEntry* entry = nullptr;
};

// The permissions a reference names: one permission, or a set with its members in their
// stored order (a member naming another module's set standing for that set's members).
// Fails for an unknown module, permission or set, and for a reference cycle.
Result<std::vector<ResolvedPermission>> resolve_permission(const PermissionCatalogue& catalogue,
                                                           std::string_view module,
                                                           std::string_view identifier);

}  // namespace orvane::config
