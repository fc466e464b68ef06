#include "capture_shot/source_preview.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "capture_shot/frames.hpp"
#include "capture_shot/visible_windows.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::capture_shot {
namespace {

constexpr std::uint32_t kIconBox = 64;

// One pass of the triangle filter along rows (horizontal) of a w × h picture of 4 floats.
std::vector<float> resample_rows(const std::vector<float>& src, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t nw) {
  std::vector<float> out(std::size_t(nw) * h * 4, 0.0f);
  const double ratio = double(w) / nw;
  const double scale = std::max(ratio, 1.0);
  const double support = scale;  // the triangle reaches one source pixel, stretched
  for (std::uint32_t x = 0; x < nw; ++x) {
    const double centre = (x + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    std::vector<std::pair<std::uint32_t, double>> weights;
    double sum = 0;
    for (std::int64_t i = std::max<std::int64_t>(left, 0); i < std::min<std::int64_t>(right, w);
         ++i) {
      const double d = std::abs((i + 0.5 - centre) / scale);
      const double wt = d < 1 ? 1 - d : 0;
      if (wt > 0) {
        weights.emplace_back(static_cast<std::uint32_t>(i), wt);
        sum += wt;
      }
    }
    if (weights.empty()) {
      weights.emplace_back(std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), w - 1), 1.0);
      sum = 1;
    }
    for (std::uint32_t y = 0; y < h; ++y) {
      float* o = &out[(std::size_t(y) * nw + x) * 4];
      for (auto [i, wt] : weights) {
        const float* s = &src[(std::size_t(y) * w + i) * 4];
        for (int c = 0; c < 4; ++c) o[c] += static_cast<float>(s[c] * wt / sum);
      }
    }
  }
  return out;
}

std::vector<float> transpose(const std::vector<float>& src, std::uint32_t w, std::uint32_t h) {
  std::vector<float> out(src.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::copy_n(&src[(std::size_t(y) * w + x) * 4], 4, &out[(std::size_t(x) * h + y) * 4]);
    }
  }
  return out;
}

}  // namespace

std::optional<PreviewImage> source_preview_image(const screen_capture::ScreenFrame& frame,
                                                 std::uint32_t longest_side, std::uint8_t quality,
                                                 const std::optional<base::PixelRect>& cut) {
  // The JPEG has no alpha: a padded frame's fourth byte is never read.
  using Layout = screen_capture::ScreenFrame::Layout;
  if ((frame.layout != Layout::Bgra && frame.layout != Layout::Bgrx) || frame.width <= 0 ||
      frame.height <= 0) {
    return std::nullopt;
  }
  const auto w = static_cast<std::uint32_t>(frame.width),
             h = static_cast<std::uint32_t>(frame.height);
  if (frame.data.size() < std::size_t(w) * h * 4) return std::nullopt;
  draw::DownscaledFrame small;
  if (cut) {
    // The cut's rows side by side, then scaled as a whole frame is.
    const PixelRect r = clamp_crop_rect(*cut, w, h);
    std::vector<std::uint8_t> part(std::size_t(r.width) * r.height * 4);
    const std::span<const std::uint8_t> all(frame.data);
    for (std::uint32_t y = 0; y < r.height; ++y) {
      const auto from = all.subspan((std::size_t(r.y + y) * w + r.x) * 4, std::size_t(r.width) * 4);
      std::copy(from.begin(), from.end(), part.begin() + std::size_t(y) * r.width * 4);
    }
    small = draw::downscale_rgba(part, r.width, r.height, longest_side);
  } else {
    small = draw::downscale_rgba(frame.data, w, h, longest_side);
  }
  std::vector<std::uint8_t> rgb(std::size_t(small.width) * small.height * 3);
  for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
    rgb[j] = small.pixels[i + 2];
    rgb[j + 1] = small.pixels[i + 1];
    rgb[j + 2] = small.pixels[i];
  }
  auto jpeg = platform::image_file::encode_rgb_jpeg(rgb, small.width, small.height, quality);
  if (!jpeg.ok()) return std::nullopt;
  return PreviewImage{std::move(*jpeg), small.width, small.height};
}

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t box) {
  const double ratio = std::min(double(box) / w, double(box) / h);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * ratio)));
  };
  return {std::min(side(w), box), std::min(side(h), box)};
}

std::vector<std::uint8_t> resize_triangle(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                          std::uint32_t h, std::uint32_t nw, std::uint32_t nh) {
  std::vector<float> src(rgba.begin(), rgba.end());
  std::vector<float> across = resample_rows(src, w, h, nw);                      // nw × h
  std::vector<float> down = resample_rows(transpose(across, nw, h), h, nw, nh);  // nh × nw
  std::vector<float> done = transpose(down, nh, nw);                             // nw × nh
  std::vector<std::uint8_t> out(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::clamp(std::round(done[i]), 0.0f, 255.0f));
  }
  return out;
}

std::optional<std::string> window_icon_png(platform::WindowIcons& icons, std::string_view number) {
  auto window = parse_window_number(number);
  if (!window) return std::nullopt;
  auto icon = icons.icon(*window, kIconByteLimit);
  if (!icon || icon->width == 0 || icon->height == 0) return std::nullopt;
  auto png = pixels::encode_png(icon->rgba, icon->width, icon->height);
  if (!png.ok()) return std::nullopt;
  return std::move(png).value();
}

std::optional<std::string> window_icon_data_url(platform::WindowIcons& icons,
                                                std::string_view number, IconCache& cache) {
  const std::string key(number);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::optional<std::string> result;
  if (auto png = window_icon_png(icons, number)) {
    auto picture = pixels::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    if (picture) {
      auto [nw, nh] = fit_size(picture->width, picture->height, kIconBox);
      auto resized = resize_triangle(picture->pixels, picture->width, picture->height, nw, nh);
      if (auto out = pixels::encode_png(resized, nw, nh); out.ok()) {
        result = "data:image/png;base64," + base::base64_encode(*out);
      }
    }
  }
  cache.emplace(key, result);
  return result;
}

}  // namespace orvane::capture_shot
