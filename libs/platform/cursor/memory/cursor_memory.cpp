#include "platform/cursor/cursor.hpp"

namespace orvane::platform {

void MemoryCursorService::set_cursor(std::optional<CursorPicture> picture) {
  std::lock_guard lock(mu_);
  cursor_ = std::move(picture);
  ++serial_;
}
void MemoryCursorService::set_serial_known(bool known) {
  std::lock_guard lock(mu_);
  serial_known_ = known;
}
void MemoryCursorService::set_dpi_scale(double scale) {
  std::lock_guard lock(mu_);
  scale_ = scale;
  ++serial_;
}
void MemoryCursorService::set_cursor_size(std::uint32_t size) {
  std::lock_guard lock(mu_);
  size_ = size;
  ++serial_;
}
void MemoryCursorService::set_theme_cursor(std::string css_name, CursorPicture picture) {
  std::lock_guard lock(mu_);
  theme_.emplace_back(std::move(css_name), std::move(picture));
}
void MemoryCursorService::set_pointer(std::optional<std::pair<std::int32_t, std::int32_t>> at) {
  std::lock_guard lock(mu_);
  pointer_ = at;
}

std::optional<CursorPicture> MemoryCursorService::current_cursor(std::size_t max_bytes) {
  reads_.fetch_add(1);
  std::lock_guard lock(mu_);
  if (!cursor_ || cursor_->rgba.size() > max_bytes) return std::nullopt;
  return cursor_;
}
std::optional<std::uint32_t> MemoryCursorService::cursor_serial() {
  std::lock_guard lock(mu_);
  if (!serial_known_) return std::nullopt;
  return serial_;
}
double MemoryCursorService::dpi_scale() {
  std::lock_guard lock(mu_);
  return scale_;
}
std::uint32_t MemoryCursorService::cursor_size() {
  std::lock_guard lock(mu_);
  return size_;
}
std::optional<CursorPicture> MemoryCursorService::theme_cursor(std::string_view css_name) {
  std::lock_guard lock(mu_);
  for (const auto& [name, picture] : theme_) {
    if (name == css_name) return picture;
  }
  return std::nullopt;
}
std::optional<std::pair<std::int32_t, std::int32_t>> MemoryCursorService::pointer_position() {
  std::lock_guard lock(mu_);
  return pointer_;
}

}  // namespace orvane::platform
