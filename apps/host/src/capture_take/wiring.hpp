// Start-up of the capture commands: the session system over the desktop (frames, displays,
// overlays' drawings, window readings), and the starters that the leader chord and the tray
// use to begin a capture.
#pragma once

#include <filesystem>
#include <memory>

namespace orvane::commands {
class SharedState;
}
namespace orvane::scroll_shot {
class ScrollSurfaces;
}
namespace orvane::runtime {
class BlockingPool;
}

namespace orvane::capture_take {

// `app` outlives the program's runtime; `pictures` holds the drawings' pictures.
void wire_capture_take(commands::SharedState& app, const std::filesystem::path& pictures);

// The surfaces a scrolling capture shows while it runs: the controls HUD's progress and
// follow, the outline and its guide, and the source's drawing read for redactions.
// `refresh_pool`: where the controls HUD is refreshed (none: on the asking thread).
std::shared_ptr<scroll_shot::ScrollSurfaces> app_scroll_surfaces(
    commands::SharedState& app, std::shared_ptr<runtime::BlockingPool> refresh_pool);

// Has the controls HUD brought in line with what the program does now, on `pool` (none: on
// the asking thread), without waiting for it: the refresh reads the displays.
void refresh_controls_hud_on(std::shared_ptr<runtime::BlockingPool> pool);

// The agents' watch and poll feeds tell the captures HUD of every change (the watch feed's
// change also goes to every page as "watchers:changed"). Replaces the feeds' listeners.
void wire_feed_changes(commands::SharedState& app);

}  // namespace orvane::capture_take
