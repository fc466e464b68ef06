// The input injector: what a remote controller does on a shared source (pointer samples,
// wheel scrolls, pinch zooms, key chords, held keys, typed text) becomes input on this
// machine. One injection thread ("orvane-input") per controlling session performs its
// requests in order; positions arrive normalised to the source and are mapped to screen
// pixels. A window source whose app is not in front gets keys and characters posted to
// its focus instead of pixel input.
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

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "platform/pointer_input/pointer_input.hpp"

namespace orvane::local_input {

struct PointerSample {
  double x = 0, y = 0;
  double pressure = 0, tilt_x = 0, tilt_y = 0;
  std::string pointer_type;
  std::uint16_t buttons = 0;  // 1 primary, 2 secondary, 4 auxiliary
  std::optional<double> dx, dy;
};

namespace request {
struct Pointer {
  std::uint8_t phase = 1;  // 0 down, 1 move, 2 up
  std::string source;
  PointerSample sample;
  bool tracked = false;
};
struct Scroll {
  std::string source;
  double x = 0, y = 0, dx = 0, dy = 0;
};
struct Zoom {
  std::string source;
  double x = 0, y = 0, delta = 0;
};
struct Key {
  std::string key;
  bool ctrl = false, shift = false, alt = false, meta = false;
  std::optional<std::string> source;
};
struct Text {
  std::string text;
  std::optional<std::string> source;
};
struct HeldKey {
  std::string key;
  bool down = false;
};
struct ReleaseAll {};
struct WarmUp {};
}  // namespace request

using InputRequest = std::variant<request::Pointer, request::Scroll, request::Zoom, request::Key,
                                  request::Text, request::HeldKey, request::ReleaseAll,
                                  request::WarmUp>;

// 0 delivered, 1 chord refused, 2 key refused, 3 no focus window.
using KeyOutcome = std::uint8_t;

// A key: a named kind or a character.
struct KeyIdentity {
  enum class Kind : std::uint8_t {
    alt, control, shift, meta, space, up, down, left, right, f1, tab = f1 + 20, escape, del,
    end, home, ret, page_up, page_down, caps_lock, backspace, character
  };
  Kind kind = Kind::character;
  char32_t ch = 0;
  bool operator==(const KeyIdentity&) const = default;
};

std::optional<KeyIdentity> map_key_name(std::string_view name);
// The X keysym that the key types.
std::uint32_t keysym_of(const KeyIdentity& key);

// Where sources are on the screen and how backgrounded windows take keys.
class InjectionTargets {
 public:
  struct Window {
    base::RealRect rect;
    std::uint32_t process_id = 0;
  };
  virtual ~InjectionTargets() = default;
  virtual std::optional<base::RealRect> display_rect(std::string_view source) = 0;
  virtual std::optional<Window> window_rect(std::string_view source) = 0;
  // Whether the window's app is the one in front.
  virtual bool in_front(std::string_view source) = 0;
  // None when a click may go ahead at the point, else the refusal.
  virtual std::optional<std::string_view> check_click_target(std::string_view source, double x,
                                                             double y) = 0;
  // Posts a key (an X keysym) or a character to the window's focus; false when there is
  // no focus to post to.
  virtual bool has_focus_target(std::string_view source) = 0;
  virtual bool post_key(std::string_view source, std::uint32_t keysym) = 0;
  virtual bool post_character(std::string_view source, char32_t c) = 0;
};

// What an injection thread works with.
struct InjectionSystem {
  std::function<Result<std::shared_ptr<platform::PointerInput>>()> open_synthesis;
  std::shared_ptr<InjectionTargets> targets;
  // Whether an application holds the cursor confined or hidden; none: never.
  std::function<bool()> cursor_captured;
  // The clock of the drift check; the steady clock when not given.
  std::function<std::chrono::steady_clock::time_point()> now;  // A primary or secondary press over a window source is first offered to the window's
  // accessibility tree at the screen point: true when something there took it, and no
  // pointer input is sent for it. Unset: never taken.
  std::function<bool(std::string_view source, double x, double y)> act_at;
  std::function<bool(std::string_view source, double x, double y)> open_menu_at;
  // Asks for a fresh reading of the source's tree after the tree took a press; unset:
  // nothing is asked.
  std::function<void(std::string_view source)> refresh_tree;
};

// The drift check's record of one injection thread: the source of the last tracked move,
// where injection last put the pointer, when the cursor's place was last reported, how
// many samples in a row found the cursor elsewhere, and the relative mode last reported.
struct DriftTracking {
  std::optional<std::string> source;
  std::pair<double, double> last_point{0, 0};
  std::optional<std::chrono::steady_clock::time_point> last_report;
  std::uint32_t drift_count = 0;
  bool relative = false;
};

// What the drift check tells the session: where the local cursor is in the source
// (normalised; none when it is outside or not reported this time) and whether relative
// pointer mode is on.
struct PointerReport {
  std::optional<std::string> source;
  std::optional<std::pair<double, double>> position;
  bool relative = false;
  bool operator==(const PointerReport&) const = default;
};

// Relative pointer mode, shared by every injection thread: on while the local cursor does
// not stay where injection puts it (an application holds it still, clips or hides it);
// tracked pointer moves then push the pointer by the sample's movement instead of placing
// it.
bool relative_pointer_mode();

struct InjectorState {
  std::optional<std::pair<double, double>> last_point;
  std::vector<KeyIdentity> held_keys;
  std::shared_ptr<platform::PointerInput> synthesis;
  bool synthesis_failed = false;
  // Told whether the synthesis could be set up, each time it is tried; unset: nobody.
  std::function<void(bool)> synthesis_works;
  double scroll_carry_x = 0, scroll_carry_y = 0, zoom_carry = 0;
  std::uint16_t held_buttons = 0;
  bool window_press = false;
  bool pen_warned = false;
  DriftTracking tracking;
};

// The drift check run before each tracked pointer request: compares the cursor with where
// injection last put it, turns relative pointer mode on after three drifting samples in a
// row (or while the cursor is captured) and off again, and reports the cursor's place at
// most every 100 ms while it drifts. None when there is nothing to report.
std::optional<PointerReport> pointer_in_source(const InjectionSystem& sys, InjectorState& state);
// A pointer request as the thread performs it: tracked ones run the drift check first and
// keep the move's source and point for the next check; answers the check's report.
std::optional<PointerReport> perform_pointer(const InjectionSystem& sys, InjectorState& state,
                                             const request::Pointer& request);

// The synthesis handle, created on first use; none after a failure (logged once).
platform::PointerInput* input_injector(const InjectionSystem& sys, InjectorState& state);

// Performs one request; a Key request answers its outcome.
std::optional<KeyOutcome> perform_request(const InjectionSystem& sys, InjectorState& state,
                                          const InputRequest& request);
void release_all_input(const InjectionSystem& sys, InjectorState& state);

// The thread body: performs requests until the queue closes, answering nonzero key
// outcomes (with the request's source) on `outcomes` and the drift check's reports on
// `reports`, then releases everything. `works` hears whether the input synthesis could be
// set up when a request first needs it: false when this computer takes no synthetic input.
void run_input_injection(const InjectionSystem& sys, base::Queue<InputRequest>& requests,
                         std::function<void(KeyOutcome, std::string)> outcomes,
                         std::function<void(const PointerReport&)> reports,
                         std::function<void(bool)> works = nullptr);

// Requests recorded instead of injected (a build whose input reaches no window server).
class InputInjector {
 public:
  void queue_event(InputRequest request);
  std::vector<InputRequest> events() const;

 private:
  mutable std::mutex mu_;
  std::vector<InputRequest> events_;
};

}  // namespace orvane::local_input
