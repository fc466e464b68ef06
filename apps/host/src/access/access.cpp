#include "access/access.hpp"

#include "access/agents.hpp"
#include "access/gates.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "store/rows.hpp"

namespace orvane::access {
namespace {

constexpr std::string_view kGrantsTarget = "orvane::hub::permissions::grants";
constexpr std::string_view kEditorTarget = "orvane::hub::permissions::editor";
constexpr std::string_view kPromptsTarget = "orvane::hub::permissions::prompts";

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::int64_t unix_seconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::string rfc3339_now() const override { return base::now_rfc3339(); }
};

void broadcast_permissions(Hub& hub) { hub::notify(hub.channels().permissions); }

json::Value resolved(std::string_view request_id, bool allowed) {
  json::Value v = json::Value::object();
  v["requestId"] = std::string(request_id);
  v["allowed"] = allowed;
  return v;
}

std::int64_t now_ms(Hub& hub) { return unix_ms_after_secs(hub, 0); }

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

AccessState::AccessState(Hub& hub) : clock(system_clock()) {
  // Settings and grants as the store holds them; rows that do not parse are skipped.
  std::vector<store::PrincipalPermissionRow> own_rows;
  std::vector<store::GlobalPermissionRow> kind_rows;
  std::vector<store::PermissionGrantRow> grant_rows;
  std::vector<store::DeviceRow> device_rows;
  {
    auto db = hub.store();
    if (auto r = store::list_principal_permission_rows(*db); r.ok()) own_rows = std::move(*r);
    if (auto r = store::list_global_permission_rows(*db); r.ok()) kind_rows = std::move(*r);
    if (auto r = store::list_permission_grant_rows(*db); r.ok()) grant_rows = std::move(*r);
    if (auto r = store::list_devices_rows(*db); r.ok()) device_rows = std::move(*r);
  }
  for (const auto& row : own_rows) {
    auto kind = parse_kind(row.principal_kind);
    auto res = parse_resource(row.resource);
    auto st = parse_stored_state(row.state);
    if (kind && res && st) own[Principal{row.principal_id, *kind}][*res] = *st;
  }
  for (const auto& row : kind_rows) {
    auto kind = parse_kind(row.principal_kind);
    auto res = parse_resource(row.resource);
    auto st = parse_stored_state(row.state);
    if (kind && res && st && *st != builtin_default(*kind, *res)) kinds[{*kind, *res}] = *st;
  }
  const std::int64_t now = clock->unix_seconds() * 1000;
  std::vector<store::PermissionGrantRow> due;
  for (const auto& row : grant_rows) {
    auto kind = parse_kind(row.principal_kind);
    auto res = parse_resource(row.resource);
    if (!kind || !res) continue;
    if (row.expires_at_ms <= now) {
      due.push_back(row);
      continue;
    }
    grants[{row.principal_id, *kind, *res}] = row.expires_at_ms;
  }
  for (const auto& row : due) {
    auto db = hub.store();
    (void)store::delete_permission_grant(*db, row.principal_kind, row.principal_id,
                                         row.resource);
  }
  for (const auto& row : device_rows) {
    if (row.computer) computers.insert(row.client_id);
  }
}

AccessState& state(Hub& hub) { return hub.area<AccessState>(); }
void load_access(Hub& hub) { (void)state(hub); }

std::shared_ptr<const Clock> clock_of(Hub& hub) {
  auto& st = state(hub);
  std::lock_guard lock(st.clock_mu);
  return st.clock;
}

void use_clock(Hub& hub, std::shared_ptr<const Clock> clock) {
  auto& st = state(hub);
  std::lock_guard lock(st.clock_mu);
  st.clock = std::move(clock);
}

std::int64_t unix_ms_after_secs(Hub& hub, std::int64_t secs) {
  return (clock_of(hub)->unix_seconds() + secs) * 1000;
}

// ---- switches and availability ----

bool host_switch_for_resource(Hub& hub, PermissionResource r) {
  using R = PermissionResource;
  using hub::HostSwitch;
  auto settings = hub.settings();
  switch (r) {
    case R::connect:
    case R::record:
      return true;
    case R::input:
      return settings.host_switch(HostSwitch::input);
    case R::roam:
      return settings.host_switch(HostSwitch::roam);
    case R::terminal:
      return settings.host_switch(HostSwitch::terminal);
    case R::drawing:
      return settings.host_switch(HostSwitch::drawing);
    case R::camera_microphone:
      return settings.host_switch(HostSwitch::camera) || settings.host_switch(HostSwitch::mic);
    case R::audio:
      return settings.host_switch(HostSwitch::audio);
    case R::virtual_monitor:
      return settings.virtual_monitor_enabled();
  }
  return false;
}

std::optional<std::string> resource_unavailable_reason(Hub& hub, PermissionResource r) {
  using R = PermissionResource;
  if ((r == R::input || r == R::roam) && hub.input().injection_down()) return "injection-down";
  auto reason = [&](bool available) -> std::optional<std::string> {
    if (available) return std::nullopt;
    if (r == R::virtual_monitor) return "no-virtual-monitor";
    return "unsupported";
  };
  auto& st = state(hub);
  const auto now = clock_of(hub)->steady_now();
  {
    std::lock_guard lock(st.avail_mu);
    auto it = st.avail.find(r);
    if (it != st.avail.end() && now >= it->second.first &&
        now - it->second.first < std::chrono::seconds(1)) {
      return reason(it->second.second);
    }
  }
  bool available = true;
  if (r == R::virtual_monitor) {
    const auto& backend = hub.virtual_monitor_backend();
    available = backend != nullptr && backend->supported();
  }
  {
    std::lock_guard lock(st.avail_mu);
    st.avail[r] = {now, available};
  }
  return reason(available);
}

// ---- decisions ----

PermissionSetting principal_own_setting(Hub& hub, const Principal& p, PermissionResource r) {
  auto& st = state(hub);
  std::lock_guard lock(st.own_mu);
  auto it = st.own.find(p);
  if (it == st.own.end()) return PermissionSetting::inherit;
  auto jt = it->second.find(r);
  return jt == it->second.end() ? PermissionSetting::inherit : jt->second;
}

KindSetting kind_default_permission(Hub& hub, PrincipalKind kind, PermissionResource r) {
  auto& st = state(hub);
  std::lock_guard lock(st.kind_mu);
  auto it = st.kinds.find({kind, r});
  return it == st.kinds.end() ? builtin_default(kind, r) : it->second;
}

PermissionState connect_permission_state(Hub& hub, const Principal& p) {
  const auto R = PermissionResource::connect;
  auto d = decide_permission(R, std::nullopt, true, principal_own_setting(hub, p, R),
                             kind_default_permission(hub, p.kind, R));
  if (d.state == PermissionState::ask && active_grant(hub, p, R).active) {
    return PermissionState::allowed;
  }
  return d.state;
}

Principal device_principal(Hub& hub, std::string_view client_id) {
  auto& st = state(hub);
  std::lock_guard lock(st.computers_mu);
  const bool computer = st.computers.count(std::string(client_id)) != 0;
  return Principal{std::string(client_id),
                   computer ? PrincipalKind::computer : PrincipalKind::device};
}

namespace {

PermissionState decide_with_grant(Hub& hub, const Principal& p, PermissionResource r) {
  auto d = decide_permission(r, resource_unavailable_reason(hub, r),
                             host_switch_for_resource(hub, r), principal_own_setting(hub, p, r),
                             kind_default_permission(hub, p.kind, r));
  if (d.state == PermissionState::ask && active_grant(hub, p, r).active) {
    return PermissionState::allowed;
  }
  return d.state;
}

}  // namespace

Principal client_principal(Hub& hub, std::string_view client_id) {
  if (auto agent = agent_client_principal(hub, client_id)) return *agent;
  return device_principal(hub, client_id);
}

PermissionState client_permission_state(Hub& hub, std::string_view client_id,
                                        PermissionResource r) {
  const Principal p = client_principal(hub, client_id);
  if (r == PermissionResource::connect) return connect_permission_state(hub, p);
  if (!applies(p.kind, r)) return PermissionState::denied;
  // An agent client minted for one mode takes input or drawing only in that mode.
  if (auto mode = agent_client_mode(hub, client_id)) {
    if (r == PermissionResource::input && *mode != ConnectionMode::input) {
      return PermissionState::denied;
    }
    if (r == PermissionResource::drawing && *mode != ConnectionMode::drawing) {
      return PermissionState::denied;
    }
  }
  return decide_with_grant(hub, p, r);
}

PermissionState agent_permission_state(Hub& hub, std::string_view oauth_client_id,
                                       std::string_view mcp_session_id, PermissionResource r) {
  const Principal p{std::string(oauth_client_id), PrincipalKind::agent};
  if (r == PermissionResource::connect) return connect_permission_state(hub, p);
  if (r == PermissionResource::roam) return PermissionState::denied;
  auto s = decide_with_grant(hub, p, r);
  if (s == PermissionState::ask) {
    auto& st = state(hub);
    std::lock_guard lock(st.remembered_mu);
    auto it = st.remembered.find({std::string(mcp_session_id), r});
    if (it != st.remembered.end()) {
      return it->second ? PermissionState::allowed : PermissionState::denied;
    }
  }
  return s;
}

bool principal_may_use(Hub& hub, const Principal& p, PermissionResource r) {
  if (!applies(p.kind, r)) return false;
  auto d = decide_permission(r, resource_unavailable_reason(hub, r),
                             host_switch_for_resource(hub, r), principal_own_setting(hub, p, r),
                             kind_default_permission(hub, p.kind, r));
  return d.state == PermissionState::allowed || d.state == PermissionState::ask;
}

std::string remembered_answer_key(Hub& hub, std::string_view client_id) {
  // The clients of one cloud agent conversation share their answers.
  auto owner = agent_client_owner(hub, client_id);
  if (owner && owner->kind == PrincipalKind::cloud_agent && owner->conversation) {
    return conversation_key(owner->id, *owner->conversation);
  }
  return std::string(client_id);
}

std::optional<bool> remembered_permission_answer(Hub& hub, std::string_view client_id,
                                                 PermissionResource r) {
  const std::string key = remembered_answer_key(hub, client_id);
  auto& st = state(hub);
  std::lock_guard lock(st.remembered_mu);
  auto it = st.remembered.find({key, r});
  if (it == st.remembered.end()) return std::nullopt;
  return it->second;
}

void remember_answer(Hub& hub, std::string_view key, PermissionResource r, bool yes) {
  auto& st = state(hub);
  std::lock_guard lock(st.remembered_mu);
  st.remembered[{std::string(key), r}] = yes;
}

void forget_permission_answers(Hub& hub, std::string_view key) {
  auto& st = state(hub);
  {
    std::lock_guard lock(st.remembered_mu);
    std::erase_if(st.remembered, [&](const auto& e) { return e.first.first == key; });
  }
  std::vector<std::string> removed;
  {
    std::lock_guard lock(st.prompts_mu);
    for (auto it = st.prompts.begin(); it != st.prompts.end();) {
      if (it->second.principal_id == key) {
        removed.push_back(it->first);
        it = st.prompts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& id : removed) hub.emit_if_ready("permission:resolved", resolved(id, false));
}

json::Value to_json(const ConnectedVia& via) {
  json::Value v = json::Value::object();
  v["transport"] = via.transport;
  v["label"] = via.label;
  if (via.ip) v["ip"] = *via.ip;
  if (via.kind) v["kind"] = *via.kind;
  if (via.provider) v["provider"] = *via.provider;
  return v;
}

void note_client_connected(Hub& hub, std::string_view client_id,
                           std::optional<ConnectedVia> via) {
  auto& st = state(hub);
  std::lock_guard lock(st.clients_mu);
  st.connected[std::string(client_id)] = std::move(via);
}

std::map<std::string, std::optional<ConnectedVia>> connected_clients(Hub& hub) {
  auto& st = state(hub);
  std::lock_guard lock(st.clients_mu);
  return st.connected;
}
void note_client_gone(Hub& hub, std::string_view client_id) {
  auto& st = state(hub);
  std::lock_guard lock(st.clients_mu);
  st.connected.erase(std::string(client_id));
  st.away.erase(std::string(client_id));
}
void note_client_away(Hub& hub, std::string_view client_id, bool away) {
  auto& st = state(hub);
  const std::string now = clock_of(hub)->rfc3339_now();
  {
    std::lock_guard lock(st.clients_mu);
    auto it = st.away.find(std::string(client_id));
    if (away) {
      if (it == st.away.end())
        it = st.away.emplace(std::string(client_id), std::pair{0, now}).first;
      ++it->second.first;
    } else if (it != st.away.end() && --it->second.first <= 0) {
      st.away.erase(it);
    }
  }
  hub.emit_if_ready("devices:changed");
}
std::optional<std::string> client_away_since(Hub& hub, std::string_view client_id) {
  auto& st = state(hub);
  std::lock_guard lock(st.clients_mu);
  auto it = st.away.find(std::string(client_id));
  if (it == st.away.end()) return std::nullopt;
  return it->second.second;
}
void note_computer(Hub& hub, std::string_view client_id, bool computer) {
  auto& st = state(hub);
  std::lock_guard lock(st.computers_mu);
  if (computer) {
    st.computers.insert(std::string(client_id));
  } else {
    st.computers.erase(std::string(client_id));
  }
}

// ---- timed grants ----

namespace {

std::optional<std::int64_t> scope_seconds(GrantScope scope) {
  switch (scope) {
    case GrantScope::one_hour:
      return 3600;
    case GrantScope::eight_hours:
      return 28800;
    case GrantScope::one_day:
      return 86400;
    default:
      return std::nullopt;
  }
}

}  // namespace

ActiveGrant active_grant(Hub& hub, const Principal& p, PermissionResource r) {
  auto& st = state(hub);
  std::int64_t expiry = 0;
  {
    std::lock_guard lock(st.grants_mu);
    auto it = st.grants.find({p.id, p.kind, r});
    if (it == st.grants.end()) return {};
    expiry = it->second;
  }
  if (now_ms(hub) >= expiry) {
    end_grant_entry(hub, p, r);
    return {};
  }
  return {true, expiry};
}

void grant_for_a_while(Hub& hub, const Principal& p, PermissionResource r, GrantScope scope) {
  auto secs = scope_seconds(scope);
  if (!secs) return;
  const std::int64_t expiry = unix_ms_after_secs(hub, *secs);
  Status stored;
  {
    auto db = hub.store();
    stored = store::upsert_permission_grant(*db, wire_name(p.kind), p.id, wire_name(r), expiry);
  }
  if (!stored.ok()) {
    log::warn(kGrantsTarget, "could not persist a permission grant: {}", stored.error_text());
  }
  {
    auto& st = state(hub);
    std::lock_guard lock(st.grants_mu);
    st.grants[{p.id, p.kind, r}] = expiry;
  }
  log::emit(log::Level::info, kGrantsTarget, "allowing without asking again for a while",
                 {{"kind", std::string(wire_name(p.kind))},
                  {"resource", std::string(wire_name(r))},
                  {"grant", std::string(wire_name(scope))}});
  hub.emit_if_ready("permissions:changed");
  broadcast_permissions(hub);
}

void end_grant_entry(Hub& hub, const Principal& p, PermissionResource r) {
  {
    auto& st = state(hub);
    std::lock_guard lock(st.grants_mu);
    st.grants.erase({p.id, p.kind, r});
  }
  auto db = hub.store();
  (void)store::delete_permission_grant(*db, wire_name(p.kind), p.id, wire_name(r));
}

bool apply_prompt_scope(Hub& hub, const Principal& p, PermissionResource r, GrantScope scope) {
  Status stored;
  {
    auto db = hub.store();
    stored = store::upsert_prompt_scope(*db, wire_name(p.kind), p.id, wire_name(r),
                                        wire_name(scope));
  }
  if (!stored.ok()) {
    log::warn(kGrantsTarget, "could not remember a prompt's scope: {}", stored.error_text());
  }
  switch (scope) {
    case GrantScope::session:
      return false;
    case GrantScope::one_hour:
    case GrantScope::eight_hours:
    case GrantScope::one_day:
      grant_for_a_while(hub, p, r, scope);
      return true;
    case GrantScope::always:
      break;
  }
  Status set = set_principal_setting(hub, p, r, PermissionSetting::allow);
  if (!set.ok()) {
    log::warn(kGrantsTarget, "could not store a standing allow from a prompt: {}", set.error_text());
    return false;
  }
  log::emit(log::Level::info, kGrantsTarget, "allowing from now on, at the operator's request",
                 {{"kind", std::string(wire_name(p.kind))},
                  {"resource", std::string(wire_name(r))}});
  return true;
}

std::optional<GrantScope> remembered_prompt_scope(Hub& hub, const Principal& p,
                                                  PermissionResource r) {
  Result<std::optional<std::string>> text = std::optional<std::string>();
  {
    auto db = hub.store();
    text = store::select_prompt_scope(*db, wire_name(p.kind), p.id, wire_name(r));
  }
  if (!text.ok() || !*text) return std::nullopt;
  return parse_grant_scope(**text);
}

json::Value list_permission_grants(Hub& hub) {
  std::vector<std::pair<Principal, PermissionResource>> all;
  {
    auto& st = state(hub);
    std::lock_guard lock(st.grants_mu);
    for (const auto& [key, expiry] : st.grants) {
      all.push_back({Principal{std::get<0>(key), std::get<1>(key)}, std::get<2>(key)});
    }
  }
  struct Item {
    Principal p;
    PermissionResource r;
    std::int64_t expiry;
  };
  std::vector<Item> items;
  for (const auto& [p, r] : all) {
    auto g = active_grant(hub, p, r);
    if (g.active) items.push_back({p, r, g.expires_at_ms});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.p.id != b.p.id) return a.p.id < b.p.id;
    return wire_name(a.r) < wire_name(b.r);
  });
  json::Value out = json::Value::array();
  for (const auto& it : items) {
    json::Value v = json::Value::object();
    v["kind"] = std::string(wire_name(it.p.kind));
    v["id"] = it.p.id;
    v["resource"] = std::string(wire_name(it.r));
    v["label"] = std::string(label(it.r));
    v["expiresAtMs"] = it.expiry;
    out.push_back(std::move(v));
  }
  return out;
}

// ---- changes ----

namespace {

// Forgets stale answers, withdraws moot prompts and ends superseded grants after a
// change of resource `r`; then tells the pages and the listeners.
void settle(Hub& hub, PermissionResource r, const std::function<bool(const Principal&)>& hit,
            const std::vector<Principal>& grant_holders) {
  auto& st = state(hub);
  std::vector<std::string> ids;
  {
    std::lock_guard lock(st.clients_mu);
    for (const auto& entry : st.connected) ids.push_back(entry.first);
  }
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (hit(client_principal(hub, id))) kept.push_back(id);
  }
  if (!kept.empty()) {
    std::vector<std::string> keys;
    for (const auto& id : kept) keys.push_back(remembered_answer_key(hub, id));
    {
      std::lock_guard lock(st.remembered_mu);
      for (const auto& k : keys) st.remembered.erase({k, r});
    }
    std::vector<std::string> withdrawn;
    {
      std::lock_guard lock(st.prompts_mu);
      for (auto it = st.prompts.begin(); it != st.prompts.end();) {
        if (it->second.resource == r &&
            std::find(kept.begin(), kept.end(), it->second.principal_id) != kept.end()) {
          withdrawn.push_back(it->first);
          it = st.prompts.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& id : withdrawn) {
      hub.emit_if_ready("permission:resolved", resolved(id, false));
    }
  }
  std::vector<Principal> ending;
  {
    std::lock_guard lock(st.grants_mu);
    for (const auto& p : grant_holders) {
      if (st.grants.count({p.id, p.kind, r}) != 0) ending.push_back(p);
    }
  }
  for (const auto& p : ending) end_grant_entry(hub, p, r);
  // Lent screens are held under roam, the other monitors under virtual-monitor.
  if (r == PermissionResource::roam || r == PermissionResource::virtual_monitor) {
    if (auto recheck = slots::recheck_virtual_monitors.get()) recheck(hub);
  }
  hub.emit_if_ready("permissions:changed");
  broadcast_permissions(hub);
}

}  // namespace

Status set_kind_setting(Hub& hub, PrincipalKind kind, PermissionResource r, KindSetting s) {
  const bool is_default = s == builtin_default(kind, r);
  {
    auto db = hub.store();
    ORVANE_TRY(store::upsert_global_permission(
        *db, wire_name(kind), wire_name(r),
        is_default ? std::nullopt : std::optional<std::string_view>(wire_name(s))));
  }
  auto& st = state(hub);
  {
    std::lock_guard lock(st.kind_mu);
    if (is_default) {
      st.kinds.erase({kind, r});
    } else {
      st.kinds[{kind, r}] = s;
    }
  }
  std::vector<Principal> holders;
  {
    std::lock_guard lock(st.grants_mu);
    for (const auto& [key, expiry] : st.grants) {
      if (std::get<1>(key) == kind && std::get<2>(key) == r) {
        holders.push_back({std::get<0>(key), kind});
      }
    }
  }
  settle(hub, r, [&](const Principal& p) { return p.kind == kind; }, holders);
  return {};
}

Status set_principal_setting(Hub& hub, const Principal& p, PermissionResource r,
                             PermissionSetting s) {
  const bool inherit = s == PermissionSetting::inherit;
  {
    auto db = hub.store();
    ORVANE_TRY(store::upsert_principal_permission(
        *db, wire_name(p.kind), p.id, wire_name(r),
        inherit ? std::nullopt : std::optional<std::string_view>(wire_name(s))));
  }
  auto& st = state(hub);
  {
    std::lock_guard lock(st.own_mu);
    if (inherit) {
      auto it = st.own.find(p);
      if (it != st.own.end()) {
        it->second.erase(r);
        if (it->second.empty()) st.own.erase(it);
      }
    } else {
      st.own[p][r] = s;
    }
  }
  settle(hub, r, [&](const Principal& q) { return q == p; }, {p});
  return {};
}

void end_grant(Hub& hub, const Principal& p, PermissionResource r) {
  end_grant_entry(hub, p, r);
  settle(hub, r, [&](const Principal& q) { return q == p; }, {p});
}

void drop_principal_permissions(Hub& hub, const Principal& p, bool drop_denials) {
  for (PermissionResource r : kResources) {
    const auto own = principal_own_setting(hub, p, r);
    if (own == PermissionSetting::inherit) continue;
    if (own == PermissionSetting::deny && !drop_denials) continue;
    Status st = set_principal_setting(hub, p, r, PermissionSetting::inherit);
    if (!st.ok()) {
      log::warn(kEditorTarget, "could not drop a dismissed principal's permission: {}", st.error_text());
    }
  }
  std::vector<PermissionResource> held;
  {
    auto& st = state(hub);
    std::lock_guard lock(st.grants_mu);
    for (const auto& [key, expiry] : st.grants) {
      if (std::get<0>(key) == p.id && std::get<1>(key) == p.kind) held.push_back(std::get<2>(key));
    }
  }
  for (PermissionResource r : held) end_grant(hub, p, r);
  Status dropped;
  {
    auto db = hub.store();
    dropped = store::delete_prompt_scopes(*db, wire_name(p.kind), p.id);
  }
  if (!dropped.ok()) {
    log::warn(kEditorTarget, "could not drop a dismissed principal's prompt scopes: {}", dropped.error_text());
  }
}

}  // namespace orvane::access
