// Virtual monitors: extra displays without a screen, made for a client of this computer.
// A monitor is added to the display server under the name "ZQV6B1D-<serial>" (its device
// path); the backend waits up to 10 s for it to show, gives it up when it does not, and
// switches off displays that the new one switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "platform/local_input/virtual_displays.hpp"

namespace orvane::local_input {

enum class VirtualMonitorError : std::uint8_t {
  unsupported = 0,
  disabled = 1,
  invalid_dimensions = 2,
  limit_reached = 3,
  creation_failed = 4,
};
std::string_view virtual_monitor_error_text(VirtualMonitorError e);

struct MonitorIdentity {
  std::uint32_t vendor_id = 0x6A36;  // "ZQV"
  std::uint32_t product_id = 0x6B1D;
  std::uint32_t serial = 0;
};

// Whether a device path names one of the program's virtual monitors (any letter case).
bool is_virtual_monitor_path(std::string_view device_path);

// Where a display goes among the others: on a side of them, or at an offset from a
// neighbouring display's top-left corner (falling back to the side when that display is
// gone).
enum class LayoutSide : std::uint8_t { left, right, top, bottom };
struct Placement {
  LayoutSide side = LayoutSide::right;
  std::optional<std::uint32_t> anchor;  // a display number
  std::int32_t dx = 0, dy = 0;
};
struct LayoutPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const LayoutPoint&) const = default;
};
// The top-left corner at which a display of that size is placed. On a side: left of the
// leftmost or right of the rightmost display, top-aligned with the topmost; above the
// topmost or below the lowest, left-aligned with the leftmost. With no other display,
// the origin.
LayoutPoint place_by_layout(const Placement& placement,
                            const std::vector<std::pair<std::uint32_t, base::RealRect>>& others,
                            double width, double height);

class VirtualMonitors {
 public:
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };
  static constexpr std::uint32_t kMaxSide = 16384;
  static constexpr std::size_t kMaxMonitors = 8;

  explicit VirtualMonitors(std::shared_ptr<platform::VirtualDisplayServer> server,
                           Clock clock = {});

  bool supported();
  std::variant<std::uint32_t, VirtualMonitorError> create(std::uint32_t width,
                                                          std::uint32_t height,
                                                          MonitorIdentity identity);
  // Removes a display this process made; an unknown number does nothing.
  void destroy(std::uint32_t display_number);
  std::vector<std::uint32_t> created_displays();
  // The virtual monitor displays present now.
  std::vector<std::uint32_t> list_virtual_displays();
  // Every display with its bounds.
  std::vector<std::pair<std::uint32_t, base::RealRect>> display_rects();
  // False when another display shows the same area (a mirror).
  bool is_separate_display(std::uint32_t display_number);
  // Moves the display to the right of all others (top unchanged) unless it already starts
  // there and is not the primary one; false when it is not found or the move failed.
  bool place_after_others(std::uint32_t display_number);
  // Moves the display to where the placement puts it among the others, when that differs
  // from where it is; false when it is not found or the move failed.
  bool place(std::uint32_t display_number, const Placement& placement);

  // Whether virtual monitors can be made here without further set-up: the display server
  // takes them, or a display helper is installed. Asked again when the cached answer is
  // more than 4 whole seconds old.
  bool virtual_monitor_state();
  // Sets the display helper up for this user, or removes it; either clears the cached
  // answer so that the next state asks again.
  Status set_up_display_helper();
  Status remove_display_helper();

 private:
  std::shared_ptr<platform::VirtualDisplayServer> server_;
  Clock clock_;
  std::mutex create_mu_;
  std::mutex created_mu_;
  std::map<std::uint32_t, std::string> created_;  // display number -> device path
  std::mutex state_mu_;
  std::optional<std::pair<bool, std::chrono::steady_clock::time_point>> installed_;
};

}  // namespace orvane::local_input
