// Setting changes per second through the Hub: each one written to a real store file,
// announced on its channel and emitted to an event sink.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "bench_hub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

using bench::BenchHub;
constexpr std::string_view kBenchFolder = "orvane-bench-hub";

void BM_SetThemeWritePersistEmit(benchmark::State& state) {
  BenchHub b(kBenchFolder, true);
  auto rx = b.hub->channels().quality.subscribe();
  bool light = false;
  for (auto _ : state) {
    light = !light;
    auto st = b.hub->settings().set_theme(light ? hub::Theme::light : hub::Theme::dark);
    if (!st.ok()) state.SkipWithError(st.error_text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["events"] = static_cast<double>(b.sink->events.load());
}
BENCHMARK(BM_SetThemeWritePersistEmit)->Unit(benchmark::kMicrosecond);

void BM_SetQualityWithSubscriber(benchmark::State& state) {
  BenchHub b(kBenchFolder, true);
  auto rx = b.hub->channels().quality.subscribe();
  int i = 0;
  for (auto _ : state) {
    auto preset = static_cast<hub::QualityPreset>(i++ % 4);
    auto st = b.hub->settings().set_quality_preset(preset);
    if (!st.ok()) state.SkipWithError(st.error_text().c_str());
    while (rx.try_recv().kind != base::Received<hub::Notice>::Kind::empty) {
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetQualityWithSubscriber)->Unit(benchmark::kMicrosecond);

// A list setting changed under one hold of the store lock, from several threads.
void BM_ToggleExperiment(benchmark::State& state) {
  static BenchHub* shared = nullptr;
  if (state.thread_index() == 0) shared = new BenchHub(kBenchFolder, true);
  // Other threads wait at the first iteration until the setup above is done.
  const std::string name = "exp-" + std::to_string(state.thread_index());
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto st = shared->hub->settings().set_experiment_enabled(name, on);
    if (!st.ok()) state.SkipWithError(st.error_text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}
BENCHMARK(BM_ToggleExperiment)->Threads(1)->Threads(4)->Unit(benchmark::kMicrosecond);

void BM_ReadQualityPreset(benchmark::State& state) {
  BenchHub b(kBenchFolder, true);
  (void)b.hub->settings().set_quality_preset(hub::QualityPreset::high);
  for (auto _ : state) benchmark::DoNotOptimize(b.hub->settings().quality_preset());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadQualityPreset)->Unit(benchmark::kMicrosecond);

}  // namespace
