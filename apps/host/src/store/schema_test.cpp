#include "store/schema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "orvane/base/fs.hpp"
#include "store/rows.hpp"
#include "store/test_support.hpp"

namespace orvane::store {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Column name, declared type, NOT NULL and primary-key position, as PRAGMA table_info
// gives them; a file written by another version of the program must read the same.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"devices",
       {"client_id|TEXT|0|1", "name|TEXT|1|0", "cred_hash|TEXT|1|0", "public_key|TEXT|0|0",
        "computer|INTEGER|1|0", "paired_at|TEXT|1|0", "last_seen|TEXT|0|0"}},
      {"settings", {"key|TEXT|0|1", "value|TEXT|1|0"}},
      {"oauth_clients",
       {"client_id|TEXT|0|1", "client_name|TEXT|1|0", "redirect_uris|TEXT|1|0",
        "created_at|TEXT|1|0", "authorized_at|TEXT|0|0", "last_used|TEXT|0|0",
        "tool_calls|INTEGER|1|0", "revoked|INTEGER|1|0"}},
      {"oauth_tokens",
       {"token_hash|TEXT|0|1", "kind|TEXT|1|0", "client_id|TEXT|1|0", "scope|TEXT|1|0",
        "expires_at|TEXT|0|0", "created_at|TEXT|1|0", "revoked|INTEGER|1|0"}},
      {"principal_permissions",
       {"principal_kind|TEXT|1|1", "principal_id|TEXT|1|2", "resource|TEXT|1|3", "state|TEXT|1|0"}},
      {"global_permissions", {"principal_kind|TEXT|1|1", "resource|TEXT|1|2", "state|TEXT|1|0"}},
      {"permission_grants",
       {"principal_kind|TEXT|1|1", "principal_id|TEXT|1|2", "resource|TEXT|1|3",
        "expires_at_ms|INTEGER|1|0"}},
      {"prompt_scopes",
       {"principal_kind|TEXT|1|1", "principal_id|TEXT|1|2", "resource|TEXT|1|3",
        "grant_scope|TEXT|1|0"}},
      {"cloud_agents", {"agent_id|TEXT|0|1", "name|TEXT|1|0", "last_seen|TEXT|1|0"}},
      {"blobs",
       {"hash|TEXT|0|1", "size|INTEGER|1|0", "completed_at_ms|INTEGER|1|0",
        "unreferenced_since_ms|INTEGER|0|0"}},
      {"blob_referrers",
       {"hash|TEXT|1|1", "consumer|TEXT|1|2", "key|TEXT|1|3", "since_ms|INTEGER|1|0"}},
      {"file_hashes",
       {"path|TEXT|0|1", "size|INTEGER|1|0", "mtime_ms|INTEGER|1|0", "hash|TEXT|1|0"}},
      {"capture_previews",
       {"source_hash|TEXT|0|1", "blob_hash|TEXT|1|0", "size|INTEGER|1|0", "media_type|TEXT|1|0",
        "w|INTEGER|1|0", "h|INTEGER|1|0"}},
  };
  return tables;
}

