// Replaying a 10-minute recording's tracks over 1080p frames: one overlay frame per layer
// (ink, pointer with the system pointer's picture, keycaps) from 36,000 pointer samples,
// 20,000 mouse-event rows and 2,000 ink batches, and the scene replay's seeks: a backward
// seek with and without checkpoints beside a forward replay from 0.
//
//   build/bench/orvane_bench_recording_tracks
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/recording/track_overlay_painter.hpp"
#include "overlay_render/track_painter.hpp"

namespace {

using namespace orvane;
using namespace orvane::recording;

constexpr double kLengthSecs = 600;
constexpr int kSamples = 36000;
constexpr int kMouseRows = 20000;
constexpr int kInkBatches = 2000;
constexpr int kKeyPresses = 3000;

json::Value stroke_op(int n) {
  json::Value points = json::Value::array();
  const double x0 = (n * 73) % 900 + 20, y0 = (n * 41) % 500 + 20;
  for (int i = 0; i < 32; ++i) {
    points.push_back(
        {{"x", x0 + i * 2.5}, {"y", y0 + 14 * std::sin(i * 0.35 + n * 0.2)}, {"t", i * 8.0}});
  }
  return {{"id", "ink" + std::to_string(n)},
          {"stamp", {{"c", n}, {"a", "bench"}}},
          {"fields",
           {{"type", "stroke"},
            {"geometry", {{"points", points}}},
            {"style", {{"color", "#E01B32"}, {"size", 2 + n % 6}}},
            {"z", "a" + std::to_string(100000 + n)}}}};
}

json::Value scene_document() {
  json::Value batches = json::Value::array();
  for (int n = 0; n < kInkBatches; ++n) {
    batches.push_back(
        {{"at_secs", kLengthSecs * (n + 1) / (kInkBatches + 1)}, {"ops", {stroke_op(n)}}});
  }
  return {{"schema", "orvane/track.scene@1"},
          {"space", "logical"},
          {"logical_width", 1000},
          {"count", kInkBatches},
          {"batches", std::move(batches)}};
}

json::Value recording_bundle(const std::string& layer) {
  json::Value samples = json::Value::array();
  std::int64_t lx = 0, ly = 0, lt = 0;
  for (int i = 0; i < kSamples; ++i) {
    const std::int64_t t = static_cast<std::int64_t>(i * kLengthSecs * 1000 / kSamples);
    const auto x = static_cast<std::int64_t>(960 + 800 * std::sin(i * 0.0013));
    const auto y = static_cast<std::int64_t>(540 + 450 * std::cos(i * 0.0017));
    samples.push_back(t - lt);
    samples.push_back(x - lx);
    samples.push_back(y - ly);
    lt = t, lx = x, ly = y;
  }
  json::Value rows = json::Value::array();
  for (int i = 0; i < kMouseRows; ++i) {
    const double at = kLengthSecs * i / kMouseRows;
    const char* kind = i % 3 == 0 ? "down" : i % 3 == 1 ? "up" : "scroll";
    json::Value row = {{"kind", kind}, {"x", (i * 37) % 1920}, {"y", (i * 53) % 1080}};
    if (i % 3 != 2) row["button"] = "primary";
    if (i % 3 == 2) row["dy"] = -3, row["ticks"] = 1;
    row["by"] = "operator";
    row["at_secs"] = at;
    rows.push_back(std::move(row));
  }
  json::Value keys = json::Value::array();
  for (int i = 0; i < kKeyPresses; ++i) {
    const double at = kLengthSecs * i / kKeyPresses;
    keys.push_back(
        {{"kind", "down"}, {"key", "s"}, {"code", 83}, {"mods", {"ctrl"}}, {"at_secs", at}});
    keys.push_back({{"kind", "up"}, {"key", "s"}, {"code", 83}, {"at_secs", at + 0.1}});
  }
  std::vector<std::uint8_t> arrow(24 * 24 * 4, 255);
  const std::string url =
      "data:image/png;base64," + base::base64_encode(pixels::encode_png(arrow, 24, 24).value());
  const json::Value sprite = {{"png", url}, {"box", {0.6, 1}}, {"hotspot", {0.1, 0.1}}};

  json::Value channels = json::Value::object();
  for (const char* name : {"scene", "mouse", "keys"}) channels[name] = {{"on", layer == name}};
  return {{"job",
           {{"width", 1920},
            {"height", 1080},
            {"pictureWidth", 1920},
            {"pictureHeight", 1080},
            {"fps", 30},
            {"frames", 18000},
            {"startSecs", 0},
            {"edit", {{"channels", channels}, {"marksOn", true}}},
            {"pointer", {{"texture", "captured"}, {"size", 1}, {"opacity", 1}}}}},
          {"play",
           {{"sourceId", "display:1"},
            {"width", 1920},
            {"height", 1080},
            {"scale", 1},
            {"tracks",
             {{"cursor", {{"events", {{{"cursor", "arrow"}, {"at_secs", 0}}}}}},
              {"mouse_events", {{"events", rows}}}}},
            {"trackData",
             {{"scene", scene_document()},
              {"mouse",
               {{"encoding", "delta-triples"}, {"size_px", {1920, 1080}}, {"samples", samples}}},
              {"keys", {{"events", keys}}}}}}},
          {"catalog", {{"nominalHeight", 20}, {"textures", json::Value::array()}}},
          {"sprites", {{"arrow", sprite}}}};
}

// One 1080p overlay frame of one layer, walking forward through the recording at 30 fps.
void BM_OverlayFrame1080p(benchmark::State& state, const std::string& layer) {
  TrackOverlayPainter painter =
      overlay_render::read_track_overlay_painter(recording_bundle(layer), {}).value();
  std::size_t layers = 0;
  double t = 0;
  for (auto _ : state) {
    auto out = painter.paint_frame(t, [&](const canvas::Canvas2d&) { ++layers; });
    benchmark::DoNotOptimize(out);
    t += 1.0 / 30;
    if (t >= kLengthSecs) t = 0;
  }
  state.counters["layers"] = static_cast<double>(layers) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_OverlayFrame1080p, ink, std::string("scene"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OverlayFrame1080p, pointer, std::string("mouse"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OverlayFrame1080p, keys, std::string("keys"))->Unit(benchmark::kMillisecond);

const ScenePlayback& playback() {
  static const ScenePlayback p = [] {
    const json::Value doc = scene_document();
    return *read_scene_track(&doc);
  }();
  return p;
}

// From the end back to the middle of the recording; `checkpoints` keeps one every
// sixteenth of the batches (as a track this long does), else none.
void BM_SceneSeekBackward(benchmark::State& state, bool checkpoints) {
  SceneReplay replay(playback(), checkpoints ? (kInkBatches + 15) / 16 : 0);
  replay.seek(kLengthSecs);
  for (auto _ : state) {
    benchmark::DoNotOptimize(replay.seek(kLengthSecs / 2));
    state.PauseTiming();
    replay.seek(kLengthSecs);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_SceneSeekBackward, with_checkpoints, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneSeekBackward, without_checkpoints, false)->Unit(benchmark::kMillisecond);

// A fresh replay seeking from 0 to the middle: every batch on the way applied once.
void BM_SceneForwardFromZero(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SceneReplay replay(playback());
    state.ResumeTiming();
    benchmark::DoNotOptimize(replay.seek(kLengthSecs / 2));
    state.PauseTiming();
    { SceneReplay gone(std::move(replay)); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SceneForwardFromZero)->Unit(benchmark::kMillisecond);

}  // namespace
