#include "access/agents.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/oauth.hpp"
#include "access/terminal.hpp"
#include "access/tokens.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "store/rows.hpp"

namespace orvane::access {
namespace {

using Instant = std::chrono::steady_clock::time_point;

struct AgentSessionEntry {
  std::string oauth_client_id;
  std::string agent_name;
  std::string started_at;
  std::string last_active_at;
  Instant started;
  Instant last_active;
};

struct Conversation {
  std::string agent_id;
  std::string conversation;
  std::string name;
  std::string started_at;
  Instant started;
  Instant last_active;
};

struct AgentClient {
  std::string agent_name;
  std::string token_hash;
  AgentClientOwner owner;
  std::optional<std::string> source_id;
  std::optional<std::string> source_title;
  std::optional<std::string> started_at;
  Instant expires;
  bool redeemed = false;
  std::optional<ConnectionMode> mode;
};

struct AgentState {
  std::mutex sessions_mu;
  std::map<std::string, AgentSessionEntry> sessions;
  std::mutex conversations_mu;
  std::map<std::string, Conversation> conversations;
  std::mutex clients_mu;
  std::map<std::string, AgentClient> clients;
  std::mutex requests_mu;
  std::map<std::string, PendingAgentConnection> requests;
};

AgentState& agents_of(Hub& hub) { return hub.area<AgentState>(); }
Instant steady(Hub& hub) { return clock_of(hub)->steady_now(); }
bool at_least(Instant now, Instant then, std::chrono::seconds limit) {
  return now > then && now - then >= limit;
}

bool session_over(const AgentSessionEntry& s, Instant now) {
  return at_least(now, s.last_active, kAgentIdle) || at_least(now, s.started, kAgentAge);
}

// Whether an agent client of that conversation is held (agent-client lock taken here).
bool conversation_has_client(AgentState& st, const Conversation& c) {
  std::lock_guard lock(st.clients_mu);
  for (const auto& [id, client] : st.clients) {
    if (client.owner.kind == PrincipalKind::cloud_agent && client.owner.id == c.agent_id &&
        client.owner.conversation == c.conversation) {
      return true;
    }
  }
  return false;
}

bool conversation_over(AgentState& st, const Conversation& c, Instant now) {
  if (at_least(now, c.started, kAgentAge)) return true;
  return at_least(now, c.last_active, kAgentIdle) && !conversation_has_client(st, c);
}

void forget_session_answers(Hub& hub, std::string_view key) {
  auto& st = state(hub);
  std::lock_guard lock(st.remembered_mu);
  std::erase_if(st.remembered, [&](const auto& e) { return e.first.first == key; });
}

void put_optional(json::Value& v, const char* key, const std::optional<std::string>& text) {
  if (text) v[key] = *text;
}

}  // namespace

// ---- MCP agent sessions ----

std::string begin_agent_session(Hub& hub, std::string_view oauth_client_id) {
  auto row = oauth_client_by_id(hub, oauth_client_id);
  AgentSessionEntry e;
  e.oauth_client_id = std::string(oauth_client_id);
  e.agent_name = row ? row->client_name : "Unknown app";
  e.started = e.last_active = steady(hub);
  e.started_at = e.last_active_at = clock_of(hub)->rfc3339_now();
  const std::string id = "mcp_" + base::uuid_v4();
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.sessions_mu);
    st.sessions[id] = std::move(e);
  }
  hub.emit_if_ready("oauth:changed");
  return id;
}

bool check_agent_session(Hub& hub, std::string_view session_id,
                         std::string_view oauth_client_id) {
  const Instant now = steady(hub);
  const std::string now_text = clock_of(hub)->rfc3339_now();
  auto& st = agents_of(hub);
  std::lock_guard lock(st.sessions_mu);
  auto it = st.sessions.find(std::string(session_id));
  if (it == st.sessions.end() || it->second.oauth_client_id != oauth_client_id ||
      session_over(it->second, now)) {
    return false;
  }
  it->second.last_active = now;
  it->second.last_active_at = now_text;
  return true;
}

