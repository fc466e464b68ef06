// Pixel operations over a 4K frame (3840 x 2160), reported per megapixel; compositing a
// 1080p frame beside a plain copy of it (memcpy), its floor, apart and in one loop; a 1080p
// screenshot encoded as PNG beside libdeflate compressing the same Sub-filtered rows at each
// level (the peer is level 1; the bytes per level show what a higher level buys); a 1080p
// screen over a photograph encoded beside libpng writing its RGB rows at level 2 (what scrot
// writes at its default quality), run pinned to one core for the one-core figure.
#include <benchmark/benchmark.h>
#include <png.h>

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "orvane/pixels/pixels.hpp"
#include "orvane/pixels/png.hpp"

namespace {

namespace px = orvane::pixels;
constexpr uint32_t kW = 3840, kH = 2160;
constexpr double kMegapixels = double(kW) * kH / 1e6;

// A frame of mixed content: a third transparent, a third opaque, a third translucent.
std::vector<uint8_t> frame(uint32_t seed, uint32_t w = kW, uint32_t h = kH) {
  std::vector<uint8_t> f(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint32_t v = uint32_t(i * 2654435761u + seed);
    const uint8_t band = uint8_t((i / w) * 3 / h);
    const uint8_t a = band == 0 ? 0 : band == 1 ? 255 : uint8_t(64 + (v >> 24) % 128);
    f[i * 4] = uint8_t(std::min<uint32_t>(a, v & 0xFF));
    f[i * 4 + 1] = uint8_t(std::min<uint32_t>(a, (v >> 8) & 0xFF));
    f[i * 4 + 2] = uint8_t(std::min<uint32_t>(a, (v >> 16) & 0xFF));
    f[i * 4 + 3] = a;
  }
  return f;
}

// Megapixels per second; 1000 / that is milliseconds per megapixel.
void per_megapixel(benchmark::State& state, double megapixels = kMegapixels) {
  state.counters["MP/s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BlendPremultipliedOver(benchmark::State& state) {
  auto dst = frame(1);
  const auto src = frame(2);
  for (auto _ : state) px::blend_premultiplied_over(dst, src);
  per_megapixel(state);
}
BENCHMARK(BM_BlendPremultipliedOver)->Unit(benchmark::kMillisecond);

void BM_BlendPremultipliedOverPacked(benchmark::State& state) {
  auto dst = frame(1);
  const auto src = frame(2);
  for (auto _ : state) px::blend_premultiplied_over_packed(dst, src);
  per_megapixel(state);
}
BENCHMARK(BM_BlendPremultipliedOverPacked)->Unit(benchmark::kMillisecond);

void BM_BlendOver(benchmark::State& state) {
  auto dst = frame(1);
  const auto src = frame(2);
  for (auto _ : state) px::blend_over(dst, src);
  per_megapixel(state);
}
BENCHMARK(BM_BlendOver)->Unit(benchmark::kMillisecond);

void BM_BlendOverMasked(benchmark::State& state) {
  auto dst = frame(1);
  const auto src = frame(2), mask = frame(3);
  for (auto _ : state) px::blend_over_masked(dst, src, mask);
  per_megapixel(state);
}
BENCHMARK(BM_BlendOverMasked)->Unit(benchmark::kMillisecond);

void BM_CompositePremultipliedOver(benchmark::State& state) {
  const auto layer = frame(1), back = frame(2);
  std::vector<uint32_t> out(size_t(kW) * kH);
  const std::span<const uint32_t> l(reinterpret_cast<const uint32_t*>(layer.data()), out.size());
  const std::span<const uint32_t> b(reinterpret_cast<const uint32_t*>(back.data()), out.size());
  for (auto _ : state) px::composite_premultiplied_over(out, l, b);
  per_megapixel(state);
}
BENCHMARK(BM_CompositePremultipliedOver)->Unit(benchmark::kMillisecond);

// 1080p: the layer over the backdrop into a third frame, and the copy of one frame.
void BM_Composite1080p(benchmark::State& state) {
  const auto layer = frame(1, 1920, 1080), back = frame(2, 1920, 1080);
  std::vector<uint32_t> out(size_t(1920) * 1080);
  const std::span<const uint32_t> l(reinterpret_cast<const uint32_t*>(layer.data()), out.size());
  const std::span<const uint32_t> b(reinterpret_cast<const uint32_t*>(back.data()), out.size());
  for (auto _ : state) {
    px::composite_premultiplied_over(out, l, b);
    benchmark::DoNotOptimize(out.data());
  }
  per_megapixel(state, 1920 * 1080 / 1e6);
}
BENCHMARK(BM_Composite1080p)->Unit(benchmark::kMillisecond);

// The same with every layer pixel translucent: no block is a plain copy.
void BM_Composite1080pTranslucent(benchmark::State& state) {
  auto layer = frame(1, 1920, 1080);
  const auto back = frame(2, 1920, 1080);
  for (size_t i = 3; i < layer.size(); i += 4) layer[i] = uint8_t(1 + i % 253);
  std::vector<uint32_t> out(size_t(1920) * 1080);
  const std::span<const uint32_t> l(reinterpret_cast<const uint32_t*>(layer.data()), out.size());
  const std::span<const uint32_t> b(reinterpret_cast<const uint32_t*>(back.data()), out.size());
  for (auto _ : state) {
    px::composite_premultiplied_over(out, l, b);
    benchmark::DoNotOptimize(out.data());
  }
  per_megapixel(state, 1920 * 1080 / 1e6);
}
BENCHMARK(BM_Composite1080pTranslucent)->Unit(benchmark::kMillisecond);

void BM_Memcpy1080p(benchmark::State& state) {
  const auto from = frame(1, 1920, 1080);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  per_megapixel(state, 1920 * 1080 / 1e6);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

// The two side by side in one loop, each pass timed on its own, so that both see the same
// machine: the median of the passes' composite / memcpy ratios (`ratio`), for the mixed
// layer (0) and the all-translucent one (1).
void BM_Composite1080pBesideMemcpy(benchmark::State& state) {
  auto layer = frame(1, 1920, 1080);
  const auto back = frame(2, 1920, 1080);
  if (state.range(0) == 1)
    for (size_t i = 3; i < layer.size(); i += 4) layer[i] = uint8_t(1 + i % 253);
  std::vector<uint32_t> out(size_t(1920) * 1080);
  std::vector<uint8_t> copy(layer.size());
  const std::span<const uint32_t> l(reinterpret_cast<const uint32_t*>(layer.data()), out.size());
  const std::span<const uint32_t> b(reinterpret_cast<const uint32_t*>(back.data()), out.size());
  std::vector<double> ratios;
  double composite_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), back.data(), back.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    px::composite_premultiplied_over(out, l, b);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    const double m = std::chrono::duration<double>(t1 - t0).count();
    const double c = std::chrono::duration<double>(t2 - t1).count();
    memcpy_s += m;
    composite_s += c;
    ratios.push_back(c / m);
  }
  std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  using benchmark::Counter;
  state.counters["composite_ms"] = Counter(composite_s * 1000, Counter::kAvgIterations);
  state.counters["memcpy_ms"] = Counter(memcpy_s * 1000, Counter::kAvgIterations);
}
BENCHMARK(BM_Composite1080pBesideMemcpy)
    ->ArgName("translucent")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_SwapRedBlue(benchmark::State& state) {
  const auto src = frame(1);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    px::swap_red_blue(src, dst, size_t(kW) * kH);
    benchmark::DoNotOptimize(dst.data());
  }
  per_megapixel(state);
}
BENCHMARK(BM_SwapRedBlue)->Unit(benchmark::kMillisecond);

