// The program's log: a daily file in the log folder, a copy on standard output, one
// filter that can be replaced at run time, and the report of a job that ends abnormally.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::logging {

// The environment variable whose filter replaces the built-in one.
inline constexpr const char* kFilterEnv = "ORVANE_LOG";

// Replaces the process-wide filter. Copies refer to the same filter.
class LogFilterHandle {
 public:
  // Installs `text` as the filter; a text that does not parse leaves the old filter.
  Status reload(std::string_view text) const;
  std::string current() const;
};

class RollingWriter;

// Keeps the file writer alive; dropping the last copy flushes and stops it.
class LogWriterGuard {
 public:
  explicit LogWriterGuard(std::shared_ptr<RollingWriter> writer);
  ~LogWriterGuard();
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;

  // Waits until every line queued so far is in the file.
  void flush() const;

 private:
  std::shared_ptr<RollingWriter> writer_;
};

struct LogHandles {
  LogFilterHandle filter;
  std::shared_ptr<LogWriterGuard> guard;
};

struct LogOptions {
  std::size_t queue_lines = 128000;  // lines that arrive while it is full are dropped
  std::size_t kept_files = 7;
  // The most the log folder's files may hold together. Each day's file gets an equal share;
  // once it is full, that day's further lines are dropped (one line says so), and older
  // files are deleted, oldest first, while the folder holds more.
  std::uintmax_t max_total_bytes = 256ull << 20;
};

// Sets up logging once per process. Fails with "initialize the rolling log file
// appender" when the log file cannot be created.
Result<LogHandles> init_logging(const std::filesystem::path& log_dir, LogOptions options = {});

// "info,orvane=" + level + ",orvane::client=debug"
std::string level_filter(std::string_view level);
// Installs the level filter (lenient); the outcome is not reported.
void apply_log_level(const LogFilterHandle& handle, std::string_view level);
// Whether the filter environment variable is present (an empty value counts).
bool filter_env_present();

// "orvane." + YYYY-MM-DD + ".log"
std::string log_file_name(std::string_view utc_date);

}  // namespace orvane::logging
