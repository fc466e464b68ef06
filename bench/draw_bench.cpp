// Annotation scenes: rendering 1,000 freehand strokes at 1920 x 1080, and the frame mosaic
// (square blocks, blur, honeycomb) over a 4K picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/draw/freehand.hpp"
#include "orvane/draw/renderer.hpp"

namespace {

using orvane::canvas::Canvas2d;
using namespace orvane::draw;

// 1,000 pen strokes of 32 points each across a page 1000 units wide (562.5 high).
std::vector<Shape> freehand_scene() {
  std::vector<Shape> shapes;
  const char* colors[] = {"#C8102E", "#2B6CB0", "#2F855A", "#1A202C", "#DD6B20"};
  for (int s = 0; s < 1000; ++s) {
    Shape shape;
    shape.id = "x:" + std::to_string(s);
    shape.type = ShapeType::stroke;
    shape.style.color = colors[s % 5];
    shape.style.size = 2 + s % 6;
    const double x0 = (s * 73) % 900 + 20, y0 = (s * 41) % 500 + 20;
    for (int i = 0; i < 32; ++i) {
      shape.geometry.points.push_back(Point{x0 + i * 2.5, y0 + 14 * std::sin(i * 0.35 + s * 0.2),
                                            s % 3 ? std::optional<double>() : 0.5, i * 8.0});
    }
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

void BM_RenderFreehandStrokes1080p(benchmark::State& state) {
  const std::vector<Shape> shapes = freehand_scene();
  Canvas2d canvas = Canvas2d::new_raster_canvas_bgra(1920, 1080);
  const Transform view{1.92, 0, 0, 1.92, 0, 0};
  for (auto _ : state) {
    render_draw_scene(canvas, view, shapes, {}, {}, {}, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(shapes.size()));
}
BENCHMARK(BM_RenderFreehandStrokes1080p)->Unit(benchmark::kMillisecond);

// The outlines alone, without filling them.
void BM_FreehandOutlines(benchmark::State& state) {
  const std::vector<Shape> shapes = freehand_scene();
  for (auto _ : state) {
    size_t points = 0;
    for (const Shape& s : shapes) {
      std::vector<InputPoint> in;
      for (const Point& p : s.geometry.points)
        in.push_back({p.x * 1.92, p.y * 1.92, p.p.value_or(0.5)});
      StrokeOptions o;
      o.size = s.style.size * 1.92;
      points += freehand_outline(in, o).size();
    }
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(shapes.size()));
}
BENCHMARK(BM_FreehandOutlines)->Unit(benchmark::kMillisecond);

// One region of 1920 x 1080 (a quarter of the picture), slightly turned, with cells of 24 pixels.
void BM_FrameMosaic4K(benchmark::State& state) {
  const uint32_t w = 3840, h = 2160;
  std::vector<uint8_t> picture(size_t(w) * h * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t((i * 2654435761u) >> 24);
  MosaicRegion region;
  region.corners = {Vec2{960, 500}, Vec2{2880, 580}, Vec2{2860, 1660}, Vec2{940, 1580}};
  region.cell = 24;
  region.effect = uint8_t(state.range(0));
  region.scrim_alpha = 0.2f;
  region.scrim_color = {246, 242, 236};
  std::vector<uint8_t> frame = picture;
  for (auto _ : state) {
    state.PauseTiming();
    frame = picture;
    state.ResumeTiming();
    apply_mosaic(frame, w, h, std::span(&region, 1));
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) == 0   ? "square blocks"
                 : state.range(0) == 1 ? "blur"
                                       : "honeycomb");
}
BENCHMARK(BM_FrameMosaic4K)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
