// The input area: the sessions' input handle, whether input injection works, and the
// watcher that follows which control of the desktop has keyboard focus.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "hub/channels.hpp"
#include "orvane/base/sync.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"
#include "runtime/timer.hpp"

namespace orvane::hub {

class Hub;

// Drives remote input for a session.
class InputDriver {
 public:
  virtual ~InputDriver() = default;
  // Called from a session's input thread with whether injecting input works.
  virtual void report_injection(bool works) = 0;
};

// What a session drives input with. The session module adds its channels.
struct SessionInputHandle {
  std::uint8_t kind = 3;
  std::shared_ptr<InputDriver> driver;
  std::uint32_t value32 = 0;
  std::uint16_t value16 = 512;
};

// The input area's state in the Hub.
struct InputState {
  std::mutex driver_mu;
  std::shared_ptr<InputDriver> driver;  // none: sessions get the default driver
  std::atomic<bool> injection_down{false};
  std::atomic<bool> editable_focus{false};
  std::mutex rect_mu;
  std::optional<platform::FocusRect> focus_rect;
  std::mutex process_mu;
  std::optional<std::uint32_t> focus_process;
};

class Input {
 public:
  explicit Input(Hub& hub);

  SessionInputHandle session_input_handle();
  bool input_slot_empty();
  // Fills the driver slot; answers false (keeping the first) when one is installed.
  bool install_driver(std::shared_ptr<InputDriver> driver);
  bool injection_down() const;
  bool editable_focus() const;
  std::optional<platform::FocusRect> focus_record();
  std::optional<std::uint32_t> focused_process_id();
  // Stores a reading of the watcher: one lock at a time.
  void store_focus(const InputFocus& focus);

 private:
  Hub& hub_;
  InputState& state_;
};

// Whether `next` differs from the last sent state: editable, a rectangle appearing or
// going, any edge moving by more than one pixel, or another process.
bool focus_changed(const InputFocus& last, const InputFocus& next);

// What one reading of the probe means: the focused control when it is editable,
// otherwise nothing.
InputFocus focus_from_probe(const platform::FocusedElement& element);

// The input focus watcher, periodic work on the Hub's runtime: while the input switch is
// on, every `interval` it reads the focused control, stores it in the Hub and sends it on
// the input-focus channel when it changed. While the switch is off nobody can type through
// it: the watcher stores and sends "nothing editable" once and reads nothing until the
// switch is turned on again (it follows the input-switch channel, so it wakes for nothing
// meanwhile). It runs until stop() or until the watcher goes.
class FocusWatcher {
 public:
  FocusWatcher() = default;
  FocusWatcher(FocusWatcher&&) noexcept = default;
  // Stops the watcher held before.
  FocusWatcher& operator=(FocusWatcher&& other) noexcept;
  ~FocusWatcher();  // stops the watcher
  // Started and not stopped (reading or waiting for the input switch).
  bool running() const;
  // Whether it reads the focus now: the input switch was on when it last looked.
  bool reading() const;
  // Stops the watcher and waits for a reading in progress.
  void stop();

  struct State;

 private:
  friend FocusWatcher start_input_focus_watcher(std::shared_ptr<Hub>,
                                                std::shared_ptr<platform::FocusProbe>,
                                                std::chrono::milliseconds);
  std::shared_ptr<State> state_;
};

FocusWatcher start_input_focus_watcher(
    std::shared_ptr<Hub> hub, std::shared_ptr<platform::FocusProbe> probe,
    std::chrono::milliseconds interval = std::chrono::milliseconds(350));

}  // namespace orvane::hub
