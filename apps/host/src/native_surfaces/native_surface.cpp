#include "native_surfaces/native_surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kNativeLog = "orvane::native_surface::imp";

std::string native_number(double v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The smallest box holding both.
platform::PixelBox united(const platform::PixelBox& a, const platform::PixelBox& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

}  // namespace

std::int32_t round_to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(r);
}

Result<std::unique_ptr<NativeSurface>> NativeSurface::create(const SurfaceServices& services,
                                                             const base::RealRect& rect,
                                                             const NativeSurfaceOptions& options) {
  const std::int32_t x = round_to_pixel(rect.x);
  const std::int32_t y = round_to_pixel(rect.y);
  const std::int32_t w = std::max(round_to_pixel(rect.width), 1);
  const std::int32_t h = std::max(round_to_pixel(rect.height), 1);
  if (!services.windows) {
    log::emit(log::Level::warn, kNativeLog,
              "native-surface: no layered window over (" + native_number(rect.x) + ", " +
                  native_number(rect.y) + ")");
    return fail(ErrorKind::unavailable, "native windows are not available here");
  }
  auto window = services.windows->create(x, y, w, h);
  if (!window.ok()) {
    log::emit(log::Level::warn, kNativeLog,
              "native-surface: no layered window over (" + native_number(rect.x) + ", " +
                  native_number(rect.y) + ")",
              {{"error", window.error_text()}});
    return window.error();
  }
  std::unique_ptr<NativeSurface> s(new NativeSurface());
  s->services_ = services;
  s->window_ = std::move(*window);
  s->width_ = w;
  s->height_ = h;
  s->bits_.assign(static_cast<std::size_t>(w) * h * 4, 0);
  s->slots_.resize(options.layers);
  // The scale of the monitor at the window's centre.
  std::optional<double> at_centre;
  if (services.scale_at) at_centre = services.scale_at(x + w / 2.0, y + h / 2.0);
  const double scale = at_centre.value_or(s->window_->dpi_scale());
  s->scale_ = scale > 0 && std::isfinite(scale) ? scale : 1.0;
  s->excluded_by_policy = options.excluded_by_policy;
  s->look_changed_ = options.look_changed;
  // The window's new form shows the whole bitmap again; the surface goes with its window.
  s->window_->on_look_change([surface = s.get()] {
    surface->present(std::nullopt);
    if (surface->look_changed_) surface->look_changed_();
  });
  s->register_layer(options.stacking_key);
  s->apply_capture_policy();
  s->present(std::nullopt);
  log::emit(log::Level::debug, kNativeLog,
            "native-surface: layered window over (" + native_number(rect.x) + ", " +
                native_number(rect.y) + ") " + std::to_string(w) + "x" + std::to_string(h) +
                " scale " + native_number(s->scale_) + ", " + std::to_string(options.layers) +
                " layer(s), level " + std::to_string(options.stacking_key));
  return s;
}

NativeSurface::~NativeSurface() {
  if (later_) {
    std::lock_guard lock(later_->mu);
    later_->surface = nullptr;
  }
  if (!window_) return;
  const std::uint32_t id = window_->id();
  if (services_.unregister_layer) services_.unregister_layer(id);
  if (services_.exclude_from_capture && (excluded_by_policy || excluded_by_owner)) {
    services_.exclude_from_capture(id, false);
  }
  window_.reset();
}

void NativeSurface::present(std::optional<platform::PixelBox> dirty) {
  const platform::PixelBox box = dirty.value_or(platform::PixelBox{0, 0, width_, height_});
  owed_ = owed_ ? united(*owed_, box) : box;
  owed_whole_ = owed_whole_ || !dirty || !presented_;
  show_owed();
}

void NativeSurface::show_owed() {
  if (!owed_ || look_pending_) return;
  if (services_.run_on_main_after && window_->busy()) {
    // The server still reads the last pictures: what changed meanwhile goes in one push
    // once it has read one, and the loop goes on.
    if (!later_) {
      later_ = std::make_shared<Later>();
      later_->surface = this;
    }
    look_pending_ =
        services_.run_on_main_after("a native surface's later push", std::chrono::milliseconds(8),
                                    [later = std::weak_ptr<Later>(later_)] {
                                      auto held = later.lock();
                                      if (!held) return;
                                      std::lock_guard lock(held->mu);
                                      if (NativeSurface* self = held->surface) {
                                        self->look_pending_ = false;
                                        self->show_owed();
                                      }
                                    });
    if (look_pending_) return;
  }
  const platform::PixelBox box = *owed_;
  const bool whole = owed_whole_;
  owed_.reset();
  owed_whole_ = false;
  Status st = window_->push(bits_, box, whole);
  if (!st.ok()) {
    log::emit(log::Level::debug, kNativeLog,
              "native-surface: the surface was not updated: " + st.error().text());
    return;
  }
  presented_ = true;
}

