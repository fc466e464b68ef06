#include "platform/window_events/window_events.hpp"

#include <algorithm>
#include <chrono>

namespace orvane::platform {

void MemoryWindowEvents::add_window(std::uint32_t window, std::uint32_t pid) {
  std::lock_guard lock(mu_);
  windows_.emplace_back(window, pid);
}

void MemoryWindowEvents::remove_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  std::erase_if(windows_, [&](const auto& w) { return w.first == window; });
}

void MemoryWindowEvents::set_foreground(std::uint32_t window) {
  std::lock_guard lock(mu_);
  foreground_ = window;
}

void MemoryWindowEvents::post(WindowEvent event) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(event));
  }
  cv_.notify_all();
}

void MemoryWindowEvents::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

void MemoryWindowEvents::fail_listen(std::string text) {
  std::lock_guard lock(mu_);
  listen_failure_ = std::move(text);
}

bool MemoryWindowEvents::listening() const {
  std::lock_guard lock(mu_);
  return listening_ > 0;
}

std::uint32_t MemoryWindowEvents::foreground_window() {
  std::lock_guard lock(mu_);
  return foreground_;
}

std::uint32_t MemoryWindowEvents::process_of(std::uint32_t window) {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_) {
    if (w.first == window) return w.second;
  }
  return 0;
}

Status MemoryWindowEvents::listen(const Handler& on_event, const base::CancelToken& stop) {
  std::unique_lock lock(mu_);
  if (!listen_failure_.empty()) return fail(listen_failure_);
  ++listening_;
  WindowEvent first{WindowEvent::Kind::clients_changed, 0, {}};
  for (const auto& w : windows_) first.clients.push_back(w.first);
  lock.unlock();
  on_event(first);
  lock.lock();
  for (;;) {
    // The token is looked at every few milliseconds as well as on every post.
    cv_.wait_for(lock, std::chrono::milliseconds(10),
                 [&] { return !posted_.empty() || ended_ || stop.cancelled(); });
    if (stop.cancelled()) break;
    if (posted_.empty()) {
      if (ended_) break;
      continue;
    }
    WindowEvent event = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    on_event(event);
    lock.lock();
  }
  --listening_;
  return {};
}

}  // namespace orvane::platform