bool end_agent_session(Hub& hub, std::string_view session_id) {
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.sessions_mu);
    if (st.sessions.erase(std::string(session_id)) == 0) return false;
  }
  forget_principal_prompts(hub, session_id);
  if (const auto kill = slots::kill_client_terminals.get()) kill(hub, session_id);
  hub.emit_if_ready("oauth:changed");
  return true;
}

std::size_t reap_agent_sessions(Hub& hub) {
  const Instant now = steady(hub);
  std::vector<std::string> gone;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.sessions_mu);
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
      if (session_over(it->second, now)) {
        gone.push_back(it->first);
        it = st.sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& id : gone) forget_principal_prompts(hub, id);
  if (!gone.empty()) hub.emit_if_ready("oauth:changed");
  return gone.size();
}

json::Value list_agent_sessions(Hub& hub) {
  std::vector<std::pair<std::string, AgentSessionEntry>> all;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.sessions_mu);
    all.assign(st.sessions.begin(), st.sessions.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second.started_at < b.second.started_at;
  });
  json::Value out = json::Value::array();
  for (const auto& [id, e] : all) {
    json::Value v = json::Value::object();
    v["sessionId"] = id;
    v["oauthClientId"] = e.oauth_client_id;
    v["agentName"] = e.agent_name;
    v["startedAt"] = e.started_at;
    v["lastActiveAt"] = e.last_active_at;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::string> agent_session_client(Hub& hub, std::string_view session_id) {
  auto& st = agents_of(hub);
  std::lock_guard lock(st.sessions_mu);
  auto it = st.sessions.find(std::string(session_id));
  if (it == st.sessions.end()) return std::nullopt;
  return it->second.oauth_client_id;
}

std::vector<std::string> remove_client_sessions(Hub& hub, std::string_view oauth_client_id) {
  std::vector<std::string> gone;
  auto& st = agents_of(hub);
  std::lock_guard lock(st.sessions_mu);
  for (auto it = st.sessions.begin(); it != st.sessions.end();) {
    if (it->second.oauth_client_id == oauth_client_id) {
      gone.push_back(it->first);
      it = st.sessions.erase(it);
    } else {
      ++it;
    }
  }
  return gone;
}

// ---- cloud agents and conversations ----

std::string conversation_key(std::string_view agent_id, std::string_view conversation) {
  return "cloud:" + std::to_string(agent_id.size()) + ":" + std::string(agent_id) + ":" +
         std::string(conversation);
}

void record_cloud_agent(Hub& hub, std::string_view agent_id, std::string_view name) {
  Status st;
  {
    auto db = hub.store();
    st = store::upsert_cloud_agent(*db, agent_id, name);
  }
  if (!st.ok()) log::warn("orvane::hub::cloud_agents", "could not record a cloud agent: {}", st.error_text());
}

std::optional<std::string> lookup_cloud_agent_name(Hub& hub, std::string_view agent_id) {
  auto db = hub.store();
  auto name = store::cloud_agent_name(*db, agent_id);
  if (!name.ok()) return std::nullopt;
  return *name;
}

void touch_cloud_conversation(Hub& hub, std::string_view agent_id,
                              std::string_view conversation, std::string_view name) {
  if (agent_id.empty() || conversation.empty()) return;
  const Instant now = steady(hub);
  const std::string now_text = clock_of(hub)->rfc3339_now();
  const std::string key = conversation_key(agent_id, conversation);
  bool restarted = false;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.conversations_mu);
    auto it = st.conversations.find(key);
    if (it == st.conversations.end()) {
      it = st.conversations
               .emplace(key, Conversation{std::string(agent_id), std::string(conversation),
                                          std::string(name), now_text, now, now})
               .first;
    } else if (conversation_over(st, it->second, now)) {
      it->second.started = now;
      it->second.started_at = now_text;
      restarted = true;
    }
    it->second.last_active = now;
    it->second.name = std::string(name);
  }
  if (restarted) forget_session_answers(hub, key);
}

