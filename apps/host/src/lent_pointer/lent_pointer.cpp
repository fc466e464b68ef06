#include "lent_pointer/lent_pointer.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::lent_pointer {

namespace {

constexpr std::string_view kLog = "orvane::lent_pointer";

struct Pt {
  double x, y;
};
constexpr Pt kOutline[] = {{0, 0}, {11.5, 11.5}, {6.5, 11.5}, {9.5, 17.5},
                           {7, 18.5}, {4, 12.5}, {0, 16}};
constexpr Pt kFill[] = {{0.9, 1.62},  {10.33, 11.05}, {6.23, 11.05}, {8.69, 15.97},
                        {6.64, 16.79}, {4.18, 11.87},  {0.9, 14.74}};

// Even-odd rule, counting the edges crossed to the right of the point.
template <std::size_t N>
bool inside(const Pt (&poly)[N], double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > y) != (b.y > y)) {
      const double cross = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x < cross) in = !in;
    }
  }
  return in;
}

std::uint32_t pixel_side(double v) {
  const double c = std::ceil(v);
  if (!(c > 0)) return 0;
  return c >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(c);
}

// The largest PNG a sprite may hold, decoded.
constexpr std::size_t kMaxSpriteBytes = std::size_t(kMaxSpriteSide) * kMaxSpriteSide * 4;

std::mutex g_installed_mu;
std::shared_ptr<LentPointer> g_installed;

}  // namespace

Result<LentSprite> decode_sprite(std::string_view png, std::array<double, 2> size,
                                 std::array<double, 2> hotspot) {
  if (png.size() > kMaxSpriteText) return fail("the sprite's text is longer than 1 MiB");
  if (png.size() < kSpritePrefix.size() || png.substr(0, kSpritePrefix.size()) != kSpritePrefix) {
    return fail("the sprite is not a PNG data URL");
  }
  for (double v : {size[0], size[1], hotspot[0], hotspot[1]}) {
    if (!std::isfinite(v)) return fail("the sprite's size or hotspot is not a number");
  }
  auto bytes = base::base64_decode(png.substr(kSpritePrefix.size()));
  if (!bytes) return fail("the sprite's Base64 does not decode");
  auto picture = pixels::decode_png(std::span<const std::uint8_t>(*bytes), kMaxSpriteBytes);
  if (!picture) return fail("the sprite is not a PNG within 256 x 256 pixels");
  if (picture->width == 0 || picture->height == 0 || picture->width > kMaxSpriteSide ||
      picture->height > kMaxSpriteSide) {
    return fail("the sprite is not a PNG within 256 x 256 pixels");
  }
  auto out = std::make_shared<std::vector<std::uint8_t>>(picture->pixels.size());
  const auto& in = picture->pixels;
  for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
    const unsigned a = in[i + 3];
    (*out)[i + 0] = static_cast<std::uint8_t>((in[i + 2] * a + 127) / 255);
    (*out)[i + 1] = static_cast<std::uint8_t>((in[i + 1] * a + 127) / 255);
    (*out)[i + 2] = static_cast<std::uint8_t>((in[i + 0] * a + 127) / 255);
    (*out)[i + 3] = static_cast<std::uint8_t>(a);
  }
  LentSprite s;
  s.pixels = std::move(out);
  s.width = size[0];
  s.height = size[1];
  s.hotspot_x = hotspot[0];
  s.hotspot_y = hotspot[1];
  s.pixel_width = picture->width;
  s.pixel_height = picture->height;
  return s;
}

