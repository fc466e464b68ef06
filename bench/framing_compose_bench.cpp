// Framing compose in one run: a 1080p capture in a framing with two effects (the fixture
// tint and blur surfaces) and a drawing, composed on the GPU (sheets and the lay pass, even
// on a GPU that renders in software), as the program chooses (the CPU path on such a GPU),
// on the CPU path (row passes, the effects still run as surfaces), and in a process with
// ORVANE_GPU=off (the CPU path, effects left out). The last runs the same benchmark in a
// child process started with ORVANE_GPU=off, whose line is printed just above its own. A
// plain copy of the capture's bytes is measured beside them.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framing/compose.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/tree_paths.hpp"

extern char** environ;

namespace {
namespace fr = orvane::framing;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

constexpr char kSpec[] = R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12,
    "fill": {"kind": "solid", "color": "#1e90ff"},
    "shadows": [{"kind": "outset", "color": "#00000080", "blur": 40}],
    "children": [{"kind": "frame", "id": "macos", "children": [
      {"kind": "image", "radius": 10, "effects": [{"id": "fx/tint"}, {"id": "fx/blur"}]},
      {"kind": "drawing"}]}]}})";

bool gpu_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

struct Setup {
  std::unique_ptr<fr::FramingWorkspace> ws = fr::new_framing_workspace();
  fr::PaintedFraming painted;
  fr::LayeredDrawing drawing;
  std::vector<std::uint8_t> picture;

  Setup() {
    const auto spec = orvane::json::parse(kSpec).value();
    const auto tree = fr::read_framing_tree(spec);
    const auto layout = fr::lay_out_framing(tree, kWidth, kHeight, 1, 1, *ws);
    painted = fr::paint_laid_out_framing(
        spec, tree, layout, std::nullopt,
        fr::PluginFolders{std::filesystem::path(ORVANE_FRAMING_COMPOSE_TESTDATA) / "plugins"}, *ws,
        fr::FramingPictures{}, true, nullptr);
    std::mt19937 rng(7);
    picture.resize(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < picture.size(); ++i)
      picture[i] = (i % 4 == 3) ? 255 : std::uint8_t(rng());
    // A drawing: strokes across the whole capture.
    orvane::pixels::RgbaPicture ink{std::vector<std::uint8_t>(picture.size(), 0), kWidth, kHeight};
    for (std::uint32_t y = 100; y < kHeight; y += 97)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t t = 0; t < 6 && y + t < kHeight; ++t) {
          std::uint8_t* p = &ink.pixels[((std::size_t(y) + t) * kWidth + x) * 4];
          p[0] = 230;
          p[3] = 200;
        }
    drawing.second = std::move(ink);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void compose(benchmark::State& state, bool cpu_path) {
  Setup& s = setup();
  // The effect surfaces start (and their shaders build) once, outside the timing.
  (void)fr::compose_framing(s.painted, s.picture, kWidth, kHeight, &s.drawing, std::nullopt);
  for (auto _ : state) {
    auto out = cpu_path ? fr::compose_framing_on_cpu(s.painted, s.picture, kWidth, kHeight,
                                                     &s.drawing, std::nullopt)
                        : fr::compose_framing(s.painted, s.picture, kWidth, kHeight, &s.drawing,
                                              std::nullopt);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["artifact_px"] = double(s.painted.width) * s.painted.height;
  // The idle surfaces end here, before the process does.
  fr::reset_painter_slot();
}

void BM_FramedCapture1080p_Gpu(benchmark::State& state) {
  if (gpu_off() || !orvane::gpu::plugin_gpu()) {
    state.SkipWithError("no GPU context");
    return;
  }
  // On the GPU even when it renders in software, where the program leaves it to the CPU.
  fr::compose_on_software_gpus(true);
  compose(state, false);
  fr::compose_on_software_gpus(false);
  if (fr::gpu_compose_fallback_warned()) state.SkipWithError("the GPU compose fell back");
}
BENCHMARK(BM_FramedCapture1080p_Gpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the program composes it: the GPU, or the CPU path when the GPU renders in software.
void BM_FramedCapture1080p_AsTheProgramChooses(benchmark::State& state) {
  if (gpu_off()) {
    state.SkipWithError("this process has ORVANE_GPU=off");
    return;
  }
  compose(state, false);
  const auto gpu = orvane::gpu::plugin_gpu();
  state.SetLabel(gpu && gpu->software_adapter() ? "software GPU: the CPU path" : "the GPU");
}
BENCHMARK(BM_FramedCapture1080p_AsTheProgramChooses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedCapture1080p_CpuPath(benchmark::State& state) {
  if (gpu_off()) {
    state.SkipWithError("this process has ORVANE_GPU=off");
    return;
  }
  compose(state, true);
}
BENCHMARK(BM_FramedCapture1080p_CpuPath)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor beside them: a plain copy of the 1080p capture's bytes.
void BM_Memcpy1080pFrame(benchmark::State& state) {
  const Setup& s = setup();
  std::vector<std::uint8_t> to(s.picture.size());
  for (auto _ : state) {
    std::memcpy(to.data(), s.picture.data(), s.picture.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy1080pFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedCapture1080p_GpuOff(benchmark::State& state) {
  if (gpu_off()) {
    compose(state, false);
    return;
  }
  // Once per run: the same benchmark in a child process without the GPU.
  static int status = [] {
    std::vector<std::string> args{"/proc/self/exe",
                                  "--benchmark_filter=BM_FramedCapture1080p_GpuOff"};
    std::vector<std::string> env{"ORVANE_GPU=off"};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "ORVANE_GPU=", 11) != 0) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0)
      return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }();
  for (auto _ : state) {
  }
  state.SkipWithError(status == 0 ? "measured in the ORVANE_GPU=off process above"
                                  : "the ORVANE_GPU=off process failed");
}
BENCHMARK(BM_FramedCapture1080p_GpuOff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
