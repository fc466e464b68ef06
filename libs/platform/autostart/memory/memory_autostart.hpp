// Launch at login in memory, for tests.
#pragma once

#include <mutex>
#include <string>

#include "platform/autostart/autostart.hpp"

namespace orvane::platform::autostart {

class MemoryLaunchAtLogin final : public LaunchAtLogin {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  // Makes every call fail with this text (empty: succeed again).
  void fail_with(std::string text);

 private:
  std::mutex mu_;
  bool enabled_ = false;
  std::string failure_;
};

}  // namespace orvane::platform::autostart
