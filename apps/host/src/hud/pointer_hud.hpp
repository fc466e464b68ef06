// The pointer HUD: while the host draws with a pointer style of its own (anything but
// "os"), the local mouse becomes pointer events for the pointer overlays
// ("overlay-pointer:<source>"): a "move" per 16 ms while the pointer moves, one more once
// the native pointer has made windows, and the presses, releases and wheel scrolls of the
// mouse tap. Each overlay gets the payload when the pointer is inside it and null when it
// is not ("overlay-pointer:mouse").
//
// Threads: one thread ("pointer-hud") runs while the style asks for it; start and stop
// may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::local_input {
class MouseTap;
}
namespace orvane::platform::shell {
class Shell;
}

namespace orvane::hud {

// One pointer event for the overlays, before it is placed in each overlay.
struct MouseEvent {
  std::string kind;  // "move", "down", "up", "scroll"
  std::optional<std::string> button;
  std::optional<std::uint64_t> clicks;
  std::optional<double> dx, dy;
  std::uint64_t mods = 0;
};

// The names of the held modifier bits, in the order "cmd", "shift", "alt", "ctrl", "fn",
// "caps".
std::vector<std::string> modifier_names(std::uint64_t mods);

// An overlay as the pointer HUD sees it: its source and rectangle in screen pixels.
using PointerOverlay = std::pair<std::string, base::RealRect>;

struct PointerHudConfig {
  std::shared_ptr<platform::shell::Shell> shell;
  std::function<std::vector<PointerOverlay>()> overlays;
  // The display scale at a point; none: 1.
  std::function<std::optional<double>(double x, double y)> scale_at;
  // The pointer in screen pixels; none when it cannot be read.
  std::function<std::optional<std::pair<double, double>>()> pointer;
  // The presses, releases and scrolls; none: moves only.
  std::shared_ptr<local_input::MouseTap> tap;
  // Hands an overlay's event (none: the pointer is not on it) to the native pointer; true
  // when taken, and the overlay's page then gets nothing.
  std::function<bool(const std::string& source, const std::optional<json::Value>& payload)>
      native_mouse;
  // How many windows the native pointer has made over displays (unset: none). When it
  // changes, the next tick sends the pointer's place again even if the pointer has not
  // moved: a native pointer that started after the last move (its windows are made on
  // the window-work queue, which may run after this thread has started) has not had it
  // and would draw nothing until the pointer moves.
  std::function<std::uint64_t()> native_windows_made;
};

namespace slots {
// Puts the program's surface windows back on top when another window has come over them;
// the HUD asks each tick. Unfilled: nothing is restacked.
extern wiring::Slot<std::function<void()>> keep_surfaces_on_top;
}  // namespace slots

// Sends one event at (x, y) to every pointer overlay.
void emit_pointer_hud_mouse(const PointerHudConfig& config, double x, double y,
                            const MouseEvent& event);

class PointerHud {
 public:
  explicit PointerHud(PointerHudConfig config);
  ~PointerHud();
  // Starts or stops the thread as the pointer style asks ("os": stopped).
  void sync(const std::string& pointer_style);
  bool running() const;

 private:
  PointerHudConfig config_;
  mutable std::mutex mu_;
  base::OwnedThread thread_;
};

// The program's pointer HUD (null: none), and the sync the drawing changes run.
void install_pointer_hud(std::shared_ptr<PointerHud> hud);
void sync_pointer_hud(const std::string& pointer_style);

}  // namespace orvane::hud
