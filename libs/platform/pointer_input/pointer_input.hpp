// Synthesised input: moving the pointer to a point of the screen, pressing buttons,
// turning the scroll wheel, pressing keys and typing text, as if the user did it. The
// linux implementation sends the events through the X server's XTest extension and notes
// each faked key and button (injected_ledger.hpp); the memory one records them for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
  // Pushes the pointer by (dx, dy) pixels as a mouse would, so that an application that
  // holds the pointer still (a game, a 3D view) sees the movement.
  virtual Status move_pointer_by(std::int32_t dx, std::int32_t dy) = 0;
  // Turns the wheel by whole notches where the pointer is: positive notches move the
  // document forward (down, or right when `horizontal`), negative ones back.
  virtual Status turn_wheel(std::int32_t notches, bool horizontal) = 0;
  // Presses (down) or releases a mouse button where the pointer is: 1 left, 2 middle,
  // 3 right.
  virtual Status press_button(std::uint32_t button, bool down) = 0;
  // Presses or releases the key that types an X keysym (XK_Control_L, XK_a, or
  // 0x1000000 + a code point). A keysym that no key of the keyboard map types goes
  // through a spare key code, mapped to it while the key is down and always given back
  // its empty mapping at the release.
  virtual Status press_key(std::uint32_t keysym, bool down) = 0;
  // Types UTF-8 text: characters of the keyboard map through their keys (with Shift
  // where their level needs it), any other character through a spare key code that is
  // restored after it. Stops at the first character that fails.
  virtual Status type_text(std::string_view text) = 0;
};

// The X keysym of a Unicode character: Latin-1 keysyms for U+0020..U+007E and
// U+00A0..U+00FF, 0x1000000 + the code point for the rest.
std::uint32_t keysym_of_char(char32_t c);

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
  // Button and key events and typed texts in order: "button 1 down", "key 0xffe3 up",
  // "text é".
  std::vector<std::string> actions() const;
  // Makes key and button events and typing fail with that text until cleared.
  void fail_keys(std::string text);

  Result<PointerPoint> pointer_position() override;
  Status move_pointer(PointerPoint to) override;
  // Recorded as the action "push <dx> <dy>".
  Status move_pointer_by(std::int32_t dx, std::int32_t dy) override;
  // Sets where the pointer is, as if the user moved it.
  void set_position(PointerPoint at);
  Status turn_wheel(std::int32_t notches, bool horizontal) override;
  Status press_button(std::uint32_t button, bool down) override;
  Status press_key(std::uint32_t keysym, bool down) override;
  Status type_text(std::string_view text) override;

 private:
  mutable std::mutex mu_;
  PointerPoint at_;
  WheelHandler on_wheel_;
  std::string position_failure_, move_failure_, wheel_failure_, key_failure_;
  std::vector<std::string> actions_;
  std::vector<PointerPoint> moves_;
  std::vector<Turn> turns_;
};

}  // namespace orvane::platform