std::vector<std::string> table_layout(Connection& db, const std::string& table) {
  return rows_of(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')");
}

// Everything a file holds: its schema and the rows of every table.
std::vector<std::string> dump(Connection& db) {
  std::vector<std::string> out =
      rows_of(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  for (const auto& [table, columns] : expected_tables()) {
    out.push_back("-- " + table);
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i)
      order += (i > 1 ? ", " : "") + std::to_string(i);
    for (auto& row : rows_of(db, "SELECT * FROM " + table + " ORDER BY " + order)) {
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::string read_bytes(const fs::path& p) {
  auto bytes = base::read_file(p);
  return bytes.ok() ? *bytes : std::string();
}

std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreOpenTest, FreshFileHasEveryTableInWalModeAndOwnerOnlyFiles) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  // With no umask at all the files must still come out owner-only.
  mode_t old_mask = ::umask(0);
  auto opened = open_store(path);
  ::umask(old_mask);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  Connection& db = *opened;

  std::vector<std::string> tables =
      rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> expected_names;
  for (const auto& [name, columns] : expected_tables()) expected_names.push_back(name);
  EXPECT_EQ(tables, expected_names);
  for (const auto& [name, columns] : expected_tables()) {
    EXPECT_EQ(table_layout(db, name), columns) << name;
  }
  // Nothing but tables and the primary keys' own indexes.
  EXPECT_EQ(rows_of(db,
                    "SELECT count(*) FROM sqlite_master WHERE type NOT IN ('table', 'index') "
                    "OR (type = 'index' AND name NOT LIKE 'sqlite_autoindex_%')"),
            std::vector<std::string>{"0"});

  EXPECT_EQ(rows_of(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(rows_of(db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows_of(db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
  EXPECT_EQ(rows_of(db, "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL

  ASSERT_TRUE(write_setting(db, "theme", "dark").ok());
  EXPECT_EQ(file_mode(path), 0600u);
  ASSERT_TRUE(fs::exists(dir / "store.sqlite-wal"));
  ASSERT_TRUE(fs::exists(dir / "store.sqlite-shm"));
  EXPECT_EQ(file_mode(dir / "store.sqlite-wal"), 0600u);
  EXPECT_EQ(file_mode(dir / "store.sqlite-shm"), 0600u);
}

// A commit is not flushed to the disk before it returns, yet it is in the file for the next
// open even when the process that wrote it dies at once, its connection never closed.
TEST(StoreOpenTest, ACommittedWriteOutlivesAProcessThatDiesWithoutClosing) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  {
    auto opened = open_store(path);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    ASSERT_TRUE(write_setting(*opened, "theme", "light").ok());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = open_store(path);
    const bool written = opened.ok() && write_setting(*opened, "theme", "dark").ok() &&
                         write_setting(*opened, "log_level", "trace").ok();
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The log the child left behind holds its commits; the next open reads them.
  ASSERT_TRUE(fs::exists(dir / "store.sqlite-wal"));
  auto reopened = open_store(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error_text();
  EXPECT_EQ(read_setting(*reopened, "theme").value_or(std::nullopt),
            std::optional<std::string>("dark"));
  EXPECT_EQ(read_setting(*reopened, "log_level").value_or(std::nullopt),
            std::optional<std::string>("trace"));
}

TEST(StoreOpenTest, OpeningAgainChangesNothing) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  std::vector<std::string> before;
  {
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    // Rows the one-time clean-up would touch if it ran again.
    ASSERT_TRUE(insert_device(*db, "pc-1", "Laptop", "h1", "PUBKEY", true).ok());
    ASSERT_TRUE(insert_device(*db, "phone", "Phone", "h2", std::nullopt, false).ok());
    ASSERT_TRUE(upsert_principal_permission(*db, "device", "phone", "roam", "allow").ok());
    ASSERT_TRUE(upsert_principal_permission(*db, "device", "pc-1", "connect", "allow").ok());
    ASSERT_TRUE(upsert_permission_grant(*db, "device", "phone", "roam", 1234).ok());
    ASSERT_TRUE(upsert_global_permission(*db, "device", "roam", "ask").ok());
    ASSERT_TRUE(write_setting(*db, "theme", "dark").ok());
    before = dump(*db);
  }
  for (int i = 0; i < 2; ++i) {
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    EXPECT_EQ(dump(*db), before);
  }
}

struct OlderFile {
  std::string name;
  std::string sql;                                                       // builds the older file
  std::vector<std::pair<std::string, std::vector<std::string>>> expect;  // query -> rows
};

const char* const kPermissionTables = R"sql(
CREATE TABLE principal_permissions (principal_kind TEXT NOT NULL, principal_id TEXT NOT NULL,
  resource TEXT NOT NULL, state TEXT NOT NULL, PRIMARY KEY (principal_kind, principal_id, resource));
CREATE TABLE permission_grants (principal_kind TEXT NOT NULL, principal_id TEXT NOT NULL,
  resource TEXT NOT NULL, expires_at_ms INTEGER NOT NULL,
  PRIMARY KEY (principal_kind, principal_id, resource));
CREATE TABLE global_permissions (principal_kind TEXT NOT NULL, resource TEXT NOT NULL,
  state TEXT NOT NULL, PRIMARY KEY (principal_kind, resource));
)sql";

const char* const kPermissionsQuery =
    "SELECT principal_kind, principal_id, resource, state FROM principal_permissions ORDER BY 1, "
    "2, 3";
const char* const kGrantsQuery =
    "SELECT principal_kind, principal_id, resource, expires_at_ms FROM permission_grants "
    "ORDER BY 1, 2, 3";
const char* const kGlobalQuery =
    "SELECT principal_kind, resource, state FROM global_permissions ORDER BY 1, 2";
const char* const kDevicesQuery =
    "SELECT client_id, public_key, computer FROM devices ORDER BY client_id";

// A file whose devices table has public keys but no `computer` column yet.
std::string keyed_devices_file() {
  return std::string(kPermissionTables) + R"sql(
CREATE TABLE devices (client_id TEXT PRIMARY KEY, name TEXT NOT NULL, cred_hash TEXT NOT NULL,
  public_key TEXT, paired_at TEXT NOT NULL, last_seen TEXT);
INSERT INTO devices VALUES ('d1', 'Phone', 'h', NULL, '2024-01-01T00:00:00Z', NULL);
INSERT INTO devices VALUES ('k1', 'Desk', 'h', 'PK1', '2024-01-02T00:00:00Z', NULL);
INSERT INTO devices VALUES ('k2', 'Laptop', 'h', 'PK2', '2024-01-03T00:00:00Z', NULL);
INSERT INTO principal_permissions VALUES ('device', 'd1', 'connect', 'allow');
INSERT INTO principal_permissions VALUES ('device', 'k1', 'connect', 'allow');
INSERT INTO principal_permissions VALUES ('device', 'k1', 'screen', 'allow');
INSERT INTO principal_permissions VALUES ('device', 'k2', 'roam', 'allow');
INSERT INTO principal_permissions VALUES ('computer', 'k1', 'connect', 'allow');
INSERT INTO permission_grants VALUES ('device', 'k1', 'connect', 1);
INSERT INTO permission_grants VALUES ('device', 'd1', 'connect', 2);
INSERT INTO permission_grants VALUES ('device', 'd1', 'roam', 3);
INSERT INTO global_permissions VALUES ('device', 'connect', 'allow');
)sql";
}

const std::vector<std::pair<std::string, std::vector<std::string>>> kKeyedDevicesCleaned = {
    {kDevicesQuery, {"d1|NULL|0"}},
    {kPermissionsQuery, {"computer|k1|connect|allow", "device|d1|connect|allow"}},
    {kGrantsQuery, {"device|d1|connect|2"}},
    {kGlobalQuery, {"computer|connect|allow", "device|connect|allow"}},
};

const std::vector<OlderFile>& older_files() {
  static const std::vector<OlderFile> files = {
      {"oauth clients without tool_calls",
       R"sql(
CREATE TABLE oauth_clients (client_id TEXT PRIMARY KEY, client_name TEXT NOT NULL,
  redirect_uris TEXT NOT NULL, created_at TEXT NOT NULL, authorized_at TEXT, last_used TEXT,
  revoked INTEGER NOT NULL DEFAULT 0);
INSERT INTO oauth_clients VALUES ('c1', 'Agent', '["http://127.0.0.1/cb"]',
  '2024-01-01T00:00:00Z', NULL, '2024-02-01T00:00:00Z', 1);
)sql",
       {{"SELECT client_id, tool_calls, revoked, last_used FROM oauth_clients",
         {"c1|0|1|2024-02-01T00:00:00Z"}},
        {"SELECT name FROM pragma_table_info('oauth_clients') ORDER BY cid DESC LIMIT 1",
         {"tool_calls"}}}},

      {"devices without public_key and computer",
       std::string(kPermissionTables) + R"sql(
CREATE TABLE devices (client_id TEXT PRIMARY KEY, name TEXT NOT NULL, cred_hash TEXT NOT NULL,
  paired_at TEXT NOT NULL, last_seen TEXT);
INSERT INTO devices VALUES ('d1', 'Phone', 'h1', '2024-01-01T00:00:00Z', NULL);
INSERT INTO devices VALUES ('d2', 'Tablet', 'h2', '2024-01-02T00:00:00Z', '2024-03-01T00:00:00Z');
INSERT INTO principal_permissions VALUES ('device', 'd1', 'connect', 'allow');
INSERT INTO principal_permissions VALUES ('device', 'd1', 'roam', 'allow');
INSERT INTO principal_permissions VALUES ('device', 'd2', 'roam', 'deny');
INSERT INTO principal_permissions VALUES ('computer', 'pc1', 'roam', 'allow');
INSERT INTO permission_grants VALUES ('device', 'd1', 'roam', 100);
INSERT INTO permission_grants VALUES ('device', 'd2', 'connect', 200);
INSERT INTO permission_grants VALUES ('computer', 'pc1', 'roam', 300);
INSERT INTO global_permissions VALUES ('device', 'connect', 'ask');
INSERT INTO global_permissions VALUES ('device', 'roam', 'deny');
INSERT INTO global_permissions VALUES ('device', 'screen', 'allow');
INSERT INTO global_permissions VALUES ('computer', 'connect', 'allow');
)sql",
       {{"SELECT group_concat(name, ',') FROM pragma_table_info('devices')",
         {"client_id,name,cred_hash,paired_at,last_seen,public_key,computer"}},
        {kDevicesQuery, {"d1|NULL|0", "d2|NULL|0"}},
        {kPermissionsQuery, {"computer|pc1|roam|allow", "device|d1|connect|allow"}},
        {kGrantsQuery, {"computer|pc1|roam|300", "device|d2|connect|200"}},
        // An existing computer default is kept; the device roam default moves over.
        {kGlobalQuery,
         {"computer|connect|allow", "computer|roam|deny", "device|connect|ask",
          "device|screen|allow"}}}},

      {"devices with public_key but without computer", keyed_devices_file(), kKeyedDevicesCleaned},

      {"devices with a revoked column",
       R"sql(
CREATE TABLE devices (client_id TEXT PRIMARY KEY, name TEXT NOT NULL, cred_hash TEXT NOT NULL,
  public_key TEXT, computer INTEGER NOT NULL DEFAULT 0, paired_at TEXT NOT NULL, last_seen TEXT,
  revoked INTEGER NOT NULL DEFAULT 0);
INSERT INTO devices (client_id, name, cred_hash, paired_at, revoked)
  VALUES ('d1', 'Kept', 'h', '2024-01-01T00:00:00Z', 0);
INSERT INTO devices (client_id, name, cred_hash, public_key, paired_at, revoked)
  VALUES ('d2', 'Revoked', 'h', 'PK', '2024-01-02T00:00:00Z', 1);
)sql",
       {{kDevicesQuery, {"d1|NULL|0"}}}},
  };
  return files;
}

TEST(StoreOpenTest, OlderFilesAreMigratedAndCleanedUpOnce) {
  for (const OlderFile& file : older_files()) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    {
      Connection raw = raw_open(path);
      raw_exec(raw, file.sql);
    }
    for (int open = 0; open < 2; ++open) {
      SCOPED_TRACE(open == 0 ? "first open" : "second open");
      auto db = open_store(path);
      ASSERT_TRUE(db.ok()) << db.error_text();
      for (const auto& [query, rows] : file.expect) EXPECT_EQ(rows_of(*db, query), rows) << query;
      // Every table of the present layout is there, whatever the file started with.
      for (const auto& [table, columns] : expected_tables()) {
        EXPECT_FALSE(column_names(*db, table).empty()) << table;
      }
    }
  }
}

TEST(StoreOpenTest, MigratedRowsReadThroughTheRowOperations) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  {
    Connection raw = raw_open(path);
    raw_exec(raw, older_files()[0].sql);
    raw_exec(raw, older_files()[1].sql);
  }
  auto db = open_store(path);
  ASSERT_TRUE(db.ok()) << db.error_text();
  auto client = select_oauth_client(*db, "c1");
  ASSERT_TRUE(client.ok()) << client.error_text();
  ASSERT_TRUE(client->has_value());
  EXPECT_EQ((*client)->tool_calls, 0);
  EXPECT_TRUE((*client)->revoked);
  auto device = select_device(*db, "d2");
  ASSERT_TRUE(device.ok()) << device.error_text();
  ASSERT_TRUE(device->has_value());
  EXPECT_EQ((*device)->public_key, std::nullopt);
  EXPECT_FALSE((*device)->computer);
  EXPECT_EQ((*device)->last_seen, "2024-03-01T00:00:00Z");
}

TEST(StoreOpenTest, RevokedDevicesOfTheOlderLayoutGoOnEveryOpen) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  {
    Connection raw = raw_open(path);
    raw_exec(raw, older_files()[3].sql);
  }
  ASSERT_TRUE(open_store(path).ok());
  {
    Connection raw = raw_open(path);
    raw_exec(raw,
             "INSERT INTO devices (client_id, name, cred_hash, paired_at, revoked) "
             "VALUES ('d3', 'Later', 'h', '2024-02-01T00:00:00Z', 1)");
  }
  auto db = open_store(path);
  ASSERT_TRUE(db.ok()) << db.error_text();
  EXPECT_EQ(rows_of(*db, kDevicesQuery), std::vector<std::string>{"d1|NULL|0"});
}

TEST(StoreOpenTest, CleanUpThatFailsPartWayIsRolledBackAndRetriedOnTheNextOpen) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  {
    Connection raw = raw_open(path);
    raw_exec(raw, keyed_devices_file());
    // The third clean-up statement deletes devices; make it fail after the first two ran.
    raw_exec(raw,
             "CREATE TRIGGER keep_devices BEFORE DELETE ON devices "
             "BEGIN SELECT RAISE(ABORT, 'devices are kept'); END");
  }
  std::vector<std::string> permissions_before, grants_before;
  {
    Connection raw = raw_open(path);
    permissions_before = rows_of(raw, kPermissionsQuery);
    grants_before = rows_of(raw, kGrantsQuery);
  }

  auto failed = open_store(path);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error_text(), StartsWith("opening sqlite at " + path.string()));
  EXPECT_THAT(failed.error_text(), HasSubstr("devices are kept"));
  {
    Connection raw = raw_open(path);
    EXPECT_EQ(column_names(raw, "devices"),
              (std::vector<std::string>{"client_id", "name", "cred_hash", "public_key", "paired_at",
                                        "last_seen"}));
    EXPECT_EQ(rows_of(raw, kPermissionsQuery), permissions_before);
    EXPECT_EQ(rows_of(raw, kGrantsQuery), grants_before);
    raw_exec(raw, "DROP TRIGGER keep_devices");
  }

  auto db = open_store(path);
  ASSERT_TRUE(db.ok()) << db.error_text();
  for (const auto& [query, rows] : kKeyedDevicesCleaned) {
    EXPECT_EQ(rows_of(*db, query), rows) << query;
  }
}

