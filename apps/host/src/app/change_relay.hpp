// The change-event relay: the native views (tray, captures HUD, controls HUD) follow the
// program's ":changed" events without the emitters knowing them.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "app/app_handle.hpp"

namespace orvane::app {

inline constexpr std::array<std::string_view, 12> kRelayedEvents = {
    "devices:changed",         "drawing:changed",   "terminal:changed", "transfer:changed",
    "transfers:changed",       "recording:changed", "oauth:changed",    "watchers:changed",
    "virtual-monitor:changed", "view:changed",      "crossing:changed", "transfer-offers:changed"};
// The events after which the controls HUD is refreshed as well; each is relayed too.
inline constexpr std::array<std::string_view, 3> kControlsHudEvents = {
    "view:changed", "drawing:changed", "recording:changed"};
static_assert(std::ranges::all_of(kControlsHudEvents, [](std::string_view e) {
  return std::ranges::find(kRelayedEvents, e) != kRelayedEvents.end();
}));

// Registers the listeners once: every relayed event posts a tray refresh to the main thread
// and pushes the captures HUD once; the three of kControlsHudEvents also refresh the controls
// HUD. A Settings window that exists already is wired as its
// creation would (main thread).
void relay_change_events(const std::shared_ptr<AppHandle>& app);

}  // namespace orvane::app
