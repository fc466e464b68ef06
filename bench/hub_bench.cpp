// Setting changes per second through the Hub: each one written to a real store file,
// announced on its channel and emitted to an event sink.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "hub/channels.hpp"
#include "hub/event_sink.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "identity/identity.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"
#include "store/schema.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

class CountingSink : public hub::EventSink {
 public:
  Status emit(std::string_view, const json::Value&) override {
    events.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<long> events{0};
};

// A Hub on a store file in a private temporary folder, removed afterwards.
class BenchHub {
 public:
  BenchHub() {
    auto conn = store::open_store(dir_.path() / "store.sqlite");
    if (!conn.ok()) throw std::runtime_error(conn.error_text());
    hub::HubConfig config;
    config.identity = std::make_shared<identity::Identity>(identity::generate_identity());
    config.machine_name = "bench";
    config.store = std::make_unique<store::Connection>(std::move(conn).value());
    config.interfaces = std::make_shared<platform::MemoryInterfaceSource>();
    hub = hub::Hub::create(std::move(config));
    sink = std::make_shared<CountingSink>();
    hub->set_app_handle(sink);
  }
  ~BenchHub() { hub.reset(); }

  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<CountingSink> sink;

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-hub"};
};

void BM_SetThemeWritePersistEmit(benchmark::State& state) {
  BenchHub b;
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
  BenchHub b;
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
  if (state.thread_index() == 0) shared = new BenchHub();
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
  BenchHub b;
  (void)b.hub->settings().set_quality_preset(hub::QualityPreset::high);
  for (auto _ : state) benchmark::DoNotOptimize(b.hub->settings().quality_preset());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadQualityPreset)->Unit(benchmark::kMicrosecond);

}  // namespace
