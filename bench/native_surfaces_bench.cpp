// A full-screen ink frame of a busy scene through the native path, stage by stage: the scene
// painted at the window's scale, read back and cut to its painted pixels, composited into the
// window's bitmap, and pushed to a real window (with its bounding shape cut to the painted
// pixels when no compositing manager runs; needs a display, e.g. scripts/with-display). The
// counter `of_16ms` sets each stage against the 16 ms pacing of the render thread. Beside
// them, headless chromium draws the same strokes on a web canvas of the same pixel size.
//
// Arguments: the scale in percent (100: 1920 x 1080, 150: 2880 x 1620).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_chromium.hpp"
#include "native_surfaces/ink_pictures.hpp"
#include "native_surfaces/native_surface.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/value.hpp"

namespace {

namespace ns = orvane::native_surfaces;
using orvane::json::Value;

constexpr double kLogicalW = 1920, kLogicalH = 1080;

struct BusyStroke {
  std::vector<std::pair<double, double>> points;
  double size;
  std::string color;
};

std::vector<BusyStroke> busy_strokes() {
  std::vector<BusyStroke> out;
  for (int s = 0; s < 240; ++s) {
    BusyStroke b;
    const double x0 = (s * 73) % 1800 + 40, y0 = (s * 41) % 1000 + 40;
    for (int i = 0; i < 24; ++i) {
      b.points.emplace_back(x0 + i * 6 + 10 * std::sin(i * 0.7 + s),
                            y0 + 25 * std::sin(i * 0.35 + s * 0.2));
    }
    b.size = 2.0 + s % 6;
    char color[8];
    std::snprintf(color, sizeof color, "#%02x%02x%02x", (s * 53) % 255, (s * 97) % 255,
                  (s * 31) % 255);
    b.color = color;
    out.push_back(std::move(b));
  }
  return out;
}

// The busy scene as the overlay page hands it over: strokes, boxes and arrows.
std::vector<orvane::draw::Shape> busy_scene() {
  std::vector<Value> values;
  int n = 0;
  for (const auto& b : busy_strokes()) {
    Value points = Value::array();
    for (auto [x, y] : b.points) points.push_back(Value::array({x, y}));
    values.push_back(Value{{"id", "s" + std::to_string(n++)},
                           {"type", "stroke"},
                           {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                           {"geometry", {{"points", points}}},
                           {"style", {{"color", b.color}, {"size", b.size}}}});
  }
  for (int i = 0; i < 60; ++i) {
    values.push_back(
        Value{{"id", "r" + std::to_string(i)},
              {"type", "rect"},
              {"transform", Value::array({1, 0, 0, 1, (i * 131) % 1700, (i * 89) % 950})},
              {"geometry", {{"w", 120}, {"h", 80}}},
              {"style", {{"color", "#e53e3e"}, {"size", 3}}}});
  }
  for (int i = 0; i < 30; ++i) {
    const double x = (i * 263) % 1700 + 50, y = (i * 119) % 900 + 80;
    values.push_back(
        Value{{"id", "a" + std::to_string(i)},
              {"type", "arrow"},
              {"transform", Value::array({1, 0, 0, 1, 0, 0})},
              {"geometry", {{"a", {{"x", x}, {"y", y}}}, {"b", {{"x", x + 140}, {"y", y + 60}}}}},
              {"style", {{"color", "#2d3748"}, {"size", 4}}}});
  }
  return orvane::draw::read_ink_shapes(values);
}

std::int32_t pixels_at(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// Wall time of the stage's iterations, set against the 16 ms pacing when the run ends.
struct Pacing {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  void report(benchmark::State& state) const {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0) state.counters["of_16ms"] = ms / double(state.iterations()) / 16.0;
  }
};

void paint_busy(orvane::canvas::Canvas2d& c, const std::vector<orvane::draw::Shape>& shapes,
                double scale) {
  c.clear_rect(0, 0, c.width(), c.height());
  c.save();
  c.scale(scale, scale);
  orvane::draw::render_draw_scene(c, orvane::draw::kIdentity, shapes, {}, {}, {}, nullptr);
  c.restore();
}

// Stage 1: the scene painted at the window's pixel size.
void BM_NativeInkRender(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  const auto shapes = busy_scene();
  auto c = orvane::canvas::Canvas2d::new_raster_canvas_bgra(pixels_at(kLogicalW, scale),
                                                            pixels_at(kLogicalH, scale));
  const Pacing pacing;
  for (auto _ : state) paint_busy(c, shapes, scale);
  pacing.report(state);
}
BENCHMARK(BM_NativeInkRender)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

// The painted pixels cut out: read back, bounding box of the alpha, copy.
ns::LayerFrame read_and_crop(const orvane::canvas::Canvas2d& c, double scale) {
  const std::int32_t w = c.width(), h = c.height();
  const auto all = c.get_image_data(0, 0, w, h);
  std::int32_t top = -1, bottom = -1, left = w, right = -1;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = all.data() + static_cast<std::size_t>(y) * w * 4;
    std::int32_t first = -1, last = -1;
    for (std::int32_t x = 0; x < w; ++x) {
      if (row[x * 4 + 3] != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  const std::int32_t cw = right - left + 1, ch = bottom - top + 1;
  auto px = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(cw) * ch * 4);
  for (std::int32_t y = 0; y < ch; ++y) {
    std::copy_n(all.data() + (static_cast<std::size_t>(top + y) * w + left) * 4, cw * 4,
                px->data() + static_cast<std::size_t>(y) * cw * 4);
  }
  return {px, left / scale, top / scale, cw / scale, ch / scale, cw, ch};
}

// Stage 2: read back and crop.
void BM_NativeInkReadCrop(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  auto c = orvane::canvas::Canvas2d::new_raster_canvas_bgra(pixels_at(kLogicalW, scale),
                                                            pixels_at(kLogicalH, scale));
  paint_busy(c, busy_scene(), scale);
  const Pacing pacing;
  for (auto _ : state) benchmark::DoNotOptimize(read_and_crop(c, scale));
  pacing.report(state);
}
BENCHMARK(BM_NativeInkReadCrop)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

// Windows that take the pushed pixels and drop them: the composite is measured alone.
class DroppingWindow : public orvane::platform::NativeWindow {
 public:
  explicit DroppingWindow(double scale) : scale_(scale) {}
  std::uint32_t id() const override { return 1; }
  double dpi_scale() const override { return scale_; }
  orvane::Status push(std::span<const std::uint8_t>, orvane::platform::PixelBox, bool) override {
    return {};
  }
  bool busy() override { return false; }
  void set_visible(bool) override {}
  bool composited() const override { return true; }
  void on_look_change(std::function<void()>) override {}

 private:
  double scale_;
};
class DroppingWindows : public orvane::platform::NativeWindows {
 public:
  explicit DroppingWindows(double scale) : scale_(scale) {}
  orvane::Result<std::unique_ptr<orvane::platform::NativeWindow>> create(std::int32_t, std::int32_t,
                                                                         std::int32_t,
                                                                         std::int32_t) override {
    return std::unique_ptr<orvane::platform::NativeWindow>(
        std::make_unique<DroppingWindow>(scale_));
  }

 private:
  double scale_;
};

// Stage 3: the frame composited into the window's bitmap (slot copy over the dirty area).
void BM_NativeInkComposite(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  auto c = orvane::canvas::Canvas2d::new_raster_canvas_bgra(pixels_at(kLogicalW, scale),
                                                            pixels_at(kLogicalH, scale));
  paint_busy(c, busy_scene(), scale);
  const auto frame = read_and_crop(c, scale);
  ns::SurfaceServices services;
  services.windows = std::make_shared<DroppingWindows>(scale);
  auto surface = ns::NativeSurface::create(services, {0, 0, double(c.width()), double(c.height())},
                                           {25, 1, false});
  if (!surface.ok()) {
    state.SkipWithError("no surface");
    return;
  }
  const Pacing pacing;
  for (auto _ : state) (*surface)->present_frame_at(0, frame);
  pacing.report(state);
}
BENCHMARK(BM_NativeInkComposite)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

// Stage 4: the bitmap pushed to a real window: pixels into its background (MIT-SHM), and
// without a compositing manager the opaque colours and the bounding shape of the painted
// pixels.
void BM_NativeInkPushAndShape(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  auto windows = orvane::platform::x11_native_windows();
  if (!windows) {
    state.SkipWithError("no display (run under scripts/with-display)");
    return;
  }
  auto c = orvane::canvas::Canvas2d::new_raster_canvas_bgra(pixels_at(kLogicalW, scale),
                                                            pixels_at(kLogicalH, scale));
  paint_busy(c, busy_scene(), scale);
  const auto bitmap = c.get_image_data(0, 0, c.width(), c.height());
  auto window = windows->create(0, 0, c.width(), c.height());
  if (!window.ok()) {
    state.SkipWithError(window.error_text().c_str());
    return;
  }
  const orvane::platform::PixelBox all{0, 0, c.width(), c.height()};
  const Pacing pacing;
  for (auto _ : state) {
    if (!(*window)->push(bitmap, all, true).ok()) state.SkipWithError("push refused");
  }
  pacing.report(state);
}
BENCHMARK(BM_NativeInkPushAndShape)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

// Beside them: headless chromium's canvas drawing the same strokes at the same pixel size,
// timed in the page (the mean of 20 frames, each flushed by reading one pixel back).
void BM_ChromiumCanvasInk(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("orvane-ink-bench-" + std::to_string(::getpid()) + "-" + std::to_string(state.range(0)));
  std::filesystem::create_directories(dir);
  std::ostringstream js;
  js << "const strokes=[";
  for (const auto& b : busy_strokes()) {
    js << "[" << b.size << ",'" << b.color << "',[";
    for (auto [x, y] : b.points) js << x << "," << y << ",";
    js << "]],";
  }
  js << "];";
  std::ofstream(dir / "page.html")
      << "<!doctype html><html><body><pre id=\"out\">pending</pre><script>" << js.str()
      << "const c=document.createElement('canvas');c.width=" << pixels_at(kLogicalW, scale)
      << ";c.height=" << pixels_at(kLogicalH, scale) << ";const g=c.getContext('2d');"
      << "g.lineCap='round';g.lineJoin='round';"
      << "function frame(){g.setTransform(1,0,0,1,0,0);g.clearRect(0,0,c.width,c.height);"
      << "g.scale(" << scale << "," << scale << ");"
      << "for(const [w,col,p] of strokes){g.strokeStyle=col;g.lineWidth=w;g.beginPath();"
      << "g.moveTo(p[0],p[1]);for(let i=2;i<p.length;i+=2)g.lineTo(p[i],p[i+1]);g.stroke();}"
      << "for(let i=0;i<60;i++){g.strokeStyle='#e53e3e';g.lineWidth=3;"
      << "g.strokeRect((i*131)%1700,(i*89)%950,120,80);}"
      << "g.getImageData(0,0,1,1);}"
      << "frame();const t0=performance.now();for(let k=0;k<20;k++)frame();"
      << "document.getElementById('out').textContent=String((performance.now()-t0)/20);"
      << "</script></body></html>";
  const double ms = orvane::bench::time_page_in_chromium(state, dir);
  if (ms <= 0) {
    state.SkipWithError("chromium gave no timing");
  } else {
    state.counters["of_16ms"] = ms / 16.0;
  }
}
BENCHMARK(BM_ChromiumCanvasInk)
    ->Arg(100)
    ->Arg(150)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
