#include "lent_pointer/lent_pointer.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/base/log.hpp"

namespace orvane::lent_pointer {

namespace {

constexpr std::string_view kLog = "orvane::lent_pointer";

std::mutex g_installed_mu;
std::shared_ptr<LentPointer> g_installed;

}  // namespace

std::array<double, 2> sprite_top_left(const base::RealRect& bounds, double scale,
                                      const Placement& at, const LentSprite& sprite) {
  const double lw = scale > 0 ? bounds.width / scale : bounds.width;
  const double lh = scale > 0 ? bounds.height / scale : bounds.height;
  return {at.x * lw - sprite.width * sprite.hotspot_x,
          at.y * lh - sprite.height * sprite.hotspot_y};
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
  (void)services_.surfaces.run_on_main("the lent pointer's surface end", [weak] {
    if (auto self = weak.lock()) self->destroy_surface();
  });
}

void LentPointer::set_cursor(std::string peer, std::optional<std::string> cursor) {
  std::lock_guard lock(state_mu_);
  cursor_peer_ = std::move(peer);
  cursor_ = std::move(cursor);
}

bool LentPointer::store_sprite(const std::string& peer, std::string id, std::array<double, 2> size,
                               std::array<double, 2> hotspot, std::string_view png) {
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
  (void)services_.surfaces.run_on_main("the lent pointer's paint", [weak] {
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
void store_lent_pointer_sprite(const std::string& peer, std::string id, std::array<double, 2> size,
                               std::array<double, 2> hotspot, std::string_view png) {
  if (auto p = installed_lent_pointer()) p->store_sprite(peer, std::move(id), size, hotspot, png);
}

}  // namespace orvane::lent_pointer
