// What window tracking asks of the rest of the program, as one set of functions installed
// at start-up (tests install their own). Every member may be empty: its caller then takes
// the neutral path (no window, no scale, nothing shown).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"
#include "platform/window_track/window_track.hpp"
#include "window_track/geometry.hpp"
#include "window_track/window_list.hpp"
#include "wiring/slots.hpp"

namespace orvane::window_track {

// A clip rectangle relative to the followed window's top-left corner, in logical units.
struct ClipRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ClipRect&) const = default;
};
using ClipRects = std::optional<std::vector<ClipRect>>;

// The place of a window source: outer rectangle, owner and whether it is shown (mapped,
// not minimised, on the current workspace).
struct WindowBounds {
  Rect rect;
  std::uint32_t process_id = 0;
  bool visible = false;
};

struct TrackServices {
  // ---- the screen ----
  std::function<std::vector<TopLevelWindow>(std::size_t max)> list_windows;
  std::function<std::optional<WindowBounds>(std::string_view source)> window_bounds;
  std::function<std::optional<Rect>(std::string_view source)> display_bounds;
  // The scale of the monitor under a point; none where no monitor is.
  std::function<std::optional<double>(double x, double y)> monitor_scale;
  // The monitors' rectangles, and the desktop's panels (struts and docks).
  std::function<std::vector<base::IntRect>()> monitors;
  std::function<std::optional<platform::PanelLayout>()> panels;

  // ---- the overlays (each runs the window work on the event-loop thread itself) ----
  std::function<void(const std::string& source, const Rect& rect)> follow_window_pose;
  std::function<void(const std::string& source, bool visible)> set_overlay_visibility;
  // Sends an event to the pages of one window (by label).
  std::function<void(const std::string& label, std::string_view event, const json::Value& payload)>
      emit_to;
  // Hand a clip to the native ink and grid surfaces; true when one took it.
  std::function<bool(std::string_view source, const ClipRects& clip)> ink_set_clip;
  std::function<bool(std::string_view source, const ClipRects& clip)> grid_set_clip;

  // Reads the X window id of one of the program's own windows (by label) on the event-loop
  // thread and hands it to `then` there; none when the window has none yet. Its frame is
  // then read with window_bounds off the event loop.
  std::function<void(const std::string& label, std::function<void(std::optional<std::uint32_t>)> then)>
      own_window_id;

  // ---- announcements (the Hub's channels in the program) ----
  // A followed window's rectangle settled after a change.
  std::function<void(const std::string& source)> window_settled;
  // Windows that only moved; windows whose trees went stale (none: no earlier arrangement).
  std::function<void(const std::vector<WindowShift>& shifts)> windows_translated;
  std::function<void(const std::optional<std::vector<std::uint32_t>>& windows)> windows_changed;
};

namespace slots {
// A source's accessibility tree is stale (its windows changed); unfilled: no tree is cached.
extern wiring::Slot<std::function<void(const std::string& source)>> mark_ax_tree_stale;
// The arrangement changed: every cached tree is stale and the watched ones are read again;
// unfilled: no tree is cached.
extern wiring::Slot<std::function<void()>> start_ax_refresh;
}  // namespace slots

// The program's services (empty until installed).
std::shared_ptr<const TrackServices> track_services();
void install_track_services(TrackServices services);

// The native ink and grid surfaces' clip takers, installed where those surfaces are made.
struct ClipSinks {
  std::function<bool(std::string_view source, const ClipRects& clip)> ink;
  std::function<bool(std::string_view source, const ClipRects& clip)> grid;
};
void install_clip_sinks(ClipSinks sinks);
ClipSinks clip_sinks();

// This process's id.
std::uint32_t own_process_id();

}  // namespace orvane::window_track
