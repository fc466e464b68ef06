// Small pictures for the list of capture sources: a JPEG preview of a frame and, for a
// window, its application icon as a PNG data URL (made at most once per window and cache).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/base/geometry.hpp"
#include "orvane/screen_capture/frame.hpp"
#include "platform/window_icon/window_icon.hpp"

namespace orvane::capture_shot {

struct PreviewImage {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frame, or the part of it inside `cut` (clamped to the frame) when one is given, scaled
// down (box averaging) to at most `longest_side` on its longer side and encoded as an RGB
// JPEG (a padded frame's fourth byte unread); none for an NV12 or empty frame or an encoder
// error.
std::optional<PreviewImage> source_preview_image(
    const screen_capture::ScreenFrame& frame, std::uint32_t longest_side, std::uint8_t quality,
    const std::optional<base::PixelRect>& cut = std::nullopt);

// Window number text (what follows "window:") → icon text or a remembered nothing.
using IconCache = std::unordered_map<std::string, std::optional<std::string>>;

// The largest pixels an icon may have.
inline constexpr std::size_t kIconByteLimit = 262144;

// The window's icon at its natural size as PNG; none for a number that does not parse or a
// window without icon.
std::optional<std::string> window_icon_png(platform::WindowIcons& icons, std::string_view number);
// "data:image/png;base64,…" of the icon fitted into 64 × 64, from the cache when it has the
// number (also a cached nothing), else made and cached.
std::optional<std::string> window_icon_data_url(platform::WindowIcons& icons,
                                                std::string_view number, IconCache& cache);

// The size that fits w × h into box × box keeping the aspect ratio (scaling up or down).
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t box);
// RGBA resampled with a triangle (linear) filter.
std::vector<std::uint8_t> resize_triangle(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                          std::uint32_t h, std::uint32_t nw, std::uint32_t nh);

}  // namespace orvane::capture_shot
