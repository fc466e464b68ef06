// Painting framings: the back and front of a 1080p framing (mesh preset, an outset shadow of
// blur 40, a macos frame) beside headless chromium's canvas drawing the same, and a shader
// ground on the GPU beside its 2D twin (the fixture plugins of the framing tests).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench_chromium.hpp"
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

// The same framing drawn by headless chromium's canvas at the same sizes: the ramp and the
// three lights of the mesh ground, the rounded window with its blurred shadow, the title bar
// with its three lights and title, the picture's rounded hole, and the front pass's hairline,
// each on a canvas of its own and flushed by reading one pixel back (the mean of 10 frames).
void BM_ChromiumCanvasBackAndFront1080p(benchmark::State& state) {
  const FramingTree tree = read_framing_tree(parsed(kFraming));
  auto ws = new_framing_workspace();
  const FramingLayout layout = lay_out_framing(tree, 1920, 1080, 1, 1, *ws);
  const FramingLevel& level = layout.levels[0];
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvane-framing-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ostringstream js;
  js << "const W=" << level.width << ",H=" << level.height << ",px=" << layout.picture_x
     << ",py=" << layout.picture_y << ",pw=" << layout.picture_width
     << ",ph=" << layout.picture_height << ";";
  std::ofstream(dir / "page.html")
      << "<!doctype html><html><body><pre id=\"out\">pending</pre><script>" << js.str()
      << "const back=document.createElement('canvas');back.width=W;back.height=H;"
      << "const front=document.createElement('canvas');front.width=W;front.height=H;"
      << "const lights=[[0.18,0.16,0.5,'#4f46e5cc'],[0.86,0.24,0.42,'#db2777aa'],"
      << "[0.5,0.95,0.55,'#0891b2aa']];"
      << "function rr(g,x,y,w,h,r){g.beginPath();g.roundRect(x,y,w,h,r);}"
      << "function frame(){const g=back.getContext('2d');g.clearRect(0,0,W,H);"
      << "g.save();rr(g,0,0,W,H,14);g.clip();"
      << "let lg=g.createLinearGradient(0,0,W,H);lg.addColorStop(0,'#1e1b4b');"
      << "lg.addColorStop(1,'#0f172a');g.fillStyle=lg;g.fillRect(0,0,W,H);"
      << "for(const [fx,fy,fr,c] of lights){const r=fr*Math.hypot(W,H);"
      << "const rg=g.createRadialGradient(fx*W,fy*H,0,fx*W,fy*H,r);rg.addColorStop(0,c);"
      << "rg.addColorStop(1,'#00000000');g.fillStyle=rg;g.fillRect(0,0,W,H);}"
      << "const wx=px,wy=py-28,ww=pw,wh=ph+28;"
      << "g.save();g.shadowColor='#00000080';g.shadowBlur=40;g.shadowOffsetY=12;"
      << "g.fillStyle='#ececec';rr(g,wx,wy,ww,wh,10);g.fill();g.restore();"
      << "g.fillStyle='#e7e7e7';rr(g,wx,wy,ww,28,[10,10,0,0]);g.fill();"
      << "['#ff5f57','#febc2e','#28c840'].forEach((c,i)=>{g.fillStyle=c;g.beginPath();"
      << "g.arc(wx+14+i*20,wy+14,6,0,7);g.fill();});"
      << "g.fillStyle='#4d4d4d';g.font='13px sans-serif';g.textAlign='center';"
      << "g.fillText('Quarterly report',wx+ww/2,wy+18);"
      << "g.globalCompositeOperation='destination-out';rr(g,px,py,pw,ph,[0,0,10,10]);g.fill();"
      << "g.restore();g.getImageData(0,0,1,1);"
      << "const f=front.getContext('2d');f.clearRect(0,0,W,H);f.strokeStyle='#0000001f';"
      << "f.lineWidth=1;rr(f,wx+0.5,wy+0.5,ww-1,wh-1,10);f.stroke();f.getImageData(0,0,1,1);}"
      << "frame();const t0=performance.now();for(let k=0;k<10;k++)frame();"
      << "document.getElementById('out').textContent=String((performance.now()-t0)/10);"
      << "</script></body></html>";
  if (orvane::bench::time_page_in_chromium(state, dir) <= 0)
    state.SkipWithError("chromium gave no timing");
}
BENCHMARK(BM_ChromiumCanvasBackAndFront1080p)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
