#include "store/rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "orvane/base/time.hpp"
#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace orvane::store {

void PrintTo(const SettingRow& row, std::ostream* os) {
  *os << row.key << "=" << row.value;
}
void PrintTo(const DeviceRow& row, std::ostream* os) {
  *os << "device " << row.client_id;
}

namespace {

using namespace testing;
using ::testing::HasSubstr;

class StoreRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_ / "store.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    db_ = std::move(opened).value();
  }

  template <class T>
  static T ok(Result<T> r) {
    EXPECT_TRUE(r.ok()) << r.error_text();
    if (!r.ok()) throw std::runtime_error(r.error_text());
    return std::move(r).value();
  }
  static void ok(Status st) {
    EXPECT_TRUE(st.ok()) << st.error_text();
    if (!st.ok()) throw std::runtime_error(st.error_text());
  }

  TempDir dir_;
  Connection db_;
};

bool is_stamp(const std::string& text) {
  return !text.empty() && text.back() == 'Z' && base::parse_rfc3339(text).has_value();
}

TEST_F(StoreRowsTest, SettingsKeepOneValuePerKeyAndTellAbsentFromEmpty) {
  EXPECT_EQ(ok(read_setting(db_, "theme")), std::nullopt);
  ok(write_setting(db_, "empty", ""));
  EXPECT_EQ(ok(read_setting(db_, "empty")), std::optional<std::string>(""));
  ok(write_setting(db_, "theme", "dark"));
  ok(write_setting(db_, "theme", "light"));
  EXPECT_EQ(ok(read_setting(db_, "theme")), "light");
  EXPECT_EQ(rows_of(db_, "SELECT count(*) FROM settings WHERE key = 'theme'"),
            std::vector<std::string>{"1"});
}

