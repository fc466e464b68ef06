// Stitching throughput: the overlap search between two frames of a scrolling capture, and a
// whole walk of frames through the stitcher, at a typical browser viewport.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "stitch/stitch.hpp"

namespace {

using orvane::stitch::RgbaView;
using orvane::stitch::Stitcher;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kRows = 900;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The document seen from row `offset`: lines of text-like blocks on white.
std::vector<std::uint8_t> frame_at(std::uint32_t offset) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * 4 * kRows, 255);
  for (std::uint32_t y = 0; y < kRows; ++y) {
    const std::uint64_t row = offset + y;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint64_t h = mix(row * 977 + x / 12);
      if ((row % 24) < 16 && (h & 3) != 0) {
        std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        px[0] = static_cast<std::uint8_t>(h >> 8);
        px[1] = static_cast<std::uint8_t>(h >> 16);
        px[2] = static_cast<std::uint8_t>(h >> 24);
      }
    }
  }
  return p;
}

void BM_FindOverlap(benchmark::State& state) {
  const auto a = frame_at(0);
  const auto b = frame_at(640);
  const RgbaView va{a, kWidth, kRows}, vb{b, kWidth, kRows};
  const auto sa = orvane::stitch::row_signature(va);
  const auto sb = orvane::stitch::row_signature(vb);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::stitch::find_overlap(va, *sa, vb, *sb));
  }
}
BENCHMARK(BM_FindOverlap)->Unit(benchmark::kMillisecond);

void BM_RowSignature(benchmark::State& state) {
  const auto a = frame_at(0);
  const RgbaView va{a, kWidth, kRows};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::stitch::row_signature(va));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_RowSignature)->Unit(benchmark::kMillisecond);

// Twenty frames, each 640 rows further down, pushed and finished. `matching_ms` is the
// matching work such a walk does (a signature of each frame and the overlap search between
// neighbours), timed on its own in the same run; `walk_over_matching` is the walk's time
// over it.
void BM_StitchWalk(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint32_t i = 0; i < 20; ++i) frames.push_back(frame_at(i * 640));
  double matching_ms = 0;
  {
    const auto t0 = Clock::now();
    auto earlier = orvane::stitch::row_signature({frames[0], kWidth, kRows});
    for (std::size_t i = 1; i < frames.size(); ++i) {
      auto later = orvane::stitch::row_signature({frames[i], kWidth, kRows});
      benchmark::DoNotOptimize(orvane::stitch::find_overlap(
          {frames[i - 1], kWidth, kRows}, *earlier, {frames[i], kWidth, kRows}, *later));
      earlier = std::move(later);
    }
    matching_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  double walk_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto s = Stitcher::create({frames[0], kWidth, kRows}, 24'000'000);
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (s->push({frames[i], kWidth, kRows}).kind != orvane::stitch::PushOutcome::Kind::Grew) {
        state.SkipWithError("a frame did not join");
        return;
      }
    }
    auto out = std::move(*s).finish();
    benchmark::DoNotOptimize(out.pixels.data());
    walk_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 19);
  walk_ms /= static_cast<double>(state.iterations());
  state.counters["walk_ms"] = walk_ms;
  state.counters["matching_ms"] = matching_ms;
  state.counters["walk_over_matching"] = walk_ms / matching_ms;
}
BENCHMARK(BM_StitchWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
