#include "platform/pointer_input/pointer_input.hpp"

#include <cstdio>

namespace orvane::platform {

MemoryPointerInput::MemoryPointerInput(PointerPoint start) : at_(start) {}

void MemoryPointerInput::set_wheel_handler(WheelHandler handler) {
  std::lock_guard lock(mu_);
  on_wheel_ = std::move(handler);
}

void MemoryPointerInput::fail_position(std::string text) {
  std::lock_guard lock(mu_);
  position_failure_ = std::move(text);
}

void MemoryPointerInput::fail_moves(std::string text) {
  std::lock_guard lock(mu_);
  move_failure_ = std::move(text);
}

void MemoryPointerInput::fail_wheel(std::string text) {
  std::lock_guard lock(mu_);
  wheel_failure_ = std::move(text);
}

std::vector<PointerPoint> MemoryPointerInput::moves() const {
  std::lock_guard lock(mu_);
  return moves_;
}

std::vector<MemoryPointerInput::Turn> MemoryPointerInput::turns() const {
  std::lock_guard lock(mu_);
  return turns_;
}

PointerPoint MemoryPointerInput::position() const {
  std::lock_guard lock(mu_);
  return at_;
}

Result<PointerPoint> MemoryPointerInput::pointer_position() {
  std::lock_guard lock(mu_);
  if (!position_failure_.empty()) return fail(position_failure_);
  return at_;
}

Status MemoryPointerInput::move_pointer(PointerPoint to) {
  std::lock_guard lock(mu_);
  if (!move_failure_.empty()) return fail(move_failure_);
  at_ = to;
  moves_.push_back(to);
  return {};
}

Status MemoryPointerInput::move_pointer_by(std::int32_t dx, std::int32_t dy) {
  std::lock_guard lock(mu_);
  if (!move_failure_.empty()) return fail(move_failure_);
  actions_.push_back("push " + std::to_string(dx) + " " + std::to_string(dy));
  return {};
}

void MemoryPointerInput::set_position(PointerPoint at) {
  std::lock_guard lock(mu_);
  at_ = at;
}

Status MemoryPointerInput::turn_wheel(std::int32_t notches, bool horizontal) {
  WheelHandler handler;
  Turn turn;
  {
    std::lock_guard lock(mu_);
    if (!wheel_failure_.empty()) return fail(wheel_failure_);
    turn = Turn{at_, notches, horizontal};
    turns_.push_back(turn);
    handler = on_wheel_;
  }
  if (handler) handler(turn);
  return {};
}

std::vector<std::string> MemoryPointerInput::actions() const {
  std::lock_guard lock(mu_);
  return actions_;
}

void MemoryPointerInput::fail_keys(std::string text) {
  std::lock_guard lock(mu_);
  key_failure_ = std::move(text);
}

Status MemoryPointerInput::press_button(std::uint32_t button, bool down) {
  std::lock_guard lock(mu_);
  if (!key_failure_.empty()) return fail(key_failure_);
  actions_.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
  return {};
}

Status MemoryPointerInput::press_key(std::uint32_t keysym, bool down) {
  std::lock_guard lock(mu_);
  if (!key_failure_.empty()) return fail(key_failure_);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", keysym);
  actions_.push_back(std::string("key ") + hex + (down ? " down" : " up"));
  return {};
}

Status MemoryPointerInput::type_text(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!key_failure_.empty()) return fail(key_failure_);
  actions_.push_back("text " + std::string(text));
  return {};
}

std::uint32_t keysym_of_char(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint32_t>(c);
  return 0x1000000u + static_cast<std::uint32_t>(c);
}

}  // namespace orvane::platform
