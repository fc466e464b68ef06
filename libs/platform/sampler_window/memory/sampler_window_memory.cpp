#include "platform/sampler_window/sampler_window.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::platform {

MemorySamplerWindow::MemorySamplerWindow(DesktopPicture desktop, std::optional<std::int32_t> dpi)
    : desktop_(std::move(desktop)), dpi_(dpi) {}

void MemorySamplerWindow::set_pointer(std::optional<SamplerPoint> at) {
  std::lock_guard lock(mu_);
  pointer_ = at;
}

void MemorySamplerWindow::fail_read(std::string text) {
  std::lock_guard lock(mu_);
  read_failure_ = std::move(text);
}

void MemorySamplerWindow::fail_show(std::string text) {
  std::lock_guard lock(mu_);
  show_failure_ = std::move(text);
}

void MemorySamplerWindow::post(SamplerEvent event) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(event);
  }
  posted_cv_.notify_all();
}

std::vector<std::uint8_t> MemorySamplerWindow::content() const {
  std::lock_guard lock(mu_);
  return content_;
}

std::optional<std::string> MemorySamplerWindow::class_name() const {
  std::lock_guard lock(mu_);
  return class_name_;
}

int MemorySamplerWindow::raises() const {
  std::lock_guard lock(mu_);
  return raises_;
}

std::vector<SamplerRect> MemorySamplerWindow::paints() const {
  std::lock_guard lock(mu_);
  return paints_;
}

Result<DesktopPicture> MemorySamplerWindow::read_desktop() {
  std::lock_guard lock(mu_);
  if (!read_failure_.empty()) return fail(read_failure_);
  return desktop_;
}

std::optional<std::int32_t> MemorySamplerWindow::dpi() {
  std::lock_guard lock(mu_);
  return dpi_;
}

std::optional<SamplerPoint> MemorySamplerWindow::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}

Result<std::uint32_t> MemorySamplerWindow::show(const DesktopPicture& picture, const std::string&,
                                                const std::string& class_name) {
  std::lock_guard lock(mu_);
  if (!show_failure_.empty()) return fail(show_failure_);
  content_ = picture.bgrx;
  width_ = picture.width;
  height_ = picture.height;
  class_name_ = class_name;
  return kWindowId;
}

void MemorySamplerWindow::keep_in_front() {
  std::lock_guard lock(mu_);
  ++raises_;
}

void MemorySamplerWindow::paint(std::span<const std::uint8_t> frame, SamplerRect r) {
  std::lock_guard lock(mu_);
  paints_.push_back(r);
  const std::size_t size = std::size_t(width_) * height_ * 4;
  if (frame.size() < size || content_.size() < size) return;
  const std::int32_t x0 = std::max(r.x, 0), x1 = std::min(r.x + r.w, width_);
  for (std::int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, height_); ++y) {
    if (x1 <= x0) break;
    const std::size_t at = (std::size_t(y) * width_ + x0) * 4;
    std::memcpy(&content_[at], &frame[at], std::size_t(x1 - x0) * 4);
  }
}

std::optional<SamplerEvent> MemorySamplerWindow::next_event(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!posted_cv_.wait_for(lock, wait, [&] { return !posted_.empty(); })) return std::nullopt;
  SamplerEvent e = posted_.front();
  posted_.pop_front();
  return e;
}

}  // namespace orvane::platform
