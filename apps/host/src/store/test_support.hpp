// Helpers of the store's tests: a private temporary folder and raw SQL on a store file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"
#include "store/connection.hpp"

namespace orvane::store::testing {

namespace fs = std::filesystem;

using testkit::TempDir;

inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Opens a plain connection (no schema work) for building or inspecting files.
inline Connection raw_open(const fs::path& p) {
  auto conn = Connection::open(p.string());
  if (!conn.ok()) throw std::runtime_error(conn.error_text());
  return std::move(conn).value();
}

inline void raw_exec(Connection& db, const std::string& sql) {
  auto st = db.execute(sql);
  if (!st.ok()) throw std::runtime_error(st.error_text() + " in: " + sql);
}

// Every row of a query as "a|b|c" lines (NULL shown as "NULL"), in the query's order.
inline std::vector<std::string> rows_of(Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db.handle());
    throw std::runtime_error(msg + " in: " + sql);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) line += "|";
      const unsigned char* text = sqlite3_column_text(stmt, i);
      line += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    out.push_back(std::move(line));
  }
  sqlite3_finalize(stmt);
  return out;
}

inline std::vector<std::string> column_names(Connection& db, const std::string& table) {
  std::vector<std::string> names;
  for (const std::string& row :
       rows_of(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
    names.push_back(row);
  }
  return names;
}

}  // namespace orvane::store::testing
