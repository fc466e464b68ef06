#include "store/rows.hpp"

#include "store/query.hpp"
#include "store/schema.hpp"

namespace orvane::store {

namespace {

Result<bool> any_changed(Result<std::int64_t> changed) {
  if (!changed.ok()) return changed.error();
  return *changed > 0;
}

Result<std::string> read_text0(Statement& st) {
  return st.column_text(0);
}

Result<SettingRow> read_setting_row(Statement& st) {
  SettingRow row;
  ORVANE_ASSIGN(row.key, st.column_text(0));
  ORVANE_ASSIGN(row.value, st.column_text(1));
  return row;
}

constexpr std::string_view kDeviceColumns =
    "SELECT client_id, name, cred_hash, public_key, computer, paired_at, last_seen ";

Result<DeviceRow> read_device_row(Statement& st) {
  DeviceRow row;
  ORVANE_ASSIGN(row.client_id, st.column_text(0));
  ORVANE_ASSIGN(row.name, st.column_text(1));
  ORVANE_ASSIGN(row.cred_hash, st.column_text(2));
  ORVANE_ASSIGN(row.public_key, st.column_optional_text(3));
  ORVANE_ASSIGN(row.computer, st.column_bool(4));
  ORVANE_ASSIGN(row.paired_at, st.column_text(5));
  ORVANE_ASSIGN(row.last_seen, st.column_optional_text(6));
  return row;
}

constexpr std::string_view kOAuthClientColumns =
    "SELECT client_id, client_name, redirect_uris, created_at, authorized_at, last_used, "
    "tool_calls, revoked ";

Result<OAuthClientRow> read_oauth_client_row(Statement& st) {
  OAuthClientRow row;
  ORVANE_ASSIGN(row.client_id, st.column_text(0));
  ORVANE_ASSIGN(row.client_name, st.column_text(1));
  ORVANE_ASSIGN(row.redirect_uris, st.column_text(2));
  ORVANE_ASSIGN(row.created_at, st.column_text(3));
  ORVANE_ASSIGN(row.authorized_at, st.column_optional_text(4));
  ORVANE_ASSIGN(row.last_used, st.column_optional_text(5));
  ORVANE_ASSIGN(row.tool_calls, st.column_int64(6));
  ORVANE_ASSIGN(row.revoked, st.column_bool(7));
  return row;
}

Result<OAuthTokenRow> read_oauth_token_row(Statement& st) {
  OAuthTokenRow row;
  ORVANE_ASSIGN(row.token_hash, st.column_text(0));
  ORVANE_ASSIGN(row.kind, st.column_text(1));
  ORVANE_ASSIGN(row.client_id, st.column_text(2));
  ORVANE_ASSIGN(row.scope, st.column_text(3));
  ORVANE_ASSIGN(row.expires_at, st.column_optional_text(4));
  ORVANE_ASSIGN(row.created_at, st.column_text(5));
  ORVANE_ASSIGN(row.revoked, st.column_bool(6));
  return row;
}

std::string concat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

}  // namespace

// ---- settings ----

Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key) {
  return query::optional(db, "SELECT value FROM settings WHERE key = ?1", {key}, read_text0);
}

