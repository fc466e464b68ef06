// Launch at login: whether the desktop session starts the program when the user logs in.
//
// The linux implementation keeps an XDG autostart entry (linux/xdg_autostart.hpp); the
// memory one a flag (memory/). The state lives only there: nothing else keeps a copy.
#pragma once

#include "orvane/base/result.hpp"

namespace orvane::platform::autostart {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  // Enabling or disabling what is so already succeeds.
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace orvane::platform::autostart
