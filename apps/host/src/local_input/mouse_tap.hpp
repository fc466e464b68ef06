// Pointer events from raw mouse records: presses with a click count, releases and wheel
// scrolls, each with the cursor position and the modifiers held. They reach the mouse
// tap (a broadcast channel of the process whose watcher runs only while it has
// subscribers) and, during a recording, the recording's mouse-events track.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "orvane/base/sync.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::local_input {

struct PointerEvent {
  enum class Kind : std::uint8_t { down = 0, up = 1, scroll = 2 };
  Kind kind = Kind::down;
  std::uint8_t button = 0;   // 0 left, 1 right, 2 middle, 3 other
  std::uint64_t clicks = 0;  // downs only
  double dx = 0, dy = 0;     // scrolls only, in lines
  double t = 0;              // seconds on the recording clock; 0 on the tap
  double x = 0, y = 0;       // cursor position, screen pixels
  std::uint64_t mods = 0;
  bool by_client = false;
  bool operator==(const PointerEvent&) const = default;
};

// "primary", "secondary", "middle", "other" for buttons 0, 1, 2 and the rest.
constexpr std::string_view button_name(std::uint8_t button) {
  switch (button) {
    case 0:
      return "primary";
    case 1:
      return "secondary";
    case 2:
      return "middle";
    default:
      return "other";
  }
}

struct ClickCounter {
  std::chrono::steady_clock::time_point last{};
  std::uint64_t count = 0;
  std::int32_t x = 0, y = 0;
  std::uint8_t button = 4;  // none yet
};

// The click count of a press: one more than the last when it is the same button, within
// the double-click time and rectangle of the last press; else 1.
std::uint64_t count_click(
    ClickCounter& counter, platform::RawInput& input, std::uint8_t button, std::int32_t x,
    std::int32_t y, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The modifier flags held now (caps included).
std::uint64_t current_modifier_flags(platform::RawInput& input);

using PointerSink = std::function<void(PointerEvent)>;

// Turns one record into events and hands each to `sink` in order; motion-only records
// give none.
void emit_pointer_events(const platform::RawMouseRecord& record, ClickCounter& counter,
                         platform::RawInput& input, const PointerSink& sink);

// The process's mouse tap.
class MouseTap : public std::enable_shared_from_this<MouseTap> {
 public:
  explicit MouseTap(std::shared_ptr<platform::RawInput> input);
  MouseTap(const MouseTap&) = delete;
  MouseTap& operator=(const MouseTap&) = delete;

  // A receiver of the tap; the watcher runs while at least one subscription lives.
  class Subscription {
   public:
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();
    base::BroadcastReceiver<PointerEvent>& receiver() { return receiver_; }

   private:
    friend class MouseTap;
    Subscription(std::shared_ptr<MouseTap> tap, base::BroadcastReceiver<PointerEvent> r)
        : tap_(std::move(tap)), receiver_(std::move(r)) {}
    std::shared_ptr<MouseTap> tap_;
    base::BroadcastReceiver<PointerEvent> receiver_;
  };

  Subscription subscribe();
  bool watching() const;

 private:
  void release();

  std::shared_ptr<platform::RawInput> input_;
  std::shared_ptr<base::Broadcast<PointerEvent>> channel_;
  mutable std::mutex mu_;
  std::unique_ptr<platform::RawInputWatch> watch_;
  std::size_t subscribers_ = 0;
};

// What a recording hands over: its paused flag, its clock (seconds; none while it is not
// running) and its mouse-event recorder, given every event stamped.
struct RecordingPointerSink {
  std::shared_ptr<std::atomic<bool>> paused;
  std::function<std::optional<double>()> clock;
  std::function<void(const PointerEvent&)> record;
};

void record_pointer_event(const RecordingPointerSink& sink, PointerEvent event);

// The recording's own "mouse" watcher; none when it would not start.
std::unique_ptr<platform::RawInputWatch> subscribe_recording(
    std::shared_ptr<platform::RawInput> input, RecordingPointerSink sink);

// A button record's press (left, right, middle or an extra button going down).
inline constexpr std::uint32_t kRawButtonDowns = 0x1 | 0x4 | 0x10 | 0x40 | 0x100;

// Watches this machine's own hand: for every mouse record that is not this program's own
// injected input (synthesised input it noted when it faked it), whether a button went down
// and the travel |dx| + |dy|; records with neither are left out. None when the watcher
// would not start.
std::unique_ptr<platform::RawInputWatch> watch_local_hand(
    platform::RawInput& input, std::string_view label,
    std::function<void(bool button_down, double distance)> moved);
// Whether a record counts as the local hand (takes this program's note of a faked one).
bool is_local_hand(const platform::RawMouseRecord& record);

}  // namespace orvane::local_input