TEST_F(StoreRowsTest, SettingsWithPrefixMatchesExactlyThoseLeadingBytes) {
  const std::vector<std::string> keys = {"a_b", "aXb", "A_b", "a_bc", "ab", "%x",
                                         "x%",  "é",   "é1",  "e1",   "E1"};
  for (const auto& key : keys) ok(write_setting(db_, key, "v:" + key));

  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      // Byte order: '%' < 'A' < 'E' < 'X' < '_' < 'a'..'z' < the bytes of 'é'.
      {"", {"%x", "A_b", "E1", "aXb", "a_b", "a_bc", "ab", "e1", "x%", "é", "é1"}},
      {"a_", {"a_b", "a_bc"}},  // '_' is itself, not any one character
      {"a_b", {"a_b", "a_bc"}},
      {"A", {"A_b"}},  // case counts
      {"e", {"e1"}},
      {"%", {"%x"}},  // '%' is itself, not any run
      {"a%", {}},
      {"é", {"é", "é1"}},
      {"\xC3", {"é", "é1"}},  // a prefix ending inside a character matches by bytes
      {"é1x", {}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("prefix '" + c.prefix + "'");
    std::vector<SettingRow> rows = ok(settings_with_prefix(db_, c.prefix));
    std::vector<SettingRow> expected;
    for (const auto& key : c.keys) expected.push_back({key, "v:" + key});
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(StoreRowsTest, DevicesInsertSelectRenameTouchAndDelete) {
  DeviceRow written = ok(insert_device(db_, "pc-1", "Desk", "hash-1", "PUBKEY", true));
  EXPECT_EQ(written.client_id, "pc-1");
  EXPECT_EQ(written.public_key, "PUBKEY");
  EXPECT_TRUE(written.computer);
  EXPECT_TRUE(is_stamp(written.paired_at)) << written.paired_at;
  EXPECT_EQ(written.last_seen, std::nullopt);
  EXPECT_EQ(ok(select_device(db_, "pc-1")), written);

  DeviceRow phone = ok(insert_device(db_, "phone", "Phone", "hash-2", std::nullopt, false));
  EXPECT_EQ(ok(select_device(db_, "phone")), phone);
  EXPECT_EQ(phone.public_key, std::nullopt);

  // A second pairing under the same id fails and leaves the first as it was.
  auto dup = insert_device(db_, "pc-1", "Other", "hash-x", std::nullopt, false);
  ASSERT_FALSE(dup.ok());
  EXPECT_THAT(dup.error_text(), HasSubstr("UNIQUE constraint failed: devices.client_id"));
  EXPECT_EQ(ok(select_device(db_, "pc-1")), written);

  EXPECT_TRUE(ok(rename_device_row(db_, "pc-1", "Study")));
  ok(touch_device(db_, "pc-1"));
  DeviceRow after = ok(select_device(db_, "pc-1")).value();
  EXPECT_EQ(after.name, "Study");
  ASSERT_TRUE(after.last_seen.has_value());
  EXPECT_TRUE(is_stamp(*after.last_seen));
  EXPECT_EQ(after.paired_at, written.paired_at);

  EXPECT_TRUE(ok(delete_device(db_, "pc-1")));
  EXPECT_EQ(ok(select_device(db_, "pc-1")), std::nullopt);
}

TEST_F(StoreRowsTest, OperationsOnAMissingIdChangeNothing) {
  ok(insert_device(db_, "phone", "Phone", "h", std::nullopt, false));
  ok(insert_oauth_client(db_, "c1", "Agent", "[]"));
  const std::vector<std::string> devices = rows_of(db_, "SELECT * FROM devices");
  const std::vector<std::string> clients = rows_of(db_, "SELECT * FROM oauth_clients");

  EXPECT_FALSE(ok(delete_device(db_, "nobody")));
  EXPECT_FALSE(ok(rename_device_row(db_, "nobody", "X")));
  ok(touch_device(db_, "nobody"));
  EXPECT_FALSE(ok(set_oauth_client_revoked(db_, "nobody", true)));
  ok(touch_oauth_client(db_, "nobody"));
  ok(upsert_principal_permission(db_, "device", "nobody", "connect", std::nullopt));
  ok(upsert_global_permission(db_, "device", "nothing", std::nullopt));
  ok(delete_permission_grant(db_, "device", "nobody", "connect"));
  ok(delete_prompt_scopes(db_, "device", "nobody"));

  EXPECT_EQ(rows_of(db_, "SELECT * FROM devices"), devices);
  EXPECT_EQ(rows_of(db_, "SELECT * FROM oauth_clients"), clients);
  EXPECT_EQ(ok(select_oauth_client(db_, "nobody")), std::nullopt);
  EXPECT_EQ(ok(select_oauth_token(db_, "nothing")), std::nullopt);
  EXPECT_EQ(ok(select_prompt_scope(db_, "device", "nobody", "connect")), std::nullopt);
  EXPECT_EQ(ok(cloud_agent_name(db_, "nobody")), std::nullopt);
}

TEST_F(StoreRowsTest, ListsComeNewestFirstByTheTextOfTheirStamps) {
  ok(insert_device(db_, "old", "Old", "h", std::nullopt, false));
  ok(insert_device(db_, "whole", "Whole second", "h", std::nullopt, false));
  ok(insert_device(db_, "frac", "Fraction", "h", std::nullopt, false));
  raw_exec(db_,
           "UPDATE devices SET paired_at = CASE client_id "
           "WHEN 'old' THEN '2024-12-31T23:59:59.9Z' "
           "WHEN 'whole' THEN '2025-01-01T00:00:00Z' "
           "ELSE '2025-01-01T00:00:00.5Z' END");
  std::vector<std::string> order;
  for (const DeviceRow& d : ok(list_devices_rows(db_))) order.push_back(d.client_id);
  // Within one second the stamp without a fraction sorts last ('Z' after '.').
  EXPECT_EQ(order, (std::vector<std::string>{"whole", "frac", "old"}));

  ok(insert_oauth_client(db_, "c-old", "A", "[]"));
  ok(insert_oauth_client(db_, "c-new", "B", "[]"));
  raw_exec(db_,
           "UPDATE oauth_clients SET created_at = CASE client_id "
           "WHEN 'c-old' THEN '2024-01-01T00:00:00Z' ELSE '2024-06-01T00:00:00Z' END");
  std::vector<std::string> clients;
  for (const OAuthClientRow& c : ok(list_oauth_client_rows(db_))) clients.push_back(c.client_id);
  EXPECT_EQ(clients, (std::vector<std::string>{"c-new", "c-old"}));
}

TEST_F(StoreRowsTest, ReadingRulesForStoredValues) {
  ok(insert_device(db_, "d", "D", "h", std::nullopt, false));
  ok(insert_oauth_client(db_, "c", "C", "[]"));

  // Any non-zero integer is true; 64-bit integers come back whole.
  raw_exec(db_, "UPDATE devices SET computer = -7");
  raw_exec(db_, "UPDATE oauth_clients SET revoked = 2, tool_calls = 1099511627776");
  EXPECT_TRUE(ok(select_device(db_, "d"))->computer);
  auto client = ok(select_oauth_client(db_, "c")).value();
  EXPECT_TRUE(client.revoked);
  EXPECT_EQ(client.tool_calls, 1099511627776LL);

  struct Case {
    std::string name;
    std::string sql;
    std::function<Status(Connection&)> read;
  };
  auto status_of = [](auto r) -> Status {
    if (!r.ok()) return r.error();
    return {};
  };
  const std::vector<Case> cases = {
      {"text in a boolean column", "UPDATE devices SET computer = 'yes'",
       [&](Connection& db) { return status_of(select_device(db, "d")); }},
      {"blob in a text column", "UPDATE oauth_clients SET client_name = X'00FF'",
       [&](Connection& db) { return status_of(select_oauth_client(db, "c")); }},
      // TEXT PRIMARY KEY admits NULL; such a row fails the whole list.
      {"NULL where text is required",
       "INSERT INTO devices (client_id, name, cred_hash, paired_at) "
       "VALUES (NULL, 'N', 'h', '2000-01-01T00:00:00Z')",
       [&](Connection& db) { return status_of(list_devices_rows(db)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw_exec(db_, "SAVEPOINT s");
    raw_exec(db_, c.sql);
    Status st = c.read(db_);
    EXPECT_FALSE(st.ok());
    EXPECT_THAT(st.error_text(), HasSubstr("invalid column type"));
    raw_exec(db_, "ROLLBACK TO s; RELEASE s");
  }
}

TEST_F(StoreRowsTest, OAuthClientsAndTokens) {
  OAuthClientRow written =
      ok(insert_oauth_client(db_, "c1", "Agent", R"(["http://127.0.0.1/cb"])"));
  EXPECT_TRUE(is_stamp(written.created_at));
  EXPECT_EQ(written.authorized_at, std::nullopt);
  EXPECT_EQ(written.last_used, std::nullopt);
  EXPECT_EQ(written.tool_calls, 0);
  EXPECT_FALSE(written.revoked);
  EXPECT_EQ(ok(select_oauth_client(db_, "c1")), written);
  EXPECT_THAT(insert_oauth_client(db_, "c1", "Again", "[]").error_text(),
              HasSubstr("UNIQUE constraint failed"));

  EXPECT_TRUE(ok(set_oauth_client_revoked(db_, "c1", true)));
  EXPECT_TRUE(ok(select_oauth_client(db_, "c1"))->revoked);
  EXPECT_TRUE(ok(set_oauth_client_revoked(db_, "c1", false)));
  EXPECT_FALSE(ok(select_oauth_client(db_, "c1"))->revoked);
  ok(touch_oauth_client(db_, "c1"));
  auto used = ok(select_oauth_client(db_, "c1"))->last_used;
  ASSERT_TRUE(used.has_value());
  EXPECT_TRUE(is_stamp(*used));

  ok(insert_oauth_token(db_, "th-access", "access", "c1", "mcp", "2030-01-01T00:00:00Z"));
  ok(insert_oauth_token(db_, "th-refresh", "refresh", "c1", "mcp", std::nullopt));
  OAuthTokenRow access = ok(select_oauth_token(db_, "th-access")).value();
  EXPECT_EQ(access.kind, "access");
  EXPECT_EQ(access.client_id, "c1");
  EXPECT_EQ(access.scope, "mcp");
  EXPECT_EQ(access.expires_at, "2030-01-01T00:00:00Z");
  EXPECT_TRUE(is_stamp(access.created_at));
  EXPECT_FALSE(access.revoked);
  EXPECT_EQ(ok(select_oauth_token(db_, "th-refresh"))->expires_at, std::nullopt);
  EXPECT_THAT(insert_oauth_token(db_, "th-access", "access", "c1", "x", std::nullopt).error_text(),
              HasSubstr("UNIQUE constraint failed"));
  EXPECT_EQ(ok(select_oauth_token(db_, "th-access")), access);
}

TEST_F(StoreRowsTest, PermissionStatesAreSetReplacedAndCleared) {
  ok(upsert_principal_permission(db_, "device", "d1", "connect", "allow"));
  ok(upsert_principal_permission(db_, "device", "d1", "connect", "deny"));
  ok(upsert_principal_permission(db_, "device", "d1", "screen", "allow"));
  ok(upsert_principal_permission(db_, "computer", "d1", "connect", "ask"));
  ok(upsert_principal_permission(db_, "device", "d1", "screen", std::nullopt));
  auto principal = ok(list_principal_permission_rows(db_));
  EXPECT_THAT(principal, ::testing::UnorderedElementsAre(
                             PrincipalPermissionRow{"device", "d1", "connect", "deny"},
                             PrincipalPermissionRow{"computer", "d1", "connect", "ask"}));

  ok(upsert_global_permission(db_, "device", "connect", "ask"));
  ok(upsert_global_permission(db_, "device", "connect", "allow"));
  ok(upsert_global_permission(db_, "device", "roam", "deny"));
  ok(upsert_global_permission(db_, "device", "roam", std::nullopt));
  EXPECT_EQ(ok(list_global_permission_rows(db_)),
            (std::vector<GlobalPermissionRow>{{"device", "connect", "allow"}}));
}

TEST_F(StoreRowsTest, GrantsKeepTheirKeyAndChangeOnlyTheirExpiry) {
  ok(upsert_permission_grant(db_, "device", "d1", "connect", 1000));
  ok(upsert_permission_grant(db_, "device", "d1", "screen", 1));  // long expired, still listed
  ok(upsert_permission_grant(db_, "device", "d1", "connect", 5000));
  EXPECT_THAT(ok(list_permission_grant_rows(db_)),
              ::testing::UnorderedElementsAre(PermissionGrantRow{"device", "d1", "connect", 5000},
                                              PermissionGrantRow{"device", "d1", "screen", 1}));
  ok(delete_permission_grant(db_, "device", "d1", "connect"));
  EXPECT_EQ(ok(list_permission_grant_rows(db_)),
            (std::vector<PermissionGrantRow>{{"device", "d1", "screen", 1}}));
}

TEST_F(StoreRowsTest, PromptScopesAreRememberedAndForgottenPerPrincipal) {
  ok(upsert_prompt_scope(db_, "device", "d1", "connect", "session"));
  ok(upsert_prompt_scope(db_, "device", "d1", "connect", "one-hour"));
  ok(upsert_prompt_scope(db_, "device", "d1", "screen", "always"));
  ok(upsert_prompt_scope(db_, "device", "d2", "connect", "one-day"));
  ok(upsert_prompt_scope(db_, "computer", "d1", "connect", "eight-hours"));
  EXPECT_EQ(ok(select_prompt_scope(db_, "device", "d1", "connect")), "one-hour");

  ok(delete_prompt_scopes(db_, "device", "d1"));
  EXPECT_EQ(ok(select_prompt_scope(db_, "device", "d1", "connect")), std::nullopt);
  EXPECT_EQ(ok(select_prompt_scope(db_, "device", "d1", "screen")), std::nullopt);
  EXPECT_EQ(ok(select_prompt_scope(db_, "device", "d2", "connect")), "one-day");
  EXPECT_EQ(ok(select_prompt_scope(db_, "computer", "d1", "connect")), "eight-hours");
}

TEST_F(StoreRowsTest, CloudAgentsAreNamedAndRenamed) {
  ok(upsert_cloud_agent(db_, "agent-1", "Builder"));
  EXPECT_EQ(ok(cloud_agent_name(db_, "agent-1")), "Builder");
  raw_exec(db_, "UPDATE cloud_agents SET last_seen = '2000-01-01T00:00:00Z'");
  ok(upsert_cloud_agent(db_, "agent-1", "Reviewer"));
  EXPECT_EQ(ok(cloud_agent_name(db_, "agent-1")), "Reviewer");
  auto seen = rows_of(db_, "SELECT last_seen FROM cloud_agents");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0], "2000-01-01T00:00:00Z");
  EXPECT_TRUE(is_stamp(seen[0]));
}

TEST_F(StoreRowsTest, EveryListOfAnEmptyStoreIsEmpty) {
  const std::vector<std::pair<std::string, std::function<Result<std::size_t>(Connection&)>>> lists =
      {
          {"settings",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, settings_with_prefix(db, ""));
             return rows.size();
           }},
          {"devices",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, list_devices_rows(db));
             return rows.size();
           }},
          {"oauth clients",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, list_oauth_client_rows(db));
             return rows.size();
           }},
          {"principal permissions",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, list_principal_permission_rows(db));
             return rows.size();
           }},
          {"global permissions",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, list_global_permission_rows(db));
             return rows.size();
           }},
          {"grants",
           [](Connection& db) -> Result<std::size_t> {
             ORVANE_ASSIGN(auto rows, list_permission_grant_rows(db));
             return rows.size();
           }},
      };
  for (const auto& [name, list] : lists) {
    auto n = list(db_);
    ASSERT_TRUE(n.ok()) << name << ": " << n.error_text();
    EXPECT_EQ(*n, 0u) << name;
  }
}

TEST_F(StoreRowsTest, FailuresAreSqlitesOwnErrorAndLeaveTheTableAsItWas) {
  ok(write_setting(db_, "theme", "dark"));
  raw_exec(db_, "DROP TABLE devices");
  EXPECT_EQ(select_device(db_, "x").error_text(), "no such table: devices");
  EXPECT_EQ(insert_device(db_, "x", "X", "h", std::nullopt, false).error_text(),
            "no such table: devices");
  // A refused write leaves the stored value as it was.
  raw_exec(db_,
           "CREATE TEMP TRIGGER refuse_update BEFORE UPDATE ON settings "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(write_setting(db_, "theme", "light").error_text(), "refused");
  EXPECT_EQ(ok(read_setting(db_, "theme")), "dark");
}

}  // namespace
}  // namespace orvane::store
