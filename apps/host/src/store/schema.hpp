// Opening store.sqlite: the connection's settings, the tables and the additive migrations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"
#include "store/connection.hpp"

namespace orvane::store {

// The store's text time stamps (RFC 3339, UTC).
using base::now_rfc3339;

// Opens the store file, creating it owner-only (0600) when missing, sets up the
// connection and brings the schema up to date. Every failure reads
// "opening sqlite at <path>: <cause>"; a file that is not a database, or a damaged
// one, fails here and is left as it was.
Result<Connection> open_store(const std::filesystem::path& path);

// A damaged store file that was moved out of the way, and why.
struct SetAsideStore {
  std::filesystem::path kept;  // where the damaged file now is (its -wal and -shm beside it)
  std::string cause;           // what the check or the opening said
};

struct OpenedStore {
  Connection conn;
  std::optional<SetAsideStore> set_aside;  // set when the old file was damaged
};

// What a new, empty store lacks of a set-aside one, for the warning that names it.
inline constexpr std::string_view kSetAsideLoss =
    "paired devices and computers, settings, agent clients and their tokens, permissions and "
    "grants, cloud agent names and blob records";

// Opens the store like `open_store`, then runs SQLite's quick integrity check. A file
// that is damaged (the check fails) or that cannot be opened as a database at all (a
// damaged header, a truncated file) is renamed "store.sqlite.damaged-<UTC time>" beside
// itself, with its -wal and -shm files, and a new store is made in its place. Failures
// that are not damage (a missing folder, no permission) are returned as `open_store`
// returns them, and nothing is moved.
Result<OpenedStore> open_store_or_set_aside(const std::filesystem::path& path);

// The text of the warning written when a store was set aside.
std::string set_aside_warning(const std::filesystem::path& path, const SetAsideStore& aside);

// Sets WAL journaling and foreign keys, creates the tables and adds the columns older
// files lack. On failure the connection is closed and the error returned.
Result<Connection> apply_schema(Connection conn);

// Adds `column` with `declaration` to `table` unless a column of exactly that name is
// there; true when it was added. The three texts are trusted SQL, never outside input.
Result<bool> add_column_if_missing(Connection& conn, std::string_view table,
                                   std::string_view column, std::string_view declaration);

}  // namespace orvane::store
