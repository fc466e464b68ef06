// Shared shapes of the row operations: bind the arguments, then read one row, every
// row, or the number of rows changed. Used by the store's own sources.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "store/connection.hpp"

namespace orvane::store::query {

// A bound argument: text, optional text (absent binds NULL), integer or boolean.
struct Arg {
  enum class Kind { kText, kNull, kInt, kBool } kind;
  std::string_view text;
  std::int64_t number = 0;

  Arg(std::string_view t) : kind(Kind::kText), text(t) {}
  Arg(const char* t) : kind(Kind::kText), text(t) {}
  Arg(const std::string& t) : kind(Kind::kText), text(t) {}
  Arg(std::optional<std::string_view> t)
      : kind(t ? Kind::kText : Kind::kNull), text(t ? *t : std::string_view()) {}
  Arg(std::int64_t n) : kind(Kind::kInt), number(n) {}
  Arg(bool b) : kind(Kind::kBool), number(b ? 1 : 0) {}
};

// Prepares `sql` and binds `args` to ?1, ?2, ...
Result<Statement> prepare(Connection& db, std::string_view sql, std::initializer_list<Arg> args);

// Runs the statement to its end; the number of rows it changed.
Result<std::int64_t> changed(Connection& db, std::string_view sql, std::initializer_list<Arg> args);

// The outcome of a run of `changed`, without its count.
inline Status done(Result<std::int64_t> changed) {
  if (!changed.ok()) return changed.error();
  return {};
}

// The first row read with `read`, or absent when there is none.
template <class Read>
auto optional(Connection& db, std::string_view sql, std::initializer_list<Arg> args, Read read)
    -> Result<std::optional<typename decltype(read(std::declval<Statement&>()))::value_type>> {
  using Row = typename decltype(read(std::declval<Statement&>()))::value_type;
  ORVANE_ASSIGN(Statement st, prepare(db, sql, args));
  ORVANE_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::optional<Row>();
  ORVANE_ASSIGN(Row row, read(st));
  return std::optional<Row>(std::move(row));
}

// Every row read with `read`; any row that fails to read fails the whole list.
template <class Read>
auto list(Connection& db, std::string_view sql, std::initializer_list<Arg> args, Read read)
    -> Result<std::vector<typename decltype(read(std::declval<Statement&>()))::value_type>> {
  using Row = typename decltype(read(std::declval<Statement&>()))::value_type;
  ORVANE_ASSIGN(Statement st, prepare(db, sql, args));
  std::vector<Row> rows;
  for (;;) {
    ORVANE_ASSIGN(bool has_row, st.step());
    if (!has_row) break;
    ORVANE_ASSIGN(Row row, read(st));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orvane::store::query
