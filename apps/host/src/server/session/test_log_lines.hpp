// The log lines a session test program saw: one sink for every test file of the program
// (the process keeps the first sink installed).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/log.hpp"

namespace orvane::session::test_log {

inline std::mutex log_lines_mu;
inline std::vector<std::string> log_lines;

inline void keep_log_line(const log::Record& r) {
  std::lock_guard lock(log_lines_mu);
  log_lines.emplace_back(r.message);
}

inline std::size_t log_line_count(std::string_view text) {
  std::lock_guard lock(log_lines_mu);
  return static_cast<std::size_t>(std::count(log_lines.begin(), log_lines.end(), text));
}

// Keeps every line from debug level on.
inline void keep_log_lines() {
  log::install_sink(&keep_log_line);
  log::set_filter(log::Filter::parse_lenient("debug"));
}

}  // namespace orvane::session::test_log
