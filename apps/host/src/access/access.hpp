// What principals may do on this host: the in-memory permission tables of the Hub
// (own settings, kind settings, timed grants, remembered session answers), the decisions
// that read them, every change of them with its consequences, the timed grants, the
// editor's views and the operator's permission prompts.
//
// Every change writes the store first and memory only after the store took it; each
// table has its own lock, held for one lookup or update; events to the pages and
// broadcasts are sent only after every lock is released. The nestings that exist: the
// pending prompts before the times-asked counts and the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "access/model.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

// Where the access area reads the time: the monotonic clock for prompt deadlines and
// cache ages, the wall clock in whole Unix seconds for grant expiries.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::int64_t unix_seconds() const = 0;
  virtual std::string rfc3339_now() const = 0;
};
std::shared_ptr<const Clock> system_clock();
// Replaces the clock of this Hub's access area (tests).
void use_clock(Hub& hub, std::shared_ptr<const Clock> clock);
// Whole Unix seconds from now plus `secs`, times 1000.
std::int64_t unix_ms_after_secs(Hub& hub, std::int64_t secs);

// How a connected client reached this host: through the cloud relay, or on one of the
// local interfaces. Written as {"transport","label"[,"ip"][,"kind"][,"provider"]}.
struct ConnectedVia {
  std::string transport;  // "lan" or "broker"
  std::string label;
  std::optional<std::string> ip;
  std::optional<std::string> kind;      // "loopback", "lan", "linklocal" or "other"
  std::optional<std::string> provider;  // "tailscale"
  bool operator==(const ConnectedVia&) const = default;
};
json::Value to_json(const ConnectedVia& via);

// One operator prompt waiting for an answer.
struct PendingPrompt {
  std::string request_id;
  std::string principal_id;
  std::string principal_name;
  std::string requested_at;  // RFC 3339
  std::optional<std::string> detail;
  std::chrono::steady_clock::time_point deadline;
  std::int64_t expires_at_ms = 0;
  std::uint32_t times_asked = 0;
  PrincipalKind kind = PrincipalKind::device;
  std::optional<GrantScope> last_grant;
  PermissionResource resource = PermissionResource::connect;
  // The operator's answer is being applied: it stays listed until that has taken effect, so
  // that a waiter who finds it gone finds the answer too.
  bool answering = false;
};

// The access area's state in the Hub. Built (and loaded from the store) on first use.
struct AccessState {
  explicit AccessState(Hub& hub);

  std::mutex clock_mu;
  std::shared_ptr<const Clock> clock;

  std::mutex own_mu;
  std::map<Principal, std::map<PermissionResource, PermissionSetting>> own;
  std::mutex kind_mu;
  std::map<std::pair<PrincipalKind, PermissionResource>, KindSetting> kinds;
  std::mutex grants_mu;
  std::map<std::tuple<std::string, PrincipalKind, PermissionResource>, std::int64_t> grants;
  std::mutex remembered_mu;
  std::map<std::pair<std::string, PermissionResource>, bool> remembered;
  std::mutex avail_mu;
  std::map<PermissionResource, std::pair<std::chrono::steady_clock::time_point, bool>> avail;
  std::mutex computers_mu;
  std::set<std::string> computers;
  std::mutex clients_mu;
  // The admitted clients and how each reached the host (none when not told).
  std::map<std::string, std::optional<ConnectedVia>> connected;
  // The clients away: how many of their sessions wait for them to come back, and since when
  // (RFC 3339) the first of those has waited.
  std::map<std::string, std::pair<int, std::string>> away;
  std::mutex prompts_mu;
  std::map<std::string, PendingPrompt> prompts;
  std::mutex asked_mu;
  std::map<std::pair<std::string, PermissionResource>, std::uint32_t> times_asked;
  std::mutex surface_mu;
  std::function<void()> surface;
};
AccessState& state(Hub& hub);
// Loads the tables from the store (dropping grants that ran out); the program calls it
// right after building the Hub, before any page or client can reach it.
void load_access(Hub& hub);
std::shared_ptr<const Clock> clock_of(Hub& hub);

// ---- switches and availability ----
bool host_switch_for_resource(Hub& hub, PermissionResource r);
// "injection-down" (input and roam while injection is down, never cached) or
// "no-virtual-monitor"; other resources are always available here. Probes are kept for
// one second.
std::optional<std::string> resource_unavailable_reason(Hub& hub, PermissionResource r);

// ---- decisions ----
PermissionSetting principal_own_setting(Hub& hub, const Principal& p, PermissionResource r);
KindSetting kind_default_permission(Hub& hub, PrincipalKind kind, PermissionResource r);
PermissionState connect_permission_state(Hub& hub, const Principal& p);
// The principal a connected client acts as: a computer when the id is a paired
// computer, else a device.
Principal device_principal(Hub& hub, std::string_view client_id);
// The principal of a connected client: its agent's when it is an agent client, else
// its device principal.
Principal client_principal(Hub& hub, std::string_view client_id);
PermissionState client_permission_state(Hub& hub, std::string_view client_id,
                                        PermissionResource r);
PermissionState agent_permission_state(Hub& hub, std::string_view oauth_client_id,
                                       std::string_view mcp_session_id, PermissionResource r);
