// The log records one test sees. The process has one log sink; the test kit installs its
// own the first time a capture is made and hands every record to each capture alive at
// that moment. Test files that share an executable thus never fight over the sink, and a
// test counts only what was emitted while its own capture lived, whatever ran before it.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/log.hpp"

namespace orvane::testkit {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  // Starts capturing and lets through every record the filter admits (the previous filter
  // comes back when the capture ends).
  explicit LogCapture(std::string_view filter = "debug") : previous_(log::current_filter()) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (!r.installed) r.installed = log::install_sink(&LogCapture::sink);
    receiving_ = r.installed;
    r.captures.push_back(this);
    log::set_filter(log::Filter::parse_lenient(filter));
  }
  ~LogCapture() {
    Registry& r = registry();
    {
      std::lock_guard lock(r.mu);
      std::erase(r.captures, this);
    }
    log::set_filter(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // False when another sink took the process's before the test kit could.
  bool receiving() const { return receiving_; }

  // How many captured records carry exactly this message.
  std::size_t count(std::string_view message) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const Line& l) { return l.message == message; }));
  }
  // The records captured so far, oldest first.
  std::vector<Line> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The records captured so far; the capture starts over empty.
  std::vector<Line> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  struct Registry {
    std::mutex mu;
    bool installed = false;
    std::vector<LogCapture*> captures;
  };
  static Registry& registry() {
    // Never destroyed: records may still arrive from other threads while the process ends.
    static auto* r = new Registry();
    return *r;
  }
  static void sink(const log::Record& record) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (LogCapture* c : r.captures) {
      std::lock_guard line_lock(c->mu_);
      c->lines_.push_back(
          Line{record.level, std::string(record.target), std::string(record.message)});
    }
  }

  log::Filter previous_;
  bool receiving_ = false;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace orvane::testkit