void BM_RgbaToPremultipliedArgb(benchmark::State& state) {
  const auto src = frame(1);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(px::rgba_to_premultiplied_argb(src, kW, dst, kW * 4));
  per_megapixel(state);
}
BENCHMARK(BM_RgbaToPremultipliedArgb)->Unit(benchmark::kMillisecond);

void BM_CameraMaskCircle(benchmark::State& state) {
  auto f = frame(1);
  for (auto _ : state) px::apply_camera_mask(px::CameraMask{"circle", {}, {}}, kW, kH, f);
  per_megapixel(state);
}
BENCHMARK(BM_CameraMaskCircle)->Unit(benchmark::kMillisecond);

void BM_HasVisiblePixelsEmpty(benchmark::State& state) {
  const std::vector<uint8_t> f(size_t(kW) * kH * 4, 0);
  for (auto _ : state) benchmark::DoNotOptimize(px::has_visible_pixels(f));
  per_megapixel(state);
}
BENCHMARK(BM_HasVisiblePixelsEmpty)->Unit(benchmark::kMillisecond);

void BM_ChangedRect(benchmark::State& state) {
  const auto a = frame(1);
  auto b = a;
  b[(size_t(1500) * kW + 2000) * 4] ^= 1;
  for (auto _ : state)
    benchmark::DoNotOptimize(px::changed_rect(a, std::span<const uint8_t>(b), kW, kH));
  per_megapixel(state);
}
BENCHMARK(BM_ChangedRect)->Unit(benchmark::kMillisecond);

