// The poll feed: sessions that collect the CAPTURE lines for a client that fetches them now
// and then. A session not opened or fetched for 30 minutes is gone, swept lazily.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mcp {

inline constexpr std::chrono::seconds kPollIdle{1800};

class PollRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock is replaceable for tests.
  explicit PollRegistry(std::function<Clock::time_point()> now = &Clock::now)
      : now_(std::move(now)) {}

  std::string open_session(std::string name);
  // The pending lines, taken; none when the session is unknown or expired.
  std::optional<std::vector<std::string>> collect_lines(const std::string& id);
  std::size_t broadcast_line(std::string_view line);
  bool stop_session(const std::string& id);
  std::size_t stop_all_sessions();
  bool has_sessions();
  std::optional<std::string> newest_session_name();
  void set_change_listener(std::function<void()> listener);

 private:
  struct Session {
    std::string name;
    std::vector<std::string> pending;
    Clock::time_point last_seen;
    std::uint64_t sequence = 0;
  };
  void sweep();
  void announce_change();

  std::function<Clock::time_point()> now_;
  std::atomic<std::uint64_t> sequence_{0};
  std::mutex mu_;
  std::map<std::string, Session> sessions_;
  std::mutex listener_mu_;
  std::shared_ptr<std::function<void()>> listener_;
};

}  // namespace orvane::mcp