std::optional<bool> cloud_conversation_answer(Hub& hub, std::string_view agent_id,
                                              std::string_view conversation,
                                              PermissionResource r) {
  if (agent_id.empty() || conversation.empty()) return std::nullopt;
  const std::string key = conversation_key(agent_id, conversation);
  const Instant now = steady(hub);
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.conversations_mu);
    auto it = st.conversations.find(key);
    if (it == st.conversations.end() || conversation_over(st, it->second, now)) {
      return std::nullopt;
    }
  }
  auto& st = state(hub);
  std::lock_guard lock(st.remembered_mu);
  auto it = st.remembered.find({key, r});
  if (it == st.remembered.end()) return std::nullopt;
  return it->second;
}

bool end_cloud_conversation(Hub& hub, std::string_view agent_id, std::string_view conversation) {
  const std::string key = conversation_key(agent_id, conversation);
  bool present = false;
  auto& st = agents_of(hub);
  {
    std::lock_guard lock(st.conversations_mu);
    present = st.conversations.erase(key) != 0;
  }
  forget_session_answers(hub, key);
  std::vector<std::string> clients;
  {
    std::lock_guard lock(st.clients_mu);
    for (const auto& [id, c] : st.clients) {
      if (c.owner.kind == PrincipalKind::cloud_agent && c.owner.id == agent_id &&
          c.owner.conversation == conversation) {
        clients.push_back(id);
      }
    }
  }
  for (const auto& id : clients) {
    if (remove_agent_client(hub, id)) {
      hub::notify(hub.channels().revocations);
      hub.emit_if_ready("oauth:changed");
    }
  }
  if (present) hub.emit_if_ready("oauth:changed");
  return present;
}

std::size_t reap_cloud_conversations(Hub& hub) {
  const Instant now = steady(hub);
  auto& st = agents_of(hub);
  std::vector<std::string> over;
  {
    std::lock_guard lock(st.conversations_mu);
    for (const auto& [key, c] : st.conversations) {
      if (conversation_over(st, c, now)) over.push_back(key);
    }
  }
  std::size_t removed = 0;
  for (const auto& key : over) {
    {
      std::lock_guard lock(st.conversations_mu);
      removed += st.conversations.erase(key);
    }
    forget_session_answers(hub, key);
  }
  if (removed > 0) hub.emit_if_ready("oauth:changed");
  return removed;
}

json::Value list_cloud_conversations(Hub& hub) {
  std::vector<Conversation> all;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.conversations_mu);
    for (const auto& [key, c] : st.conversations) all.push_back(c);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  json::Value out = json::Value::array();
  for (const auto& c : all) {
    json::Value v = json::Value::object();
    v["agentId"] = c.agent_id;
    v["conversation"] = c.conversation;
    v["agentName"] = c.name;
    v["startedAt"] = c.started_at;
    out.push_back(std::move(v));
  }
  return out;
}

// ---- agent clients ----

std::string_view wire_name(ConnectionMode m) {
  constexpr std::string_view names[] = {"view", "input", "drawing", "screenshot", "record"};
  return names[static_cast<std::size_t>(m)];
}

std::string_view wire_name(LaunchRefusal r) {
  switch (r) {
    case LaunchRefusal::bad_token:
      return "bad-token";
    case LaunchRefusal::revoked:
      return "revoked";
    case LaunchRefusal::connect_denied:
      return "connect-denied";
  }
  return "bad-token";
}

MintedClient mint_agent_client(Hub& hub, AgentClientOwner owner, std::string_view agent_name,
                               std::optional<std::string> source_id,
                               std::optional<std::string> source_title,
                               std::optional<ConnectionMode> mode) {
  MintedClient minted;
  minted.client_id = "launch_" + base::uuid_v4();
  TokenWithHash token = new_token_with_hash();
  minted.token = token.token;
  minted.expires_at_ms = unix_ms_after_secs(hub, kLaunchLifetime.count());
  AgentClient c;
  c.agent_name = std::string(agent_name);
  c.token_hash = std::move(token.hash);
  c.owner = std::move(owner);
  c.source_id = std::move(source_id);
  c.source_title = std::move(source_title);
  c.expires = steady(hub) + kLaunchLifetime;
  c.mode = mode;
  auto& st = agents_of(hub);
  std::lock_guard lock(st.clients_mu);
  st.clients[minted.client_id] = std::move(c);
  return minted;
}

