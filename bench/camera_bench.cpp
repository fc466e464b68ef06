// The virtual camera's one copy per frame: the newest published frame read out of the frame
// section with its rows turned upright on the way, beside a plain memcpy of the same
// 3,686,400 bytes, in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/vcam_feed/vcam_sections.hpp"

namespace {

namespace vcam = orvane::platform::vcam;

void BM_CameraCopyAndFlip(benchmark::State& state) {
  std::vector<std::uint8_t> section(vcam::kFramesBytes, 0);
  vcam::write_frames_header(section.data());
  std::vector<std::uint8_t> frame(vcam::kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31);
  vcam::publish_frame(section.data(), frame);
  std::vector<std::uint8_t> out(vcam::kFrameBytes);
  for (auto _ : state) {
    std::uint64_t counter = 0;
    auto read = vcam::read_newest_frame(section.data(), out.data(), counter);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(vcam::kFrameBytes));
}
BENCHMARK(BM_CameraCopyAndFlip)->Unit(benchmark::kMicrosecond);

void BM_Memcpy3686400(benchmark::State& state) {
  std::vector<std::uint8_t> from(vcam::kFrameBytes, 0x5A);
  std::vector<std::uint8_t> to(vcam::kFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(vcam::kFrameBytes));
}
BENCHMARK(BM_Memcpy3686400)->Unit(benchmark::kMicrosecond);

}  // namespace
