// The one list of other programs' top-level windows, topmost first, with what its users
// filter on, and the views built on it. Runs on the caller's thread, keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window_track/geometry.hpp"

namespace orvane::platform {
class ScreenSystem;
}

namespace orvane::window_track {

struct TopLevelWindow {
  std::optional<std::string> app;    // the stem of the program's file name
  std::optional<std::string> title;  // absent when empty or only white space
  double x = 0, y = 0, w = 0, h = 0;  // the outer rectangle, physical pixels
  double opacity = 1.0;
  std::uint32_t window = 0;
  bool visible = false;     // mapped, not minimised, on the current workspace
  bool capturable = true;   // X11 keeps no window out of a grab
  bool shell = false;       // the desktop or a dock
  Rect rect() const { return {x, y, w, h}; }
  bool operator==(const TopLevelWindow&) const = default;
};

// Which of the windows lie on another workspace (one flag per window, in order).
using WorkspaceProbe = std::function<std::vector<bool>(const std::vector<std::uint32_t>& windows)>;

// At most `max` windows of other processes, topmost first. This process's windows and
// zero-sized ones are left out (a window that does not tell its process is kept: X11
// windows need not). A failed listing gives nothing.
std::vector<TopLevelWindow> list_top_level_windows(platform::ScreenSystem& screen, std::size_t max,
                                                   std::uint32_t own_pid,
                                                   const WorkspaceProbe& workspaces = {});

// Every entry as its rectangle and window, open = visible, not shell, opacity above 0.01.
struct AttachWindowRect {
  Rect rect;
  std::uint32_t window = 0;
  bool open = false;
};
std::vector<AttachWindowRect> window_rects_for_attach(const std::vector<TopLevelWindow>& windows);

// The visible, non-shell windows with opacity above 0.01, in order.
std::vector<ShownWindow> shown_windows(const std::vector<TopLevelWindow>& windows);

}  // namespace orvane::window_track
