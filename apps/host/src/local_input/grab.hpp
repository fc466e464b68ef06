// The input grab: while the pointer is away on another machine, every local key, click,
// wheel turn and push of the mouse becomes a GrabEvent offered to a sink, which keeps
// it (0), lets it through to this machine (1) or says the pointer left (2). A watchdog
// ("roam-watchdog", every 25 ms) lets go when one delivery takes more than 250 ms, when
// nothing happens for two minutes or when the time limit runs out; Shift, Control, Alt
// and a Super key held together always give the input back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "platform/local_input/cursor_pin.hpp"
#include "platform/local_input/input_hold.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::local_input {

struct GrabEvent {
  enum class Kind : std::uint8_t { key, move, button, scroll };
  Kind kind = Kind::key;
  std::optional<std::string> key;
  bool down = false;
  bool repeat = false;
  double dx = 0, dy = 0;
  std::uint8_t button = 0;  // 1 left, 2 right, 3 middle, 4 and 5 the extra buttons
  bool operator==(const GrabEvent&) const = default;
};

using GrabSink = std::function<std::uint8_t(const GrabEvent&)>;

enum class GrabRefusal : std::uint8_t {
  no_way = 0,
  keyboard_taken = 1,
  keyboard_maybe_taken = 2,
  not_allowed = 3,
  already_held = 4,
  no_way_back = 5,
};
std::string_view grab_refusal_text(GrabRefusal r);

enum class GrabEnd : std::uint8_t {
  chord = 0,
  secure_input = 1,
  tap_disabled = 2,
  wedged = 3,
  idle = 4,
  deadline = 5,
  sink = 6,
  dropped = 7,
};
std::string_view grab_end_name(GrabEnd e);
std::string_view grab_end_text(GrabEnd e);

// The modifier changes between two flag sets, as (name, down): presses first, then
// releases, each in the order Shift, Control, Alt, Meta.
std::vector<std::pair<std::string_view, bool>> modifier_key_changes(std::uint64_t last,
                                                                   std::uint64_t now);

// The cursor kept still while the input is held: linking pins it on the pixel where it
// is, the watchdog pins it there again at every tick, and unlinking lifts the pin.
class MouseLink {
 public:
  explicit MouseLink(std::shared_ptr<platform::CursorPin> pin) : pin_(std::move(pin)) {}
  // False when the pin failed (the cursor's place unreadable or the confinement refused);
  // the link stays set either way.
  bool link();
  void relink();
  void unlink();
  bool linked() const;

 private:
  std::shared_ptr<platform::CursorPin> pin_;
  mutable std::mutex flag_mu_;
  bool linked_ = false;
  std::mutex point_mu_;  // taken inside flag_mu_
  std::optional<platform::PinPoint> point_;
};

// What a grab runs on: the input holder, the keyboard map and the cursor's link.
struct GrabSystem {
  std::shared_ptr<platform::InputHolder> holder;
  std::shared_ptr<platform::RawInput> input;
  std::shared_ptr<MouseLink> link;
  // Watchdog limits (the program's values by default).
  std::chrono::milliseconds tick{25};
  std::chrono::microseconds wedged{250'000};
  std::chrono::microseconds idle{120'000'000};
};

class InputGrab {
 public:
  struct Core;

  // Takes the input; a refusal when it cannot be held.
  static std::variant<std::shared_ptr<InputGrab>, GrabRefusal> hold(
      const GrabSystem& sys, GrabSink sink, std::optional<std::chrono::microseconds> limit);
  // Dropping the grab releases it with Dropped and waits for its threads.
  ~InputGrab();
  InputGrab(const InputGrab&) = delete;
  InputGrab& operator=(const InputGrab&) = delete;

  // Stops holding; any number of times from any thread; the first reason stays.
  void release(GrabEnd reason);
  std::optional<GrabEnd> end_reason() const;
  // Releases with Dropped and answers the end reason.
  GrabEnd finish();
  bool active() const;
  std::uint64_t swallowed() const;
  // Seconds left of the time limit (0 without one).
  double remaining() const;

  // One delivery of the hook side: the verdict (0 keep, nonzero let through).
  std::uint8_t deliver(const std::vector<GrabEvent>& events, std::uint64_t flags, bool injected);

 private:
  InputGrab() = default;
  std::shared_ptr<Core> core_;
  base::OwnedThread watchdog_;
  std::unique_ptr<platform::InputHold> hold_;
};

// The try-out behind start_roam_grab, stop_roam_grab and get_roam_grab_state.
class GrabTryOut {
 public:
  explicit GrabTryOut(GrabSystem sys) : sys_(std::move(sys)) {}
  // A refusal's text, or nothing.
  std::optional<std::string> start(double seconds);
  void stop();
  // {"supported","armed","swallowed","remaining","ended"}
  json::Value state();

 private:
  void finish_locked();
  GrabSystem sys_;
  std::mutex slot_mu_;
  std::shared_ptr<InputGrab> slot_;
  std::mutex last_mu_;
  std::optional<GrabEnd> last_end_;
  std::uint64_t last_swallowed_ = 0;
};

}  // namespace orvane::local_input
