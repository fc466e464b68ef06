// Helpers of the still-capture tests: the log lines of the module.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/log.hpp"

namespace orvane::capture_shot::testing {

inline std::mutex& log_mu() {
  static std::mutex mu;
  return mu;
}
inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void record_log(const log::Record& r) {
  if (!r.target.starts_with("orvane::capture_shot") && !r.target.starts_with("orvane::sampler") &&
      r.target != "orvane::ax_shot") {
    return;
  }
  std::lock_guard lock(log_mu());
  log_lines().emplace_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
}
// The lines logged since the last call, as "<level> <message>".
inline std::vector<std::string> take_log() {
  static const bool installed = [] {
    log::set_filter(log::Filter::parse_lenient("debug"));
    return log::install_sink(record_log);
  }();
  (void)installed;
  std::lock_guard lock(log_mu());
  return std::exchange(log_lines(), {});
}

}  // namespace orvane::capture_shot::testing