LentSprite builtin_arrow(double scale) {
  const double s = std::max(std::isfinite(scale) ? scale : 1.0, 1.0);
  const std::uint32_t w = pixel_side(12 * s), h = pixel_side(19 * s);
  auto buf = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, 0);
  constexpr double kOffsets[] = {0.125, 0.375, 0.625, 0.875};
  for (std::uint32_t py = 0; py < h; ++py) {
    for (std::uint32_t px = 0; px < w; ++px) {
      unsigned f = 0, r = 0;
      for (double oy : kOffsets) {
        for (double ox : kOffsets) {
          const double x = (px + ox) / s, y = (py + oy) / s;
          if (inside(kFill, x, y)) {
            ++f;
          } else if (inside(kOutline, x, y)) {
            ++r;
          }
        }
      }
      std::uint8_t* p = buf->data() + (std::size_t(py) * w + px) * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(r * 255 / 16);
      p[3] = static_cast<std::uint8_t>((f + r) * 255 / 16);
    }
  }
  LentSprite out;
  out.pixels = std::move(buf);
  out.width = w / s;
  out.height = h / s;
  out.pixel_width = w;
  out.pixel_height = h;
  return out;
}

std::array<double, 2> sprite_top_left(const base::RealRect& bounds, double scale,
                                      const Placement& at, const LentSprite& sprite) {
  const double lw = scale > 0 ? bounds.width / scale : bounds.width;
  const double lh = scale > 0 ? bounds.height / scale : bounds.height;
  return {at.x * lw - sprite.width * sprite.hotspot_x, at.y * lh - sprite.height * sprite.hotspot_y};
}

std::shared_ptr<LentPointer> LentPointer::create(LentPointerServices services) {
  return std::shared_ptr<LentPointer>(new LentPointer(std::move(services)));
}

LentPointer::~LentPointer() = default;

void LentPointer::place(std::string screen, double x, double y) {
  bool schedule = false;
  {
    std::lock_guard lock(state_mu_);
    placement_ = Placement{std::move(screen), x, y};
    schedule = !std::exchange(paint_pending_, true);
  }
  if (schedule) schedule_paint();
}

void LentPointer::hide() {
  bool schedule = false;
  {
    std::lock_guard lock(state_mu_);
    if (!placement_) return;
    placement_.reset();
    schedule = !std::exchange(paint_pending_, true);
  }
  if (schedule) schedule_paint();
}

void LentPointer::drop() {
  {
    std::lock_guard lock(state_mu_);
    placement_.reset();
  }
  if (services_.shutting_down && services_.shutting_down()) return;
  if (!services_.surfaces.run_on_main) return;
  std::weak_ptr<LentPointer> weak = weak_from_this();
  (void)services_.surfaces.run_on_main([weak] {
    if (auto self = weak.lock()) self->destroy_surface();
  });
}

void LentPointer::set_cursor(std::string peer, std::optional<std::string> cursor) {
  std::lock_guard lock(state_mu_);
  cursor_peer_ = std::move(peer);
  cursor_ = std::move(cursor);
}

bool LentPointer::store_sprite(const std::string& peer, std::string id,
                               std::array<double, 2> size, std::array<double, 2> hotspot,
                               std::string_view png) {
  auto sprite = decode_sprite(png, size, hotspot);
  if (!sprite.ok()) {
    log::debug(kLog, "lent pointer: a sprite would not decode");
    return false;
  }
  auto shared = std::make_shared<const LentSprite>(std::move(sprite).value());
  std::lock_guard lock(state_mu_);
  auto& mine = sprites_[peer];
  auto it = mine.find(id);
  if (it != mine.end()) {
    it->second = std::move(shared);
    return true;
  }
  if (mine.size() >= kMaxSpritesPerPeer) {
    log::debug(kLog, "lent pointer: {} sent more than {} sprites; this one is not kept", peer,
               kMaxSpritesPerPeer);
    return false;
  }
  mine.emplace(std::move(id), std::move(shared));
  return true;
}

void LentPointer::schedule_paint() {
  const bool closing = services_.shutting_down && services_.shutting_down();
  if (closing || !services_.surfaces.run_on_main) {
    std::lock_guard lock(state_mu_);
    paint_pending_ = false;
    return;
  }
  std::weak_ptr<LentPointer> weak = weak_from_this();
  (void)services_.surfaces.run_on_main([weak] {
    if (auto self = weak.lock()) self->paint();
  });
}

