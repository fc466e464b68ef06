#include "platform/autostart/memory/memory_autostart.hpp"

namespace orvane::platform::autostart {

Result<bool> MemoryLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return fail(failure_);
  return enabled_;
}

Status MemoryLaunchAtLogin::enable() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return fail(failure_);
  enabled_ = true;
  return {};
}

Status MemoryLaunchAtLogin::disable() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return fail(failure_);
  enabled_ = false;
  return {};
}

void MemoryLaunchAtLogin::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

}  // namespace orvane::platform::autostart
