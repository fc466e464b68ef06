// The accessibility trees of application windows, read for a capture: each element with its
// role, its label, its box in the pixels of the captured picture, how much of its content is
// in view, and whether windows in front cover it.
//
// The linux implementation reads the desktop's accessibility bus (AT-SPI); the memory one
// answers trees set by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/screen.hpp"

namespace orvane::platform {

// One element of a window's accessibility tree. Roles use the accessibility role names
// ("AXWindow", "AXScrollArea", "AXWebArea", "AXScrollBar", "AXValueIndicator",
// "AXTextField", "AXSecureTextField", "AXStaticText", "AXButton", "AXGroup", ...).
struct UiNode {
  std::string id;  // the path of child indices from the root ("0.2.1")
  std::string role;
  std::optional<std::string> label;              // never the contents of a password field
  std::array<std::int64_t, 4> bbox{0, 0, 0, 0};  // x, y, width, height: picture pixels
  // The share of the content in view, horizontally and vertically (scrollable elements).
  std::optional<std::array<double, 2>> view;
  bool enabled = true;
  bool covered = false;  // no part of it is visible: windows in front hide it
  std::vector<UiNode> children;
  bool operator==(const UiNode&) const = default;
};

// A window to read and what of the screen the reading maps onto the picture.
struct UiWindowTarget {
  std::uint32_t window = 0;      // the top-level (client) window
  std::uint32_t process_id = 0;  // 0 when unknown
  std::string title;
  ScreenRect rect;                    // the window's rectangle on the screen
  std::vector<ScreenRect> uncovered;  // the parts not covered by windows in front
};

// The screen area that became the picture, and the picture's size.
struct UiReadArea {
  ScreenRect area;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class UiTreeReader {
 public:
  virtual ~UiTreeReader() = default;
  // The window's tree limited to the area, or none when the window has no tree on the bus.
  virtual std::optional<UiNode> read_window(const UiWindowTarget& window,
                                            const UiReadArea& area) = 0;
};

// The desktop's accessibility bus, shared by the whole process. Without a bus every window
// answers none. Link orvane_platform_atspi.
std::shared_ptr<UiTreeReader> atspi_ui_tree_reader();

// Trees set by the caller, by window, already in picture pixels.
class MemoryUiTreeReader : public UiTreeReader {
 public:
  void set_tree(std::uint32_t window, std::optional<UiNode> root);
  std::optional<UiNode> read_window(const UiWindowTarget& window, const UiReadArea& area) override;
  // The windows asked for so far, in order.
  std::vector<std::uint32_t> asked() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, UiNode> trees_;
  std::vector<std::uint32_t> asked_;
};

}  // namespace orvane::platform
