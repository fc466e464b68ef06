// The store's SQLite connection and prepared statements, as small owning handles.
//
// A Connection has no lock of its own (it is opened without SQLite's per-connection
// mutex): whoever holds it serialises every use, including the statements made on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::store {

class Connection {
 public:
  // How long a statement retries while another connection holds the database locked.
  static constexpr int kBusyTimeoutMs = 5000;

  Connection() noexcept = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `name` read-write, creating the file when missing, with URI names accepted,
  // without SQLite's own mutex, with extended result codes and the busy timeout above.
  // On failure the error is SQLite's message.
  static Result<Connection> open(const std::string& name);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements separated by semicolons, each committing on its own
  // unless a transaction is open. Rows they yield are discarded.
  Status execute(std::string_view sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  // Replaces the busy timeout (milliseconds; 0 or less fails at once when locked).
  Status set_busy_timeout(int milliseconds);
  // SQLite's message for the most recent failure on this connection.
  std::string error_message() const;

  void close();

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalised when the handle goes away (also on every early
// return of a failed operation). Parameters are numbered from 1, result columns from 0.
class Statement {
 public:
  Statement() noexcept = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the first statement of `sql`. A statement that cannot be prepared (a
  // missing table or column, a syntax error) fails with SQLite's message.
  static Result<Statement> prepare(Connection& db, std::string_view sql);

  // Texts are bound as UTF-8 and copied; an absent optional binds NULL; a boolean
  // binds the integer 0 or 1.
  Status bind_text(int index, std::string_view value);
  Status bind_optional_text(int index, std::optional<std::string_view> value);
  Status bind_int64(int index, std::int64_t value);
  Status bind_bool(int index, bool value);
  Status bind_null(int index);

  // Advances one row: true when a row is ready to read, false at the end.
  Result<bool> step();
  // Steps to the end, discarding rows; gives the number of rows the statement changed.
  Result<std::int64_t> run();

  // Column readers. A NULL reads as an absent optional; a value of another storage
  // class than the field's (NULL where text is required, text where an integer is)
  // fails with an error naming the column.
  Result<std::string> column_text(int column);
  Result<std::optional<std::string>> column_optional_text(int column);
  Result<std::int64_t> column_int64(int column);
  Result<std::optional<std::int64_t>> column_optional_int64(int column);
  // Any non-zero integer reads as true.
  Result<bool> column_bool(int column);

 private:
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Status bind_result(int rc);
  Error type_error(int column, const char* expected);
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace orvane::store
