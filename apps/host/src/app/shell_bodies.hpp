// The bodies of the commands that act through the shell itself: restarting the program,
// events to the pages that no other module owns, the paint notices of the HUD pages and
// the overlay windows' place in the topmost band.
//
//   restart_app             ends the loop and starts the program again
//   capture_window_writing  "captures:writing" {captureId, label, failed} to the window "hud"
//   report_transforming     "overlay:transforming" {on} to every window
//   hud_painted             hands (calling window, hop) to `views.acknowledge_hud_paint` on
//                           the main thread
//   set_overlay_topmost     the overlay page's hold on the topmost band (see below)
//
// The bodies reach the shell through the application handle when they run; before the
// shell exists they do nothing and answer null.
#pragma once

#include <cstdint>
#include <memory>

#include "app/app_handle.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::app {

void install_shell_bodies(commands::Bodies& bodies, std::weak_ptr<AppHandle> app);

// Holds on the topmost band of the overlay and grid overlay windows: while any bit is set
// they stay out of it. Bit 0x01 is the overlay page's (set_overlay_topmost with on false
// sets it, on true clears it). When the whole byte passes between zero and non-zero, one job
// on the main thread puts every "overlay:" and "overlay-grid:" window on top or takes it off.
inline constexpr std::uint8_t kOverlayPageHold = 0x01;
void hold_overlay_topmost(const std::shared_ptr<AppHandle>& app, std::uint8_t bit, bool held);
std::uint8_t overlay_topmost_holds();

}  // namespace orvane::app
