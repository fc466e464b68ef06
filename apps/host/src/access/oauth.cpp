#include "access/oauth.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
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

// The access tokens the store verified a moment ago, by the SHA-256 of their text, and the
// uses they let in that the store does not show yet. A revocation drops its client's
// tokens at once and makes every check that was reading the store meanwhile forget what it
// read (the generation), so no revoked token is remembered.
struct VerifiedTokens {
  struct Entry {
    std::string client_id;
    std::int64_t expires_at = 0;  // the token's own expiry, Unix seconds
    std::chrono::steady_clock::time_point verified{};
  };
  std::mutex mu;
  std::uint64_t generation = 0;
  std::unordered_map<std::string, Entry> by_digest;
  // Each client's last use let in from memory, when the store's last_used is older.
  std::map<std::string, std::string> unstamped;
};

constexpr std::size_t kVerifiedTokenLimit = 1024;

VerifiedTokens& verified_tokens(Hub& hub) {
  return hub.area<VerifiedTokens>();
}

// Writes the uses let in from memory into the clients' last_used.
void stamp_unstamped_uses(Hub& hub) {
  std::map<std::string, std::string> uses;
  {
    auto& v = verified_tokens(hub);
    std::lock_guard lock(v.mu);
    uses.swap(v.unstamped);
  }
  if (uses.empty()) return;
  auto db = hub.store();
  for (const auto& [client, at] : uses) {
    (void)store::query::changed(*db, "UPDATE oauth_clients SET last_used = ?2 WHERE client_id = ?1",
                                {std::string_view(client), std::string_view(at)});
  }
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

std::string shown_app_name(Hub& hub, std::string_view client_id, std::string_view name) {
  std::vector<NamedPeer> apps{{std::string(client_id), std::string(name), {}}};
  {
    auto db = hub.store();
    auto all = store::list_oauth_client_rows(*db);
    if (all.ok()) {
      for (const auto& row : *all) {
        if (row.revoked || row.client_id == client_id || row.client_name != name) continue;
        apps.push_back({row.client_id, row.client_name, {}});
      }
    }
  }
  return distinct_peer_names(apps, {}).front();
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

bool token_of_revoked_app(Hub& hub, std::string_view bearer) {
  const std::string digest = token_hash(bearer);
  auto db = hub.store();
  auto row = store::select_oauth_token(*db, digest);
  if (!row.ok() || !*row || !row_is_token(**row, digest)) return false;
  return (**row).revoked || !client_live(*db, (**row).client_id);
}

std::optional<std::string> authenticate_access_token(Hub& hub, std::string_view bearer) {
  const std::string digest = token_hash(bearer);
  const auto clock = clock_of(hub);
  const std::int64_t now = clock->unix_seconds();
  const auto steady_now = clock->steady_now();
  auto& verified = verified_tokens(hub);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(verified.mu);
    generation = verified.generation;
  }
  std::string client_id;
  std::int64_t expires_at = 0;
  {
    auto db = hub.store();
    auto row = store::select_oauth_token(*db, digest);
    if (!row.ok() || !*row) return std::nullopt;
    const auto& t = **row;
    if (!row_is_token(t, digest) || t.kind != "access" || t.revoked || !t.expires_at) {
      return std::nullopt;
    }
    auto expires = base::parse_rfc3339(*t.expires_at);
    if (!expires) return std::nullopt;
    expires_at = std::chrono::duration_cast<std::chrono::seconds>(expires->time_since_epoch()).count();
    // Still good at its exact expiry second.
    if (expires_at < now) return std::nullopt;
    if (!client_live(*db, t.client_id)) return std::nullopt;
    // A use of a token checked here marks its client as used now.
    (void)store::touch_oauth_client(*db, t.client_id);
    client_id = t.client_id;
  }
  std::lock_guard lock(verified.mu);
  verified.unstamped.erase(client_id);
  // A revocation since the store was read: its token may be among those it dropped.
  if (verified.generation != generation) return client_id;
  if (verified.by_digest.size() >= kVerifiedTokenLimit) {
    std::erase_if(verified.by_digest, [&](const auto& e) {
      return steady_now - e.second.verified >= kVerifiedTokenLife || e.second.expires_at < now;
    });
    if (verified.by_digest.size() >= kVerifiedTokenLimit) verified.by_digest.clear();
  }
  verified.by_digest[digest] = VerifiedTokens::Entry{client_id, expires_at, steady_now};
  return client_id;
}

std::optional<std::string> recently_verified_client(Hub& hub, std::string_view bearer) {
  const std::string digest = token_hash(bearer);
  auto& verified = verified_tokens(hub);
  {
    std::lock_guard lock(verified.mu);
    if (!verified.by_digest.contains(digest)) return std::nullopt;
  }
  // The clock is read only once a check has built the area's tables.
  const auto clock = clock_of(hub);
  const std::int64_t now = clock->unix_seconds();
  const auto steady_now = clock->steady_now();
  std::string used_at = clock->rfc3339_now();
  std::lock_guard lock(verified.mu);
  auto it = verified.by_digest.find(digest);
  if (it == verified.by_digest.end()) return std::nullopt;
  if (steady_now - it->second.verified >= kVerifiedTokenLife || it->second.expires_at < now) {
    verified.by_digest.erase(it);
    return std::nullopt;
  }
  verified.unstamped[it->second.client_id] = std::move(used_at);
  return it->second.client_id;
}

void count_tool_call(Hub& hub, std::string_view client_id) {
  Result<std::int64_t> changed = std::int64_t{0};
  const std::string now_text = clock_of(hub)->rfc3339_now();
  {
    // This stamp is newer than any use let in before it.
    auto& verified = verified_tokens(hub);
    std::lock_guard lock(verified.mu);
    verified.unstamped.erase(std::string(client_id));
  }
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
  stamp_unstamped_uses(hub);
  std::vector<store::OAuthClientRow> rows;
  {
    auto db = hub.store();
    auto all = store::list_oauth_client_rows(*db);
    if (all.ok()) rows = std::move(*all);
  }
  // Two apps of one name read apart by their short ids, as on the prompts.
  std::vector<NamedPeer> named;
  for (const auto& row : rows) {
    if (!row.revoked) named.push_back({row.client_id, row.client_name, {}});
  }
  const std::vector<std::string> shown = distinct_peer_names(named, {});
  const auto distinct_name = [&](const store::OAuthClientRow& row) {
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (named[i].id == row.client_id) return shown[i];
    }
    return row.client_name;
  };
  const json::Value clients = list_agent_clients(hub);
  const json::Value sessions = list_agent_sessions(hub);
  json::Value out = json::Value::array();
  for (const auto& row : rows) {
    if (row.revoked || !row.authorized_at) continue;
    json::Value v = json::Value::object();
    v["clientId"] = row.client_id;
    v["name"] = row.client_name;
    v["shownName"] = distinct_name(row);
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
    // Kept as revoked, so that an app presenting one is told why it is refused.
    (void)store::query::changed(*db, "UPDATE oauth_tokens SET revoked = 1 WHERE client_id = ?1",
                                {client_id});
  }
  {
    auto& verified = verified_tokens(hub);
    std::lock_guard lock(verified.mu);
    ++verified.generation;
    std::erase_if(verified.by_digest,
                  [&](const auto& e) { return e.second.client_id == client_id; });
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