namespace {

// Whether the owner may still connect; when not, the client is removed.
std::optional<LaunchRefusal> check_owner(Hub& hub, std::string_view client_id,
                                         const AgentClientOwner& owner) {
  std::optional<LaunchRefusal> refusal;
  if (owner.kind == PrincipalKind::agent) {
    auto row = oauth_client_by_id(hub, owner.id);
    if (!row || row->revoked || !row->authorized_at) refusal = LaunchRefusal::revoked;
  } else {
    auto s = connect_permission_state(hub, owner.principal());
    if (s == PermissionState::denied || s == PermissionState::unavailable) {
      refusal = LaunchRefusal::connect_denied;
    }
  }
  if (refusal) remove_agent_client(hub, client_id);
  return refusal;
}

struct Looked {
  AgentClientOwner owner;
  std::string token_hash;
  bool redeemed = false;
  Instant expires;
  std::string agent_name;
};

// Steps shared by redeeming and verifying: the client, and the token's check.
std::optional<std::variant<Looked, LaunchRefusal>> look_up(Hub& hub, std::string_view client_id,
                                                           std::string_view token) {
  std::optional<Looked> found;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.clients_mu);
    auto it = st.clients.find(std::string(client_id));
    if (it != st.clients.end()) {
      const auto& c = it->second;
      found = Looked{c.owner, c.token_hash, c.redeemed, c.expires, c.agent_name};
    }
  }
  if (!found) {
    if (client_id.substr(0, 7) == "launch_") return LaunchRefusal::bad_token;
    return std::nullopt;
  }
  if (!token_matches(token, found->token_hash)) return LaunchRefusal::bad_token;
  return *found;
}

}  // namespace

std::optional<LaunchOutcome> redeem_agent_client(Hub& hub, std::string_view client_id,
                                                 std::string_view token) {
  auto looked = look_up(hub, client_id, token);
  if (!looked) return std::nullopt;
  if (auto* r = std::get_if<LaunchRefusal>(&*looked)) return LaunchOutcome(*r);
  const Looked& c = std::get<Looked>(*looked);
  if (c.redeemed) return LaunchOutcome(LaunchRefusal::bad_token);
  if (steady(hub) >= c.expires) {
    remove_agent_client(hub, client_id);
    return LaunchOutcome(LaunchRefusal::bad_token);
  }
  if (auto refusal = check_owner(hub, client_id, c.owner)) return LaunchOutcome(*refusal);
  const std::string now_text = clock_of(hub)->rfc3339_now();
  auto& st = agents_of(hub);
  std::lock_guard lock(st.clients_mu);
  auto it = st.clients.find(std::string(client_id));
  // A concurrent redemption that won leaves the client redeemed.
  if (it == st.clients.end() || it->second.redeemed) {
    return LaunchOutcome(LaunchRefusal::bad_token);
  }
  it->second.redeemed = true;
  it->second.started_at = now_text;
  return LaunchOutcome(it->second.agent_name);
}

std::optional<LaunchOutcome> verify_agent_client(Hub& hub, std::string_view client_id,
                                                 std::string_view token) {
  auto looked = look_up(hub, client_id, token);
  if (!looked) return std::nullopt;
  if (auto* r = std::get_if<LaunchRefusal>(&*looked)) return LaunchOutcome(*r);
  const Looked& c = std::get<Looked>(*looked);
  if (!c.redeemed) return LaunchOutcome(LaunchRefusal::bad_token);
  if (auto refusal = check_owner(hub, client_id, c.owner)) return LaunchOutcome(*refusal);
  return LaunchOutcome(c.agent_name);
}

std::optional<AgentClientOwner> agent_client_owner(Hub& hub, std::string_view client_id) {
  auto& st = agents_of(hub);
  std::lock_guard lock(st.clients_mu);
  auto it = st.clients.find(std::string(client_id));
  if (it == st.clients.end()) return std::nullopt;
  return it->second.owner;
}

