// The GPU half of the plugin host beside the CPU doing the same work, in one run: the layer
// pass in mode 3 (premultiplied, laying under) at 1080p with its read-back, and the CPU
// compositing of the same two pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "orvane/gpu/lay.hpp"
#include "orvane/pixels/pixels.hpp"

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

}  // namespace
