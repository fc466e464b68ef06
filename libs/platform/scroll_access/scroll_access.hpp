// Scroll positions of the elements of other programs' windows, through the accessibility
// layer: where a scrollable element is, how far along it is scrolled, and moving it.
//
// An element is named by its window (the number of its "window:" id) and its element
// path: the child indices from the window's own accessible object down to the element,
// joined by "/", the window itself being the empty path (so "1/0" is the first child of
// the second child of the window), as the ids of the window's accessibility tree are.
//
// Positions are fractions 0..1 of the scroll range along one axis. The linux
// implementation reads them from the element's scroll bar on the AT-SPI bus; the memory
// one serves elements set by the caller.
#pragma once

#include "orvane/base/geometry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

class ScreenSystem;

enum class ScrollAxis { vertical, horizontal };

using ElementRect = base::RealRect;

// What the accessibility layer says of a scrollable element.
struct ScrollElement {
  // "AXWebArea" for the document of a web page, "AXScrollArea" for everything else.
  std::string role;
  ElementRect rect;
  // Along the axis asked for; none when the element does not scroll along it.
  std::optional<double> position;
};

class ScrollAccess {
 public:
  virtual ~ScrollAccess() = default;
  // The element, or none when the window or the element cannot be found or its
  // rectangle has no positive size.
  virtual std::optional<ScrollElement> resolve(std::uint32_t window, std::string_view path,
                                               ScrollAxis axis) = 0;
  // Scrolls the element along the axis to clamp(fraction, 0, 1) of its range, leaving the
  // other axis alone; false when the element cannot be found, does not scroll along the
  // axis, or the change was refused.
  virtual bool set_position(std::uint32_t window, std::string_view path, double fraction,
                            ScrollAxis axis) = 0;
  // The scroll position of the scrollable element under a screen point (the innermost
  // element there that scrolls along the axis), or none.
  virtual std::optional<double> position_at(double x, double y, ScrollAxis axis) = 0;
};

// Splits an element path into child indices; none when it is neither empty nor decimal
// indices of at most nine digits joined by "/".
std::optional<std::vector<std::uint32_t>> parse_element_path(std::string_view path);

// The AT-SPI bus of the session. Windows are matched to the bus's applications by the
// window's process and title, read through `screen`. Link orvane_platform_scroll_access.
std::shared_ptr<ScrollAccess> atspi_scroll_access(std::shared_ptr<ScreenSystem> screen);

// Elements set by the caller, for tests.
class MemoryScrollAccess : public ScrollAccess {
 public:
  struct Element {
    std::uint32_t window = 0;
    std::string path;
    std::string role = "AXScrollArea";
    ElementRect rect;
    std::optional<double> vertical;
    std::optional<double> horizontal;
  };
  // Called after a position was set, with the lock released.
  using SetHandler = std::function<void(const Element&, ScrollAxis, double)>;

  void set_elements(std::vector<Element> elements);
  void set_handler(SetHandler handler);
  // Changes a position, as the program behind the element would when it scrolls.
  void move(std::uint32_t window, std::string_view path, ScrollAxis axis,
            std::optional<double> position);
  // Makes set_position answer false.
  void refuse_sets(bool on);
  // Every position set, in order.
  std::vector<double> sets() const;

  std::optional<ScrollElement> resolve(std::uint32_t window, std::string_view path,
                                       ScrollAxis axis) override;
  bool set_position(std::uint32_t window, std::string_view path, double fraction,
                    ScrollAxis axis) override;
  std::optional<double> position_at(double x, double y, ScrollAxis axis) override;

 private:
  Element* find(std::uint32_t window, std::string_view path);

  mutable std::mutex mu_;
  std::vector<Element> elements_;
  SetHandler on_set_;
  bool refuse_ = false;
  std::vector<double> sets_;
};

}  // namespace orvane::platform
