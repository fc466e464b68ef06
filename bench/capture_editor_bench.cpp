// The capture editor: reading an edit record (with a drawing scene of 2,000 shapes) by its
// record rules against nlohmann::json parsing the same bytes, and the still preview of a 4K
// capture (800 px wide, a mosaic burned in) with its caches warm and cold; finishing a 4K
// grab, saving an edited 4K capture, and the text pass on one picture against the tesseract
// command reading the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_editor/finish.hpp"
#include "capture_editor/preview.hpp"
#include "capture_editor/save.hpp"
#include "capture_editor/text_pass.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "orvane/canvas/canvas2d.hpp"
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

std::vector<std::uint8_t> bench_4k_rgba() {
  std::vector<std::uint8_t> rgba(std::size_t(3840) * 2160 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

void BM_FinishCapture4k(benchmark::State& state) {
  auto frame = std::make_shared<capture_shot::ScreenFrame>();
  frame->data = pixels::PixelBuffer(bench_4k_rgba());
  frame->width = 3840;
  frame->height = 2160;
  CaptureGrab grab;
  grab.frame = frame;
  grab.source_id = "display:1";
  grab.scene = json::parse(R"({"annotations":[],"next":1,"mosaics":[{"id":"m",)"
                           R"("quad":[[100,100],[300,100],[300,200],[100,200]],"cell":8}]})")
                   .value();
  for (auto _ : state) {
    auto done = finish_capture(grab, Region{0.1, 0.1, 0.8, 0.8}, std::nullopt);
    if (!done.ok()) state.SkipWithError(done.error_text().c_str());
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_FinishCapture4k)->Unit(benchmark::kMillisecond);

// A library holding one saved still, its retained frame the given PNG.
class SavedStill {
 public:
  explicit SavedStill(const std::string& png, std::uint32_t w, std::uint32_t h) {
    auto opened = captures::CaptureStore::open(dir_.path(), "1.0.0");
    if (!opened.ok()) throw std::runtime_error(opened.error_text());
    store_.emplace(std::move(opened).value());
    captures::FinishedCapture f;
    f.png = png;
    f.sidecar.frame = {w, h, 1.0, std::nullopt};
    f.sidecar.base_png = png;
    captures::EditingSources s;
    s.width = w;
    s.height = h;
    s.frame_png = png;
    s.source_id = "display:1";
    f.sources = s;
    auto saved = captures::save_new_capture(*store_, f, std::nullopt);
    if (!saved.ok()) throw std::runtime_error(saved.error_text());
    id_ = saved->id;
  }
  const captures::CaptureStore& store() const { return *store_; }
  const std::string& id() const { return id_; }

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-save"};
  std::optional<captures::CaptureStore> store_;
  std::string id_;
};

void BM_SaveEdited4k(benchmark::State& state) {
  const auto png = pixels::encode_png(bench_4k_rgba(), 3840, 2160, pixels::EncodeEffort::fast);
  SavedStill still(png.value(), 3840, 2160);
  EditSubmission s;
  s.mosaics = read_mosaic_list(R"([{"id":"m","quad":[[100,100],[300,100],[300,200],[100,200]],"cell":8}])")
                  .value();
  s.ink_scene = json::decode_value<InkScene>(
                    json::parse(R"({"shapes":[{"id":"ar","type":"arrow","transform":[1,0,0,1,0,0],)"
                                R"("geometry":{"a":{"x":100,"y":250},"b":{"x":500,"y":250}},)"
                                R"("style":{"color":"#ff0000","size":6,)"
                                R"("markers":{"a":"none","b":"arrow","mid":"none"}}}]})")
                        .value())
                    .value();
  s.crop = Region{0.05, 0.05, 0.9, 0.9};
  for (auto _ : state) {
    auto st = save_still_edit(still.store(), still.id(), s);
    if (!st.ok()) state.SkipWithError(st.error_text().c_str());
  }
}
BENCHMARK(BM_SaveEdited4k)->Unit(benchmark::kMillisecond);

// One picture of text lines, as a PNG.
std::string bench_text_png() {
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(1200, 400);
  c.set_fill_style("#ffffff");
  c.fill_rect(0, 0, 1200, 400);
  c.set_fill_style("#000000");
  c.set_font("32px DejaVu Sans");
  c.fill_text("The quick brown fox jumps over the lazy dog", 40, 100);
  c.fill_text("Pack my box with five dozen liquor jugs", 40, 200);
  c.fill_text("How vexingly quick daft zebras jump", 40, 300);
  return pixels::encode_png(c.read_rgba(), 1200, 400).value();
}

void BM_TextPassInProcess(benchmark::State& state) {
  SavedStill still(bench_text_png(), 1200, 400);
  const auto id = captures::CaptureId::parse(still.id()).value();
  for (auto _ : state) {
    state.PauseTiming();
    auto record = captures::read_edit_record_typed(still.store(), id);
    record->ocr.reset();
    (void)captures::write_edit_record(still.store(), id, *record);
    state.ResumeTiming();
    auto pass = read_capture_text(still.store(), still.id());
    if (!pass.ok()) state.SkipWithError(pass.error_text().c_str());
    benchmark::DoNotOptimize(pass);
  }
}
BENCHMARK(BM_TextPassInProcess)->Unit(benchmark::kMillisecond);

void BM_TesseractCommandOnTheSamePicture(benchmark::State& state) {
  orvane::testkit::TempDir dir{"orvane-bench-tesseract"};
  const std::string png = (dir.path() / "text.png").string();
  const std::string out = (dir.path() / "text").string();
  if (!base::write_file_atomic(png, bench_text_png()).ok()) state.SkipWithError("no picture");
  const std::string command = "tesseract '" + png + "' '" + out + "' -l eng >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the tesseract command failed");
      break;
    }
  }
}
BENCHMARK(BM_TesseractCommandOnTheSamePicture)->Unit(benchmark::kMillisecond);

}  // namespace
