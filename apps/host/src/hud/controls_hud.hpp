// The record behind the controls HUD page ("controls-hud:state", "controls_hud_get_state"),
// and the memory of the last one sent, so that the page hears of a change only once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::surface {
class SurfaceHost;
}
namespace orvane::scroll_shot {
class Running;
}
namespace orvane::recording {
class ArmedRecording;
}

namespace orvane::hud {

class HudShell;

// What the record reads; each may be missing.
struct ControlsSources {
  hub::Hub* hub = nullptr;
  const surface::SurfaceHost* host = nullptr;
  const HudShell* shell = nullptr;
  const scroll_shot::Running* scrolling = nullptr;
  const recording::ArmedRecording* armed = nullptr;
};

// The source the controls HUD's actions apply to: the drawn source, else the viewed one,
// else the primary display; a display source gives way to the display the controls HUD
// sits on while it follows the pointer.
std::optional<std::string> controls_hud_viewed_source(const ControlsSources& from);
// The display the controls HUD follows while a recording runs or is armed: the recorded
// (else the armed) display, unless another source is being drawn on. None for a window
// source or when nothing records or is armed.
std::optional<std::string> controls_hud_claimed_display(const ControlsSources& from);
// The record, 25 members in their order.
json::Value controls_hud_state(const ControlsSources& from);
// Whether the controls HUD should be up for this record.
bool controls_hud_shows(const json::Value& state);

// The record last handed on. `note` answers whether `state` differs from it (and keeps
// it); `forget` makes the next note a change.
class SentControlsState {
 public:
  bool note(const json::Value& state);
  void forget();

 private:
  std::mutex mutex_;
  std::optional<json::Value> last_;
};

}  // namespace orvane::hud
