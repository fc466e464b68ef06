// The permission editor's views and the commands that change settings by role or by
// resource.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "store/rows.hpp"

namespace orvane::access {
namespace {

bool shown(PrincipalKind kind, PermissionResource r, bool recording_on) {
  if (r == PermissionResource::record && kind == PrincipalKind::agent) return recording_on;
  return applies(kind, r);
}

json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

Role kind_role(Hub& hub, PrincipalKind kind) {
  return derive_role(kind, [&](PermissionResource r) { return kind_default_permission(hub, kind, r); });
}

Role principal_role(Hub& hub, const Principal& p) {
  return derive_role(p.kind, [&](PermissionResource r) {
    auto own = principal_own_setting(hub, p, r);
    return own == PermissionSetting::inherit ? kind_default_permission(hub, p.kind, r) : own;
  });
}

}  // namespace

std::optional<std::string> principal_display_name(Hub& hub, const Principal& p) {
  auto db = hub.store();
  switch (p.kind) {
    case PrincipalKind::device:
    case PrincipalKind::computer: {
      auto row = store::select_device(*db, p.id);
      if (!row.ok() || !*row) return std::nullopt;
      return (*row)->name;
    }
    case PrincipalKind::agent: {
      auto row = store::select_oauth_client(*db, p.id);
      if (!row.ok() || !*row) return std::nullopt;
      return (*row)->client_name;
    }
    case PrincipalKind::cloud_agent: {
      auto name = store::cloud_agent_name(*db, p.id);
      if (!name.ok()) return std::nullopt;
      return *name;
    }
  }
  return std::nullopt;
}

json::Value list_permission_exceptions(Hub& hub) {
  std::vector<std::tuple<Principal, PermissionResource, PermissionSetting>> all;
  {
    auto& st = state(hub);
    std::lock_guard lock(st.own_mu);
    for (const auto& [p, settings] : st.own) {
      for (const auto& [r, s] : settings) all.emplace_back(p, r, s);
    }
  }
  struct Item {
    Principal p;
    std::string name;
    PermissionResource r;
    PermissionSetting s;
  };
  std::vector<Item> items;
  std::map<Principal, std::optional<std::string>> names;
  for (const auto& [p, r, s] : all) {
    auto it = names.find(p);
    if (it == names.end()) it = names.emplace(p, principal_display_name(hub, p)).first;
    if (it->second) items.push_back({p, *it->second, r, s});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.name != b.name) return a.name < b.name;
    return wire_name(a.r) < wire_name(b.r);
  });
  json::Value out = json::Value::array();
  for (const auto& it : items) {
    json::Value v = json::Value::object();
    v["kind"] = std::string(wire_name(it.p.kind));
    v["id"] = it.p.id;
    v["name"] = it.name;
    v["resource"] = std::string(wire_name(it.r));
    v["setting"] = std::string(wire_name(it.s));
    out.push_back(std::move(v));
  }
  return out;
}

json::Value global_permissions_view(Hub& hub, PrincipalKind kind) {
  std::map<std::string, std::uint64_t> counts;
  const json::Value exceptions = list_permission_exceptions(hub);
  for (const auto& e : exceptions) {
    if (e["kind"].get<std::string>() == wire_name(kind)) ++counts[e["resource"].get<std::string>()];
  }
  const bool recording_on = hub.settings().screen_recording_experiment_on();
  json::Value v = json::Value::object();
  v["kind"] = std::string(wire_name(kind));
  v["role"] = std::string(wire_name(kind_role(hub, kind)));
  json::Value rows = json::Value::array();
  for (PermissionResource r : kResources) {
    if (!shown(kind, r, recording_on)) continue;
    const KindSetting setting = kind_default_permission(hub, kind, r);
    const bool on = host_switch_for_resource(hub, r);
    const auto unavailable = resource_unavailable_reason(hub, r);
    const auto d = decide_permission(r, unavailable, on, PermissionSetting::inherit, setting);
    json::Value row = json::Value::object();
    row["resource"] = std::string(wire_name(r));
    row["label"] = std::string(label(r));
    row["setting"] = std::string(wire_name(setting));
    row["hostSwitch"] = on;
    row["unavailable"] = text_or_null(unavailable);
    row["effective"] = std::string(wire_name(d.state));
    row["reason"] = d.explanation;
    auto c = counts.find(std::string(wire_name(r)));
    row["exceptions"] = c == counts.end() ? std::uint64_t{0} : c->second;
    rows.push_back(std::move(row));
  }
  v["resources"] = std::move(rows);
  return v;
}

