#include "lent_screen/lent_picture.hpp"

#include <algorithm>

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

std::optional<std::pair<std::int32_t, std::int32_t>> LentPictures::small_size_of(const Picture& p) {
  if (!p.pip || p.width <= 0 || p.height <= 0) return std::nullopt;
  const auto w = native_surfaces::round_to_pixel(p.pip->width * p.scale);
  const auto h = native_surfaces::round_to_pixel(p.pip->height * p.scale);
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::pair{w, h};
}

void LentPictures::frame(const std::string& screen, const ViewerFrame& frame) {
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(frame.bgra);
  std::optional<std::pair<std::int32_t, std::int32_t>> small_size;
  {
    std::lock_guard lock(mu_);
    auto& p = pictures_[screen];
    if (!p) p = std::make_shared<Picture>();
    p->last = pixels;
    p->width = frame.width;
    p->height = frame.height;
    p->small = nullptr;
    if (!p->up) small_size = small_size_of(*p);
  }
  // The panel's picture is made here, off the event loop.
  Pixels small;
  if (small_size) {
    small = std::make_shared<const std::vector<std::uint8_t>>(
        resize_bgra(*pixels, frame.width, frame.height, small_size->first, small_size->second));
  }
  {
    std::lock_guard lock(mu_);
    auto it = pictures_.find(screen);
    if (it == pictures_.end()) return;
    auto& p = it->second;
    if (p->last != pixels) return;  // a newer frame took over meanwhile
    if (small) {
      p->small = small;
      p->small_size = *small_size;
    }
    p->fresh = true;
    if ((!p->up && !p->pip) || p->posted) return;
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
    p->fresh = true;  // the picture goes where it now belongs
    if (p->posted) return;
    p->posted = true;
  }
  post(screen);
}

void LentPictures::set_pip_box(const std::string& screen, std::optional<PipBox> box) {
  {
    std::lock_guard lock(mu_);
    auto& p = pictures_[screen];
    if (!p) p = std::make_shared<Picture>();
    if (p->pip == box) return;
    p->pip = box;
    p->fresh = true;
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
    (void)services_.surfaces.run_on_main("a lent picture's surface end",
                                         [gone] { gone->surface.reset(); });
  }
}

void LentPictures::post(const std::string& screen) {
  std::weak_ptr<LentPictures> weak = weak_from_this();
  if (!services_.surfaces.run_on_main ||
      !services_.surfaces.run_on_main("a lent picture's showing", [weak, screen] {
        if (auto self = weak.lock()) self->show(screen);
      })) {
    std::lock_guard lock(mu_);
    if (auto it = pictures_.find(screen); it != pictures_.end()) it->second->posted = false;
  }
}

void LentPictures::show(const std::string& screen) {
  std::shared_ptr<Picture> p;
  Pixels pixels, small;
  std::int32_t width = 0, height = 0;
  std::pair<std::int32_t, std::int32_t> small_size;
  std::optional<PipBox> pip;
  bool up = false, fresh = false;
  {
    std::lock_guard lock(mu_);
    auto it = pictures_.find(screen);
    if (it == pictures_.end()) return;
    p = it->second;
    p->posted = false;
    fresh = std::exchange(p->fresh, false);
    pixels = p->last;
    width = p->width;
    height = p->height;
    small = p->small;
    small_size = p->small_size;
    pip = p->pip;
    up = p->up;
  }
  // Only the event loop touches the surface; the picture record outlives this job.
  if (!up && !pip) {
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
    std::lock_guard lock(mu_);
    p->scale = p->surface->dpi_scale() > 0 ? p->surface->dpi_scale() : 1;
  }
  if (services_.window_id) {
    if (auto anchor = services_.window_id(std::string(kLabelPrefix) + screen)) {
      p->surface->order_below(*anchor);
    }
  }
  p->surface->set_visible(true);
  if (!fresh || !pixels) return;
  native_surfaces::LayerFrame f;
  const double scale = p->surface->dpi_scale() > 0 ? p->surface->dpi_scale() : 1;
  if (up) {
    f.pixels = pixels;
    f.width = width;
    f.height = height;
  } else {
    // The panel's box: the small picture of this frame, or one made now when the box changed
    // since the frame arrived.
    const auto w = native_surfaces::round_to_pixel(pip->width * scale);
    const auto h = native_surfaces::round_to_pixel(pip->height * scale);
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
    if (!small || small_size != std::pair{w, h}) {
      small = std::make_shared<const std::vector<std::uint8_t>>(
          resize_bgra(*pixels, width, height, w, h));
    }
    f.pixels = small;
    f.x = pip->x;
    f.y = pip->y;
    f.width = w;
    f.height = h;
  }
  f.w = f.width / scale;
  f.h = f.height / scale;
  p->surface->present_frame_at(0, f);
}

std::vector<std::uint8_t> resize_bgra(const std::vector<std::uint8_t>& bgra, std::int32_t width,
                                      std::int32_t height, std::int32_t to_width,
                                      std::int32_t to_height) {
  std::vector<std::uint8_t> out;
  if (width <= 0 || height <= 0 || to_width <= 0 || to_height <= 0 ||
      bgra.size() < std::size_t(width) * std::size_t(height) * 4) {
    return out;
  }
  out.resize(std::size_t(to_width) * std::size_t(to_height) * 4);
  for (std::int32_t y = 0; y < to_height; ++y) {
    const std::int64_t y0 = std::int64_t(y) * height / to_height;
    const std::int64_t y1 = std::max(y0 + 1, std::int64_t(y + 1) * height / to_height);
    for (std::int32_t x = 0; x < to_width; ++x) {
      const std::int64_t x0 = std::int64_t(x) * width / to_width;
      const std::int64_t x1 = std::max(x0 + 1, std::int64_t(x + 1) * width / to_width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::int64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = bgra.data() + (sy * width + x0) * 4;
        for (std::int64_t sx = x0; sx < x1; ++sx, row += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += row[c];
        }
      }
      const std::uint64_t n = std::uint64_t((y1 - y0) * (x1 - x0));
      std::uint8_t* o = out.data() + (std::size_t(y) * std::size_t(to_width) + std::size_t(x)) * 4;
      for (int c = 0; c < 4; ++c) o[c] = std::uint8_t((sum[c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace orvane::lent_screen
