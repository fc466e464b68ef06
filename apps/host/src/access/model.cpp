#include "access/model.hpp"

#include "orvane/base/text.hpp"

#include "orvane/json/messages.hpp"

namespace orvane::access {
namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"device", "computer", "agent",
                                                        "cloud-agent"};
constexpr std::array<std::string_view, 9> kResourceNames = {
    "connect", "input",  "roam",           "terminal", "drawing", "camera-microphone",
    "audio",   "virtual-monitor", "record"};
constexpr std::array<std::string_view, 9> kLabels = {
    "Connect", "Remote input",  "Roam",           "Terminal",
    "Drawing", "Virtual cam & mic", "System audio", "Virtual monitors",
    "Camera and sound in recordings"};
constexpr std::array<std::string_view, 4> kStateNames = {"allowed", "ask", "denied",
                                                         "unavailable"};
constexpr std::array<std::string_view, 4> kSettingNames = {"inherit", "allow", "ask", "deny"};
constexpr std::array<std::string_view, 5> kRoleNames = {"viewer", "presenter", "operator",
                                                        "full-control", "custom"};
constexpr std::array<std::string_view, 5> kScopeNames = {"session", "one-hour", "eight-hours",
                                                         "one-day", "always"};

// Rows: device, computer, agent, cloud-agent; columns in resource order.
constexpr bool kApplies[4][9] = {
    {true, true, false, true, true, true, true, true, false},
    {true, false, true, false, false, false, false, false, false},
    {true, true, false, true, true, true, true, true, true},
    {true, true, false, true, true, true, true, true, false},
};

using S = PermissionSetting;
constexpr S kDefaults[9] = {S::ask, S::allow, S::ask,   S::ask,  S::allow,
                            S::ask, S::allow, S::allow, S::ask};

template <class E, std::size_t N>
std::optional<E> parse_in(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

std::size_t idx(PermissionResource r) { return static_cast<std::size_t>(r); }

}  // namespace

std::string_view wire_name(PrincipalKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string_view wire_name(PermissionResource r) { return kResourceNames[idx(r)]; }
std::string_view wire_name(PermissionState s) { return kStateNames[static_cast<std::size_t>(s)]; }
std::string_view wire_name(PermissionSetting s) {
  return kSettingNames[static_cast<std::size_t>(s)];
}
std::string_view wire_name(Role r) { return kRoleNames[static_cast<std::size_t>(r)]; }
std::string_view wire_name(GrantScope g) { return kScopeNames[static_cast<std::size_t>(g)]; }
std::string_view label(PermissionResource r) { return kLabels[idx(r)]; }

std::optional<PrincipalKind> parse_kind(std::string_view t) {
  return parse_in<PrincipalKind>(kKindNames, t);
}
std::optional<PermissionResource> parse_resource(std::string_view t) {
  return parse_in<PermissionResource>(kResourceNames, t);
}
std::optional<Role> parse_role(std::string_view t) { return parse_in<Role>(kRoleNames, t); }
std::optional<GrantScope> parse_grant_scope(std::string_view t) {
  return parse_in<GrantScope>(kScopeNames, t);
}
std::optional<PermissionSetting> parse_setting(std::string_view t) {
  return parse_in<PermissionSetting>(kSettingNames, t);
}
std::optional<KindSetting> parse_stored_state(std::string_view t) {
  auto s = parse_setting(t);
  if (!s || *s == PermissionSetting::inherit) return std::nullopt;
  return s;
}

bool applies(PrincipalKind kind, PermissionResource r) {
  return kApplies[static_cast<std::size_t>(kind)][idx(r)];
}

KindSetting builtin_default(PrincipalKind kind, PermissionResource r) {
  if (kind == PrincipalKind::cloud_agent && r == PermissionResource::connect) return S::deny;
  return kDefaults[idx(r)];
}

PermissionDecision decide_permission(PermissionResource r,
                                     const std::optional<std::string>& unavailable_reason,
                                     bool host_switch_on, PermissionSetting own,
                                     KindSetting kind_setting) {
  const std::string phrase =
      r == PermissionResource::connect ? "on every connection" : "once per session";
  if (unavailable_reason) return {PermissionState::unavailable, *unavailable_reason};
  if (!host_switch_on) return {PermissionState::denied, "The switch above is off for everyone"};
  switch (own) {
    case S::allow:
      return {PermissionState::allowed, "Set for this one"};
    case S::ask:
      return {PermissionState::ask, "You're asked " + phrase};
    case S::deny:
      return {PermissionState::denied, "Turned off for this one"};
    case S::inherit:
      break;
  }
  switch (kind_setting) {
    case S::allow:
      return {PermissionState::allowed, "From the default"};
    case S::ask:
      return {PermissionState::ask, "The default asks " + phrase};
    default:
      return {PermissionState::denied, "From the default"};
  }
}

KindSetting role_value(Role role, PrincipalKind kind, PermissionResource r) {
  using R = PermissionResource;
  const KindSetting builtin = builtin_default(kind, r);
  switch (role) {
    case Role::viewer:
      if (r == R::input || r == R::drawing || r == R::camera_microphone ||
          r == R::virtual_monitor) {
        return S::deny;
      }
      return builtin;
    case Role::presenter:
      if (r == R::input || r == R::camera_microphone || r == R::virtual_monitor) return S::deny;
      return builtin;
    case Role::full_control:
      return r == R::connect ? S::ask : S::allow;
    case Role::operator_:
    case Role::custom:
      return builtin;
  }
  return builtin;
}

std::string unknown_kind_text(std::string_view t) {
  return "unknown principal kind " + json::debug_quoted(t) + "; expected device or agent";
}
std::string unknown_role_text(std::string_view t) {
  return "unknown permission role " + json::debug_quoted(t);
}
std::string unknown_resource_text(std::string_view t) {
  return "unknown permission resource " + json::debug_quoted(t);
}
std::string unknown_global_setting_text(std::string_view t) {
  return "unknown global permission " + json::debug_quoted(t);
}
std::string unknown_setting_text(std::string_view t) {
  return "unknown permission setting " + json::debug_quoted(t);
}

std::string clean_device_name(std::string_view given) {
  // What the device sent goes onto the operator's pages and prompts: no control
  // characters, no marks that reorder the text around it, nothing that draws nothing (a
  // name of blank letters alone is no name).
  const std::string cleaned = base::clean_name(given);
  std::string_view name = cleaned;
  // Keep 64 characters: cut before the 65th UTF-8 lead byte.
  std::size_t chars = 0, i = 0;
  for (; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == 64) break;
      ++chars;
    }
  }
  std::string out(name.substr(0, i));
  if (out.empty()) return "Unnamed device";
  return out;
}

}  // namespace orvane::access