void BM_CropHalf(benchmark::State& state) {
  const auto f = frame(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(px::crop_rgba(f, kW, px::Rect{960, 540, kW / 2, kH / 2}));
  per_megapixel(state, kMegapixels / 4);
}
BENCHMARK(BM_CropHalf)->Unit(benchmark::kMillisecond);

// ---- PNG ----

// A 1080p BGRA screen: gradients, lines of "text" and flat panels, as the screenshot
// benchmarks paint the display.
std::vector<uint8_t> screen_bgra() {
  std::vector<uint8_t> f(size_t(1920) * 1080 * 4);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < 1080; ++y) {
    for (uint32_t x = 0; x < 1920; ++x) {
      uint8_t* p = &f[(size_t(y) * 1920 + x) * 4];
      const int block = (x / 240 + y / 180) % 3;
      if (block == 0) {
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y);
      } else if (block == 1) {
        const bool ink = (y % 18) < 12 && (rng() % 5) == 0;
        p[0] = p[1] = p[2] = ink ? 30 : 250;
      } else {
        p[0] = 200, p[1] = 120, p[2] = 40;
      }
      p[3] = 255;
    }
  }
  return f;
}

void BM_EncodePng1080p(benchmark::State& state) {
  const auto screen = screen_bgra();
  const px::PixelRows rows{screen, 1920, 1080, 0, px::ChannelOrder::bgra};
  const auto effort = state.range(0) == 0 ? px::EncodeEffort::normal : px::EncodeEffort::fast;
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = px::encode_png(rows, effort);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePng1080p)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: the same rows Sub-filtered into RGB scanlines once, then only compressed.
void BM_LibdeflateSameFilter1080p(benchmark::State& state) {
  const auto screen = screen_bgra();
  const size_t line = 1 + 1920 * 3;
  std::vector<uint8_t> filtered(line * 1080);
  for (size_t y = 0; y < 1080; ++y) {
    uint8_t* out = &filtered[y * line];
    out[0] = 1;
    for (size_t x = 0; x < 1920; ++x) {
      const uint8_t* p = &screen[(y * 1920 + x) * 4];
      const uint8_t* l = x == 0 ? nullptr : p - 4;
      const uint8_t rgb[3] = {p[2], p[1], p[0]};
      const uint8_t left[3] = {l ? l[2] : uint8_t(0), l ? l[1] : uint8_t(0), l ? l[0] : uint8_t(0)};
      for (int c = 0; c < 3; ++c) out[1 + x * 3 + c] = uint8_t(rgb[c] - left[c]);
    }
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(0)));
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, filtered.size()));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(c);
  state.counters["bytes"] = double(bytes);
}
// A 1080p screen over a photograph: a smooth value-noise wallpaper (what a photograph's rows
// filter into: small residuals, brief repeats everywhere) with the windows of screen_bgra.
std::vector<uint8_t> photo_screen_bgra() {
  auto f = screen_bgra();
  std::mt19937 rng(11);
  constexpr uint32_t kCell = 24;
  const uint32_t gw = 1920 / kCell + 2, gh = 1080 / kCell + 2;
  std::vector<float> grid(size_t(gw) * gh * 3);
  for (float& v : grid) v = float(rng() % 256);
  for (uint32_t y = 0; y < 1080; ++y) {
    for (uint32_t x = 0; x < 1920; ++x) {
      // The windows keep their place; the wallpaper shows where screen_bgra has its gradients.
      if ((x / 240 + y / 180) % 3 != 0) continue;
      const float fx = float(x % kCell) / kCell, fy = float(y % kCell) / kCell;
      const size_t gx = x / kCell, gy = y / kCell;
      uint8_t* p = &f[(size_t(y) * 1920 + x) * 4];
      for (int c = 0; c < 3; ++c) {
        auto at = [&](size_t i, size_t j) { return grid[(j * gw + i) * 3 + size_t(c)]; };
        const float top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
        const float bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
        const float grain = float(int(rng() % 3) - 1);
        p[c] = uint8_t(std::clamp(top * (1 - fy) + bottom * fy + grain, 0.0f, 255.0f));
      }
    }
  }
  return f;
}

void BM_EncodePngPhotoScreen1080p(benchmark::State& state) {
  const auto screen = photo_screen_bgra();
  const px::PixelRows rows{screen, 1920, 1080, 0, px::ChannelOrder::bgra};
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = px::encode_png(rows);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePngPhotoScreen1080p)->Unit(benchmark::kMillisecond);

// The peer: libpng writing the same screen's RGB rows at compression level 2, its filters
// chosen as it chooses them.
void BM_LibpngLevel2PhotoScreen1080p(benchmark::State& state) {
  const auto screen = photo_screen_bgra();
  std::vector<uint8_t> rgb(size_t(1920) * 1080 * 3);
  for (size_t i = 0; i < size_t(1920) * 1080; ++i) {
    rgb[i * 3] = screen[i * 4 + 2], rgb[i * 3 + 1] = screen[i * 4 + 1],
            rgb[i * 3 + 2] = screen[i * 4];
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
          auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          o->insert(o->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, 1920, 1080, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < 1080; ++y) png_write_row(png, &rgb[size_t(y) * 1920 * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_LibpngLevel2PhotoScreen1080p)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LibdeflateSameFilter1080p)
    ->ArgName("level")
    ->DenseRange(1, 4)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond);

}  // namespace
