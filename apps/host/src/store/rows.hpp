// Row operations on settings, devices, OAuth clients and tokens, permissions, timed
// grants, remembered prompt scopes and cloud agents.
//
// Each operation runs one fixed statement on the connection (the caller holds the lock
// that guards it) and returns SQLite's error unchanged on failure. No row is not a
// failure: optional results come back absent, UPDATE and DELETE report false or plain
// success. Rows are stamped with now_rfc3339.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "store/connection.hpp"

namespace orvane::store {

struct SettingRow {
  std::string key;
  std::string value;
  bool operator==(const SettingRow&) const = default;
};

struct DeviceRow {
  std::string client_id;
  std::string name;
  std::string cred_hash;
  std::optional<std::string> public_key;
  bool computer = false;
  std::string paired_at;                 // RFC 3339
  std::optional<std::string> last_seen;  // RFC 3339
  bool operator==(const DeviceRow&) const = default;
};

struct OAuthClientRow {
  std::string client_id;
  std::string client_name;
  std::string redirect_uris;  // compact JSON array of strings
  std::string created_at;     // RFC 3339
  std::optional<std::string> authorized_at;
  std::optional<std::string> last_used;
  std::int64_t tool_calls = 0;
  bool revoked = false;
  bool operator==(const OAuthClientRow&) const = default;
};

struct OAuthTokenRow {
  std::string token_hash;
  std::string kind;  // "access" or "refresh"
  std::string client_id;
  std::string scope;
  std::optional<std::string> expires_at;  // RFC 3339; absent for no expiry
  std::string created_at;
  bool revoked = false;
  bool operator==(const OAuthTokenRow&) const = default;
};

struct PrincipalPermissionRow {
  std::string principal_kind;
  std::string principal_id;
  std::string resource;
  std::string state;
  bool operator==(const PrincipalPermissionRow&) const = default;
};

struct GlobalPermissionRow {
  std::string principal_kind;
  std::string resource;
  std::string state;
  bool operator==(const GlobalPermissionRow&) const = default;
};

struct PermissionGrantRow {
  std::string principal_kind;
  std::string principal_id;
  std::string resource;
  std::int64_t expires_at_ms = 0;  // Unix ms at which the grant ends
  bool operator==(const PermissionGrantRow&) const = default;
};

// ---- settings ----
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key);
Status write_setting(Connection& db, std::string_view key, std::string_view value);
// Removes the setting's row; a key without a row is no error.
Status delete_setting(Connection& db, std::string_view key);
// Every setting whose key starts with exactly these bytes (case-sensitive, no
// wildcards), ordered by key in byte order. The empty prefix gives every setting.
Result<std::vector<SettingRow>> settings_with_prefix(Connection& db, std::string_view prefix);

// ---- devices ----
// Fails on an existing client_id (the stored row stays as it was).
Result<DeviceRow> insert_device(Connection& db, std::string_view client_id, std::string_view name,
                                std::string_view cred_hash,
                                std::optional<std::string_view> public_key, bool computer);
Result<std::optional<DeviceRow>> select_device(Connection& db, std::string_view client_id);
// Latest pairing first.
Result<std::vector<DeviceRow>> list_devices_rows(Connection& db);
Result<bool> delete_device(Connection& db, std::string_view client_id);
Result<bool> rename_device_row(Connection& db, std::string_view client_id, std::string_view name);
Status touch_device(Connection& db, std::string_view client_id);
// The same with the time it was last seen given (RFC 3339).
Status touch_device(Connection& db, std::string_view client_id, std::string_view seen_at);

// ---- OAuth clients and tokens ----
Result<OAuthClientRow> insert_oauth_client(Connection& db, std::string_view client_id,
                                           std::string_view client_name,
                                           std::string_view redirect_uris);
Result<std::optional<OAuthClientRow>> select_oauth_client(Connection& db,
                                                          std::string_view client_id);
// Newest registration first.
Result<std::vector<OAuthClientRow>> list_oauth_client_rows(Connection& db);
Status touch_oauth_client(Connection& db, std::string_view client_id);
Result<bool> set_oauth_client_revoked(Connection& db, std::string_view client_id, bool revoked);
Status insert_oauth_token(Connection& db, std::string_view token_hash, std::string_view kind,
                          std::string_view client_id, std::string_view scope,
                          std::optional<std::string_view> expires_at);
Result<std::optional<OAuthTokenRow>> select_oauth_token(Connection& db,
                                                        std::string_view token_hash);

// ---- permissions, grants and prompt scopes ----
// Without a state the stored state is cleared (the row deleted).
Status upsert_principal_permission(Connection& db, std::string_view principal_kind,
                                   std::string_view principal_id, std::string_view resource,
                                   std::optional<std::string_view> state);
Result<std::vector<PrincipalPermissionRow>> list_principal_permission_rows(Connection& db);
Status upsert_global_permission(Connection& db, std::string_view principal_kind,
                                std::string_view resource, std::optional<std::string_view> state);
Result<std::vector<GlobalPermissionRow>> list_global_permission_rows(Connection& db);
Status upsert_permission_grant(Connection& db, std::string_view principal_kind,
                               std::string_view principal_id, std::string_view resource,
                               std::int64_t expires_at_ms);
Status delete_permission_grant(Connection& db, std::string_view principal_kind,
                               std::string_view principal_id, std::string_view resource);
// Expired grants included.
Result<std::vector<PermissionGrantRow>> list_permission_grant_rows(Connection& db);
Result<std::optional<std::string>> select_prompt_scope(Connection& db,
                                                       std::string_view principal_kind,
                                                       std::string_view principal_id,
                                                       std::string_view resource);
Status upsert_prompt_scope(Connection& db, std::string_view principal_kind,
                           std::string_view principal_id, std::string_view resource,
                           std::string_view grant_scope);
// Every resource of the principal.
Status delete_prompt_scopes(Connection& db, std::string_view principal_kind,
                            std::string_view principal_id);

// ---- cloud agents ----
Result<std::optional<std::string>> cloud_agent_name(Connection& db, std::string_view agent_id);
Status upsert_cloud_agent(Connection& db, std::string_view agent_id, std::string_view name);

}  // namespace orvane::store
