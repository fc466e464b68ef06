// Local input as it happens: every mouse button, wheel notch, motion and key of this
// machine, whichever window has the focus. Each subscription runs a watcher thread of its
// own ("orvane-" + label + "-watch") that hands every record to its handler on that
// thread; dropping the watch stops and joins the thread. The linux implementation reads
// XInput2 raw events of the root window over an X connection per watcher; the memory one
// hands out the records a test pushes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::platform {

// One mouse record. `buttons` holds transition flags: left down 0x1 / up 0x2, right 0x4 /
// 0x8, middle 0x10 / 0x20, first extra button 0x40 / 0x80, second 0x100 / 0x200, vertical
// wheel 0x400, horizontal wheel 0x800; `wheel` is the wheel delta, 120 per notch
// (positive: away from the user, or to the right). `dx`, `dy` carry relative motion, or
// an absolute position when bit 0 of `flags` is set.
struct RawMouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t buttons = 0;
  std::uint16_t flags = 0;
  std::int16_t wheel = 0;
  bool no_device = false;
  // Made by the input-synthesis device (XTEST) rather than a mouse: this program's own
  // injection or another program's.
  bool synthetic = false;
  bool operator==(const RawMouseRecord&) const = default;
};

// One key record: `vkey` is the key's code in the key tables (letters 0x41.., digits
// 0x30.., F1 0x70.., Shift 0x10, Control 0x11, Alt 0x12, the Windows keys 0x5B/0x5C,
// Return 0x0D ...), `make_code` the hardware scan code (right Shift 0x36), `extended` set
// for the right-hand Control and Alt, the keypad's Enter and the navigation block.
struct RawKeyRecord {
  std::uint16_t make_code = 0;
  std::uint16_t vkey = 0;
  bool key_up = false;
  bool extended = false;
  bool operator==(const RawKeyRecord&) const = default;
};

// The HID usages a subscription asks for.
inline constexpr std::uint16_t kRawUsageMouse = 2;
inline constexpr std::uint16_t kRawUsageKeyboard = 6;

// Modifier flags shared by pointer events, the keys track and the input grab.
inline constexpr std::uint64_t kModCaps = 0x10000;
inline constexpr std::uint64_t kModShift = 0x20000;
inline constexpr std::uint64_t kModCtrl = 0x40000;
inline constexpr std::uint64_t kModAlt = 0x80000;
inline constexpr std::uint64_t kModCmd = 0x100000;
inline constexpr std::uint64_t kModFn = 0x800000;

// The held modifier keys, one bit per side: 0 left Shift, 1 right Shift, 2 left Control,
// 3 right Control, 4 left Alt, 5 right Alt, 6 left and 7 right Windows (Super) key.
struct KeyboardState {
  std::uint8_t sides = 0;
  bool caps = false;  // Caps Lock toggled on
};

