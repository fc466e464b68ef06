// The one capture the captures HUD is to open once its page is up: a request to open a
// capture while the HUD window does not exist yet is held here until the page asks.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orvane::commands {
class SharedState;
}

namespace orvane::hud {

class PendingOpen {
 public:
  // Holds the id; an earlier one is dropped.
  void hold(std::string capture_id);
  // The held id, leaving the slot empty.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> capture_id_;
};

// Holds the id in the program's PendingOpen (logged); dropped when none is registered.
void hold_capture_for_hud(commands::SharedState& state, const std::string& capture_id);

}  // namespace orvane::hud