std::optional<Principal> agent_client_principal(Hub& hub, std::string_view client_id) {
  auto owner = agent_client_owner(hub, client_id);
  if (!owner) return std::nullopt;
  return owner->principal();
}

std::optional<ConnectionMode> agent_client_mode(Hub& hub, std::string_view client_id) {
  auto& st = agents_of(hub);
  std::lock_guard lock(st.clients_mu);
  auto it = st.clients.find(std::string(client_id));
  if (it == st.clients.end()) return std::nullopt;
  return it->second.mode;
}

std::optional<std::string> client_display_name(Hub& hub, std::string_view client_id) {
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.clients_mu);
    auto it = st.clients.find(std::string(client_id));
    if (it != st.clients.end()) return it->second.agent_name;
  }
  return device_name(hub, client_id);
}

json::Value list_agent_clients(Hub& hub) {
  const auto online = connected_clients(hub);
  std::vector<std::pair<std::string, AgentClient>> redeemed;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.clients_mu);
    for (const auto& [id, c] : st.clients) {
      if (c.redeemed) redeemed.emplace_back(id, c);
    }
  }
  std::stable_sort(redeemed.begin(), redeemed.end(), [](const auto& a, const auto& b) {
    return a.second.started_at.value_or("") < b.second.started_at.value_or("");
  });
  json::Value out = json::Value::array();
  for (const auto& [id, c] : redeemed) {
    json::Value v = json::Value::object();
    v["clientId"] = id;
    v["principalKind"] = std::string(wire_name(c.owner.kind));
    v["principalId"] = c.owner.id;
    put_optional(v, "conversation", c.owner.conversation);
    v["agentName"] = c.agent_name;
    v["startedAt"] = c.started_at.value_or("");
    auto via = online.find(id);
    v["online"] = via != online.end();
    if (via != online.end() && via->second) v["connectedVia"] = to_json(*via->second);
    put_optional(v, "sourceId", c.source_id);
    put_optional(v, "sourceTitle", c.source_title);
    if (c.mode) v["mode"] = std::string(wire_name(*c.mode));
    out.push_back(std::move(v));
  }
  return out;
}

bool remove_agent_client(Hub& hub, std::string_view client_id) {
  std::optional<AgentClientOwner> owner;
  auto& st = agents_of(hub);
  {
    std::lock_guard lock(st.clients_mu);
    auto it = st.clients.find(std::string(client_id));
    if (it == st.clients.end()) return false;
    owner = std::move(it->second.owner);
    st.clients.erase(it);
  }
  if (owner->kind == PrincipalKind::cloud_agent && owner->conversation) {
    const Instant now = steady(hub);
    std::lock_guard lock(st.conversations_mu);
    auto it = st.conversations.find(conversation_key(owner->id, *owner->conversation));
    if (it != st.conversations.end()) it->second.last_active = now;
  }
  return true;
}

void prune_agent_clients(Hub& hub) {
  const Instant now = steady(hub);
  auto& st = agents_of(hub);
  std::lock_guard lock(st.clients_mu);
  std::erase_if(st.clients, [&](const auto& e) { return !e.second.redeemed && e.second.expires <= now; });
}

bool revoke_agent_session(Hub& hub, std::string_view client_id) {
  if (!remove_agent_client(hub, client_id)) return false;
  hub::notify(hub.channels().revocations);
  hub.emit_if_ready("oauth:changed");
  return true;
}

void drop_unredeemed_of(Hub& hub, std::string_view oauth_client_id) {
  auto& st = agents_of(hub);
  {
    std::lock_guard lock(st.requests_mu);
    std::erase_if(st.requests, [&](const auto& e) {
      return e.second.owner.kind == PrincipalKind::agent && e.second.owner.id == oauth_client_id;
    });
  }
  std::lock_guard lock(st.clients_mu);
  std::erase_if(st.clients, [&](const auto& e) {
    return !e.second.redeemed && e.second.owner.kind == PrincipalKind::agent &&
           e.second.owner.id == oauth_client_id;
  });
}

// ---- agent-connection requests ----

