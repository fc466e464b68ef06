// A typical annotation frame at 1920 x 1080: a few hundred freehand strokes and shapes, labels
// in the handwriting font and one shadowed callout; and the read-back of the frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

using orvane::canvas::Canvas2d;

void register_handwriting() {
  static const bool done = [] {
    std::ifstream in(std::string(ORVANE_CANVAS_TESTDATA) + "/patrick-hand-latin-400-normal.woff2",
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return orvane::canvas::register_font(bytes, "Patrick Hand");
  }();
  (void)done;
}

void draw_annotation_frame(Canvas2d& c) {
  c.clear_rect(0, 0, 1920, 1080);
  c.set_line_cap(1);
  c.set_line_join(1);
  // 240 freehand strokes of 24 points each.
  for (int s = 0; s < 240; ++s) {
    c.set_stroke_style_rgba((s * 53) % 255, (s * 97) % 255, (s * 31) % 255, 0.9);
    c.set_line_width(2.0f + float(s % 6));
    c.begin_path();
    const double x0 = (s * 73) % 1800 + 40, y0 = (s * 41) % 1000 + 40;
    c.move_to(x0, y0);
    for (int i = 1; i < 24; ++i)
      c.line_to(x0 + i * 6 + 10 * std::sin(i * 0.7 + s), y0 + 25 * std::sin(i * 0.35 + s * 0.2));
    c.stroke();
  }
  // 60 rectangles, 40 ellipses and 30 arrows.
  for (int i = 0; i < 60; ++i) {
    c.set_stroke_style("#e53e3e");
    c.set_line_width(3);
    c.begin_path();
    c.round_rect((i * 131) % 1700, (i * 89) % 950, 120, 80, 8);
    c.stroke();
  }
  for (int i = 0; i < 40; ++i) {
    c.set_fill_style("rgba(49, 130, 206, 0.25)");
    c.begin_path();
    c.ellipse((i * 211) % 1800 + 60, (i * 157) % 950 + 60, 70, 40, i * 0.1, 0, 6.283185307179586);
    c.fill();
  }
  for (int i = 0; i < 30; ++i) {
    const double x = (i * 263) % 1700 + 50, y = (i * 119) % 900 + 80;
    c.set_stroke_style("#2d3748");
    c.set_line_width(4);
    c.begin_path();
    c.move_to(x, y);
    c.line_to(x + 150, y + 60);
    c.stroke();
    c.set_fill_style("#2d3748");
    c.begin_path();
    c.move_to(x + 160, y + 64);
    c.line_to(x + 135, y + 66);
    c.line_to(x + 145, y + 44);
    c.close_path();
    c.fill();
  }
  // Labels.
  c.set_font("28px \"Patrick Hand\"");
  c.set_fill_style("#1a202c");
  for (int i = 0; i < 12; ++i)
    c.fill_text("Check this value", (i * 157) % 1600 + 20, (i * 83) % 1000 + 40);
  // One callout with a soft shadow.
  c.save();
  c.set_shadow_color("rgba(0, 0, 0, 0.4)");
  c.set_shadow_blur(16);
  c.set_shadow_offset_y(6);
  c.set_fill_style("#fffbea");
  c.begin_path();
  c.round_rect(1200, 600, 480, 220, 18);
  c.fill();
  c.restore();
}

void BM_AnnotationFrame1080p(benchmark::State& state) {
  register_handwriting();
  Canvas2d c = Canvas2d::new_raster_canvas_bgra(1920, 1080);
  for (auto _ : state) {
    draw_annotation_frame(c);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnnotationFrame1080p)->Unit(benchmark::kMillisecond);

void BM_AnnotationFrameRecordedBanded(benchmark::State& state) {
  register_handwriting();
  Canvas2d c = Canvas2d::new_raster_canvas_bgra(1920, 1080);
  for (auto _ : state) {
    c.begin_recording();
    draw_annotation_frame(c);
    c.end_recording(uint32_t(state.range(0)));
  }
}
BENCHMARK(BM_AnnotationFrameRecordedBanded)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ReadRgbaPremul(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Canvas2d c = Canvas2d::new_raster_canvas_bgra(w, h);
  c.set_fill_style("rgba(10, 200, 30, 0.5)");
  c.fill_rect(0, 0, w, h);
  std::vector<uint8_t> buf(size_t(w) * h * 4);
  for (auto _ : state) benchmark::DoNotOptimize(c.read_rgba_premul_into(buf));
  state.counters["MP/s"] =
      benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadRgbaPremul)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
