// A busy 1920 x 1080 plugin frame (a gradient ground, 1500 filled and stroked shapes, 300
// labels) drawn by a plugin through the op buffer and its replay, beside the same scene drawn
// directly on the canvas, in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/plugin_api/runtime.hpp"

namespace {

using orvane::canvas::Canvas2d;
namespace api = orvane::plugin_api;

constexpr const char* kBusyPlugin = R"JS(
export function draw(ctx, f) {
  const g = ctx.createLinearGradient(0, 0, 0, f.h);
  g.addColorStop(0, '#16305e');
  g.addColorStop(1, '#f6b072');
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, f.w, f.h);
  for (let i = 0; i < 1500; i++) {
    const x = (i * 73) % 1880, y = (i * 41) % 1040;
    ctx.setFillRGBA((i * 53) % 255, (i * 97) % 255, (i * 31) % 255, 0.8);
    ctx.beginPath();
    if (i % 2) ctx.arc(x + 20, y + 20, 18, 0, Math.PI * 2);
    else ctx.rect(x, y, 40, 40);
    ctx.fill();
    ctx.lineWidth = 2;
    ctx.stroke();
  }
  ctx.font = '16px sans-serif';
  ctx.fillStyle = '#ffffff';
  for (let i = 0; i < 300; i++) ctx.fillText('label ' + i, (i * 131) % 1800, (i * 67) % 1060 + 16);
}
)JS";

void draw_direct(Canvas2d& c, double w, double h) {
  c.create_gradient(1048576, orvane::canvas::GradientKind::linear, std::vector<double>{0, 0, 0, h});
  c.add_color_stop(1048576, 0, "#16305e");
  c.add_color_stop(1048576, 1, "#f6b072");
  c.set_fill_style_gradient(1048576);
  c.fill_rect(0, 0, w, h);
  for (int i = 0; i < 1500; ++i) {
    const double x = (i * 73) % 1880, y = (i * 41) % 1040;
    c.set_fill_style_rgba((i * 53) % 255, (i * 97) % 255, (i * 31) % 255, 0.8);
    c.begin_path();
    if (i % 2)
      c.arc(x + 20, y + 20, 18, 0, M_PI * 2);
    else
      c.rect(x, y, 40, 40);
    c.fill();
    c.set_line_width(2);
    c.stroke();
  }
  c.set_font("16px sans-serif");
  c.set_fill_style("#ffffff");
  for (int i = 0; i < 300; ++i)
    c.fill_text("label " + std::to_string(i), (i * 131) % 1800, (i * 67) % 1060 + 16);
}

void BM_PluginFrameThroughTheOpBuffer(benchmark::State& state) {
  api::PluginSpec spec;
  spec.source = kBusyPlugin;
  spec.file = "busy.js";
  spec.limits.op_limit = 1000000;
  spec.limits.time_ms = 5000;
  spec.limits.tick_limit = 1000;
  auto instance = api::PluginInstance::instantiate(std::move(spec));
  if (!instance.ok()) {
    state.SkipWithError(instance.error().display().c_str());
    return;
  }
  auto canvas = Canvas2d::new_raster_canvas_rgba(1920, 1080);
  for (auto _ : state) {
    auto r = (*instance)->draw(canvas,
                               api::FrameInput{orvane::json::Value::object(), 0, 0, 1920, 1080, 1});
    if (!r.ok()) state.SkipWithError(r.error().display().c_str());
  }
}
BENCHMARK(BM_PluginFrameThroughTheOpBuffer)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SameSceneDrawnDirectly(benchmark::State& state) {
  auto canvas = Canvas2d::new_raster_canvas_rgba(1920, 1080);
  for (auto _ : state) draw_direct(canvas, 1920, 1080);
}
BENCHMARK(BM_SameSceneDrawnDirectly)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
