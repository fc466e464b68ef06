#include "platform/local_input/cursor_pin.hpp"

namespace orvane::platform {

void MemoryCursorPin::fail_position(bool fail) {
  std::lock_guard lock(mu_);
  fail_position_ = fail;
}

void MemoryCursorPin::fail_confine(bool fail) {
  std::lock_guard lock(mu_);
  fail_confine_ = fail;
}

std::vector<std::string> MemoryCursorPin::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::optional<PinPoint> MemoryCursorPin::confined() const {
  std::lock_guard lock(mu_);
  return confined_;
}

Result<PinPoint> MemoryCursorPin::cursor_position() {
  std::lock_guard lock(mu_);
  if (fail_position_) return fail("the cursor's place cannot be read");
  return at_;
}

Status MemoryCursorPin::confine(PinPoint at) {
  std::lock_guard lock(mu_);
  calls_.push_back("confine " + std::to_string(at.x) + " " + std::to_string(at.y));
  if (fail_confine_) return fail("the cursor cannot be confined");
  confined_ = at;
  return {};
}

void MemoryCursorPin::lift() {
  std::lock_guard lock(mu_);
  calls_.push_back("lift");
  confined_.reset();
}

}  // namespace orvane::platform
