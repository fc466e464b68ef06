#include <algorithm>

#include "platform/local_input/virtual_displays.hpp"

namespace orvane::platform {

void MemoryVirtualDisplayServer::set_monitors(std::vector<ServerMonitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

std::vector<std::string> MemoryVirtualDisplayServer::removed() const {
  std::lock_guard lock(mu_);
  return removed_;
}

std::vector<std::string> MemoryVirtualDisplayServer::switched_off() const {
  std::lock_guard lock(mu_);
  return switched_off_;
}

std::vector<ServerMonitor> MemoryVirtualDisplayServer::monitors() {
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->polls_left == 0) {
      monitors_.push_back(it->monitor);
      it = pending_.erase(it);
    } else {
      if (it->polls_left > 0) it->polls_left--;
      ++it;
    }
  }
  return monitors_;
}

Status MemoryVirtualDisplayServer::add_monitor(const std::string& name, std::uint32_t width,
                                               std::uint32_t height) {
  std::lock_guard lock(mu_);
  if (!add_failure.empty()) return fail(add_failure);
  std::int32_t right = 0;
  for (const auto& m : monitors_) right = std::max(right, m.rect.x + m.rect.width);
  pending_.push_back(Pending{ServerMonitor{name,
                                           {right, 0, static_cast<std::int32_t>(width),
                                            static_cast<std::int32_t>(height)},
                                           true},
                             arrive_after});
  for (auto& w : wakes) monitors_.push_back(w);
  wakes.clear();
  return {};
}

Status MemoryVirtualDisplayServer::remove_monitor(const std::string& name) {
  std::lock_guard lock(mu_);
  removed_.push_back(name);
  std::erase_if(monitors_, [&](const ServerMonitor& m) { return m.device_path == name; });
  std::erase_if(pending_, [&](const Pending& p) { return p.monitor.device_path == name; });
  return {};
}

Status MemoryVirtualDisplayServer::switch_off(const std::string& device_path) {
  std::lock_guard lock(mu_);
  switched_off_.push_back(device_path);
  for (auto& m : monitors_) {
    if (m.device_path == device_path) m.active = false;
  }
  return {};
}

Status MemoryVirtualDisplayServer::move_monitor(const std::string& device_path, std::int32_t x,
                                                std::int32_t y) {
  std::lock_guard lock(mu_);
  if (x < 0 || y < 0) return fail("the screen has no room left of or above its origin");
  for (auto& m : monitors_) {
    if (m.device_path == device_path) {
      m.rect.x = x;
      m.rect.y = y;
      return {};
    }
  }
  return fail(ErrorKind::not_found, "no such monitor");
}

}  // namespace orvane::platform