json::Value principal_permissions_view(Hub& hub, const Principal& p) {
  const bool recording_on = hub.settings().screen_recording_experiment_on();
  json::Value rows = json::Value::array();
  bool has_exceptions = false;
  for (PermissionResource r : kResources) {
    const auto own = principal_own_setting(hub, p, r);
    if (own != PermissionSetting::inherit) has_exceptions = true;
    if (!shown(p.kind, r, recording_on)) continue;
    const KindSetting global = kind_default_permission(hub, p.kind, r);
    const bool on = host_switch_for_resource(hub, r);
    const auto unavailable = resource_unavailable_reason(hub, r);
    auto d = decide_permission(r, unavailable, on, own, global);
    const ActiveGrant grant = active_grant(hub, p, r);
    if (d.state == PermissionState::ask && grant.active) {
      d = {PermissionState::allowed, "You said yes for a while"};
    }
    json::Value row = json::Value::object();
    row["resource"] = std::string(wire_name(r));
    row["label"] = std::string(label(r));
    row["setting"] = std::string(wire_name(own));
    row["hostSwitch"] = on;
    row["global"] = std::string(wire_name(global));
    row["unavailable"] = text_or_null(unavailable);
    row["effective"] = std::string(wire_name(d.state));
    row["reason"] = d.explanation;
    if (grant.active) row["grantExpiresAtMs"] = grant.expires_at_ms;
    rows.push_back(std::move(row));
  }
  json::Value v = json::Value::object();
  v["kind"] = std::string(wire_name(p.kind));
  v["id"] = p.id;
  v["name"] = text_or_null(principal_display_name(hub, p));
  v["role"] = std::string(wire_name(principal_role(hub, p)));
  v["defaultRole"] = std::string(wire_name(kind_role(hub, p.kind)));
  v["resources"] = std::move(rows);
  v["hasExceptions"] = has_exceptions;
  return v;
}

namespace {

Result<PrincipalKind> check_kind(std::string_view text) {
  auto k = parse_kind(text);
  if (!k) return fail(unknown_kind_text(text));
  return *k;
}
Result<Role> check_role(std::string_view text) {
  auto r = parse_role(text);
  if (!r) return fail(unknown_role_text(text));
  if (*r == Role::custom) return fail(std::string(kCustomRoleText));
  return *r;
}
Result<PermissionResource> check_resource(std::string_view text) {
  auto r = parse_resource(text);
  if (!r) return fail(unknown_resource_text(text));
  return *r;
}

}  // namespace

Result<json::Value> set_global_role(Hub& hub, std::string_view kind_text,
                                    std::string_view role_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  ORVANE_ASSIGN(Role role, check_role(role_text));
  for (PermissionResource r : kResources) {
    if (!applies(kind, r)) continue;
    ORVANE_TRY(set_kind_setting(hub, kind, r, role_value(role, kind, r)));
  }
  return global_permissions_view(hub, kind);
}

Result<json::Value> set_principal_role(Hub& hub, std::string_view kind_text, std::string_view id,
                                       std::string_view role_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  ORVANE_ASSIGN(Role role, check_role(role_text));
  const Principal p{std::string(id), kind};
  for (PermissionResource r : kResources) {
    if (!applies(kind, r)) continue;
    const KindSetting v = role_value(role, kind, r);
    const KindSetting c = kind_default_permission(hub, kind, r);
    ORVANE_TRY(set_principal_setting(hub, p, r, v == c ? PermissionSetting::inherit : v));
  }
  return principal_permissions_view(hub, p);
}

Result<json::Value> set_global_permission(Hub& hub, std::string_view kind_text,
                                          std::string_view resource_text,
                                          std::string_view setting_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  ORVANE_ASSIGN(PermissionResource r, check_resource(resource_text));
  auto s = parse_stored_state(setting_text);
  if (!s) return fail(unknown_global_setting_text(setting_text));
  ORVANE_TRY(set_kind_setting(hub, kind, r, *s));
  return global_permissions_view(hub, kind);
}

Result<json::Value> set_principal_permission(Hub& hub, std::string_view kind_text,
                                             std::string_view id, std::string_view resource_text,
                                             std::string_view setting_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  ORVANE_ASSIGN(PermissionResource r, check_resource(resource_text));
  auto s = parse_setting(setting_text);
  if (!s) return fail(unknown_setting_text(setting_text));
  const Principal p{std::string(id), kind};
  ORVANE_TRY(set_principal_setting(hub, p, r, *s));
  return principal_permissions_view(hub, p);
}

Result<json::Value> end_permission_grant(Hub& hub, std::string_view kind_text,
                                         std::string_view id, std::string_view resource_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  ORVANE_ASSIGN(PermissionResource r, check_resource(resource_text));
  const Principal p{std::string(id), kind};
  end_grant(hub, p, r);
  return principal_permissions_view(hub, p);
}

Result<json::Value> get_principal_permissions(Hub& hub, std::string_view kind_text,
                                              std::string_view id) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  return principal_permissions_view(hub, Principal{std::string(id), kind});
}

Result<json::Value> get_global_permissions(Hub& hub, std::string_view kind_text) {
  ORVANE_ASSIGN(PrincipalKind kind, check_kind(kind_text));
  return global_permissions_view(hub, kind);
}

}  // namespace orvane::access
