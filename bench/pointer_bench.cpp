// One pointer frame of the live pointer surface, as its render thread makes it: the history
// trimmed to the kind's span, the dirty region, the kind (or cursor plugin) painted with its
// marks onto the region's canvas and the tile read back. For aim, a held laser, the
// arrowhead, the fixture 2D disc and the fixture WGSL cursor, at scales 1 and 2. Beside
// them, headless chromium runs the overlay-pointer page's drawing of the built-in kinds
// (the laser trail with its glow and the arrowhead with a click ripple) on a canvas of the
// same size, timed in the page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_chromium.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/pointer/cursor_tiles.hpp"

namespace {

using namespace orvane::pointer;

const char* const kStyles[] = {"aim", "laser", "arrowhead", "fixture/disc", "fixture/wgsl-disc"};

PointerEvent event(double at, const char* kind, double x, double y, const char* button = nullptr) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = kind;
  e.x = x;
  e.y = y;
  if (button != nullptr) e.button = button;
  return e;
}

// A second of motion at 100 events a second, with the primary button held for the laser.
PointerHistory busy_history(bool held) {
  PointerHistory h;
  for (int i = 0; i < 100; ++i) h.push(event(i * 0.01, "move", 300 + i * 2.0, 300 + (i % 20)));
  if (held) h.push(event(0.5, "down", 400, 310, "primary"));
  return h;
}

void BM_PointerFrame(benchmark::State& state) {
  const char* style = kStyles[state.range(0)];
  const double scale = double(state.range(1));
  const bool plugin = std::string(style).find('/') != std::string::npos;
  if (std::string(style) == "fixture/wgsl-disc" && !orvane::gpu::plugin_gpu()) {
    state.SkipWithError("no GPU device: the shader cursor stops at its first frame");
    return;
  }
  CursorTiles tiles;
  tiles.kind = style;
  if (plugin) {
    tiles.set_plugins(load_pointer_plugins(orvane::plugin_api::discover_cursor_plugins(
        {{std::filesystem::path(ORVANE_POINTER_BENCH_PLUGINS), 0}}, {})));
  }
  PointerHistory h = busy_history(std::string(style) == "laser");
  std::optional<orvane::canvas::Canvas2d> canvas;
  double t = 1.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    const double x = 300 + std::fmod(t * 200, 400), y = 310;
    h.push(event(t, "move", x, y));
    const DirtyRegion r = tiles.dirty_region(h, {x, y}, t, scale, 1920, 1080);
    canvas = canvas_for_size(std::move(canvas), r.width_px, r.height_px);
    canvas->clear_rect(0, 0, r.width_px, r.height_px);
    tiles.draw_into(*canvas, h, r.origin, {x, y}, t, scale, std::nullopt);
    const auto pixels = canvas->read_rgba();
    bytes += pixels.size();
    benchmark::DoNotOptimize(pixels.data());
  }
  if (plugin && tiles.plugins().empty()) state.SkipWithError("the fixture plugins did not load");
  for (const auto& c : tiles.plugins()) {
    if (c.key() == style && c.stopped()) state.SkipWithError(c.fault->display().c_str());
  }
  state.SetLabel(std::string(style) + " @" + std::to_string(int(scale)) + "x");
  state.counters["tile_bytes"] =
      double(bytes) / double(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_PointerFrame)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2}})->Unit(benchmark::kMicrosecond);

// The overlay-pointer page's drawing (its draw function with the laser trail, the glow and
// the arrowhead with a click ripple), on a 320 x 320 canvas at the scale, timed in the page:
// the mean of 200 frames, each flushed by reading one pixel back.
void BM_ChromiumOverlayPointer(benchmark::State& state) {
  const int scale = int(state.range(0));
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("orvane-pointer-bench-" + std::to_string(::getpid()) + "-" + std::to_string(scale));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html")
      << "<!doctype html><html><body><pre id=\"out\">pending</pre><script>"
      << "const c=document.createElement('canvas');c.width=" << 320 * scale
      << ";c.height=" << 320 * scale << ";const g=c.getContext('2d');"
      << "const color='#E01B32';const trail=[];for(let i=0;i<12;i++)trail.push({x:60+i*4,y:80});"
      << "const at={x:110,y:80};const ripples=[{x:110,y:80,start:0}];"
      << "function arrow(x,y){g.beginPath();g.moveTo(x,y);g.lineTo(x,y+22);g.lineTo(x+6,y+17);"
      << "g.lineTo(x+10,y+26);g.lineTo(x+14,y+24);g.lineTo(x+10,y+15);g.lineTo(x+17,y+15);"
      << "g.closePath();g.fillStyle=color;g.strokeStyle='#ffffff';g.lineWidth=1.5;g.fill();"
      << "g.stroke();}"
      << "function frame(kind,now){g.setTransform(" << scale << ",0,0," << scale
      << ",0,0);g.clearRect(0,0,320,320);"
      << "if(kind==='laser'){trail.forEach((p,i)=>{g.beginPath();"
      << "g.arc(p.x,p.y,2+(4*(i+1))/trail.length,0,Math.PI*2);g.fillStyle=color;"
      << "g.globalAlpha=(0.5*(i+1))/trail.length;g.fill();});g.globalAlpha=1;"
      << "const glow=g.createRadialGradient(at.x,at.y,0,at.x,at.y,14);"
      << "glow.addColorStop(0,color);glow.addColorStop(1,'rgba(0,0,0,0)');g.fillStyle=glow;"
      << "g.beginPath();g.arc(at.x,at.y,14,0,Math.PI*2);g.fill();}else{arrow(at.x,at.y);}"
      << "for(const r of ripples){const f=(now%450)/450;g.beginPath();"
      << "g.arc(r.x,r.y,8+22*f,0,Math.PI*2);g.strokeStyle=color;g.globalAlpha=1-f;"
      << "g.lineWidth=2;g.stroke();g.globalAlpha=1;}g.getImageData(0,0,1,1);}"
      << "frame('laser',0);const t0=performance.now();"
      << "for(let k=0;k<200;k++)frame(k%2?'laser':'arrowhead',k*16);"
      << "document.getElementById('out').textContent=String((performance.now()-t0)/200);"
      << "</script></body></html>";
  const double ms = orvane::bench::time_page_in_chromium(state, dir);
  if (ms <= 0) state.SkipWithError("chromium gave no timing");
}
BENCHMARK(BM_ChromiumOverlayPointer)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