bool principal_may_use(Hub& hub, const Principal& p, PermissionResource r);
std::string remembered_answer_key(Hub& hub, std::string_view client_id);
std::optional<bool> remembered_permission_answer(Hub& hub, std::string_view client_id,
                                                 PermissionResource r);
void remember_answer(Hub& hub, std::string_view key, PermissionResource r, bool yes);
// Removes the remembered answers under the key and the prompts raised for it; each
// removed prompt is announced resolved with "allowed" false.
void forget_permission_answers(Hub& hub, std::string_view key);

// The admitted clients (written by admission, read by the settling of changes).
void note_client_connected(Hub& hub, std::string_view client_id,
                           std::optional<ConnectedVia> via = std::nullopt);
// A copy of the connected-clients table.
std::map<std::string, std::optional<ConnectedVia>> connected_clients(Hub& hub);
void note_client_gone(Hub& hub, std::string_view client_id);
// A session of the client waits for it to come back (its socket went), or it came back. The
// client is away while one of its sessions waits; the change emits "devices:changed".
void note_client_away(Hub& hub, std::string_view client_id, bool away);
// Since when the client is away (RFC 3339); none while it is not.
std::optional<std::string> client_away_since(Hub& hub, std::string_view client_id);
void note_computer(Hub& hub, std::string_view client_id, bool computer);

// ---- timed grants ----
struct ActiveGrant {
  bool active = false;
  std::int64_t expires_at_ms = 0;
};
ActiveGrant active_grant(Hub& hub, const Principal& p, PermissionResource r);
void grant_for_a_while(Hub& hub, const Principal& p, PermissionResource r, GrantScope scope);
void end_grant_entry(Hub& hub, const Principal& p, PermissionResource r);
bool apply_prompt_scope(Hub& hub, const Principal& p, PermissionResource r, GrantScope scope);
std::optional<GrantScope> remembered_prompt_scope(Hub& hub, const Principal& p,
                                                  PermissionResource r);
json::Value list_permission_grants(Hub& hub);

// ---- changes ----
Status set_kind_setting(Hub& hub, PrincipalKind kind, PermissionResource r, KindSetting s);
Status set_principal_setting(Hub& hub, const Principal& p, PermissionResource r,
                             PermissionSetting s);
void end_grant(Hub& hub, const Principal& p, PermissionResource r);
void drop_principal_permissions(Hub& hub, const Principal& p, bool drop_denials);

// ---- views and the editor's commands (answers are JSON or the refusal text) ----
std::optional<std::string> principal_display_name(Hub& hub, const Principal& p);
json::Value global_permissions_view(Hub& hub, PrincipalKind kind);
json::Value principal_permissions_view(Hub& hub, const Principal& p);
json::Value list_permission_exceptions(Hub& hub);
Result<json::Value> set_global_role(Hub& hub, std::string_view kind, std::string_view role);
Result<json::Value> set_principal_role(Hub& hub, std::string_view kind, std::string_view id,
                                       std::string_view role);
Result<json::Value> set_global_permission(Hub& hub, std::string_view kind,
                                          std::string_view resource, std::string_view setting);
Result<json::Value> set_principal_permission(Hub& hub, std::string_view kind,
                                             std::string_view id, std::string_view resource,
                                             std::string_view setting);
Result<json::Value> end_permission_grant(Hub& hub, std::string_view kind, std::string_view id,
                                         std::string_view resource);
Result<json::Value> get_principal_permissions(Hub& hub, std::string_view kind,
                                              std::string_view id);
Result<json::Value> get_global_permissions(Hub& hub, std::string_view kind);

// ---- operator prompts ----
inline constexpr std::chrono::seconds kPromptLifetime{300};
void ask_operator_permission(Hub& hub, std::string_view principal_id, PrincipalKind kind,
                             std::string_view principal_name, PermissionResource r,
                             std::optional<std::string> detail);
bool respond_permission(Hub& hub, std::string_view request_id, bool allowed,
                        std::optional<GrantScope> scope);
bool deny_permission_always(Hub& hub, std::string_view request_id);
json::Value list_pending_permissions(Hub& hub);
// Whether a prompt of the principal about the resource waits for the operator.
bool permission_prompt_pending(Hub& hub, std::string_view principal_id, PermissionResource r);
// Takes the principal's prompt about the resource away unanswered (the request behind it
// has ended), announcing it resolved with "allowed" false; nothing is remembered.
void withdraw_permission_prompt(Hub& hub, std::string_view principal_id, PermissionResource r);
std::uint32_t count_times_asked(Hub& hub, std::string_view principal_id, PermissionResource r);
bool reset_times_asked(Hub& hub, std::string_view principal_id, PermissionResource r);
// The principal has gone (an agent's session ended): its prompts are taken away unanswered,
// announced resolved with "allowed" false, and its answers and counts are forgotten.
void forget_principal_prompts(Hub& hub, std::string_view principal_id);
Principal principal_of_prompt(Hub& hub, const PendingPrompt& prompt);
// Called when the pages' window is opened for a prompt (set by the desktop shell).
void set_prompt_surfacer(Hub& hub, std::function<void()> surface);

}  // namespace orvane::access
