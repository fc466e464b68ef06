#include "platform/a11y_focus/a11y_focus.hpp"

namespace orvane::platform {

void MemoryFocusProbe::set(FocusedElement element) {
  std::lock_guard lock(mu_);
  element_ = element;
}

FocusedElement MemoryFocusProbe::focused_element() {
  std::lock_guard lock(mu_);
  return element_;
}

}  // namespace orvane::platform
