#include "store/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane::store {

namespace fs = std::filesystem;

namespace {

// Created in this order; the primary keys are the only indexes.
constexpr std::string_view kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS devices (
  client_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  cred_hash TEXT NOT NULL,
  public_key TEXT,
  computer INTEGER NOT NULL DEFAULT 0,
  paired_at TEXT NOT NULL,
  last_seen TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS oauth_clients (
  client_id TEXT PRIMARY KEY,
  client_name TEXT NOT NULL,
  redirect_uris TEXT NOT NULL,
  created_at TEXT NOT NULL,
  authorized_at TEXT,
  last_used TEXT,
  tool_calls INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS oauth_tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  client_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  expires_at TEXT,
  created_at TEXT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS principal_permissions (
  principal_kind TEXT NOT NULL,
  principal_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (principal_kind, principal_id, resource)
);
CREATE TABLE IF NOT EXISTS global_permissions (
  principal_kind TEXT NOT NULL,
  resource TEXT NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (principal_kind, resource)
);
CREATE TABLE IF NOT EXISTS permission_grants (
  principal_kind TEXT NOT NULL,
  principal_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  expires_at_ms INTEGER NOT NULL,
  PRIMARY KEY (principal_kind, principal_id, resource)
);
CREATE TABLE IF NOT EXISTS prompt_scopes (
  principal_kind TEXT NOT NULL,
  principal_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  grant_scope TEXT NOT NULL,
  PRIMARY KEY (principal_kind, principal_id, resource)
);
CREATE TABLE IF NOT EXISTS cloud_agents (
  agent_id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  last_seen TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS blobs (
  hash TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  completed_at_ms INTEGER NOT NULL,
  unreferenced_since_ms INTEGER
);
CREATE TABLE IF NOT EXISTS blob_referrers (
  hash TEXT NOT NULL,
  consumer TEXT NOT NULL,
  key TEXT NOT NULL,
  since_ms INTEGER NOT NULL,
  PRIMARY KEY (hash, consumer, key)
);
CREATE TABLE IF NOT EXISTS file_hashes (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS capture_previews (
  source_hash TEXT PRIMARY KEY,
  blob_hash TEXT NOT NULL,
  size INTEGER NOT NULL,
  media_type TEXT NOT NULL,
  w INTEGER NOT NULL,
  h INTEGER NOT NULL
);
)sql";

// Files whose devices table predates the `computer` column kept paired computers as
// devices with a public key, and device defaults for what are now computer resources.
constexpr std::string_view kDeviceCleanUp = R"sql(
DELETE FROM principal_permissions
  WHERE principal_kind = 'device'
    AND (resource = 'roam'
         OR principal_id IN (SELECT client_id FROM devices WHERE public_key IS NOT NULL));
DELETE FROM permission_grants
  WHERE principal_kind = 'device'
    AND (resource = 'roam'
         OR principal_id IN (SELECT client_id FROM devices WHERE public_key IS NOT NULL));
DELETE FROM devices WHERE public_key IS NOT NULL;
INSERT OR IGNORE INTO global_permissions (principal_kind, resource, state)
  SELECT 'computer', resource, state FROM global_permissions
  WHERE principal_kind = 'device' AND resource IN ('connect', 'roam');
DELETE FROM global_permissions WHERE principal_kind = 'device' AND resource = 'roam';
)sql";

std::string os_error() {
  return std::strerror(errno);
}

bool is_plain_path(const std::string& name) {
  return !name.empty() && name != ":memory:" && name.rfind("file:", 0) != 0;
}

// Restricts an existing file to at most `allowed` permission bits. Best effort: a file
// system without POSIX modes keeps what it has.
void restrict_mode(const fs::path& path, mode_t allowed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 07777;
  if ((mode & ~allowed) != 0) ::chmod(path.c_str(), mode & allowed);
}

// Makes sure the database file exists owner-only before SQLite opens it. SQLite gives
// the -wal, -shm and -journal files it creates the database file's mode; ones left by an
// earlier run are brought down to it as well.
Status prepare_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The umask may only have narrowed the mode; set it exactly.
    int rc = ::fchmod(fd, 0600);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      errno = err;
      return fail(os_error());
    }
  } else if (errno == EEXIST) {
    restrict_mode(path, 0600);
  } else {
    return fail(os_error());
  }

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error());
  const mode_t db_mode = st.st_mode & 0777;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    restrict_mode(fs::path(path.native() + suffix), db_mode);
  }
  return {};
}