TEST(StoreOpenTest, FileThatIsNotAHealthyDatabaseFailsNamingItAndStaysAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         for (int i = 0; i < 300; ++i) out << "these are the user's notes, not a database\n";
       }},
      {"damaged schema page",
       [](const fs::path& p) {
         {
           Connection raw = raw_open(p);
           raw_exec(raw,
                    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                    "INSERT INTO settings VALUES ('theme', 'dark')");
         }
         // Page 1 holds the schema; its b-tree page type byte follows the 100-byte header.
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(100);
         f.put(static_cast<char>(0x6b));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    c.make(path);
    ::chmod(path.c_str(), 0600);
    const std::string before = read_bytes(path);
    ASSERT_FALSE(before.empty());

    auto db = open_store(path);
    ASSERT_FALSE(db.ok());
    EXPECT_THAT(db.error_text(), StartsWith("opening sqlite at " + path.string() + ": "));
    EXPECT_THAT(db.error_text(),
                ::testing::AnyOf(HasSubstr("file is not a database"), HasSubstr("malformed")));
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"store.sqlite"});
  }
}

TEST(StoreOpenTest, FileThatCannotBeOpenedNamesThePath) {
  TempDir dir;
  const fs::path path = dir / "missing-folder" / "store.sqlite";
  auto db = open_store(path);
  ASSERT_FALSE(db.ok());
  EXPECT_THAT(db.error_text(), StartsWith("opening sqlite at " + path.string() + ": "));
  EXPECT_FALSE(fs::exists(dir / "missing-folder"));
}

