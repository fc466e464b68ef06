// One autosave pass of a drawing of 10,000 ops: the op log written whole (compact JSON,
// written to a temporary name and renamed) and the session autosave of the page's document.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench_hub.hpp"
#include "drawings/autosave.hpp"
#include "drawings/oplog.hpp"
#include "drawings/requests.hpp"
#include "drawings/store.hpp"

namespace {

using namespace orvane;

void BM_AutosavePassOf10000Ops(benchmark::State& state) {
  bench::BenchHub bench("orvane-bench-drawings");
  auto& logs = bench.hub->area<drawings::DrawOpLogs>();
  json::Value ops = json::Value::array();
  json::Value doc = {{"format", "orvane/scene@1"}, {"shapes", json::Value::array()}};
  for (int k = 0; k < 10000; ++k) {
    json::Value op = {{"id", "s" + std::to_string(k)},
                      {"stamp", k},
                      {"fields",
                       {{"type", "stroke"},
                        {"geometry", {{"points", json::Value::array({k, k + 1, k + 2, k + 3})}}},
                        {"z", k}}}};
    doc["shapes"].push_back(op);
    ops.push_back(std::move(op));
  }
  logs.emit_draw_ops("display:1", ops);

  std::shared_ptr<drawings::OverlayDocumentRequests> requests;
  drawings::OverlayPages pages;
  pages.exists = [](const std::string&) { return true; };
  pages.send = [&](const std::string& label, std::string_view, const json::Value& p) -> Status {
    requests->deliver_overlay_document(label, p["nonce"].get<std::string>(), doc);
    return {};
  };
  requests = std::make_shared<drawings::OverlayDocumentRequests>(pages);
  drawings::DrawingStoreConfig config;
  testkit::TempDir data{"orvane-bench-drawings-data"};
  config.data_dir = data.path();
  config.requests = requests;
  auto store = std::make_shared<drawings::DrawingStore>(std::move(config));
  auto hub = bench.hub;
  for (auto _ : state) {
    state.PauseTiming();
    drawings::DrawingAutosave pass([hub] { return hub; }, store);
    logs.mark_drawing_unsaved("display:1");
    state.ResumeTiming();
    pass.run_pass();
  }
}
BENCHMARK(BM_AutosavePassOf10000Ops)->Unit(benchmark::kMillisecond);

}  // namespace
