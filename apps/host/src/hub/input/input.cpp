#include "hub/input/input.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace orvane::hub {
namespace {

// The driver sessions get while no other is installed: it only records whether
// injection works, and tells the sessions and the pages when that changes (the pages read
// remote input's availability again on "input:changed", the switch's own event).
class DefaultDriver : public InputDriver {
 public:
  explicit DefaultDriver(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  void report_injection(bool works) override {
    const bool was_down = hub_->area<InputState>().injection_down.exchange(!works);
    if (was_down == !works) return;
    notify(hub_->channels().input_switch);
    json::Value payload = json::Value::object();
    payload["enabled"] = hub_->settings().input_enabled();
    hub_->emit_if_ready("input:changed", payload);
  }

 private:
  std::shared_ptr<Hub> hub_;
};

bool moved(double a, double b) {
  return std::fabs(a - b) > 1.0;
}

}  // namespace

Input::Input(Hub& hub) : hub_(hub), state_(hub.area<InputState>()) {}

SessionInputHandle Input::session_input_handle() {
  SessionInputHandle handle;
  {
    std::lock_guard lock(state_.driver_mu);
    handle.driver = state_.driver;
  }
  if (!handle.driver) handle.driver = std::make_shared<DefaultDriver>(hub_.shared_from_this());
  return handle;
}

bool Input::input_slot_empty() {
  std::lock_guard lock(state_.driver_mu);
  return state_.driver == nullptr;
}

bool Input::install_driver(std::shared_ptr<InputDriver> driver) {
  std::lock_guard lock(state_.driver_mu);
  if (state_.driver) return false;
  state_.driver = std::move(driver);
  return true;
}

bool Input::injection_down() const {
  return state_.injection_down.load();
}
bool Input::editable_focus() const {
  return state_.editable_focus.load();
}

std::optional<platform::FocusRect> Input::focus_record() {
  std::lock_guard lock(state_.rect_mu);
  return state_.focus_rect;
}

std::optional<std::uint32_t> Input::focused_process_id() {
  std::lock_guard lock(state_.process_mu);
  return state_.focus_process;
}

void Input::store_focus(const InputFocus& focus) {
  state_.editable_focus.store(focus.editable);
  {
    std::lock_guard lock(state_.rect_mu);
    state_.focus_rect = focus.rect;
  }
  std::lock_guard lock(state_.process_mu);
  state_.focus_process = focus.process;
}

bool focus_changed(const InputFocus& last, const InputFocus& next) {
  if (last.editable != next.editable) return true;
  if (last.rect.has_value() != next.rect.has_value()) return true;
  if (last.rect &&
      (moved(last.rect->x, next.rect->x) || moved(last.rect->y, next.rect->y) ||
       moved(last.rect->width, next.rect->width) || moved(last.rect->height, next.rect->height))) {
    return true;
  }
  return last.process != next.process;
}

InputFocus focus_from_probe(const platform::FocusedElement& element) {
  InputFocus focus;
  if (element.found && element.editable) {
    focus.rect = element.rect;
    focus.process = element.process;
    focus.editable = true;
  }
  return focus;
}

struct FocusWatcher::State {
  std::shared_ptr<Hub> hub;
  std::shared_ptr<platform::FocusProbe> probe;
  std::chrono::milliseconds interval{350};
  // Taken by whoever starts or stops the readings; never by a reading.
  std::mutex control_mu;
  runtime::Timer timer;
  bool stopped = false;
  std::shared_ptr<void> switch_listener;
  // The last state sent, and the readings' own order.
  std::mutex read_mu;
  InputFocus last;
  std::atomic<bool> look_posted{false};

  // Stores `next` and sends it when it differs from the last one sent.
  void take(const InputFocus& next) {
    std::lock_guard lock(read_mu);
    Input(*hub).store_focus(next);
    if (focus_changed(last, next)) {
      hub->channels().input_focus.send(next);
      last = next;
    }
  }
  void read_once() {
    InputFocus next;
    if (hub->settings().input_enabled()) next = focus_from_probe(probe->focused_element());
    take(next);
  }
  // Starts the readings when the switch is on and stops them when it is off.
  void follow_switch(const std::weak_ptr<State>& weak) {
    std::lock_guard lock(control_mu);
    if (stopped) return;
    const bool on = hub->settings().input_enabled();
    if (on && !timer.active()) {
      timer = runtime::Timer::every(hub->runtime(), interval, interval, [weak] {
        if (auto s = weak.lock()) s->read_once();
      });
    } else if (!on) {
      if (timer.active()) timer.stop();
      take(InputFocus{});
    }
  }
};

FocusWatcher& FocusWatcher::operator=(FocusWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

FocusWatcher::~FocusWatcher() {
  stop();
}

bool FocusWatcher::running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->control_mu);
  return !state_->stopped;
}

bool FocusWatcher::reading() const {
  if (!state_) return false;
  std::lock_guard lock(state_->control_mu);
  return !state_->stopped && state_->timer.active();
}

void FocusWatcher::stop() {
  if (!state_) return;
  runtime::Timer timer;
  {
    std::lock_guard lock(state_->control_mu);
    state_->stopped = true;
    state_->switch_listener.reset();
    timer = std::move(state_->timer);
  }
  timer.stop();
}

FocusWatcher start_input_focus_watcher(std::shared_ptr<Hub> hub,
                                       std::shared_ptr<platform::FocusProbe> probe,
                                       std::chrono::milliseconds interval) {
  FocusWatcher watcher;
  auto state = std::make_shared<FocusWatcher::State>();
  state->hub = std::move(hub);
  state->probe = std::move(probe);
  state->interval = interval;
  std::weak_ptr<FocusWatcher::State> weak = state;
  // A turn of the switch is looked at on the runtime, never on the thread that turned it.
  state->switch_listener = state->hub->channels().input_switch.on_send([weak] {
    auto s = weak.lock();
    if (!s || s->look_posted.exchange(true)) return;
    if (!s->hub->runtime()->post("input-focus-switch", [weak] {
          auto s = weak.lock();
          if (!s) return;
          s->look_posted.store(false);
          s->follow_switch(weak);
        })) {
      s->look_posted.store(false);
    }
  });
  state->follow_switch(weak);
  watcher.state_ = std::move(state);
  return watcher;
}

}  // namespace orvane::hub
