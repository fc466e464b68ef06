// Capture targets and the display list: what can be captured, the display number of
// each monitor, and the lookups that turn source ids back into monitors, windows and
// rectangles.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::screen_capture {

// One capturable thing: a display or a top-level window of another program.
struct CaptureTarget {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  std::uint32_t id = 0;  // the low 32 bits of `handle`
  std::string title;     // a display's monitor name, a window's title (may be empty)
  std::uint64_t handle = 0;
  bool operator==(const CaptureTarget&) const = default;
};

// x, y (top-left corner), width and height in pixels of the virtual screen.
using SourceRect = base::RealRect;

struct WindowGeometry {
  SourceRect rect;               // the outer rectangle
  std::uint32_t process_id = 0;  // 0 when the window does not tell
  bool visible = false;          // shown and not minimised
};

// The display numbers of the monitors and the lookups behind source ids. Monitors are
// numbered from their device paths (display_number_of_device_path); the table of
// numbers is worked out again only when the list of monitors has changed. Safe to use
// from any thread.
class Displays {
 public:
  explicit Displays(std::shared_ptr<platform::ScreenSystem> screen);

  platform::ScreenSystem& screen() const { return *screen_; }

  // The monitors in the display server's order; empty when they cannot be read.
  std::vector<platform::MonitorEntry> enumerate_monitors();
  // The active displays with their friendly names and device paths; empty on failure.
  std::vector<platform::DisplayPath> list_monitors();

  // The display number of the monitor with that 32-bit id, or none when it has no
  // active display path.
  std::optional<std::uint32_t> display_number_of_monitor(std::uint32_t monitor);
  // The monitor that carries a display number (the first in the server's order when two
  // share one), or none.
  std::optional<std::uint32_t> monitor_of_display(std::uint32_t number);
  // The id that names a monitor: "display:" and its number, or its 32-bit id when it has
  // no number.
  std::string display_id_of_monitor(std::uint32_t monitor);

  // The rectangle of the display a "display:" id names ("+" and leading zeros accepted),
  // or none.
  std::optional<SourceRect> display_bounds_of_source(std::string_view id);
  // The window a "window:" id names, when it exists.
  std::optional<std::uint32_t> window_handle_of_source(std::string_view id);
  // The outer rectangle, owner and visibility of the window a "window:" id names; none
  // when it does not exist or has no area.
  std::optional<WindowGeometry> window_bounds_of_source(std::string_view id);

  // The first target whose id text equals `id` byte for byte, as a copy.
  std::optional<CaptureTarget> find_source_by_id(const std::vector<CaptureTarget>& targets,
                                                 std::string_view id);

  // Moves the display whose monitor has that name; false when it cannot be moved.
  bool set_display_position(std::string_view name, std::int32_t x, std::int32_t y);

 private:
  struct Table {
    std::vector<platform::MonitorEntry> monitors;
    std::unordered_map<std::string, std::uint32_t> numbers;  // by monitor name
  };
  // Brings the table up to date with `current`; call with mu_ held.
  void refresh_locked(const std::vector<platform::MonitorEntry>& current);
  std::optional<std::uint32_t> number_locked(const std::vector<platform::MonitorEntry>& current,
                                             std::uint32_t monitor) const;

  std::shared_ptr<platform::ScreenSystem> screen_;
  std::mutex mu_;
  std::optional<Table> table_;
};

}  // namespace orvane::screen_capture
