// The icon a top-level window shows for its application. On X11 it comes from the window's
// _NET_WM_ICON property; the memory form answers icons set by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::platform {

// Straight (not premultiplied) RGBA, rows packed.
struct IconPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const IconPixels&) const = default;
};

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // The window's icon at its natural size: of the sizes it offers, the smallest at least 64
  // pixels on its longer side (else the largest), leaving out those whose pixels take more
  // than `max_bytes`. None when the window is gone or has no icon.
  virtual std::optional<IconPixels> icon(std::uint32_t window, std::size_t max_bytes) = 0;
};

// The X11 display named by DISPLAY; none when it cannot be opened. Link
// orvane_platform_window_icon.
std::shared_ptr<WindowIcons> x11_window_icons();

class MemoryWindowIcons : public WindowIcons {
 public:
  void set_icon(std::uint32_t window, IconPixels icon);
  std::optional<IconPixels> icon(std::uint32_t window, std::size_t max_bytes) override;
  std::size_t asked() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, IconPixels> icons_;
  std::size_t asked_ = 0;
};

// Picks a size out of a _NET_WM_ICON value (width, height, then width × height ARGB
// values, repeated) and converts it to RGBA, by the rule of WindowIcons::icon.
std::optional<IconPixels> pick_net_wm_icon(const std::vector<std::uint32_t>& data,
                                           std::size_t max_bytes);

}  // namespace orvane::platform
