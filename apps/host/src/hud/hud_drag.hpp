// Dragging capture files out of a HUD window into any other application, or onto a place
// inside the HUD itself ("hud_drag_files"). The window lets the pointer through for the
// length of the drag; small invisible windows stand in for the HUD's own drop places. The
// page learns how the drag ended from "hud:drag-result".
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::commands {
class SharedState;
}

namespace orvane::hud {

// A place inside the HUD page that may take the drop (page pixels).
struct OwnTarget {
  double x = 0, y = 0, width = 0, height = 0;
  bool takes = false;
  double minTravel = 0;  // how far from the drag's origin the pointer must be
};
Status read_json(json::Reader& r, OwnTarget& out);

// The page's own drop places and where the drag started (page pixels).
struct OwnDrag {
  std::vector<OwnTarget> targets;
  double originX = 0, originY = 0;
};
Status read_json(json::Reader& r, OwnDrag& out);

// Accepted and checked, but no drag image is shown.
struct DragPreview {
  std::optional<std::string> dataUrl;
  std::optional<std::string> path;
  std::optional<double> scale;
};
Status read_json(json::Reader& r, DragPreview& out);

// Whether an own target takes the drop with the pointer at (px, py), physical pixels, for a
// HUD window at (window_x, window_y) with the scale factor `scale`.
bool own_target_accepts(const OwnTarget& target, const OwnDrag& drag, double px, double py,
                        double window_x, double window_y, double scale);

// Set while a file drag out of a HUD runs; the pages' pointer requests wait for its end.
std::atomic<bool>& hud_native_drag_active();

// The body of "hud_drag_files": checks the paths and hands the drag to the main thread.
Status start_native_file_drag(commands::SharedState& app, const std::string& label,
                              const std::vector<std::string>& paths, const OwnDrag& own);
// A panel of a HUD page: the part of its window that takes the pointer (page pixels).
struct PanelPart {
  double x = 0, y = 0, width = 0, height = 0;
};
Status read_json(json::Reader& r, PanelPart& out);

// The page's panels are where they are now: its window takes the pointer there, at once,
// and lets it through elsewhere. The first panel shown raises the HUD windows above ours.
void apply_hud_panels(commands::SharedState& app, const std::string& label,
                      std::vector<PanelPart> parts);

// Gives the HUD windows their pointer handling back after a drag (main thread).
void restore_hud_pointer_takers(commands::SharedState& app, const std::string& label);
// The pointer came over one of a page's panels (ignore false) or left them: noted, for what
// a recording sees of our windows; the panels' parts take the pointer whether or not.
void apply_hud_ignore(commands::SharedState& app, const std::string& label, bool ignore);

}  // namespace orvane::hud
