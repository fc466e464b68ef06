// Preview layers: native pixel buffers kept per window and page slot, for preview pictures
// that would be shown natively at the place of a page element instead of travelling through
// the page. At most 4 layers are kept, the least recently used dropped first.
//
// Nothing in this build shows a layer's pixels, so no layer is ever marked shown and every
// write answers false: the preview commands then send their pixels to the page.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/pixels/pixels.hpp"

namespace orvane::surface {

struct PreviewLayer {
  std::mutex mu;
  std::vector<std::uint8_t> pixels;  // premultiplied 0xAARRGGBB words, rows of width × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::chrono::steady_clock::time_point> updated_at;
  bool has_base = false;
  bool has_frame = false;
  bool presented = false;
};

// The changed rectangle of a frame: straight RGBA rows of the rectangle, the frame's size.
struct PreviewFrame {
  std::span<const std::uint8_t> rgba;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class PreviewLayers {
 public:
  static constexpr std::size_t kMaxLayers = 4;

  // The layer of (label, slot), made the most recently used; a fifth one drops the least
  // recently used.
  std::shared_ptr<PreviewLayer> layer_for(const std::string& label, const std::string& slot) {
    std::lock_guard lock(mu_);
    std::shared_ptr<PreviewLayer> layer;
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return std::get<0>(e) == label && std::get<1>(e) == slot;
    });
    if (it != entries_.end()) {
      layer = std::get<2>(*it);
      entries_.erase(it);
    } else {
      layer = std::make_shared<PreviewLayer>();
    }
    if (entries_.size() >= kMaxLayers) entries_.erase(entries_.begin());
    entries_.emplace_back(label, slot, layer);
    return layer;
  }

  // Writes the frame into the layer; answers whether the layer shows it.
  bool write(const std::string& label, const std::string& slot, const PreviewFrame& f) {
    auto layer = layer_for(label, slot);
    std::lock_guard lock(layer->mu);
    const bool empty = f.width == 0 || f.height == 0;
    if (empty && layer->has_frame && layer->presented && layer->width == f.frame_width &&
        layer->height == f.frame_height) {
      return true;
    }
    const bool whole =
        f.x == 0 && f.y == 0 && f.width == f.frame_width && f.height == f.frame_height;
    if (whole) {
      layer->width = f.frame_width;
      layer->height = f.frame_height;
      layer->pixels.assign(static_cast<std::size_t>(f.frame_width) * f.frame_height * 4, 0);
    }
    const bool patchable = whole || (layer->has_base && layer->width == f.frame_width &&
                                     layer->height == f.frame_height);
    const bool inside = f.x >= 0 && f.y >= 0 &&
                        static_cast<std::uint64_t>(f.x) + f.width <= f.frame_width &&
                        static_cast<std::uint64_t>(f.y) + f.height <= f.frame_height;
    if (patchable && !empty && inside) {
      const std::size_t stride = static_cast<std::size_t>(layer->width) * 4;
      const std::size_t offset =
          static_cast<std::size_t>(f.y) * stride + static_cast<std::size_t>(f.x) * 4;
      (void)pixels::rgba_to_premultiplied_argb(
          f.rgba, f.width, std::span<std::uint8_t>(layer->pixels).subspan(offset), stride);
    }
    layer->has_base = layer->has_frame = layer->presented = false;
    layer->updated_at = std::chrono::steady_clock::now();
    return false;
  }

  // Drops every layer of a window (when the window is destroyed).
  void forget_window(const std::string& label) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return std::get<0>(e) == label; });
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  using Entry = std::tuple<std::string, std::string, std::shared_ptr<PreviewLayer>>;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // least recently used first
};

// The process's one table of preview layers.
inline PreviewLayers& preview_layers() {
  static PreviewLayers layers;
  return layers;
}

}  // namespace orvane::surface
