// Opening store.sqlite: the connection's settings, the tables and the additive migrations.
#pragma once

#include <filesystem>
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

// Sets WAL journaling and foreign keys, creates the tables and adds the columns older
// files lack. On failure the connection is closed and the error returned.
Result<Connection> apply_schema(Connection conn);

// Adds `column` with `declaration` to `table` unless a column of exactly that name is
// there; true when it was added. The three texts are trusted SQL, never outside input.
Result<bool> add_column_if_missing(Connection& conn, std::string_view table,
                                   std::string_view column, std::string_view declaration);

}  // namespace orvane::store
