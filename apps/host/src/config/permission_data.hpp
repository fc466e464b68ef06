// Rows of the permission catalogue and the window capabilities, generated when the program is
// built from permissions.json and capabilities.json (see gen/config_gen.cpp).
#pragma once

#include <span>
#include <string_view>

namespace orvane::config::data {

struct EntryRow {
  std::string_view identifier;
  std::span<const std::string_view> allow;  // allowed commands
  std::span<const std::string_view> deny;   // denied commands
  bool has_scope_allow = false;
  std::string_view scope_allow;  // a JSON array of scope values
  bool has_scope_deny = false;
  std::string_view scope_deny;
};

struct ModuleRow {
  std::string_view name;
  std::span<const std::string_view> default_members;
  std::span<const EntryRow> entries;  // in identifier order
};

struct PermissionRefRow {
  std::string_view module;
  std::string_view identifier;  // "default" names the module's default set
};

struct CapabilityRow {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::span<const PermissionRefRow> permissions;
};

// Modules in key order.
std::span<const ModuleRow> permission_modules();
// Capabilities in their order of the configuration.
std::span<const CapabilityRow> capability_rows();

}  // namespace orvane::config::data