namespace {

json::Value connection_record(const std::string& id, const PendingAgentConnection& r) {
  json::Value v = json::Value::object();
  v["requestId"] = id;
  v["principalKind"] = std::string(wire_name(r.owner.kind));
  v["principalId"] = r.owner.id;
  v["agentName"] = r.agent_name;
  v["requestedAt"] = r.requested_at;
  v["expiresAtMs"] = r.expires_at_ms;
  if (r.interface) {
    json::Value i = json::Value::object();
    i["id"] = r.interface->id;
    i["label"] = r.interface->label;
    i["url"] = r.interface->url;
    v["interface"] = std::move(i);
  }
  put_optional(v, "sourceId", r.source_id);
  put_optional(v, "sourceTitle", r.source_title);
  if (r.mode) v["mode"] = std::string(wire_name(*r.mode));
  if (r.virtual_monitor) {
    json::Value m = json::Value::object();
    m["width"] = r.virtual_monitor->width;
    m["height"] = r.virtual_monitor->height;
    v["virtualMonitor"] = std::move(m);
  }
  if (r.last_grant) v["lastGrant"] = std::string(wire_name(*r.last_grant));
  return v;
}

}  // namespace

std::string raise_agent_connection(Hub& hub, PendingAgentConnection request) {
  const std::string id = base::uuid_v4();
  request.last_grant =
      remembered_prompt_scope(hub, request.owner.principal(), PermissionResource::connect);
  request.requested_at = clock_of(hub)->rfc3339_now();
  request.expires_at_ms = unix_ms_after_secs(hub, kLaunchLifetime.count());
  const json::Value record = connection_record(id, request);
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.requests_mu);
    st.requests[id] = std::move(request);
  }
  if (hub.can_emit()) {
    std::function<void()> surface;
    {
      auto& st = state(hub);
      std::lock_guard lock(st.surface_mu);
      surface = st.surface;
    }
    if (surface) surface();
    hub.emit_if_ready("agent-connection:requested", record);
  }
  return id;
}

void withdraw_agent_connection(Hub& hub, std::string_view request_id) {
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.requests_mu);
    st.requests.erase(std::string(request_id));
  }
  json::Value v = json::Value::object();
  v["requestId"] = std::string(request_id);
  hub.emit_if_ready("agent-connection:resolved", v);
}

bool respond_agent_connection(Hub& hub, std::string_view request_id, bool approve,
                              GrantScope grant) {
  std::optional<PendingAgentConnection> entry;
  {
    auto& st = agents_of(hub);
    std::lock_guard lock(st.requests_mu);
    auto it = st.requests.find(std::string(request_id));
    if (it == st.requests.end()) return false;
    entry = std::move(it->second);
    st.requests.erase(it);
  }
  if (approve) {
    const bool lasting =
        apply_prompt_scope(hub, entry->owner.principal(), PermissionResource::connect, grant);
    if (!lasting && entry->owner.kind == PrincipalKind::cloud_agent && entry->owner.conversation) {
      remember_answer(hub, conversation_key(entry->owner.id, *entry->owner.conversation),
                      PermissionResource::connect, true);
    }
  }
  return entry->answer ? entry->answer(approve) : false;
}

json::Value list_pending_agent_connections(Hub& hub) {
  json::Value out = json::Value::array();
  auto& st = agents_of(hub);
  std::lock_guard lock(st.requests_mu);
  for (const auto& [id, r] : st.requests) out.push_back(connection_record(id, r));
  return out;
}

std::vector<std::string> pending_agent_connection_ids(Hub& hub) {
  std::vector<std::string> ids;
  auto& st = agents_of(hub);
  std::lock_guard lock(st.requests_mu);
  for (const auto& [id, r] : st.requests) ids.push_back(id);
  return ids;
}

std::size_t count_pending_agent_connections(Hub& hub, PrincipalKind kind) {
  auto& st = agents_of(hub);
  std::lock_guard lock(st.requests_mu);
  return static_cast<std::size_t>(std::count_if(
      st.requests.begin(), st.requests.end(),
      [&](const auto& e) { return e.second.owner.kind == kind; }));
}

}  // namespace orvane::access
