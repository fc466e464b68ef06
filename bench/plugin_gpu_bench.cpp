// The GPU half of the plugin host beside the CPU doing the same work, in one run: the layer
// pass in mode 3 (premultiplied, laying under) at 1080p with its read-back, and the CPU
// compositing of the same two pictures; the fixture plugin's tint surface shading a 1080p
// frame (feed, render and read-back), and the same effect in C++ on the CPU, its rows on up
// to 8 threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "orvane/gpu/lay.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/surface.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

std::vector<std::uint8_t> premultiplied_picture(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    int a = byte(rng);
    px[i + 3] = std::uint8_t(a);
    for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t(byte(rng) % (a + 1));
  }
  return px;
}

void BM_LayUnderGpu1080p(benchmark::State& state) {
  auto gpu = orvane::gpu::plugin_gpu();
  if (!gpu) {
    state.SkipWithError("no GPU context");
    return;
  }
  auto below_px = premultiplied_picture(1), layer_px = premultiplied_picture(2);
  auto below = orvane::gpu::Sheet::with_pixels(*gpu, kWidth, kHeight, below_px.data(),
                                               below_px.size(), kWidth * 4);
  auto layer = orvane::gpu::Sheet::with_pixels(*gpu, kWidth, kHeight, layer_px.data(),
                                               layer_px.size(), kWidth * 4);
  if (!below || !layer) {
    state.SkipWithError("the pictures did not upload");
    return;
  }
  std::vector<std::uint8_t> out(below_px.size());
  for (auto _ : state) {
    auto laid =
        orvane::gpu::lay_onto_sheet(*gpu, *below, *layer, 0, 0, orvane::gpu::LayBlend::under);
    if (!laid || !orvane::gpu::read_sheet_pixels(*gpu, *laid, out.data(), out.size(), kWidth * 4)) {
      state.SkipWithError("the layer pass failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_LayUnderGpu1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayUnderCpu1080p(benchmark::State& state) {
  auto below_px = premultiplied_picture(1), layer_px = premultiplied_picture(2);
  const std::size_t n = std::size_t(kWidth) * kHeight;
  std::vector<std::uint32_t> below(n), layer(n), out(n);
  std::memcpy(below.data(), below_px.data(), n * 4);
  std::memcpy(layer.data(), layer_px.data(), n * 4);
  for (auto _ : state) {
    orvane::pixels::composite_premultiplied_over(out, layer, below);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(n * 4));
}
BENCHMARK(BM_LayUnderCpu1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tint surface of the fixture plugin: red and blue exchanged, green lifted by 0.2, red
// halved into blue, the badge asset in the top-left corner.
std::optional<orvane::plugin_api::ProvidedItem> tint_item() {
  return orvane::plugin_api::read_plugin_surfaces(
      std::filesystem::path(ORVANE_PLUGIN_FIXTURES) / "shade-surface", "tint");
}

void BM_TintSurfaceGpu1080p(benchmark::State& state) {
  namespace pa = orvane::plugin_api;
  auto item = tint_item();
  if (!item) {
    state.SkipWithError("the fixture plugin did not read");
    return;
  }
  auto surface = pa::spawn_plugin_surface(pa::SurfaceDescription{*item},
                                          orvane::json::Value{{"strength", 0.5}});
  if (!surface.ok()) {
    state.SkipWithError(surface.error_text().c_str());
    return;
  }
  auto picture = premultiplied_picture(3);
  auto answer = (*surface)->ask(pa::SurfaceRequest{std::nullopt, 0, 0, kWidth, kHeight, 1});
  std::vector<std::uint8_t> out(picture.size());
  for (auto _ : state) {
    if (!(*surface)->feed_picture(kWidth, kHeight, picture, kWidth * 4, false).ok() ||
        !(*surface)
             ->render_frame(out.data(), out.size(), kWidth * 4, answer.uniforms,
                            pa::SurfaceFrame{0, 0, kWidth, kHeight, 1})
             .ok()) {
      state.SkipWithError("the frame did not render");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_TintSurfaceGpu1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TintSurfaceCpu1080p(benchmark::State& state) {
  auto item = tint_item();
  const orvane::plugin_api::PluginImage* badge = nullptr;
  for (const auto& a :
       item ? item->manifest.assets : std::vector<orvane::plugin_api::PluginAsset>{})
    if (a.name == "badge" && a.image) badge = &*a.image;
  if (badge == nullptr) {
    state.SkipWithError("the fixture plugin's badge did not read");
    return;
  }
  auto picture = premultiplied_picture(3);
  std::vector<std::uint8_t> out(picture.size());
  const float gain = 1.0f;
  auto rows = [&](std::uint32_t first, std::uint32_t last) {
    auto unorm = [](float v) {
      return std::uint8_t(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
    };
    for (std::uint32_t y = first; y < last; ++y) {
      const float v = (y + 0.5f) / kHeight;
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const float u = (x + 0.5f) / kWidth;
        std::uint8_t* o = &out[(std::size_t(y) * kWidth + x) * 4];
        if (u < 0.25f && v < 0.5f) {
          const auto bx = std::min(badge->width - 1, std::uint32_t(u * 4 * badge->width));
          const auto by = std::min(badge->height - 1, std::uint32_t(v * 2 * badge->height));
          std::memcpy(o, &badge->rgba[(std::size_t(by) * badge->width + bx) * 4], 4);
          continue;
        }
        const std::uint8_t* p = &picture[(std::size_t(y) * kWidth + x) * 4];
        o[0] = unorm(p[2] / 255.0f * gain);
        o[1] = unorm(p[1] / 255.0f * gain + 0.2f);
        o[2] = unorm(p[0] / 255.0f * 0.5f * gain);
        o[3] = 255;
      }
    }
  };
  const unsigned cores = std::thread::hardware_concurrency();
  const std::uint32_t threads = std::max(1u, std::min(cores, 8u));
  const std::uint32_t chunk = (kHeight + threads - 1) / threads;
  for (auto _ : state) {
    std::vector<std::jthread> workers;
    for (std::uint32_t first = 0; first < kHeight; first += chunk)
      workers.emplace_back(rows, first, std::min(kHeight, first + chunk));
    workers.clear();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_TintSurfaceCpu1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
