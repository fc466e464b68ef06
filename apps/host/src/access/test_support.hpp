// Helpers of the access area's tests: a clock that moves only when told, and SQL reads of
// the store file through a connection of their own.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "access/access.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/time.hpp"
#include "store/connection.hpp"

namespace orvane::access::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_seconds = 4'000'000'000) : unix_(unix_seconds) {}
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  std::int64_t unix_seconds() const override {
    std::lock_guard lock(mu_);
    return unix_;
  }
  std::string rfc3339_now() const override {
    std::lock_guard lock(mu_);
    return base::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(unix_)));
  }
  void advance(std::chrono::seconds s) {
    std::lock_guard lock(mu_);
    steady_ += s;
    unix_ += s.count();
  }

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
  std::int64_t unix_;
};

// Every row of a query as texts (NULL as "NULL"), columns joined by '|'.
inline std::vector<std::string> sql_rows(const std::filesystem::path& file, const std::string& sql) {
  auto conn = store::Connection::open(file.string());
  if (!conn.ok()) throw std::runtime_error(conn.error_text());
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn->handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(conn->error_message());
  }
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string line;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) line += '|';
      const auto* text = sqlite3_column_text(st, c);
      line += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(line);
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace orvane::access::testing
