#include "mcp/poll.hpp"

#include "captures/ids.hpp"

namespace orvane::mcp {

void PollRegistry::sweep() {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    removed = std::erase_if(sessions_, [&](const auto& e) {
                return std::chrono::duration_cast<std::chrono::seconds>(now - e.second.last_seen) >=
                       kPollIdle;
              }) != 0;
  }
  if (removed) announce_change();
}

std::string PollRegistry::open_session(std::string name) {
  sweep();
  const std::uint64_t sequence = sequence_.fetch_add(1);
  std::string id;
  {
    std::lock_guard lock(mu_);
    do {
      id = captures::new_pending_tag() + "-" + captures::new_capture_short_id();
    } while (sessions_.count(id) != 0);
    sessions_.emplace(id, Session{std::move(name), {}, now_(), sequence});
  }
  announce_change();
  return id;
}

std::optional<std::vector<std::string>> PollRegistry::collect_lines(const std::string& id) {
  sweep();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  it->second.last_seen = now_();
  return std::exchange(it->second.pending, {});
}

std::size_t PollRegistry::broadcast_line(std::string_view line) {
  sweep();
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sessions_) s.pending.emplace_back(line);
  return sessions_.size();
}

bool PollRegistry::stop_session(const std::string& id) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    removed = sessions_.erase(id) != 0;
  }
  if (removed) announce_change();
  return removed;
}

std::size_t PollRegistry::stop_all_sessions() {
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    n = sessions_.size();
    sessions_.clear();
  }
  if (n != 0) announce_change();
  return n;
}

bool PollRegistry::has_sessions() {
  sweep();
  std::lock_guard lock(mu_);
  return !sessions_.empty();
}

std::optional<std::string> PollRegistry::newest_session_name() {
  sweep();
  std::lock_guard lock(mu_);
  const Session* newest = nullptr;
  for (const auto& [id, s] : sessions_) {
    if (newest == nullptr || s.sequence > newest->sequence) newest = &s;
  }
  if (newest == nullptr) return std::nullopt;
  return newest->name;
}

void PollRegistry::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::make_shared<std::function<void()>>(std::move(listener));
}

void PollRegistry::announce_change() {
  std::shared_ptr<std::function<void()>> listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

}  // namespace orvane::mcp
