#include "store/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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

// Whether SQLite says the file is not a usable database: damaged pages, a bad header, a
// file cut short. Other failures (permissions, a missing folder, a locked file) are not.
bool is_damage_code(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

enum class Health { healthy, damaged, unknown };

struct CheckOutcome {
  Health health = Health::unknown;
  std::string cause;
};

// Runs PRAGMA quick_check on a connection; the first row is "ok" for a sound file.
CheckOutcome quick_check(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    CheckOutcome out{is_damage_code(sqlite3_extended_errcode(db)) ? Health::damaged
                                                                   : Health::unknown,
                     sqlite3_errmsg(db)};
    sqlite3_finalize(stmt);
    return out;
  }
  CheckOutcome out{Health::healthy, {}};
  bool first = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    const std::string row = text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
    if (first && row == "ok") break;
    first = false;
    out.health = Health::damaged;
    if (out.cause.empty()) out.cause = row;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    out.health = is_damage_code(sqlite3_extended_errcode(db)) ? Health::damaged : Health::unknown;
    out.cause = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Checks a file that failed to open as a store: read-only, touching nothing.
CheckOutcome probe_file(const fs::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  CheckOutcome out;
  if (rc != SQLITE_OK) {
    out = {is_damage_code(rc) ? Health::damaged : Health::unknown,
           db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
  } else {
    out = quick_check(db);
  }
  sqlite3_close(db);
  return out;
}

std::string stamp_now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves the damaged file and its -wal and -shm files to a name that no earlier one has.
Result<fs::path> set_file_aside(const fs::path& path) {
  const std::string base = path.native() + ".damaged-" + stamp_now();
  fs::path kept = base;
  for (int n = 2; fs::exists(kept) || fs::exists(kept.native() + "-wal"); ++n) {
    kept = base + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), kept.c_str()) != 0) return fail(os_error());
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path from = path.native() + suffix;
    const fs::path to = kept.native() + suffix;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      // The main file is aside already; a side file left behind would be read into the
      // new store, so take it out of the way at least.
      std::error_code ec;
      fs::remove(from, ec);
    }
  }
  return kept;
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
  // None of the pragmas is essential to opening; a failure here shows in the next step.
  (void)conn.execute("PRAGMA journal_mode = WAL");
  (void)conn.execute("PRAGMA foreign_keys = ON");
  // Every statement commits on its own, many of them on the main loop (a switch turned on the
  // Settings page): a commit goes into the write-ahead log without waiting for the disk to
  // flush it. A committed write still outlives the program's crash and the file stays whole;
  // only a power loss or a crash of the system can take back the last commits since the log
  // was last flushed (at its checkpoints).
  (void)conn.execute("PRAGMA synchronous = NORMAL");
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

Result<OpenedStore> open_store_or_set_aside(const fs::path& path) {
  const std::string context = "opening sqlite at " + path.string();
  Result<Connection> opened = open_store(path);
  CheckOutcome check;
  if (opened.ok()) {
    check = quick_check(opened->handle());
    if (check.health != Health::damaged) return OpenedStore{std::move(opened).value(), {}};
    opened->close();
  } else {
    if (!is_plain_path(path.native()) || !fs::exists(path)) return opened.error();
    check = probe_file(path);
    if (check.health != Health::damaged) return opened.error();
  }
  Result<fs::path> kept = set_file_aside(path);
  if (!kept.ok()) {
    return kept.error().context("setting the damaged store aside").context(context);
  }
  ORVANE_ASSIGN(Connection fresh, open_store(path));
  return OpenedStore{std::move(fresh), SetAsideStore{*kept, check.cause}};
}

std::string set_aside_warning(const fs::path& path, const SetAsideStore& aside) {
  return "the store " + path.string() + " was damaged (" + aside.cause + "); it was kept as " +
         aside.kept.string() + " and a new, empty store was made. Lost from the running program: " +
         std::string(kSetAsideLoss) + " (devices must pair again)";
}

}  // namespace orvane::store
