#include "lent_screen/lent_picture.hpp"

#include "orvane/base/log.hpp"
#include "surface/layers.hpp"

namespace orvane::lent_screen {

namespace {
constexpr std::string_view kPictureLog = "orvane::lent_screen";
}

std::shared_ptr<LentPictures> LentPictures::create(LentPictureServices services) {
  return std::shared_ptr<LentPictures>(new LentPictures(std::move(services)));
}

std::optional<std::pair<std::int32_t, std::int32_t>> LentPictures::size_of(
    const std::string& screen) const {
  auto b = services_.display_bounds ? services_.display_bounds(screen) : std::nullopt;
  if (!b) return std::nullopt;
  const auto w = native_surfaces::round_to_pixel(b->width);
  const auto h = native_surfaces::round_to_pixel(b->height);
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::pair{w, h};
}

void LentPictures::frame(const std::string& screen, const ViewerFrame& frame) {
  {
    std::lock_guard lock(mu_);
    auto& p = pictures_[screen];
    if (!p) p = std::make_shared<Picture>();
    p->next = std::make_shared<const std::vector<std::uint8_t>>(frame.bgra);
    p->width = frame.width;
    p->height = frame.height;
    if (!p->up || p->posted) return;
    p->posted = true;
  }
  post(screen);
}

void LentPictures::set_viewer(const std::string& screen, bool up) {
  {
    std::lock_guard lock(mu_);
    auto& p = pictures_[screen];
    if (!p) p = std::make_shared<Picture>();
    p->up = up;
    if (p->posted) return;
    p->posted = true;
  }
  post(screen);
}

void LentPictures::drop(const std::string& screen) {
  std::shared_ptr<Picture> gone;
  {
    std::lock_guard lock(mu_);
    auto it = pictures_.find(screen);
    if (it == pictures_.end()) return;
    gone = std::move(it->second);
    pictures_.erase(it);
  }
  // The surface goes on the event loop, like every surface.
  if (services_.surfaces.run_on_main) {
    (void)services_.surfaces.run_on_main([gone] { gone->surface.reset(); });
  }
}

void LentPictures::post(const std::string& screen) {
  std::weak_ptr<LentPictures> weak = weak_from_this();
  if (!services_.surfaces.run_on_main || !services_.surfaces.run_on_main([weak, screen] {
        if (auto self = weak.lock()) self->show(screen);
      })) {
    std::lock_guard lock(mu_);
    if (auto it = pictures_.find(screen); it != pictures_.end()) it->second->posted = false;
  }
}

void LentPictures::show(const std::string& screen) {
  std::shared_ptr<Picture> p;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::int32_t width = 0, height = 0;
  bool up = false;
  {
    std::lock_guard lock(mu_);
    auto it = pictures_.find(screen);
    if (it == pictures_.end()) return;
    p = it->second;
    p->posted = false;
    pixels = std::exchange(p->next, nullptr);
    width = p->width;
    height = p->height;
    up = p->up;
  }
  // Only the event loop touches the surface; the picture record outlives this job.
  if (!up) {
    if (p->surface) p->surface->set_visible(false);
    return;
  }
  if (!p->surface) {
    auto bounds = services_.display_bounds ? services_.display_bounds(screen) : std::nullopt;
    if (!bounds) return;
    native_surfaces::NativeSurfaceOptions options;
    options.stacking_key = surface::kHudKey;
    options.layers = 1;
    auto made = native_surfaces::NativeSurface::create(services_.surfaces, *bounds, options);
    if (!made.ok()) {
      log::warn(kPictureLog, "lent screen: no picture over {}", screen);
      return;
    }
    p->surface = std::move(made).value();
  }
  if (services_.window_id) {
    if (auto anchor = services_.window_id(std::string(kLabelPrefix) + screen)) {
      p->surface->order_below(*anchor);
    }
  }
  p->surface->set_visible(true);
  if (!pixels) return;
  native_surfaces::LayerFrame f;
  f.pixels = pixels;
  f.width = width;
  f.height = height;
  f.w = width / p->surface->dpi_scale();
  f.h = height / p->surface->dpi_scale();
  p->surface->present_frame_at(0, f);
}

}  // namespace orvane::lent_screen