TEST(StoreOpenTest, ExistingFilesMoreOpenThanOwnerOnlyAreNarrowed) {
  for (const mode_t wide : {mode_t{0664}, mode_t{0755}, mode_t{0777}}) {
    SCOPED_TRACE(wide);
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    // Another connection keeps the write-ahead log and shared memory files in place.
    Connection other = raw_open(path);
    raw_exec(other, "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    for (const char* name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm"}) {
      ASSERT_TRUE(fs::exists(dir / name)) << name;
      ::chmod((dir / name).c_str(), wide);
    }
    auto db = open_store(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    for (const char* name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm"}) {
      EXPECT_EQ(file_mode(dir / name), 0600u) << name;
    }
  }
}

TEST(StoreOpenTest, WriteAgainstAnotherWritersLockFailsWithBusyInsteadOfWaiting) {
  TempDir dir;
  const fs::path path = dir / "store.sqlite";
  auto db = open_store(path);
  ASSERT_TRUE(db.ok()) << db.error_text();
  ASSERT_TRUE(write_setting(*db, "theme", "dark").ok());

  // A second running copy of the program holds the write lock.
  Connection other = raw_open(path);
  raw_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('other', '1')");

  // The store waits 5 s by default (checked on a fresh file above); a short wait keeps
  // this test quick while exercising the same path.
  ASSERT_TRUE(db->set_busy_timeout(150).ok());
  const auto start = std::chrono::steady_clock::now();
  Status st = write_setting(*db, "theme", "light");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_text(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // Readers are not held up by a writer under WAL.
  EXPECT_EQ(read_setting(*db, "theme").value_or(std::nullopt), "dark");

  raw_exec(other, "COMMIT");
  ASSERT_TRUE(write_setting(*db, "theme", "light").ok());
  EXPECT_EQ(read_setting(*db, "theme").value_or(std::nullopt), "light");
  EXPECT_EQ(read_setting(*db, "other").value_or(std::nullopt), "1");
}

}  // namespace
}  // namespace orvane::store

