// Holding this machine's input: while a hold is up, every local key, button, wheel notch
// and push of the mouse goes to the hold's sink instead of the desktop, and the pointer
// stays pinned in the middle of its monitor. The sink answers 0 to keep the input (it
// was forwarded) or nonzero to let it through to this machine. The linux implementation
// grabs the keyboard and the pointer (confined to a 1x1 window at the monitor's centre)
// on a thread of its own ("roam-grab-tap") with its own X connection, reads pushes of
// the mouse from raw motion, and lets input through by ungrabbing, replaying it with
// XTest and grabbing again. The X server drops the grabs of a program that dies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "orvane/base/result.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::platform {

struct HoldRecord {
  enum class Kind : std::uint8_t { key, button, move };
  Kind kind = Kind::key;
  RawKeyRecord key;         // key records
  std::uint32_t button = 0;  // X button number (1 left, 2 middle, 3 right, 4-7 wheel, 8, 9)
  bool down = false;         // buttons
  double dx = 0, dy = 0;     // moves
  bool injected = false;     // faked by this program
};

using HoldSink = std::function<int(const HoldRecord&)>;

class InputHold {
 public:
  virtual ~InputHold() = default;  // lets go and joins the thread
};

class InputHolder {
 public:
  virtual ~InputHolder() = default;
  // Takes the input and calls `sink` on the hold's thread for every record while
  // `active` holds; lets go once `active` answers false (checked every 4 ms) or the hold
  // is dropped. Fails when the grabs cannot be taken within about a second.
  virtual Result<std::unique_ptr<InputHold>> hold(HoldSink sink,
                                                  std::function<bool()> active) = 0;
};

Result<std::shared_ptr<InputHolder>> x11_input_holder();

// Hands the records a test pushes to the sink of the hold that is up.
class MemoryInputHolder : public InputHolder {
 public:
  MemoryInputHolder();
  ~MemoryInputHolder() override;
  void fail_holds(bool fail);
  // The sink's verdict for the record; none when no hold is up.
  std::optional<int> push(const HoldRecord& record);
  bool held() const;
  Result<std::unique_ptr<InputHold>> hold(HoldSink sink, std::function<bool()> active) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::platform
