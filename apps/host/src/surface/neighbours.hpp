// What the surface host asks of areas built after it: the HUD panels that follow the
// pointer from display to display, and the window-attach reads behind `attach_targets`.
// Each is a late-bound slot; until one is filled its caller takes the path written here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::surface {

// How a HUD panel follows the pointer's display.
enum class PanelFollow : std::uint8_t {
  off = 0,
  drawing = 1,  // only while host drawing is on
  always = 2,   // also every panel being dragged in follow mode
};

struct HudWindowState {
  std::string label;
  PanelFollow follow = PanelFollow::off;
  bool operator==(const HudWindowState&) const = default;
};

// The HUD shell as the "overlay-active" poller uses it. Every call may come from the
// poller's thread; panel moves are the shell's to post to the main thread.
class HudPanels {
 public:
  virtual ~HudPanels() = default;
  virtual std::vector<HudWindowState> window_states() = 0;
  // Whether the pointer at (x, y), screen pixels, lies beyond the display the panel is on.
  virtual bool pointer_beyond_panel_display(const std::string& label, double x, double y) = 0;
  virtual void move_panel_to_display(const std::string& label, const std::string& display) = 0;
  // The panels being dragged in follow mode now.
  virtual std::size_t drag_following_count() = 0;
  // Brings the controls HUD in line with the drawing source.
  virtual void refresh_controls_hud() = 0;
};

// A source's window with its user-interface tree, as the window-attach area reads it.
struct AttachWindowRead {
  json::Value root;       // the window record with its tree; null when there is none
  bool ax_ready = false;  // the window's accessibility tree was ready
};

namespace slots {
// The source a remote viewer watches now (the Hub's viewed source). Unfilled: none.
extern wiring::Slot<std::function<std::optional<std::string>()>> viewed_source;
// The HUD shell once it runs; null (or unfilled) while there is none: no panel follows.
extern wiring::Slot<std::function<std::shared_ptr<HudPanels>()>> hud_panels;
// Notes that windows may be moving; unfilled: nothing watches the arrangement.
extern wiring::Slot<std::function<void()>> poke_arrangement_watcher;
// Drops every cached attach entry of a source; unfilled: there is no cache.
extern wiring::Slot<std::function<void(std::string_view source)>> forget_attach_cache;
// Empties the drawing of every source; answers the sources that had one. Unfilled: the Hub
// keeps no drawings.
extern wiring::Slot<std::function<std::vector<std::string>()>> clear_all_drawings;
// Reads a source's window and tree (fresh: past any cache); unfilled or none: no window,
// tree not ready.
extern wiring::Slot<std::function<std::optional<AttachWindowRead>(std::string_view source,
                                                                  bool fresh)>>
    read_attach_window;
// The window the overlays follow: the viewed source when it is a window, else the first
// window among the overlay sources, else none. Unfilled: no window is followed.
extern wiring::Slot<std::function<void(const std::optional<std::string>& window_source)>>
    follow_overlay_window;
// Hides this machine's pointer (or shows it again) as the host's pointer style asks: hidden
// for any style but "os". Unfilled: the pointer stays.
extern wiring::Slot<std::function<void(bool hidden)>> hide_pointer_for_drawing;
// Tells a running screen recording the host's pointer style after each change of the host
// drawing. Unfilled: no recording hears of it.
extern wiring::Slot<std::function<void(const std::string& style)>> recording_pointer_style;
}  // namespace slots

}  // namespace orvane::surface
