// Synthesised pointer input: moving the pointer to a point of the screen and turning the
// scroll wheel, as if the user did it. The linux implementation sends the events through
// the X server's XTest extension; the memory one records them for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct PointerPoint {
  std::int32_t x = 0;  // screen pixels
  std::int32_t y = 0;
  bool operator==(const PointerPoint&) const = default;
};

class PointerInput {
 public:
  virtual ~PointerInput() = default;
  // Where the pointer is now.
  virtual Result<PointerPoint> pointer_position() = 0;
  // Moves the pointer to an absolute point of the screen.
  virtual Status move_pointer(PointerPoint to) = 0;
  // Turns the wheel by whole notches where the pointer is: positive notches move the
  // document forward (down, or right when `horizontal`), negative ones back.
  virtual Status turn_wheel(std::int32_t notches, bool horizontal) = 0;
};

// Input through XTest on the display named by DISPLAY, over a connection of its own.
// Fails with "no X display to send input to" or "the X server has no XTest extension".
Result<std::shared_ptr<PointerInput>> xtest_pointer_input();

// Records what it is asked and answers what the test set.
class MemoryPointerInput : public PointerInput {
 public:
  struct Turn {
    PointerPoint at;
    std::int32_t notches = 0;
    bool horizontal = false;
    bool operator==(const Turn&) const = default;
  };
  // Called for every wheel turn that succeeds, with the lock released.
  using WheelHandler = std::function<void(const Turn&)>;

  explicit MemoryPointerInput(PointerPoint start = {});

  void set_wheel_handler(WheelHandler handler);
  // Makes the operations fail with that text until cleared with an empty text.
  void fail_position(std::string text);
  void fail_moves(std::string text);
  void fail_wheel(std::string text);
  std::vector<PointerPoint> moves() const;
  std::vector<Turn> turns() const;
  PointerPoint position() const;

  Result<PointerPoint> pointer_position() override;
  Status move_pointer(PointerPoint to) override;
  Status turn_wheel(std::int32_t notches, bool horizontal) override;

 private:
  mutable std::mutex mu_;
  PointerPoint at_;
  WheelHandler on_wheel_;
  std::string position_failure_, move_failure_, wheel_failure_;
  std::vector<PointerPoint> moves_;
  std::vector<Turn> turns_;
};

}  // namespace orvane::platform
