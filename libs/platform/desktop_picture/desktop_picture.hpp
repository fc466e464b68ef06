// The desktop's own picture: the file the desktop settings name, or the pixels a
// background setter left on the root window.
//
// The linux implementation reads the GSettings key "picture-uri" of
// "org.gnome.desktop.background" (when that schema is installed) and the root window's
// "_XROOTPMAP_ID" pixmap, or "ESETROOT_PMAP_ID" when the first is absent. The memory one
// answers what a test set. Link orvane_platform_desktop_picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// Straight 8-bit RGBA rows, packed.
struct DesktopPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class DesktopPicture {
 public:
  virtual ~DesktopPicture() = default;
  // The local file the desktop settings name as the wallpaper; none when they name none,
  // name something that is not a local path, or cannot be read. Whether the file exists is
  // the caller's to check. Any thread.
  virtual std::optional<std::filesystem::path> picture_file() = 0;
  // The root window's background pixmap; none when no setter left one (or there is no
  // display). A pixmap with more than `max_pixels` pixels is refused before it is read.
  // Any thread; blocks while the server answers.
  virtual Result<std::optional<DesktopPixels>> root_pixels(std::uint64_t max_pixels) = 0;
};

// The running desktop's, through GSettings and the X server named by DISPLAY.
std::shared_ptr<DesktopPicture> system_desktop_picture();

// What a test sets.
class MemoryDesktopPicture : public DesktopPicture {
 public:
  void set_file(std::optional<std::filesystem::path> file);
  void set_pixels(std::optional<DesktopPixels> pixels);
  std::optional<std::filesystem::path> picture_file() override;
  Result<std::optional<DesktopPixels>> root_pixels(std::uint64_t max_pixels) override;

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> file_;
  std::optional<DesktopPixels> pixels_;
};

}  // namespace orvane::platform
