#include "access/oauth.hpp"

#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/terminal.hpp"
#include "access/tokens.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/time.hpp"
#include "store/query.hpp"

namespace orvane::access {
namespace {

std::string expiry_text(Hub& hub) {
  const std::int64_t secs = clock_of(hub)->unix_seconds() + kAccessTokenSeconds;
  return base::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
}

// Whether the store's row for the presented token is that token: the row was found by the
// token's digest, and the digests are compared once more in constant time.
bool row_is_token(const store::OAuthTokenRow& row, std::string_view digest) {
  return base::constant_time_equal(row.token_hash, digest);
}

bool client_live(store::Connection& db, std::string_view client_id) {
  auto client = store::select_oauth_client(db, client_id);
  return client.ok() && *client && !(*client)->revoked;
}

}  // namespace

Result<std::string> register_oauth_client(Hub& hub, std::string_view name,
                                          const std::vector<std::string>& redirect_uris) {
  const std::string id = base::uuid_v4();
  json::Value uris = json::Value::array();
  for (const auto& u : redirect_uris) uris.push_back(u);
  const std::string uris_text = json::write(uris);
  const std::string cleaned = clean_device_name(name);
  auto db = hub.store();
  ORVANE_TRY(store::insert_oauth_client(*db, id, cleaned, uris_text));
  return id;
}

std::optional<store::OAuthClientRow> oauth_client_by_id(Hub& hub, std::string_view client_id) {
  auto db = hub.store();
  auto row = store::select_oauth_client(*db, client_id);
  if (!row.ok()) return std::nullopt;
  return *row;
}

void mark_oauth_client_authorized(Hub& hub, std::string_view client_id) {
  // The time is read before the store lock: the first reading builds the area's tables,
  // which read the store themselves.
  const std::string now_text = clock_of(hub)->rfc3339_now();
  {
    auto db = hub.store();
    (void)store::query::changed(
        *db,
        "UPDATE oauth_clients SET authorized_at = COALESCE(authorized_at, ?2), revoked = 0 "
        "WHERE client_id = ?1",
        {client_id, std::string_view(now_text)});
  }
  hub.emit_if_ready("oauth:changed");
}

Result<TokenPair> issue_token_pair(Hub& hub, std::string_view client_id, std::string_view scope) {
  TokenWithHash access = new_token_with_hash();
  TokenWithHash refresh = new_token_with_hash();
  const std::string expires = expiry_text(hub);
  auto db = hub.store();
  ORVANE_TRY(store::insert_oauth_token(*db, access.hash, "access", client_id, scope,
                                       std::string_view(expires)));
  ORVANE_TRY(store::insert_oauth_token(*db, refresh.hash, "refresh", client_id, scope,
                                       std::nullopt));
  return TokenPair{std::move(access.token), std::move(refresh.token), kAccessTokenSeconds};
}

Result<AccessToken> issue_access_token(Hub& hub, std::string_view client_id,
                                       std::string_view scope) {
  TokenWithHash access = new_token_with_hash();
  const std::string expires = expiry_text(hub);
  auto db = hub.store();
  ORVANE_TRY(store::insert_oauth_token(*db, access.hash, "access", client_id, scope,
                                       std::string_view(expires)));
  return AccessToken{std::move(access.token), kAccessTokenSeconds};
}

std::optional<std::string> check_refresh_token(Hub& hub, std::string_view refresh_token,
                                               std::string_view client_id) {
  const std::string digest = token_hash(refresh_token);
  auto db = hub.store();
  auto row = store::select_oauth_token(*db, digest);
  if (!row.ok() || !*row) return std::nullopt;
  const auto& t = **row;
  if (!row_is_token(t, digest) || t.kind != "refresh" || t.revoked || t.client_id != client_id) {
    return std::nullopt;
  }
  if (!client_live(*db, client_id)) return std::nullopt;
  return t.scope;
}

std::optional<std::string> authenticate_access_token(Hub& hub, std::string_view bearer) {
  const std::string digest = token_hash(bearer);
  const std::int64_t now = clock_of(hub)->unix_seconds();
  auto db = hub.store();
  auto row = store::select_oauth_token(*db, digest);
  if (!row.ok() || !*row) return std::nullopt;
  const auto& t = **row;
  if (!row_is_token(t, digest) || t.kind != "access" || t.revoked || !t.expires_at) {
    return std::nullopt;
  }
  auto expires = base::parse_rfc3339(*t.expires_at);
  if (!expires) return std::nullopt;
  // Still good at its exact expiry second.
  if (std::chrono::duration_cast<std::chrono::seconds>(expires->time_since_epoch()).count() < now) {
    return std::nullopt;
  }
  if (!client_live(*db, t.client_id)) return std::nullopt;
  // Every use of a token marks its client as used now.
  (void)store::touch_oauth_client(*db, t.client_id);
  return t.client_id;
}

void count_tool_call(Hub& hub, std::string_view client_id) {
  Result<std::int64_t> changed = std::int64_t{0};
  const std::string now_text = clock_of(hub)->rfc3339_now();
  {
    auto db = hub.store();
    changed = store::query::changed(
        *db,
        "UPDATE oauth_clients SET tool_calls = tool_calls + 1, last_used = ?2 WHERE client_id = ?1",
        {client_id, std::string_view(now_text)});
  }
  if (changed.ok() && *changed > 0) hub.emit_if_ready("oauth:changed");
}

json::Value list_oauth_clients(Hub& hub) {
  std::vector<store::OAuthClientRow> rows;
  {
    auto db = hub.store();
    auto all = store::list_oauth_client_rows(*db);
    if (all.ok()) rows = std::move(*all);
  }
  const json::Value clients = list_agent_clients(hub);
  const json::Value sessions = list_agent_sessions(hub);
  json::Value out = json::Value::array();
  for (const auto& row : rows) {
    if (row.revoked || !row.authorized_at) continue;
    json::Value v = json::Value::object();
    v["clientId"] = row.client_id;
    v["name"] = row.client_name;
    v["authorizedAt"] = *row.authorized_at;
    v["lastUsed"] = row.last_used ? json::Value(*row.last_used) : json::Value(nullptr);
    v["toolCalls"] = row.tool_calls;
    json::Value mine = json::Value::array();
    for (const auto& c : clients) {
      if (c["principalKind"] == "agent" && c["principalId"] == row.client_id) mine.push_back(c);
    }
    json::Value own_sessions = json::Value::array();
    for (const auto& s : sessions) {
      if (s["oauthClientId"] == row.client_id) own_sessions.push_back(s);
    }
    v["activeClientSessions"] = mine.size();
    v["sessions"] = std::move(mine);
    v["agentSessions"] = std::move(own_sessions);
    out.push_back(std::move(v));
  }
  return out;
}

bool revoke_oauth_client(Hub& hub, std::string_view client_id) {
  {
    auto db = hub.store();
    auto revoked = store::set_oauth_client_revoked(*db, client_id, true);
    if (!revoked.ok() || !*revoked) return false;
    (void)store::query::changed(*db, "DELETE FROM oauth_tokens WHERE client_id = ?1", {client_id});
  }
  drop_principal_permissions(hub, Principal{std::string(client_id), PrincipalKind::agent},
                             /*drop_denials=*/false);
  drop_unredeemed_of(hub, client_id);
  for (const auto& session : remove_client_sessions(hub, client_id)) {
    forget_principal_prompts(hub, session);
    if (const auto kill = slots::kill_client_terminals.get()) kill(hub, session);
  }
  hub::notify(hub.channels().revocations);
  hub.emit_if_ready("oauth:changed");
  return true;
}

}  // namespace orvane::access
