#include "hub/input/input.hpp"

#include <cmath>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "runtime/runtime.hpp"

namespace orvane::hub {
namespace {

// The driver sessions get while no other is installed: it only records whether
// injection works, and tells the sessions when that changes.
class DefaultDriver : public InputDriver {
 public:
  explicit DefaultDriver(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  void report_injection(bool works) override {
    const bool was_down = hub_->area<InputState>().injection_down.exchange(!works);
    if (was_down != !works) notify(hub_->channels().input_switch);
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

void FocusWatcher::stop() {
  timer_.stop();
}

FocusWatcher start_input_focus_watcher(std::shared_ptr<Hub> hub,
                                       std::shared_ptr<platform::FocusProbe> probe,
                                       std::chrono::milliseconds interval) {
  FocusWatcher watcher;
  const std::shared_ptr<runtime::Runtime>& rt = hub->runtime();
  watcher.timer_ = runtime::Timer::every(
      rt, interval, interval, [hub, probe, last = InputFocus()]() mutable {
        InputFocus next;
        if (hub->settings().input_enabled()) next = focus_from_probe(probe->focused_element());
        Input(*hub).store_focus(next);
        if (focus_changed(last, next)) {
          hub->channels().input_focus.send(next);
          last = next;
        }
      });
  return watcher;
}

}  // namespace orvane::hub
