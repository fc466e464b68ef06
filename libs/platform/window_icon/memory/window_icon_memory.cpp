#include "platform/window_icon/window_icon.hpp"

namespace orvane::platform {

void MemoryWindowIcons::set_icon(std::uint32_t window, IconPixels icon) {
  std::lock_guard lock(mu_);
  icons_[window] = std::move(icon);
}

std::optional<IconPixels> MemoryWindowIcons::icon(std::uint32_t window, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  ++asked_;
  auto it = icons_.find(window);
  if (it == icons_.end() || it->second.rgba.size() > max_bytes) return std::nullopt;
  return it->second;
}

std::size_t MemoryWindowIcons::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::optional<IconPixels> pick_net_wm_icon(const std::vector<std::uint32_t>& data,
                                           std::size_t max_bytes) {
  constexpr std::uint32_t kWanted = 64;
  std::optional<std::size_t> best;  // offset of the chosen size
  std::uint32_t best_side = 0;
  std::size_t at = 0;
  while (at + 2 <= data.size()) {
    const std::uint32_t w = data[at], h = data[at + 1];
    const std::size_t n = std::size_t(w) * h;
    if (w == 0 || h == 0 || n > data.size() - at - 2) break;  // malformed: stop here
    const std::uint32_t side = std::max(w, h);
    if (n * 4 <= max_bytes) {
      const bool better =
          !best || (best_side < kWanted ? side > best_side : side >= kWanted && side < best_side);
      if (better) {
        best = at;
        best_side = side;
      }
    }
    at += 2 + n;
  }
  if (!best) return std::nullopt;
  IconPixels out;
  out.width = data[*best];
  out.height = data[*best + 1];
  const std::size_t n = std::size_t(out.width) * out.height;
  out.rgba.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t argb = data[*best + 2 + i];
    out.rgba[i * 4] = static_cast<std::uint8_t>(argb >> 16);
    out.rgba[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    out.rgba[i * 4 + 2] = static_cast<std::uint8_t>(argb);
    out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return out;
}

}  // namespace orvane::platform