namespace orvane::store {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// A store with enough paired devices to fill a dozen pages, closed so that its write-ahead
// log is folded into the file.
void make_filled_store(const fs::path& path) {
  auto db = open_store(path);
  ASSERT_TRUE(db.ok()) << db.error_text();
  for (int i = 0; i < 120; ++i) {
    raw_exec(*db, "INSERT INTO devices (client_id, name, cred_hash, paired_at) VALUES ('c" +
                      std::to_string(i) + "', 'Phone " + std::to_string(i) + "', '" +
                      std::string(300, 'h') + "', '2026-01-01T00:00:00Z')");
  }
}

void overwrite(const fs::path& path, std::streamoff at, std::size_t n) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  for (std::size_t i = 0; i < n; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
}

TEST(StoreOpenTest, DamagedStoreIsSetAsideWithItsFilesAndANewOneIsMade) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      // Pages are numbered from 1; page 3 starts two pages into the file.
      {"garbage in pages 3 to 6", [](const fs::path& p) { overwrite(p, 2 * 4096, 4 * 4096); }},
      {"damaged header", [](const fs::path& p) { overwrite(p, 0, 100); }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 5 * 4096 + 1000); }},
      {"truncated inside the header", [](const fs::path& p) { fs::resize_file(p, 60); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    make_filled_store(path);
    ASSERT_GT(fs::file_size(path), 10u * 4096);
    c.damage(path);
    // A -wal file of the damaged store must not be read into the new one.
    std::ofstream(path.native() + "-wal") << "left by the damaged store";
    const std::string before_wal = read_bytes(path.native() + "-wal");
    const std::string before = read_bytes(path);

    auto opened = open_store_or_set_aside(path);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    ASSERT_TRUE(opened->set_aside.has_value());
    const fs::path kept = opened->set_aside->kept;
    EXPECT_EQ(kept.parent_path(), dir.path());
    EXPECT_EQ(kept.filename().string().rfind("store.sqlite.damaged-", 0), 0u) << kept;
    EXPECT_EQ(read_bytes(kept), before);
    // SQLite may already have reset or folded in a write-ahead log that holds nothing
    // valid; none of it reaches the new store.
    EXPECT_EQ(read_bytes(path.native() + "-wal").find(before_wal), std::string::npos);
    EXPECT_FALSE(opened->set_aside->cause.empty());

    // The new store is whole and empty, owner only, and writable.
    EXPECT_EQ(rows_of(opened->conn, "PRAGMA quick_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(rows_of(opened->conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"13"});
    EXPECT_EQ(rows_of(opened->conn, "SELECT count(*) FROM devices"),
              std::vector<std::string>{"0"});
    raw_exec(opened->conn, "INSERT INTO settings (key, value) VALUES ('theme', 'dark')");
    EXPECT_EQ(file_mode(path), 0600u);

    const std::string warning = set_aside_warning(path, *opened->set_aside);
    EXPECT_THAT(warning, HasSubstr(path.string()));
    EXPECT_THAT(warning, HasSubstr(kept.string()));
    EXPECT_THAT(warning, HasSubstr("paired devices"));
  }
}

TEST(StoreOpenTest, HealthyOrUnreachableStoresAreNeverSetAside) {
  {
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    make_filled_store(path);
    auto opened = open_store_or_set_aside(path);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    EXPECT_FALSE(opened->set_aside.has_value());
    EXPECT_EQ(rows_of(opened->conn, "SELECT count(*) FROM devices"),
              std::vector<std::string>{"120"});
  }
  {
    // A store that cannot be opened for another reason than damage (here a folder where
    // the file should be) is an error: nothing is moved or made.
    TempDir dir;
    const fs::path path = dir / "store.sqlite";
    fs::create_directories(path);
    auto opened = open_store_or_set_aside(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error_text(), ::testing::StartsWith("opening sqlite at " + path.string()));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(dir_entries(path.parent_path()), std::vector<std::string>{"store.sqlite"});
  }
}

}  // namespace
}  // namespace orvane::store
