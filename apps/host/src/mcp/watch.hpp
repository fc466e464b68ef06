// The watch feed: the open watchers of captures handed off from the captures HUD, each fed
// its lines (READY first, then one CAPTURE line per hand-off) through its own unbounded queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::mcp {

// The queue of one watcher. The registry holds it while the watcher is registered; closing
// it (terminate) lets the connection deliver what is queued and end.
class WatchQueue {
 public:
  void push(std::string line);
  void close();
  // The next line, or none; `closed` tells whether nothing more will come.
  std::optional<std::string> pop(bool& closed);
  // Called (from any thread) when a line arrives or the queue closes.
  void set_wake(std::function<void()> wake);

 private:
  std::mutex mu_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  std::function<void()> wake_;
};

class WatchRegistry {
 public:
  struct Feed {
    std::string name;
    std::string connected_at;
    std::shared_ptr<WatchQueue> queue;
  };

  // Registers a watcher under the cleaned name; its queue already holds the READY line.
  std::pair<std::uint64_t, std::shared_ptr<WatchQueue>> register_feed(std::string name);
  void unregister_feed(std::uint64_t id);
  bool terminate_feed(std::uint64_t id);
  bool has_feeds();
  std::optional<std::string> newest_feed_name();
  // [{"id", "name", "connectedAt"}] sorted by id.
  json::Value list_feeds();
  // Queues the line (a line feed is added) for every watcher; how many took it.
  std::size_t broadcast_line(std::string_view line);
  void set_change_listener(std::function<void()> listener);

 private:
  void announce_change();
  std::atomic<std::uint64_t> next_id_{0};
  std::mutex mu_;
  std::map<std::uint64_t, Feed> feeds_;
  std::mutex listener_mu_;
  std::shared_ptr<std::function<void()>> listener_;
};

// The name rule: control characters dropped, at most 40 characters, trimmed, "Agent" when
// nothing is left.
std::string clean_feed_name(std::string_view requested);
// A text in double quotes with backslash escapes for quotes, backslashes and control
// characters.
std::string quoted_form(std::string_view text);
// UTC "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction's trailing zeros removed.
std::string feed_time(std::chrono::system_clock::time_point t);
// "CAPTURE captures=N dir=\"...\" ... ts=<time>" for the directories in order.
std::string capture_line(const std::vector<std::string>& dirs,
                         std::chrono::system_clock::time_point now);

}  // namespace orvane::mcp
