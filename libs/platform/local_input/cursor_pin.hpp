// Keeping the cursor on one pixel: reading where it is, confining it to the one-pixel
// rectangle at a point, and lifting that again. The linux implementation closes the pixel
// in with four pointer barriers (XFixes), which hold every pointing device whatever grabs
// are in force; the memory one records what it is asked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct PinPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const PinPoint&) const = default;
};

class CursorPin {
 public:
  virtual ~CursorPin() = default;
  virtual Result<PinPoint> cursor_position() = 0;
  // Confines the cursor to the rectangle (x, y, x + 1, y + 1), replacing an earlier one.
  virtual Status confine(PinPoint at) = 0;
  // Lifts the confinement (nothing when there is none).
  virtual void lift() = 0;
};

// On the display named by DISPLAY; fails when there is none or it has no pointer barriers.
Result<std::shared_ptr<CursorPin>> x11_cursor_pin();

class MemoryCursorPin : public CursorPin {
 public:
  explicit MemoryCursorPin(PinPoint at = {}) : at_(at) {}
  void fail_position(bool fail);
  void fail_confine(bool fail);
  // "confine x y" and "lift" in order.
  std::vector<std::string> calls() const;
  std::optional<PinPoint> confined() const;

  Result<PinPoint> cursor_position() override;
  Status confine(PinPoint at) override;
  void lift() override;

 private:
  mutable std::mutex mu_;
  PinPoint at_;
  bool fail_position_ = false, fail_confine_ = false;
  std::optional<PinPoint> confined_;
  std::vector<std::string> calls_;
};

}  // namespace orvane::platform
