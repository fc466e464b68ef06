// Painting framings: the back and front of a 1080p framing (mesh preset, an outset shadow of
// blur 40, a macos frame), and a shader ground on the GPU beside its 2D twin (the fixture
// plugins of the framing tests).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/framing/paint.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"

namespace {

using namespace orvane;
using namespace orvane::framing;

json::Value parsed(std::string_view text) {
  return json::parse(text).value();
}

const char* kFraming = R"({"root": {"kind": "mat", "margin": 0.06, "radius": 14,
    "fill": {"kind": "preset", "id": "mesh"},
    "shadows": [{"kind": "outset", "color": "#00000080", "blur": 40, "offsetY": 12}],
    "children": [{"kind": "frame", "id": "macos", "values": {"title": "Quarterly report"},
                  "children": [{"kind": "image", "radius": 10}, {"kind": "drawing"}]}]}})";

void BM_BackAndFront1080p(benchmark::State& state) {
  const FramingTree tree = read_framing_tree(parsed(kFraming));
  auto ws = new_framing_workspace();
  const FramingLayout layout = lay_out_framing(tree, 1920, 1080, 1, 1, *ws);
  FramingPictures none;
  FramingPaint paint{&tree, &none, ws.get(), std::nullopt};
  const FramingLevel& level = layout.levels[0];
  for (auto _ : state) {
    auto back =
        canvas::Canvas2d::new_raster_canvas_rgba(int32_t(level.width), int32_t(level.height));
    paint_framing_back(back, level, paint);
    auto front =
        canvas::Canvas2d::new_raster_canvas_rgba(int32_t(level.width), int32_t(level.height));
    paint_framing_front(front, level, paint);
    benchmark::DoNotOptimize(back.snapshot());
    benchmark::DoNotOptimize(front.snapshot());
  }
}
BENCHMARK(BM_BackAndFront1080p)->Unit(benchmark::kMillisecond);

std::unique_ptr<FramingWorkspace> fixture_workspace() {
  return FramingWorkspace::with_source(
      [](LayerKind kind, std::string_view reference) -> std::optional<plugin_api::ProvidedItem> {
        const size_t slash = reference.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        return plugin_api::read_provided_items(std::string(ORVANE_FRAMING_TESTDATA) + "/plugins/" +
                                                   std::string(reference.substr(0, slash)),
                                               kind == LayerKind::frames ? "frames" : "grounds",
                                               reference.substr(slash + 1));
      });
}

// A 1080p ground of the plugin ground `id`; the moment's time moves on every frame, so an
// animated shader ground renders every time (a still one would reuse its baked picture).
void paint_ground(benchmark::State& state, const char* id) {
  json::Value spec = parsed(R"({"background": {"margin": 0.05}})");
  spec["background"]["fill"] = parsed(R"({"kind": "preset"})");
  spec["background"]["fill"]["id"] = id;
  const FramingTree tree = read_framing_tree(spec);
  auto ws = fixture_workspace();
  const FramingLayout layout = lay_out_framing(tree, 1920, 1080, 1, 1, *ws);
  FramingPictures none;
  double t = 0;
  for (auto _ : state) {
    FramingPaint paint{&tree, &none, ws.get(), FrameMoment{t += 1, json::Value()}};
    auto back =
        canvas::Canvas2d::new_raster_canvas_rgba(int32_t(layout.width), int32_t(layout.height));
    paint_framing_back(back, layout.levels[0], paint);
    benchmark::DoNotOptimize(back.snapshot());
  }
  if (!ws->notes().entries().empty()) state.SkipWithError(ws->notes().entries()[0].text.c_str());
}

void BM_ShaderGround1080p(benchmark::State& state) {
  if (gpu::plugin_gpu() == nullptr) {
    state.SkipWithError("no GPU");
    return;
  }
  paint_ground(state, "glow/wash-live");
}
BENCHMARK(BM_ShaderGround1080p)->Unit(benchmark::kMillisecond);

void BM_TwinGround2d1080p(benchmark::State& state) {
  paint_ground(state, "glow/wash-2d");
}
BENCHMARK(BM_TwinGround2d1080p)->Unit(benchmark::kMillisecond);

}  // namespace