void NativeSurface::present_frame_at(std::size_t slot, const LayerFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels ||
      frame.pixels->size() < static_cast<std::size_t>(frame.width) * frame.height * 4) {
    return;
  }
  const std::int32_t px = round_to_pixel(frame.x * scale_);
  const std::int32_t py = round_to_pixel(frame.y * scale_);
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  const platform::PixelBox next{px, py, px + frame.width, py + frame.height};
  const platform::PixelBox dirty = s.shown ? united(s.rect, next) : next;
  s.rect = next;
  s.image = frame.pixels;
  s.shown = true;
  recomposite_dirty(dirty);
}

void NativeSurface::clear_layer(std::size_t slot) {
  if (slot >= slots_.size() || !slots_[slot].shown) return;
  Slot& s = slots_[slot];
  s.shown = false;
  s.image.reset();
  recomposite_dirty(s.rect);
}

void NativeSurface::recomposite_dirty(platform::PixelBox d) {
  d.left = std::max(d.left, 0);
  d.top = std::max(d.top, 0);
  d.right = std::min(d.right, width_);
  d.bottom = std::min(d.bottom, height_);
  if (d.left >= d.right || d.top >= d.bottom) return;
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  for (std::int32_t y = d.top; y < d.bottom; ++y) {
    std::memset(bits_.data() + y * stride + static_cast<std::size_t>(d.left) * 4, 0,
                static_cast<std::size_t>(d.right - d.left) * 4);
  }
  bool first = true;
  for (const Slot& s : slots_) {
    if (!s.shown || !s.image) continue;
    const std::int32_t l = std::max(d.left, s.rect.left);
    const std::int32_t t = std::max(d.top, s.rect.top);
    const std::int32_t r = std::min(d.right, s.rect.right);
    const std::int32_t b = std::min(d.bottom, s.rect.bottom);
    if (l >= r || t >= b) continue;
    const std::size_t src_stride = static_cast<std::size_t>(s.rect.right - s.rect.left) * 4;
    const std::size_t count = static_cast<std::size_t>(r - l) * 4;
    for (std::int32_t y = t; y < b; ++y) {
      const std::uint8_t* src = s.image->data() +
                                static_cast<std::size_t>(y - s.rect.top) * src_stride +
                                static_cast<std::size_t>(l - s.rect.left) * 4;
      std::uint8_t* dst = bits_.data() + y * stride + static_cast<std::size_t>(l) * 4;
      if (first) {
        std::memcpy(dst, src, count);
        continue;
      }
      for (std::size_t i = 0; i < count; i += 4) {
        const unsigned k = 255u - src[i + 3];
        for (int c = 0; c < 4; ++c) {
          const unsigned t2 = dst[i + c] * k;
          const unsigned scaled = (t2 + ((t2 + 128) >> 8) + 128) >> 8;
          dst[i + c] = static_cast<std::uint8_t>(std::min(255u, scaled + src[i + c]));
        }
      }
    }
    first = false;
  }
  present(d);
}

void NativeSurface::apply_capture_policy() {
  if (!services_.exclude_from_capture) return;
  services_.exclude_from_capture(window_->id(), excluded_by_policy || excluded_by_owner);
}

void NativeSurface::set_visible(bool visible) {
  window_->set_visible(visible);
}

void NativeSurface::register_layer(std::int64_t key) {
  if (services_.register_layer) services_.register_layer(window_->id(), key);
}

void NativeSurface::order_below(std::uint32_t anchor) {
  if (services_.order_below) services_.order_below(window_->id(), anchor);
}

void announce_native_surfaces() {
  log::emit(log::Level::info, "orvane::native_surface",
            "native surfaces: the pointer, the drawing grid, the capture outlines and the ink "
            "are drawn here");
}

}  // namespace orvane::native_surfaces