// A running subscription. Dropping it sets the stop flag and joins the watcher thread.
class RawInputWatch {
 public:
  RawInputWatch(std::shared_ptr<std::atomic<bool>> stop, base::OwnedThread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  ~RawInputWatch() {
    stop_->store(true);
    thread_.stop();
  }
  RawInputWatch(const RawInputWatch&) = delete;
  RawInputWatch& operator=(const RawInputWatch&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  base::OwnedThread thread_;
};

using RawMouseHandler = std::function<void(const RawMouseRecord&)>;
using RawKeyHandler = std::function<void(const RawKeyRecord&)>;

class RawInput {
 public:
  virtual ~RawInput() = default;
  // Starts a watcher of mouse records (usage 2). None when its thread could not start or
  // the registration was refused within about 200 ms (then a warning "{label} watch
  // unavailable (raw input would not register)" is logged).
  virtual std::unique_ptr<RawInputWatch> subscribe_mouse(std::string_view label,
                                                         RawMouseHandler handler) = 0;
  // The same for key records (usage 6).
  virtual std::unique_ptr<RawInputWatch> subscribe_keys(std::string_view label,
                                                        RawKeyHandler handler) = 0;

  // Where the pointer is, in screen pixels.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() = 0;
  // The modifier keys held now, by side, and Caps Lock.
  virtual KeyboardState keyboard_state() = 0;
  // Whether the left, right or middle mouse button is down now; false when the pointer
  // cannot be read. A watch that tracks button transitions starts from this.
  virtual bool mouse_button_held() = 0;
  // What the key types under the keyboard map, with Shift (kModShift) and Caps Lock
  // (kModCaps) applied; none for keys that type nothing (control characters dropped).
  virtual std::optional<std::string> key_text(std::uint16_t vkey, std::uint16_t make_code,
                                              std::uint64_t mods) = 0;
  // The wheel-scroll lines setting: 3 on this system.
  virtual std::uint32_t wheel_lines() { return 3; }
  // The double-click time and rectangle (presses closer than half its width and height
  // count together).
  virtual std::uint32_t double_click_ms() { return kDefaultDoubleClickMs; }
  virtual std::pair<std::int32_t, std::int32_t> double_click_size() {
    return {kDefaultDoubleClickSide, kDefaultDoubleClickSide};
  }

  static constexpr std::uint32_t kDefaultDoubleClickMs = 400;
  static constexpr std::int32_t kDefaultDoubleClickSide = 4;
};

// The desktop's double-click settings as GTK reads them: gtk-double-click-time (ms) and
// gtk-double-click-distance (pixels either way), each absent when not set.
struct DoubleClickSettings {
  std::optional<std::int32_t> time_ms;
  std::optional<std::int32_t> distance;
};
// The two from the [Settings] group of a GTK settings.ini text; a value that is not a
// whole number, or is negative, is not set.
DoubleClickSettings double_click_of_gtk_ini(std::string_view text);

// Modifier flags from the sides and Caps Lock (caps only when `with_caps`).
std::uint64_t modifier_flags_of(const KeyboardState& state, bool with_caps = true);

// Raw input through XInput2 on the display named by DISPLAY. Fails with "no X display to
// watch input on" or "the X server has no XInput2 extension".
Result<std::shared_ptr<RawInput>> x11_raw_input();

// The key code (`vkey` of RawKeyRecord) of an X keysym, and whether the key counts as
// extended; 0 for keysyms without a code.
std::uint16_t vkey_of_keysym(std::uint32_t keysym, bool* extended = nullptr);
// The keysym typed by a key code: lowercase letters and digits, the named keys; 0 for none.
std::uint32_t keysym_of_vkey(std::uint16_t vkey);

// Records pushed by a test reach every watcher of their kind, on its own thread.
class MemoryRawInput : public RawInput {
 public:
  MemoryRawInput();
  ~MemoryRawInput() override;

  void push_mouse(const RawMouseRecord& record);
  void push_key(const RawKeyRecord& record);
  void set_cursor(std::optional<std::pair<std::int32_t, std::int32_t>> at);
  void set_keyboard_state(KeyboardState state);
  void set_mouse_button_held(bool held);
  // Makes the next subscriptions fail (as a refused registration) while set.
  void refuse_subscriptions(bool refuse);
  // Watchers running now.
  std::size_t watchers() const;
  // Key texts by vkey (without Shift, and with Shift); letters and digits are known.
  void set_key_text(std::uint16_t vkey, std::string plain, std::string shifted);

  std::unique_ptr<RawInputWatch> subscribe_mouse(std::string_view label,
                                                 RawMouseHandler handler) override;
  std::unique_ptr<RawInputWatch> subscribe_keys(std::string_view label,
                                                RawKeyHandler handler) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() override;
  KeyboardState keyboard_state() override;
  bool mouse_button_held() override;
  std::optional<std::string> key_text(std::uint16_t vkey, std::uint16_t make_code,
                                      std::uint64_t mods) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::platform
