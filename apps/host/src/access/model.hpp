// The vocabulary of who may do what on this host: principal kinds, resources, states,
// settings, roles and grant scopes with their wire texts, the built-in defaults, which
// resources apply to which kind, the pure decision, and the role bundles.
//
// Every list below is in its fixed order; loops and listings over a type follow it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::access {

enum class PrincipalKind : std::uint8_t { device, computer, agent, cloud_agent };
enum class PermissionResource : std::uint8_t {
  connect,
  input,
  roam,
  terminal,
  drawing,
  camera_microphone,
  audio,
  virtual_monitor,
  record,
};
enum class PermissionState : std::uint8_t { allowed, ask, denied, unavailable };
enum class PermissionSetting : std::uint8_t { inherit, allow, ask, deny };
// A kind's setting: allow, ask or deny (never inherit).
using KindSetting = PermissionSetting;
enum class Role : std::uint8_t { viewer, presenter, operator_, full_control, custom };
enum class GrantScope : std::uint8_t { session, one_hour, eight_hours, one_day, always };

inline constexpr std::array<PrincipalKind, 4> kKinds = {
    PrincipalKind::device, PrincipalKind::computer, PrincipalKind::agent,
    PrincipalKind::cloud_agent};
inline constexpr std::array<PermissionResource, 9> kResources = {
    PermissionResource::connect,         PermissionResource::input,
    PermissionResource::roam,            PermissionResource::terminal,
    PermissionResource::drawing,         PermissionResource::camera_microphone,
    PermissionResource::audio,           PermissionResource::virtual_monitor,
    PermissionResource::record};

struct Principal {
  std::string id;
  PrincipalKind kind = PrincipalKind::device;
  bool operator==(const Principal&) const = default;
  bool operator<(const Principal& o) const {
    return id != o.id ? id < o.id : kind < o.kind;
  }
};

struct PermissionDecision {
  PermissionState state = PermissionState::denied;
  std::string explanation;
  bool operator==(const PermissionDecision&) const = default;
};

// Wire texts.
std::string_view wire_name(PrincipalKind k);
std::string_view wire_name(PermissionResource r);
std::string_view wire_name(PermissionState s);
std::string_view wire_name(PermissionSetting s);
std::string_view wire_name(Role r);
std::string_view wire_name(GrantScope g);
// The label the editor shows ("Connect", "Remote input", ...).
std::string_view label(PermissionResource r);

// Exact parsers (case matters, no trimming).
std::optional<PrincipalKind> parse_kind(std::string_view text);
std::optional<PermissionResource> parse_resource(std::string_view text);
std::optional<Role> parse_role(std::string_view text);
std::optional<GrantScope> parse_grant_scope(std::string_view text);
// "inherit", "allow", "ask", "deny".
std::optional<PermissionSetting> parse_setting(std::string_view text);
// "allow", "ask", "deny": the state column of the permission tables.
std::optional<KindSetting> parse_stored_state(std::string_view text);

// Whether the resource applies to the kind; one that does not is denied before anything.
bool applies(PrincipalKind kind, PermissionResource r);
// The kind setting when nothing is stored.
KindSetting builtin_default(PrincipalKind kind, PermissionResource r);

// The decision from what was read: first rule that applies wins.
PermissionDecision decide_permission(PermissionResource r,
                                     const std::optional<std::string>& unavailable_reason,
                                     bool host_switch_on, PermissionSetting own,
                                     KindSetting kind_setting);

// The value a role gives a resource for a kind (never inherit). Custom has no bundle.
KindSetting role_value(Role role, PrincipalKind kind, PermissionResource r);
// The first of operator, full-control, viewer, presenter whose bundle equals `effective`
// on every resource that applies to the kind; custom when none does. A connection allowed
// for good ("Always allow" to a connection) is what let the principal in, not a role: it
// matches every role's connect.
template <class Effective>
Role derive_role(PrincipalKind kind, Effective effective) {
  const auto matches = [&](Role role, PermissionResource r) {
    const KindSetting v = effective(r);
    if (r == PermissionResource::connect && v == PermissionSetting::allow) return true;
    return role_value(role, kind, r) == v;
  };
  for (Role role : {Role::operator_, Role::full_control, Role::viewer, Role::presenter}) {
    bool all = true;
    for (PermissionResource r : kResources) {
      if (applies(kind, r) && !matches(role, r)) {
        all = false;
        break;
      }
    }
    if (all) return role;
  }
  return Role::custom;
}

// The argument as a string literal: double quotes, with backslash escapes for '"', '\\'
// and control characters.
std::string quoted(std::string_view text);

// Refusal texts of the permission commands.
std::string unknown_kind_text(std::string_view text);
std::string unknown_role_text(std::string_view text);
inline constexpr std::string_view kCustomRoleText =
    "`custom` is not a settable role; set the resources directly";
std::string unknown_resource_text(std::string_view text);
std::string unknown_global_setting_text(std::string_view text);
std::string unknown_setting_text(std::string_view text);

// Without control characters or reordering marks (base::clean_label), trimmed, its first
// 64 characters, "Unnamed device" when nothing is left.
std::string clean_device_name(std::string_view name);

}  // namespace orvane::access