Result<bool> has_column(Connection& conn, std::string_view table, std::string_view column) {
  std::string sql = "PRAGMA table_info(";
  sql += table;
  sql += ")";
  ORVANE_ASSIGN(Statement st, Statement::prepare(conn, sql));
  for (;;) {
    // A failure while stepping ends the reading like the end of the rows.
    Result<bool> row = st.step();
    if (!row.ok() || !*row) break;
    Result<std::string> name = st.column_text(1);
    if (!name.ok()) continue;
    if (*name == column) return true;
  }
  return false;
}

// Adds devices.computer and, when this open is the one that adds it, runs the one-time
// clean-up. Both happen in one transaction: if the clean-up fails the column is not
// added either, so the next open tries the whole step again.
Status add_computer_column(Connection& conn) {
  ORVANE_ASSIGN(bool present, has_column(conn, "devices", "computer"));
  if (present) return {};
  ORVANE_TRY(conn.execute("BEGIN IMMEDIATE"));
  Status st = [&]() -> Status {
    ORVANE_ASSIGN(bool added,
                  add_column_if_missing(conn, "devices", "computer", "INTEGER NOT NULL DEFAULT 0"));
    if (added) ORVANE_TRY(conn.execute(kDeviceCleanUp));
    return conn.execute("COMMIT");
  }();
  if (!st.ok()) (void)conn.execute("ROLLBACK");
  return st;
}

}  // namespace

Result<bool> add_column_if_missing(Connection& conn, std::string_view table,
                                   std::string_view column, std::string_view declaration) {
  ORVANE_ASSIGN(bool present, has_column(conn, table, column));
  if (present) return false;
  std::string sql = "ALTER TABLE ";
  sql += table;
  sql += " ADD COLUMN ";
  sql += column;
  sql += " ";
  sql += declaration;
  ORVANE_TRY(conn.execute(sql));
  return true;
}

Result<Connection> apply_schema(Connection conn) {
  // Neither pragma is essential to opening; a failure here shows in the next step.
  (void)conn.execute("PRAGMA journal_mode = WAL");
  (void)conn.execute("PRAGMA foreign_keys = ON");
  ORVANE_TRY(conn.execute(kCreateTables));
  ORVANE_TRY(
      add_column_if_missing(conn, "oauth_clients", "tool_calls", "INTEGER NOT NULL DEFAULT 0"));
  ORVANE_TRY(add_column_if_missing(conn, "devices", "public_key", "TEXT"));
  ORVANE_TRY(add_computer_column(conn));
  // Files from the layout with a `revoked` column drop revoked devices on every open;
  // on the present layout the column does not exist and the statement fails harmlessly.
  (void)conn.execute("DELETE FROM devices WHERE revoked = 1");
  return conn;
}

Result<Connection> open_store(const fs::path& path) {
  const std::string context = "opening sqlite at " + path.string();
  if (is_plain_path(path.native())) {
    Status prepared = prepare_file(path);
    if (!prepared.ok()) return prepared.error().context(context);
  }
  Result<Connection> conn = Connection::open(path.string());
  if (!conn.ok()) return conn.error().context(context);
  Result<Connection> ready = apply_schema(std::move(conn).value());
  if (!ready.ok()) return ready.error().context(context);
  return ready;
}

}  // namespace orvane::store