Status write_setting(Connection& db, std::string_view key, std::string_view value) {
  return query::done(query::changed(db,
                             "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                             {key, value}));
}

Status delete_setting(Connection& db, std::string_view key) {
  return query::done(query::changed(db, "DELETE FROM settings WHERE key = ?1", {key}));
}

Result<std::vector<SettingRow>> settings_with_prefix(Connection& db, std::string_view prefix) {
  // Compared as bytes: a BLOB's length and substr count bytes and its equality is
  // memcmp, so '%', '_', letter case and multi-byte characters all match only themselves.
  return query::list(db,
                     "SELECT key, value FROM settings "
                     "WHERE substr(CAST(key AS BLOB), 1, length(CAST(?1 AS BLOB))) = "
                     "CAST(?1 AS BLOB) "
                     "ORDER BY key",
                     {prefix}, read_setting_row);
}

// ---- devices ----

Result<DeviceRow> insert_device(Connection& db, std::string_view client_id, std::string_view name,
                                std::string_view cred_hash,
                                std::optional<std::string_view> public_key, bool computer) {
  std::string paired_at = now_rfc3339();
  ORVANE_TRY(query::changed(
      db,
      "INSERT INTO devices (client_id, name, cred_hash, public_key, computer, paired_at, "
      "last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL)",
      {client_id, name, cred_hash, public_key, computer, paired_at}));
  DeviceRow row;
  row.client_id = client_id;
  row.name = name;
  row.cred_hash = cred_hash;
  if (public_key) row.public_key = std::string(*public_key);
  row.computer = computer;
  row.paired_at = std::move(paired_at);
  return row;
}

Result<std::optional<DeviceRow>> select_device(Connection& db, std::string_view client_id) {
  return query::optional(db, concat(kDeviceColumns, "FROM devices WHERE client_id = ?1"),
                         {client_id}, read_device_row);
}

Result<std::vector<DeviceRow>> list_devices_rows(Connection& db) {
  return query::list(db, concat(kDeviceColumns, "FROM devices ORDER BY paired_at DESC"), {},
                     read_device_row);
}

Result<bool> delete_device(Connection& db, std::string_view client_id) {
  return any_changed(query::changed(db, "DELETE FROM devices WHERE client_id = ?1", {client_id}));
}

Result<bool> rename_device_row(Connection& db, std::string_view client_id, std::string_view name) {
  return any_changed(
      query::changed(db, "UPDATE devices SET name = ?2 WHERE client_id = ?1", {client_id, name}));
}

Status touch_device(Connection& db, std::string_view client_id) {
  return touch_device(db, client_id, now_rfc3339());
}

Status touch_device(Connection& db, std::string_view client_id, std::string_view seen_at) {
  return query::done(query::changed(db, "UPDATE devices SET last_seen = ?2 WHERE client_id = ?1",
                                    {client_id, seen_at}));
}

// ---- OAuth clients and tokens ----

Result<OAuthClientRow> insert_oauth_client(Connection& db, std::string_view client_id,
                                           std::string_view client_name,
                                           std::string_view redirect_uris) {
  std::string created_at = now_rfc3339();
  ORVANE_TRY(query::changed(db,
                            "INSERT INTO oauth_clients "
                            "(client_id, client_name, redirect_uris, created_at, authorized_at, "
                            "last_used, revoked) VALUES (?1, ?2, ?3, ?4, NULL, NULL, 0)",
                            {client_id, client_name, redirect_uris, created_at}));
  OAuthClientRow row;
  row.client_id = client_id;
  row.client_name = client_name;
  row.redirect_uris = redirect_uris;
  row.created_at = std::move(created_at);
  return row;
}

Result<std::optional<OAuthClientRow>> select_oauth_client(Connection& db,
                                                          std::string_view client_id) {
  return query::optional(db, concat(kOAuthClientColumns, "FROM oauth_clients WHERE client_id = ?1"),
                         {client_id}, read_oauth_client_row);
}

Result<std::vector<OAuthClientRow>> list_oauth_client_rows(Connection& db) {
  return query::list(db, concat(kOAuthClientColumns, "FROM oauth_clients ORDER BY created_at DESC"),
                     {}, read_oauth_client_row);
}

Status touch_oauth_client(Connection& db, std::string_view client_id) {
  std::string now = now_rfc3339();
  return query::done(query::changed(db, "UPDATE oauth_clients SET last_used = ?2 WHERE client_id = ?1",
                             {client_id, now}));
}

Result<bool> set_oauth_client_revoked(Connection& db, std::string_view client_id, bool revoked) {
  return any_changed(query::changed(
      db, "UPDATE oauth_clients SET revoked = ?2 WHERE client_id = ?1", {client_id, revoked}));
}

Status insert_oauth_token(Connection& db, std::string_view token_hash, std::string_view kind,
                          std::string_view client_id, std::string_view scope,
                          std::optional<std::string_view> expires_at) {
  std::string created_at = now_rfc3339();
  return query::done(query::changed(
      db,
      "INSERT INTO oauth_tokens (token_hash, kind, client_id, scope, expires_at, created_at, "
      "revoked) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
      {token_hash, kind, client_id, scope, expires_at, created_at}));
}

Result<std::optional<OAuthTokenRow>> select_oauth_token(Connection& db,
                                                        std::string_view token_hash) {
  return query::optional(db,
                         "SELECT token_hash, kind, client_id, scope, expires_at, created_at, "
                         "revoked FROM oauth_tokens WHERE token_hash = ?1",
                         {token_hash}, read_oauth_token_row);
}

// ---- permissions, grants and prompt scopes ----

Status upsert_principal_permission(Connection& db, std::string_view principal_kind,
                                   std::string_view principal_id, std::string_view resource,
                                   std::optional<std::string_view> state) {
  if (!state) {
    return query::done(query::changed(db,
                               "DELETE FROM principal_permissions "
                               "WHERE principal_kind = ?1 AND principal_id = ?2 AND resource = ?3",
                               {principal_kind, principal_id, resource}));
  }
  return query::done(query::changed(
      db,
      "INSERT INTO principal_permissions (principal_kind, principal_id, resource, state) "
      "VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(principal_kind, principal_id, resource) DO UPDATE SET state = excluded.state",
      {principal_kind, principal_id, resource, *state}));
}

Result<std::vector<PrincipalPermissionRow>> list_principal_permission_rows(Connection& db) {
  return query::list(db,
                     "SELECT principal_kind, principal_id, resource, state "
                     "FROM principal_permissions",
                     {}, [](Statement& st) -> Result<PrincipalPermissionRow> {
                       PrincipalPermissionRow row;
                       ORVANE_ASSIGN(row.principal_kind, st.column_text(0));
                       ORVANE_ASSIGN(row.principal_id, st.column_text(1));
                       ORVANE_ASSIGN(row.resource, st.column_text(2));
                       ORVANE_ASSIGN(row.state, st.column_text(3));
                       return row;
                     });
}

Status upsert_global_permission(Connection& db, std::string_view principal_kind,
                                std::string_view resource, std::optional<std::string_view> state) {
  if (!state) {
    return query::done(query::changed(
        db, "DELETE FROM global_permissions WHERE principal_kind = ?1 AND resource = ?2",
        {principal_kind, resource}));
  }
  return query::done(query::changed(db,
                             "INSERT INTO global_permissions (principal_kind, resource, state) "
                             "VALUES (?1, ?2, ?3) "
                             "ON CONFLICT(principal_kind, resource) "
                             "DO UPDATE SET state = excluded.state",
                             {principal_kind, resource, *state}));
}

Result<std::vector<GlobalPermissionRow>> list_global_permission_rows(Connection& db) {
  return query::list(db, "SELECT principal_kind, resource, state FROM global_permissions", {},
                     [](Statement& st) -> Result<GlobalPermissionRow> {
                       GlobalPermissionRow row;
                       ORVANE_ASSIGN(row.principal_kind, st.column_text(0));
                       ORVANE_ASSIGN(row.resource, st.column_text(1));
                       ORVANE_ASSIGN(row.state, st.column_text(2));
                       return row;
                     });
}

Status upsert_permission_grant(Connection& db, std::string_view principal_kind,
                               std::string_view principal_id, std::string_view resource,
                               std::int64_t expires_at_ms) {
  return query::done(query::changed(
      db,
      "INSERT INTO permission_grants (principal_kind, principal_id, resource, expires_at_ms) "
      "VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(principal_kind, principal_id, resource) "
      "DO UPDATE SET expires_at_ms = excluded.expires_at_ms",
      {principal_kind, principal_id, resource, expires_at_ms}));
}

Status delete_permission_grant(Connection& db, std::string_view principal_kind,
                               std::string_view principal_id, std::string_view resource) {
  return query::done(query::changed(db,
                             "DELETE FROM permission_grants "
                             "WHERE principal_kind = ?1 AND principal_id = ?2 AND resource = ?3",
                             {principal_kind, principal_id, resource}));
}

Result<std::vector<PermissionGrantRow>> list_permission_grant_rows(Connection& db) {
  return query::list(db,
                     "SELECT principal_kind, principal_id, resource, expires_at_ms "
                     "FROM permission_grants",
                     {}, [](Statement& st) -> Result<PermissionGrantRow> {
                       PermissionGrantRow row;
                       ORVANE_ASSIGN(row.principal_kind, st.column_text(0));
                       ORVANE_ASSIGN(row.principal_id, st.column_text(1));
                       ORVANE_ASSIGN(row.resource, st.column_text(2));
                       ORVANE_ASSIGN(row.expires_at_ms, st.column_int64(3));
                       return row;
                     });
}

Result<std::optional<std::string>> select_prompt_scope(Connection& db,
                                                       std::string_view principal_kind,
                                                       std::string_view principal_id,
                                                       std::string_view resource) {
  return query::optional(db,
                         "SELECT grant_scope FROM prompt_scopes "
                         "WHERE principal_kind = ?1 AND principal_id = ?2 AND resource = ?3",
                         {principal_kind, principal_id, resource}, read_text0);
}

Status upsert_prompt_scope(Connection& db, std::string_view principal_kind,
                           std::string_view principal_id, std::string_view resource,
                           std::string_view grant_scope) {
  return query::done(query::changed(
      db,
      "INSERT INTO prompt_scopes (principal_kind, principal_id, resource, grant_scope) "
      "VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(principal_kind, principal_id, resource) "
      "DO UPDATE SET grant_scope = excluded.grant_scope",
      {principal_kind, principal_id, resource, grant_scope}));
}

Status delete_prompt_scopes(Connection& db, std::string_view principal_kind,
                            std::string_view principal_id) {
  return query::done(query::changed(
      db, "DELETE FROM prompt_scopes WHERE principal_kind = ?1 AND principal_id = ?2",
      {principal_kind, principal_id}));
}

// ---- cloud agents ----

Result<std::optional<std::string>> cloud_agent_name(Connection& db, std::string_view agent_id) {
  return query::optional(db, "SELECT name FROM cloud_agents WHERE agent_id = ?1", {agent_id},
                         read_text0);
}

Status upsert_cloud_agent(Connection& db, std::string_view agent_id, std::string_view name) {
  std::string now = now_rfc3339();
  return query::done(query::changed(db,
                             "INSERT INTO cloud_agents (agent_id, name, last_seen) "
                             "VALUES (?1, ?2, ?3) "
                             "ON CONFLICT(agent_id) DO UPDATE SET name = excluded.name, "
                             "last_seen = excluded.last_seen",
                             {agent_id, name, now}));
}

}  // namespace orvane::store
