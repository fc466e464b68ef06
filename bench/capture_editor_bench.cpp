// The capture editor: reading an edit record (with a drawing scene of 2,000 shapes) by its
// record rules against nlohmann::json parsing the same bytes, and the still preview of a 4K
// capture (800 px wide, a mosaic burned in) with its caches warm and cold.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_editor/preview.hpp"
#include "capture_editor/records/records.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace {

using namespace orvane;
using namespace orvane::capture_edit;

std::string big_record_text() {
  EditRecord r;
  r.schema = std::string(kEditRecordSchema);
  r.frame = {"capture.png", 3840, 2160, 2.0, 1.25, "window"};
  r.source_id = "window:42";
  json::Value shapes = json::Value::array();
  for (int i = 0; i < 2000; ++i) {
    json::Value s = json::Value::object();
    s["id"] = "s" + std::to_string(i);
    s["type"] = "stroke";
    s["transform"] = json::Value::array({1.0, 0.0, 0.0, 1.0, i * 0.5, i * 0.25});
    json::Value points = json::Value::array();
    for (int p = 0; p < 8; ++p) points.push_back(json::Value::array({p * 1.5, p * 2.25}));
    s["geometry"] = json::Value::object({{"points", points}});
    s["style"] = json::Value::object({{"color", "#C8102E"}, {"size", 4}});
    shapes.push_back(std::move(s));
  }
  r.scene = json::Value::object({{"shapes", shapes}});
  for (int i = 0; i < 50; ++i) r.mosaics.push_back({i, i * 2, 10, 10});
  return write_edit_record_text(r);
}

void BM_EditRecordReader(benchmark::State& state) {
  const std::string text = big_record_text();
  for (auto _ : state) {
    auto r = read_edit_record_text(text);
    if (!r.ok()) state.SkipWithError(r.error_text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EditRecordReader);

void BM_NlohmannParseOfTheSameBytes(benchmark::State& state) {
  const std::string text = big_record_text();
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseOfTheSameBytes);

// A library holding one retained 4K frame.
class PreviewLibrary {
 public:
  PreviewLibrary() {
    auto opened = captures::CaptureStore::open(dir_.path(), "1.0.0");
    if (!opened.ok()) throw std::runtime_error(opened.error_text());
    store_.emplace(std::move(opened).value());
    std::vector<std::uint8_t> rgba(std::size_t(3840) * 2160 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    std::filesystem::create_directories(store_->root() / ".sources");
    auto png = pixels::encode_png(rgba, 3840, 2160, pixels::EncodeEffort::fast);
    if (!png.ok() ||
        !base::write_file_atomic(store_->root() / ".sources" / "frame.png", *png).ok())
      throw std::runtime_error("no frame");
    record_.schema = std::string(kEditRecordSchema);
    record_.frame = {"frame.png", 3840, 2160, 1.0, std::nullopt, "display"};
    request_.submission = read_preview_submission(
                              json::parse(R"({"mosaics":[{"id":"m","quad":[[100,100],[300,100],)"
                                          R"([300,200],[100,200]],"cell":8}]})")
                                  .value())
                              .value();
    request_.lane = "bench";
    request_.max_width = 800;
    request_.max_height = 600;
  }
  Result<std::string> render() { return render_edit_preview(*store_, "bench", record_, request_); }

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-preview"};
  std::optional<captures::CaptureStore> store_;
  EditRecord record_;
  PreviewRequest request_;
};

void BM_StillPreview4kCached(benchmark::State& state) {
  PreviewLibrary lib;
  clear_preview_caches();
  (void)lib.render();
  for (auto _ : state) {
    auto a = lib.render();
    if (!a.ok()) state.SkipWithError(a.error_text().c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_StillPreview4kCached)->Unit(benchmark::kMillisecond);

void BM_StillPreview4kUncached(benchmark::State& state) {
  PreviewLibrary lib;
  for (auto _ : state) {
    clear_preview_caches();
    auto a = lib.render();
    if (!a.ok()) state.SkipWithError(a.error_text().c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_StillPreview4kUncached)->Unit(benchmark::kMillisecond);

}  // namespace