void LentPointer::paint() {
  std::shared_ptr<const LentSprite> sprite;
  std::optional<Placement> at;
  {
    std::lock_guard lock(state_mu_);
    paint_pending_ = false;
    if (cursor_ && cursor_peer_) {
      auto peer = sprites_.find(*cursor_peer_);
      if (peer != sprites_.end()) {
        auto it = peer->second.find(*cursor_);
        if (it != peer->second.end()) sprite = it->second;
      }
    }
    at = placement_;
  }
  std::lock_guard lock(surface_mu_);
  ++paints_;
  if (!at) {
    if (surface_) surface_->clear_layer(0);
    return;
  }
  auto bounds = services_.display_bounds ? services_.display_bounds(at->screen) : std::nullopt;
  if (!bounds) return;
  if (surface_ && surface_screen_ != at->screen) {
    surface_.reset();
    surface_screen_.clear();
  }
  if (!surface_) {
    native_surfaces::NativeSurfaceOptions options;
    options.stacking_key = kLentPointerStackingKey;
    options.layers = 1;
    options.excluded_by_policy = true;
    auto made = native_surfaces::NativeSurface::create(services_.surfaces, *bounds, options);
    if (!made.ok()) {
      log::warn(kLog, "lent pointer: no window over {}", at->screen);
      return;
    }
    surface_ = std::move(made).value();
    surface_screen_ = at->screen;
  }
  const double scale = surface_->dpi_scale();
  if (!sprite) sprite = std::make_shared<const LentSprite>(builtin_arrow(scale));
  const auto corner = sprite_top_left(*bounds, scale, *at, *sprite);
  native_surfaces::LayerFrame frame;
  frame.pixels = sprite->pixels;
  frame.x = corner[0];
  frame.y = corner[1];
  frame.w = sprite->width;
  frame.h = sprite->height;
  frame.width = static_cast<std::int32_t>(sprite->pixel_width);
  frame.height = static_cast<std::int32_t>(sprite->pixel_height);
  surface_->present_frame_at(0, frame);
  if (services_.lift_layers) services_.lift_layers();
}

void LentPointer::destroy_surface() {
  std::lock_guard lock(surface_mu_);
  surface_.reset();
  surface_screen_.clear();
}

std::optional<std::uint32_t> LentPointer::window_id() const {
  std::lock_guard lock(surface_mu_);
  if (!surface_) return std::nullopt;
  return surface_->window_id();
}
std::optional<std::string> LentPointer::surface_screen() const {
  std::lock_guard lock(surface_mu_);
  if (!surface_) return std::nullopt;
  return surface_screen_;
}
std::uint64_t LentPointer::paints() const {
  std::lock_guard lock(surface_mu_);
  return paints_;
}
std::size_t LentPointer::sprite_count(const std::string& peer) const {
  std::lock_guard lock(state_mu_);
  auto it = sprites_.find(peer);
  return it == sprites_.end() ? 0 : it->second.size();
}

void install_lent_pointer(std::shared_ptr<LentPointer> pointer) {
  std::lock_guard lock(g_installed_mu);
  g_installed = std::move(pointer);
}
std::shared_ptr<LentPointer> installed_lent_pointer() {
  std::lock_guard lock(g_installed_mu);
  return g_installed;
}

void place_lent_pointer(std::string screen, double x, double y) {
  if (auto p = installed_lent_pointer()) p->place(std::move(screen), x, y);
}
void hide_lent_pointer() {
  if (auto p = installed_lent_pointer()) p->hide();
}
void drop_lent_pointer() {
  if (auto p = installed_lent_pointer()) p->drop();
}
void set_lent_pointer_cursor(std::string peer, std::optional<std::string> cursor) {
  if (auto p = installed_lent_pointer()) p->set_cursor(std::move(peer), std::move(cursor));
}
void store_lent_pointer_sprite(const std::string& peer, std::string id,
                               std::array<double, 2> size, std::array<double, 2> hotspot,
                               std::string_view png) {
  if (auto p = installed_lent_pointer()) p->store_sprite(peer, std::move(id), size, hotspot, png);
}

}  // namespace orvane::lent_pointer
