#include "surface/layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/shell/shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"

namespace orvane::surface {

SurfaceLayerRegistry::SurfaceLayerRegistry(std::shared_ptr<platform::SurfaceStacking> stacking)
    : stacking_(std::move(stacking)) {}

void SurfaceLayerRegistry::register_layer(std::uint32_t window, std::int64_t key) {
  if (window == 0) return;
  std::vector<SurfaceLayer> current;
  {
    std::lock_guard lock(mu_);
    current = layers_;
  }
  // Which windows are gone is asked without the lock.
  std::vector<std::uint32_t> gone;
  for (const auto& l : current) {
    if (l.window != window && stacking_ && !stacking_->exists(l.window)) gone.push_back(l.window);
  }
  {
    std::lock_guard lock(mu_);
    std::erase_if(layers_, [&](const SurfaceLayer& l) {
      return std::find(gone.begin(), gone.end(), l.window) != gone.end();
    });
    auto it = std::find_if(layers_.begin(), layers_.end(),
                           [&](const SurfaceLayer& l) { return l.window == window; });
    if (it == layers_.end()) {
      layers_.push_back({window, key});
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
    std::lock_guard lock(mu_);
    const auto before = layers_.size();
    std::erase_if(layers_, [&](const SurfaceLayer& l) { return l.window == window; });
    removed = layers_.size() != before;
  }
  if (removed) restack();
}

std::vector<std::uint32_t> SurfaceLayerRegistry::order() const {
  std::vector<SurfaceLayer> copy = entries();
  std::stable_sort(copy.begin(), copy.end(),
                   [](const SurfaceLayer& a, const SurfaceLayer& b) { return a.key > b.key; });
  std::vector<std::uint32_t> out;
  for (const auto& l : copy) out.push_back(l.window);
  return out;
}

void SurfaceLayerRegistry::restack() {
  if (stacking_) stacking_->restack(order());
}

void SurfaceLayerRegistry::order_below(std::uint32_t window, std::uint32_t anchor) {
  {
    std::lock_guard lock(mu_);
    auto a = std::find_if(layers_.begin(), layers_.end(),
                          [&](const SurfaceLayer& l) { return l.window == anchor; });
    auto w = std::find_if(layers_.begin(), layers_.end(),
                          [&](const SurfaceLayer& l) { return l.window == window; });
    if (a == layers_.end() || w == layers_.end() || window == anchor) return;
    if (w == a + 1 && w->key == a->key) return;
    const std::int64_t key = a->key;
    layers_.erase(w);
    a = std::find_if(layers_.begin(), layers_.end(),
                     [&](const SurfaceLayer& l) { return l.window == anchor; });
    layers_.insert(a + 1, SurfaceLayer{window, key});
  }
  restack();
}

bool SurfaceLayerRegistry::raise_covered_top() {
  std::vector<std::uint32_t> band;
  {
    std::lock_guard lock(mu_);
    if (layers_.empty()) return false;
    std::int64_t top = layers_.front().key;
    for (const auto& l : layers_) top = std::max(top, l.key);
    for (const auto& l : layers_) {
      if (l.key == top) band.push_back(l.window);
    }
  }
  if (!stacking_) return false;
  std::erase_if(band, [&](std::uint32_t w) { return !stacking_->exists(w); });
  for (auto w : band) {
    if (stacking_->covered(w, band)) {
      stacking_->restack(band);
      return true;
    }
  }
  return false;
}

std::vector<SurfaceLayer> SurfaceLayerRegistry::entries() const {
  std::lock_guard lock(mu_);
  return layers_;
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
