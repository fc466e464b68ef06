#include <cstdio>

#include "platform/local_input/window_delivery.hpp"

namespace orvane::platform {

void MemoryWindowDelivery::set_windows(std::vector<Window> windows) {
  std::lock_guard lock(mu_);
  windows_ = std::move(windows);
}

void MemoryWindowDelivery::set_active(std::optional<std::uint32_t> window) {
  std::lock_guard lock(mu_);
  active_ = window;
}

std::vector<std::string> MemoryWindowDelivery::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

const MemoryWindowDelivery::Window* MemoryWindowDelivery::find(std::uint32_t id) const {
  for (const auto& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

bool MemoryWindowDelivery::window_exists(std::uint32_t window) {
  std::lock_guard lock(mu_);
  return find(window) != nullptr;
}

std::uint32_t MemoryWindowDelivery::window_process(std::uint32_t window) {
  std::lock_guard lock(mu_);
  const Window* w = find(window);
  return w != nullptr ? w->process : 0;
}

std::optional<std::uint32_t> MemoryWindowDelivery::active_window() {
  std::lock_guard lock(mu_);
  return active_;
}

std::optional<std::uint32_t> MemoryWindowDelivery::top_level_of(std::uint32_t window) {
  std::lock_guard lock(mu_);
  if (find(window) == nullptr) return std::nullopt;
  return window;
}

std::optional<std::uint32_t> MemoryWindowDelivery::top_level_at(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_) {
    if (w.takes_clicks && x >= w.rect.x && y >= w.rect.y && x < w.rect.x + w.rect.width &&
        y < w.rect.y + w.rect.height) {
      return w.id;
    }
  }
  return std::nullopt;
}

WindowFocus MemoryWindowDelivery::focus_of(std::uint32_t window) {
  std::lock_guard lock(mu_);
  const Window* w = find(window);
  return w != nullptr ? w->focus : WindowFocus::none;
}

Status MemoryWindowDelivery::send_key(std::uint32_t window, std::uint32_t keysym) {
  std::lock_guard lock(mu_);
  if (find(window) == nullptr) return Error(ErrorKind::not_found, "the window is gone");
  char buf[48];
  std::snprintf(buf, sizeof buf, "key %u 0x%x", window, keysym);
  sent_.emplace_back(buf);
  return {};
}

Status MemoryWindowDelivery::insert_text(std::uint32_t window, std::string_view text) {
  std::lock_guard lock(mu_);
  const Window* w = find(window);
  if (w == nullptr || w->focus != WindowFocus::element) {
    return Error(ErrorKind::not_found, "the window has no focused editable element");
  }
  sent_.push_back("text " + std::to_string(window) + " " + std::string(text));
  return {};
}

}  // namespace orvane::platform
