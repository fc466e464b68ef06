// The overlay render file at 1080p: 300 painted frames of a shape moving across the frame,
// stored as the rectangles that changed, beside the same frames written whole, in one run.
// Counters: frames per second and bytes on disk of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "overlay_render/overlay_paint.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFrames = 300;

// A 120-pixel disc moving 6 pixels a frame.
class MovingShape : public overlay_render::TrackPainter {
 public:
  MovingShape() : layer_(canvas::Canvas2d::new_raster_canvas_rgba(kWidth, kHeight)) {
    setup_.fps = 30;
    setup_.total_frames = kFrames;
    setup_.width = kWidth;
    setup_.height = kHeight;
  }
  const Setup& setup() const override { return setup_; }
  Result<overlay_render::PaintedLayers> paint_layers(
      std::uint32_t i, double,
      const std::function<void(const canvas::Canvas2d&)>& composite) override {
    layer_.clear_rect(0, 0, kWidth, kHeight);
    layer_.set_fill_style("rgba(230, 40, 40, 0.8)");
    layer_.begin_path();
    layer_.arc(100 + i * 6.0, 540, 60, 0, 6.2832);
    layer_.fill();
    composite(layer_);
    return overlay_render::PaintedLayers{};
  }

 private:
  Setup setup_;
  canvas::Canvas2d layer_;
};

const std::string kBundle =
    R"({"job":{},"play":{},"catalog":{},"sprites":{},"desktopPath":null,"plugins":[]})";

void BM_OverlayFileOf300Frames(benchmark::State& state) {
  testkit::TempDir dir{"orvane-bench-overlay"};
  const fs::path file = dir.path() / "x.overlay.bin";
  auto factory = [](const json::Value&) -> Result<std::unique_ptr<overlay_render::TrackPainter>> {
    return std::unique_ptr<overlay_render::TrackPainter>(std::make_unique<MovingShape>());
  };
  for (auto _ : state) {
    auto painted =
        overlay_render::paint_overlay_file(kBundle, file, std::nullopt, nullptr, factory);
    if (!painted.ok()) state.SkipWithError(painted.error().text().c_str());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                             benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_OverlayFileOf300Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same frames, every one written whole.
void BM_WholeFramesOf300Frames(benchmark::State& state) {
  testkit::TempDir dir{"orvane-bench-overlay"};
  const fs::path file = dir.path() / "x.frames.bin";
  MovingShape painter;
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(kWidth, kHeight);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      (void)painter.paint_layers(i, 0, [&](const canvas::Canvas2d& layer) {
        canvas.set_global_composite_operation("copy");
        canvas.draw_image(layer.snapshot(), 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight);
      });
      canvas.read_rgba_premul_into(pixels);
      std::fwrite(pixels.data(), 1, pixels.size(), f);
    }
    std::fclose(f);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames) * state.iterations(),
                                             benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_WholeFramesOf300Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
