// The capture library: listing a library of 10,000 captures (every manifest read, every
// record built, as each listing does), and saving a 4K still (artifact, clean frame,
// sidecar, manifest and the retained frame, each written whole and flushed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "captures/store.hpp"
#include "orvane/base/time.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::captures;

class TempLibrary {
 public:
  TempLibrary() {
    auto opened = CaptureStore::open(dir_.path(), "1.0.0");
    if (!opened.ok()) throw std::runtime_error(opened.error_text());
    store_.emplace(std::move(opened).value());
  }
  const CaptureStore& store() const { return *store_; }

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-captures"};
  std::optional<CaptureStore> store_;
};

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// 10,000 captures as a save leaves them (manifest, picture, sidecar), written once without
// flushing; every tenth archived, every fiftieth a recording still exporting. Removed with
// its folder when the program ends.
const TempLibrary& big_library() {
  static const TempLibrary library;
  static const bool filled = [] {
    const TempLibrary* lib = &library;
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
    for (int i = 0; i < 10000; ++i) {
      const auto when = start + std::chrono::seconds(i * 37);
      const std::string id = "capture-" + capture_time_text(when) + "-" + new_capture_short_id();
      const fs::path dir = lib->store().root() / id;
      fs::create_directory(dir);
      std::string manifest =
          R"({"schema": "orvane/capture@1", "title": "", "created": ")" + base::rfc3339(when) +
          R"(", "app_version": "1.0.0", "app": "Browser", "window_title": "Page )" +
          std::to_string(i) + "\"";
      if (i % 10 == 0) manifest += R"(, "archived": ")" + base::rfc3339(when) + "\"";
      manifest += "}";
      put(dir / "manifest.json", manifest);
      if (i % 50 == 7) {
        put(dir / (id + ".annot.json"),
            R"({"schema": "orvane/annot@1", "media": {"type": "video", "duration_secs": 4.5, "width": 1920, "height": 1080}})");
      } else {
        put(dir / (id + ".png"), "\x89PNG\r\n\x1a\n");
        put(dir / (id + ".annot.json"), R"({"schema": "orvane/annot@1", "annotations": []})");
      }
    }
    return true;
  }();
  (void)filled;
  return library;
}

void BM_ListCaptures10k(benchmark::State& state) {
  const auto& lib = big_library();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto records = list_captures(lib.store());
    if (!records.ok()) state.SkipWithError(records.error_text().c_str());
    listed = records->size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["captures"] = double(listed);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListCaptures10k)->Unit(benchmark::kMillisecond);

void BM_ListArchived10k(benchmark::State& state) {
  const auto& lib = big_library();
  for (auto _ : state) {
    auto records = list_archived_captures(lib.store());
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListArchived10k)->Unit(benchmark::kMillisecond);

// A 3840 × 2160 desktop-like picture: flat areas, text-like rows and a gradient.
std::vector<std::uint8_t> picture_4k() {
  const std::uint32_t w = 3840, h = 2160;
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      const bool text = (y / 18) % 3 == 1 && ((x * 7 + y * 13) % 11) < 4;
      p[0] = text ? 20 : static_cast<std::uint8_t>(230 - y / 20);
      p[1] = text ? 20 : static_cast<std::uint8_t>(235 - x / 40);
      p[2] = text ? 30 : 240;
      p[3] = 255;
    }
  }
  return rgba;
}

void BM_EncodeStill4K(benchmark::State& state) {
  const auto rgba = picture_4k();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = pixels::encode_png(rgba, 3840, 2160);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_EncodeStill4K)->Unit(benchmark::kMillisecond);

void BM_SaveStill4K(benchmark::State& state) {
  TempLibrary lib;
  const auto rgba = picture_4k();
  FinishedCapture shot;
  shot.png = pixels::encode_png(rgba, 3840, 2160).value();
  shot.capture_time = std::chrono::system_clock::now();
  shot.sidecar.frame = {3840, 2160, 2.0, std::nullopt};
  shot.sidecar.context.captured_at = base::rfc3339(shot.capture_time);
  shot.sidecar.context.app = "Browser";
  shot.sidecar.base_png = shot.png;
  EditingSources sources;
  sources.frame_png = shot.png;
  sources.width = 3840;
  sources.height = 2160;
  sources.code = json::Value::object();  // no text-reading job
  shot.sources = sources;
  for (auto _ : state) {
    auto record = save_new_capture(lib.store(), shot, std::nullopt);
    if (!record.ok()) state.SkipWithError(record.error_text().c_str());
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(shot.png.size()) * 3);
}
BENCHMARK(BM_SaveStill4K)->Unit(benchmark::kMillisecond);

}  // namespace
