#include "platform/desktop_picture/desktop_picture.hpp"

namespace orvane::platform {

void MemoryDesktopPicture::set_file(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mu_);
  file_ = std::move(file);
}

void MemoryDesktopPicture::set_pixels(std::optional<DesktopPixels> pixels) {
  std::lock_guard lock(mu_);
  pixels_ = std::move(pixels);
}

std::optional<std::filesystem::path> MemoryDesktopPicture::picture_file() {
  std::lock_guard lock(mu_);
  return file_;
}

Result<std::optional<DesktopPixels>> MemoryDesktopPicture::root_pixels(std::uint64_t max_pixels) {
  std::lock_guard lock(mu_);
  if (pixels_ && std::uint64_t(pixels_->width) * pixels_->height > max_pixels) {
    return fail("the desktop picture is larger than " + std::to_string(max_pixels) + " pixels");
  }
  return pixels_;
}

}  // namespace orvane::platform
