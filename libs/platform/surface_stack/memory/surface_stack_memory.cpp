#include <algorithm>

#include "platform/surface_stack/surface_stack.hpp"

namespace orvane::platform {

void MemorySurfaceStacking::restack(const std::vector<std::uint32_t>& top_down,
                                    const std::vector<std::int64_t>& /*bands*/, GoneWindows gone) {
  std::vector<std::uint32_t> dead;
  {
    std::lock_guard lock(mu_);
    std::vector<std::uint32_t> live;
    for (auto w : top_down) {
      if (std::find(order_.begin(), order_.end(), w) != order_.end()) {
        live.push_back(w);
      } else {
        dead.push_back(w);
      }
    }
    restacks_.push_back(live);
    if (!live.empty()) put_on_top(live);
  }
  if (gone && !dead.empty()) gone(dead);
}

void MemorySurfaceStacking::put_on_top(const std::vector<std::uint32_t>& live) {
  // The first goes to the top; each later one right below the one before.
  std::vector<std::uint32_t> rest;
  for (auto w : order_) {
    if (std::find(live.begin(), live.end(), w) == live.end()) rest.push_back(w);
  }
  order_ = live;
  order_.insert(order_.end(), rest.begin(), rest.end());
  if (kept_on_top_) {
    auto at = std::find(order_.begin(), order_.end(), *kept_on_top_);
    if (at != order_.end()) std::rotate(order_.begin(), at, at + 1);
  }
}

std::optional<bool> MemorySurfaceStacking::managed_in_band_order(
    const std::vector<std::uint32_t>& top_down, const std::vector<std::int64_t>& bands) {
  std::lock_guard lock(mu_);
  const auto band_of = [&](std::uint32_t w) -> std::optional<std::int64_t> {
    auto at = std::find(top_down.begin(), top_down.end(), w);
    if (at == top_down.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(at - top_down.begin());
    return i < bands.size() ? bands[i] : 0;
  };
  std::optional<std::int64_t> above;
  for (auto w : order_) {
    const auto band = band_of(w);
    if (!band) continue;
    if (above && *band > *above) return false;
    above = band;
  }
  return true;
}

bool MemorySurfaceStacking::exists(std::uint32_t window) {
  std::lock_guard lock(mu_);
  return std::find(order_.begin(), order_.end(), window) != order_.end();
}

bool MemorySurfaceStacking::covered(std::uint32_t window, const std::vector<std::uint32_t>& band) {
  std::lock_guard lock(mu_);
  auto at = std::find(order_.begin(), order_.end(), window);
  if (at == order_.end()) return false;
  int looked = 0;
  for (auto it = std::make_reverse_iterator(at); it != order_.rend() && looked < 32; ++it) {
    ++looked;
    if (std::find(band.begin(), band.end(), *it) != band.end()) continue;
    if (covering_.count(*it) != 0) return true;
  }
  return false;
}

std::optional<PointerSpot> MemorySurfaceStacking::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}
Result<bool> MemorySurfaceStacking::pointer_confined_or_hidden() {
  std::lock_guard lock(mu_);
  return hidden_;
}
void MemorySurfaceStacking::add_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  order_.insert(order_.begin(), window);
}
void MemorySurfaceStacking::remove_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  order_.erase(std::remove(order_.begin(), order_.end(), window), order_.end());
}
void MemorySurfaceStacking::raise_window(std::uint32_t window) {
  std::lock_guard lock(mu_);
  auto at = std::find(order_.begin(), order_.end(), window);
  if (at != order_.end()) std::rotate(order_.begin(), at, at + 1);
}
void MemorySurfaceStacking::set_kept_on_top(std::optional<std::uint32_t> window) {
  std::lock_guard lock(mu_);
  kept_on_top_ = window;
}
std::vector<std::uint32_t> MemorySurfaceStacking::order() const {
  std::lock_guard lock(mu_);
  return order_;
}
std::vector<std::vector<std::uint32_t>> MemorySurfaceStacking::restacks() const {
  std::lock_guard lock(mu_);
  return restacks_;
}
void MemorySurfaceStacking::set_covering(std::set<std::uint32_t> covering) {
  std::lock_guard lock(mu_);
  covering_ = std::move(covering);
}
void MemorySurfaceStacking::set_pointer(std::optional<PointerSpot> at) {
  std::lock_guard lock(mu_);
  pointer_ = at;
}
void MemorySurfaceStacking::set_pointer_buttons(PointerButtons buttons) {
  std::lock_guard lock(mu_);
  buttons_ = buttons;
}
std::optional<PointerButtons> MemorySurfaceStacking::pointer_buttons() {
  std::lock_guard lock(mu_);
  return buttons_;
}
void MemorySurfaceStacking::set_pointer_hidden(Result<bool> hidden) {
  std::lock_guard lock(mu_);
  hidden_ = std::move(hidden);
}

}  // namespace orvane::platform
