// The one capture the captures HUD is to open once its page is up: a request to open a
// capture while the HUD window does not exist yet is held here until the page asks.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orvane::commands {
class SharedState;
}
namespace orvane::platform::shell {
class Shell;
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

// Asks the captures HUD to open a capture in its editor ("captures:open"); without a HUD
// window the id is held for its page.
void open_capture_in_hud(platform::shell::Shell& shell, commands::SharedState& state,
                         const std::string& capture_id);

// A capture's region as the captures HUD receives it, in screen pixels.
struct HudRegion {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// Asks the captures HUD to show a just-finished capture and open it in its editor
// ("captures:capture" with edit true); without a HUD window the id is held for its page
// (the region is not kept).
void show_capture_in_hud(platform::shell::Shell& shell, commands::SharedState& state,
                         const std::string& capture_id, const std::optional<HudRegion>& region);

}  // namespace orvane::hud
