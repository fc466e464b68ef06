// The stacking of the program's own surface windows among the windows of the desktop, and
// the pointer facts the surfaces follow.
//
// The linux implementation, on a thread of its own so that restack() returns at once, asks
// the window manager to restack the windows it manages (XReconfigureWMWindow with a sibling
// and Below; a window not kept above that follows one kept above, with Below alone: to the
// bottom of its layer) and places our override-redirect windows itself (XConfigureWindow), reads
// the stacking order from the root's children (XQueryTree), reads the pointer with XQueryPointer
// and its picture with XFixes. The memory one keeps an order of made-up windows for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct PointerSpot {
  std::int32_t x = 0;  // screen pixels
  std::int32_t y = 0;
  bool operator==(const PointerSpot&) const = default;
};

// The mouse buttons and the Alt key as the pointer query reports them.
struct PointerButtons {
  bool pressed = false;  // the left, middle or right button is down
  bool alt = false;
  bool operator==(const PointerButtons&) const = default;
};

// Where the pointer is, with its buttons and Alt, from one reading.
struct PointerReading {
  PointerSpot at;
  PointerButtons buttons;
  bool operator==(const PointerReading&) const = default;
};

// Told the windows of an order that no longer exist, on the thread that did the restack.
using GoneWindows = std::function<void(const std::vector<std::uint32_t>&)>;

class SurfaceStacking {
 public:
  virtual ~SurfaceStacking() = default;
  // Puts the windows at the top of their band in this order, top first: the first above
  // the others, each later one directly below the one before. Windows that no longer
  // exist are skipped, the next one following the last live one, and handed to `gone`
  // (when given and some are). It may be done after the call returns; a later order
  // replaces one not yet done, with its `gone`. `bands` gives each window's band (its
  // stacking key; empty: one band for all): on X11 a window the window manager does not
  // manage goes directly below the window before it only when that one is of a higher
  // band or unmanaged too, else below the nearest such one, so that it stays above the
  // managed windows of its own band (the native surfaces show over the full-display overlay
  // window of their source).
  virtual void restack(const std::vector<std::uint32_t>& top_down,
                       const std::vector<std::int64_t>& bands, GoneWindows gone) = 0;
  virtual bool exists(std::uint32_t window) = 0;
  // Whether the shown windows of these that the window manager manages, top first with
  // their bands as restack() takes them, stand in their bands' order: none of a lower band
  // above one of a higher band (the manager raises a window of its own accord, openbox on
  // a press). Windows of one band may stand in any order among themselves. None when it
  // cannot be told now: the stacking cannot be read, or they stand out of order while the
  // manager may still be taking an order asked for a moment ago.
  virtual std::optional<bool> managed_in_band_order(const std::vector<std::uint32_t>& top_down,
                                                    const std::vector<std::int64_t>& bands) {
    (void)top_down;
    (void)bands;
    return std::nullopt;
  }
  // Whether a shown window outside `band` stands above `window`, no more than 32 windows
  // above it, and overlaps it.
  virtual bool covered(std::uint32_t window, const std::vector<std::uint32_t>& band) = 0;
  // Where the pointer is; none when it cannot be read.
  virtual std::optional<PointerSpot> pointer() = 0;
  // Whether another client took the pointer for itself. X11 does not show another
  // client's confinement, so only a hidden pointer (a fully transparent cursor picture)
  // counts. An error when the cursor picture cannot be read.
  virtual Result<bool> pointer_confined_or_hidden() = 0;
  // The buttons and Alt; none when they cannot be read.
  virtual std::optional<PointerButtons> pointer_buttons() { return std::nullopt; }
  // The pointer and its buttons together (on X11 one round trip to the server, where
  // pointer() and pointer_buttons() take one each); none when the pointer cannot be read,
  // its buttons up when they cannot.
  virtual std::optional<PointerReading> pointer_reading() {
    auto at = pointer();
    if (!at) return std::nullopt;
    return PointerReading{*at, pointer_buttons().value_or(PointerButtons{})};
  }
};

// The display named by DISPLAY over a connection of its own; none without a display.
std::shared_ptr<SurfaceStacking> x11_surface_stacking();

// Made-up windows, top first, with their rectangles.
class MemorySurfaceStacking : public SurfaceStacking {
 public:
  void restack(const std::vector<std::uint32_t>& top_down, const std::vector<std::int64_t>& bands,
               GoneWindows gone) override;
  bool exists(std::uint32_t window) override;
  std::optional<bool> managed_in_band_order(const std::vector<std::uint32_t>& top_down,
                                            const std::vector<std::int64_t>& bands) override;
  bool covered(std::uint32_t window, const std::vector<std::uint32_t>& band) override;
  std::optional<PointerSpot> pointer() override;
  Result<bool> pointer_confined_or_hidden() override;

  // ---- for tests ----
  void add_window(std::uint32_t window);  // on top
  void remove_window(std::uint32_t window);
  // Puts the window on top, as a window manager does on a press.
  void raise_window(std::uint32_t window);
  // A window every restack leaves on top, as a window manager that will not take the
  // order does; none: restacks are taken.
  void set_kept_on_top(std::optional<std::uint32_t> window);
  std::vector<std::uint32_t> order() const;  // top first
  // Each restack as asked, live windows only.
  std::vector<std::vector<std::uint32_t>> restacks() const;
  void set_covering(std::set<std::uint32_t> covering);  // windows that overlap everything
  void set_pointer(std::optional<PointerSpot> at);
  void set_pointer_hidden(Result<bool> hidden);
  void set_pointer_buttons(PointerButtons buttons);
  std::optional<PointerButtons> pointer_buttons() override;

 private:
  void put_on_top(const std::vector<std::uint32_t>& live);  // under mu_
  mutable std::mutex mu_;
  std::vector<std::uint32_t> order_;
  std::vector<std::vector<std::uint32_t>> restacks_;
  std::set<std::uint32_t> covering_;
  std::optional<std::uint32_t> kept_on_top_;
  std::optional<PointerSpot> pointer_ = PointerSpot{100, 100};
  Result<bool> hidden_ = false;
  PointerButtons buttons_;
};

}  // namespace orvane::platform
