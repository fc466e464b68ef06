#include "platform/window_front/window_front.hpp"

namespace orvane::platform {

void MemoryWindowFront::add_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  windows_.insert(window);
}

void MemoryWindowFront::remove_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  windows_.erase(window);
  if (active_ == window) active_ = 0;
}

void MemoryWindowFront::set_declining(bool declining) {
  std::lock_guard lock(mu_);
  declining_ = declining;
}

void MemoryWindowFront::set_unsupported(bool unsupported) {
  std::lock_guard lock(mu_);
  unsupported_ = unsupported;
}

std::uint32_t MemoryWindowFront::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

void MemoryWindowFront::set_window_process(std::uint32_t window, std::uint32_t pid) {
  std::lock_guard lock(mu_);
  windows_.insert(window);
  processes_.emplace_back(window, pid);
}

void MemoryWindowFront::set_active(std::uint32_t window) {
  std::lock_guard lock(mu_);
  active_ = window;
}

std::optional<std::uint32_t> MemoryWindowFront::active_window_process() {
  std::lock_guard lock(mu_);
  for (const auto& [window, pid] : processes_) {
    if (window == active_ && pid != 0) return pid;
  }
  return std::nullopt;
}

void MemoryWindowFront::set_window_title(std::uint32_t window, std::string title) {
  std::lock_guard lock(mu_);
  titles_[window] = std::move(title);
}

std::optional<ActiveWindow> MemoryWindowFront::active_window() {
  std::lock_guard lock(mu_);
  if (active_ == 0) return std::nullopt;
  ActiveWindow w;
  w.window = active_;
  for (const auto& [window, pid] : processes_) {
    if (window == active_) w.process = pid;
  }
  if (auto it = titles_.find(active_); it != titles_.end()) w.title = it->second;
  return w;
}

std::uint32_t MemoryWindowFront::topmost_window_of_process(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    if (it->second == pid && windows_.count(it->first) != 0) return it->first;
  }
  return 0;
}

FrontResult MemoryWindowFront::bring_to_front(std::uint32_t window) {
  std::lock_guard lock(mu_);
  if (windows_.count(window) == 0) return FrontResult::not_found;
  if (unsupported_) return FrontResult::unsupported;
  if (declining_) return FrontResult::declined;
  active_ = window;
  return FrontResult::activated;
}

}  // namespace orvane::platform
