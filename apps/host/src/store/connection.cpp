#include "store/connection.hpp"

#include <sqlite3.h>

#include <utility>

namespace orvane::store {

namespace {

Error sqlite_error(sqlite3* db, int rc) {
  if (db != nullptr) return fail(sqlite3_errmsg(db));
  return fail(sqlite3_errstr(rc));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "NULL";
  }
}

}  // namespace

// ---- Connection ----

Connection::~Connection() {
  close();
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::string& name) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // The handle takes ownership of whatever SQLite allocated, also on failure.
  Connection conn(db);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  sqlite3_extended_result_codes(db, 1);
  rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return sqlite_error(db, rc);
  return conn;
}

Status Connection::execute(std::string_view sql) {
  if (db_ == nullptr) return fail(sqlite3_errstr(SQLITE_MISUSE));
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = message != nullptr ? fail(message) : sqlite_error(db_, rc);
  sqlite3_free(message);
  return error;
}

std::int64_t Connection::changes() const {
  return db_ != nullptr ? static_cast<std::int64_t>(sqlite3_changes64(db_)) : 0;
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (db_ == nullptr) return fail(sqlite3_errstr(SQLITE_MISUSE));
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

std::string Connection::error_message() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(SQLITE_MISUSE);
}

void Connection::close() {
  if (db_ != nullptr) {
    // close_v2 defers the release until any statement still alive is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Result<Statement> Statement::prepare(Connection& db, std::string_view sql) {
  if (!db.is_open()) return fail(sqlite3_errstr(SQLITE_MISUSE));
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  Statement owned(stmt);
  if (rc != SQLITE_OK) return sqlite_error(db.handle(), rc);
  // Only white space or a comment: nothing to run.
  if (stmt == nullptr) return fail("not an SQL statement");
  return owned;
}

Status Statement::bind_result(int rc) {
  if (rc == SQLITE_OK) return {};
  return sqlite_error(sqlite3_db_handle(stmt_), rc);
}

Status Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer even for the empty text, so it binds '' rather than NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  return bind_result(
      sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_optional_text(int index, std::optional<std::string_view> value) {
  if (!value) return bind_null(index);
  return bind_text(index, *value);
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return bind_result(sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)));
}

Status Statement::bind_bool(int index, bool value) {
  return bind_result(sqlite3_bind_int(stmt_, index, value ? 1 : 0));
}

Status Statement::bind_null(int index) {
  return bind_result(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(sqlite3_db_handle(stmt_), rc);
}

Result<std::int64_t> Statement::run() {
  for (;;) {
    ORVANE_ASSIGN(bool row, step());
    if (!row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

Error Statement::type_error(int column, const char* expected) {
  const char* name = sqlite3_column_name(stmt_, column);
  std::string text = "invalid column type at index " + std::to_string(column);
  if (name != nullptr) {
    text += " (";
    text += name;
    text += ")";
  }
  text += ": expected ";
  text += expected;
  text += ", found ";
  text += storage_class_name(sqlite3_column_type(stmt_, column));
  return fail(std::move(text));
}

Result<std::string> Statement::column_text(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return type_error(column, "text");
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr) {
    if (size == 0 && sqlite3_errcode(sqlite3_db_handle(stmt_)) != SQLITE_NOMEM) {
      return std::string();
    }
    return sqlite_error(sqlite3_db_handle(stmt_), SQLITE_NOMEM);
  }
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  ORVANE_ASSIGN(std::string text, column_text(column));
  return std::optional<std::string>(std::move(text));
}

Result<std::int64_t> Statement::column_int64(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return type_error(column, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int column) {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  ORVANE_ASSIGN(std::int64_t value, column_int64(column));
  return std::optional<std::int64_t>(value);
}

Result<bool> Statement::column_bool(int column) {
  ORVANE_ASSIGN(std::int64_t value, column_int64(column));
  return value != 0;
}

}  // namespace orvane::store
