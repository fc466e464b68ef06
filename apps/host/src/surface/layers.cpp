#include "surface/layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/shell/shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"

namespace orvane::surface {

SurfaceLayerRegistry::SurfaceLayerRegistry(std::shared_ptr<platform::SurfaceStacking> stacking)
    : stacking_(std::move(stacking)) {}

void SurfaceLayerRegistry::register_layer(std::uint32_t window, std::int64_t key) {
  if (window == 0) return;
  {
    std::lock_guard lock(held_->mu);
    auto& layers = held_->layers;
    auto it = std::find_if(layers.begin(), layers.end(),
                           [&](const SurfaceLayer& l) { return l.window == window; });
    if (it == layers.end()) {
      layers.push_back({window, key});
    } else if (it->key != key) {
      it->key = key;
    } else {
      return;
    }
  }
  restack();
}

void SurfaceLayerRegistry::unregister_layer(std::uint32_t window) {
  bool removed = false;
  {
    std::lock_guard lock(held_->mu);
    removed = std::erase_if(held_->layers,
                            [&](const SurfaceLayer& l) { return l.window == window; }) != 0;
  }
  if (removed) restack();
}

void SurfaceLayerRegistry::replace_window(std::uint32_t before, std::uint32_t now) {
  if (before == 0 || now == 0 || before == now) return;
  bool found = false;
  {
    std::lock_guard lock(held_->mu);
    auto& layers = held_->layers;
    std::erase_if(layers, [&](const SurfaceLayer& l) { return l.window == now; });
    for (auto& l : layers) {
      if (l.window == before) {
        l.window = now;
        found = true;
      }
    }
  }
  if (found) restack();
}

std::vector<SurfaceLayer> SurfaceLayerRegistry::sorted() const {
  std::vector<SurfaceLayer> copy = entries();
  std::stable_sort(copy.begin(), copy.end(),
                   [](const SurfaceLayer& a, const SurfaceLayer& b) { return a.key > b.key; });
  return copy;
}

std::vector<std::uint32_t> SurfaceLayerRegistry::order() const {
  std::vector<std::uint32_t> out;
  for (const auto& l : sorted()) out.push_back(l.window);
  return out;
}

void SurfaceLayerRegistry::restack() {
  {
    std::lock_guard lock(held_->mu);
    held_->restore_asked = false;
  }
  send_order();
}

void SurfaceLayerRegistry::send_order() {
  if (!stacking_) return;
  // The windows the restack finds gone (destroyed without being unregistered) are dropped
  // there: asking for each here held the caller, often the main loop, for a round trip
  // to the display server per registered window.
  std::vector<std::uint32_t> windows;
  std::vector<std::int64_t> keys;
  for (const auto& l : sorted()) {
    windows.push_back(l.window);
    keys.push_back(l.key);
  }
  stacking_->restack(windows, keys, [weak = std::weak_ptr<Held>(held_)](
                                        const std::vector<std::uint32_t>& gone) {
    const auto held = weak.lock();
    if (!held) return;
    std::lock_guard lock(held->mu);
    std::erase_if(held->layers, [&](const SurfaceLayer& l) {
      return std::find(gone.begin(), gone.end(), l.window) != gone.end();
    });
  });
}

void SurfaceLayerRegistry::order_below(std::uint32_t window, std::uint32_t anchor) {
  {
    std::lock_guard lock(held_->mu);
    auto& layers = held_->layers;
    auto a = std::find_if(layers.begin(), layers.end(),
                          [&](const SurfaceLayer& l) { return l.window == anchor; });
    auto w = std::find_if(layers.begin(), layers.end(),
                          [&](const SurfaceLayer& l) { return l.window == window; });
    if (a == layers.end() || w == layers.end() || window == anchor) return;
    if (w == a + 1 && w->key == a->key) return;
    const std::int64_t key = a->key;
    layers.erase(w);
    a = std::find_if(layers.begin(), layers.end(),
                     [&](const SurfaceLayer& l) { return l.window == anchor; });
    layers.insert(a + 1, SurfaceLayer{window, key});
  }
  restack();
}

bool SurfaceLayerRegistry::raise_covered_top() {
  std::vector<std::uint32_t> band;
  {
    std::lock_guard lock(held_->mu);
    const auto& layers = held_->layers;
    if (layers.empty()) return false;
    std::int64_t top = layers.front().key;
    for (const auto& l : layers) top = std::max(top, l.key);
    for (const auto& l : layers) {
      if (l.key == top) band.push_back(l.window);
    }
  }
  if (!stacking_) return false;
  std::erase_if(band, [&](std::uint32_t w) { return !stacking_->exists(w); });
  for (auto w : band) {
    if (stacking_->covered(w, band)) {
      stacking_->restack(band, {}, {});
      return true;
    }
  }
  return false;
}

bool SurfaceLayerRegistry::restore_order(bool pressed) {
  if (!stacking_) return false;
  if (pressed) {
    std::lock_guard lock(held_->mu);
    held_->restore_asked = false;
  }
  std::vector<std::uint32_t> windows;
  std::vector<std::int64_t> keys;
  for (const auto& l : sorted()) {
    windows.push_back(l.window);
    keys.push_back(l.key);
  }
  if (windows.empty()) return false;
  const std::optional<bool> in_order = stacking_->managed_in_band_order(windows, keys);
  if (!in_order) return false;
  {
    std::lock_guard lock(held_->mu);
    if (*in_order || held_->restore_asked) {
      if (*in_order) held_->restore_asked = false;
      return false;
    }
    held_->restore_asked = true;
  }
  send_order();
  return true;
}

std::vector<SurfaceLayer> SurfaceLayerRegistry::entries() const {
  std::lock_guard lock(held_->mu);
  return held_->layers;
}

namespace {
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}
}  // namespace

PlacedRect placed_rect(const base::RealRect& rect) {
  return PlacedRect{saturate<std::int32_t>(rect.x), saturate<std::int32_t>(rect.y),
                    saturate<std::uint32_t>(rect.width), saturate<std::uint32_t>(rect.height)};
}

void place_surface_window(platform::shell::Window& window, const base::RealRect& rect) {
  const PlacedRect r = placed_rect(rect);
  auto size = window.inner_size();
  if (!size.ok() || size->width != r.width || size->height != r.height) {
    const double scale = window.scale_factor().value_or(1.0);
    (void)window.set_size(r.width / scale, r.height / scale);
  }
  auto at = window.outer_position();
  if (!at.ok() || at->x != r.x || at->y != r.y) (void)window.set_position({r.x, r.y});
}

}  // namespace orvane::surface
