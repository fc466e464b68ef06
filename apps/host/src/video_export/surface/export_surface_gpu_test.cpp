// The fixture plugin's "tint" surface over exported frames through the plugin runtime: the
// frame path and the layer path make the same pixels, what is drawn over the picture
// reaches a shader that reads it, and a layer that does not cover its sheet stops.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "native_surfaces/plugin_surfaces.hpp"
#include "orvane/gpu/sheet.hpp"
#include "video_export/surface/export_surface.hpp"

namespace orvane::video_export {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<native_surfaces::GpuContext> gpu_or_skip() {
  const char* off = std::getenv("ORVANE_GPU");
  if (off != nullptr && std::strcmp(off, "off") == 0) return nullptr;
  return native_surfaces::plugin_gpu();
}

#define REQUIRE_GPU(gpu)                        \
  auto gpu = gpu_or_skip();                     \
  if (!gpu) {                                   \
    GTEST_SKIP() << "no GPU context";           \
  }

const fs::path kPlugins = fs::path(ORVANE_PLUGIN_TESTDATA) / "plugins";

Bytes picture(std::uint32_t w, std::uint32_t h) {
  Bytes p(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(std::size_t(y) * w + x) * 4];
      q[0] = std::uint8_t(x * 5);
      q[1] = std::uint8_t(y * 7);
      q[2] = std::uint8_t(200 - x);
      q[3] = 255;
    }
  }
  return p;
}

int worst_difference(const Bytes& a, const Bytes& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

std::unique_ptr<ExportSurface> open_tint(std::shared_ptr<native_surfaces::GpuContext> gpu,
                                         SurfaceRect rect) {
  auto runtime = native_surfaces::runtime_plugin_surfaces();
  return ExportSurface::open(*runtime, kPlugins, std::move(gpu),
                             {"shade-surface/tint", json::Value::object()}, rect, 1.0,
                             std::nullopt);
}

TEST(ExportSurfaceGpu, TheFramePathAndTheLayerPathMakeTheSamePixels) {
  REQUIRE_GPU(gpu);
  const std::uint32_t W = 48, H = 32;
  const Bytes pic = picture(W, H);

  auto on_frame = open_tint(gpu, {0, 0, W, H});
  ASSERT_TRUE(on_frame);
  Bytes frame = pic;
  on_frame->run_export_surface(frame, W, H, std::nullopt, 0.5, 1.0 / 30);
  ASSERT_FALSE(on_frame->stopped());
  EXPECT_GT(worst_difference(frame, pic), 10);  // the tint changed the picture

  auto as_layer = open_tint(gpu, {0, 0, W, H});
  ASSERT_TRUE(as_layer);
  auto base = gpu::Sheet::with_pixels(*gpu, W, H, pic.data(), pic.size(), W * 4);
  ASSERT_TRUE(base.ok()) << base.error_text();
  auto layer = as_layer->render_export_surface_layer(*base, std::nullopt, 0.5, 1.0 / 30);
  ASSERT_TRUE(layer);
  Bytes read(pic.size());
  ASSERT_TRUE(gpu::read_sheet_pixels(*gpu, *layer, read.data(), read.size(), W * 4).ok());
  EXPECT_LE(worst_difference(read, frame), 1);
}

TEST(ExportSurfaceGpu, ARectangleInsideTheFrameRepaintsOnlyItself) {
  REQUIRE_GPU(gpu);
  const std::uint32_t W = 40, H = 30;
  const Bytes pic = picture(W, H);
  auto s = open_tint(gpu, {10, 6, 16, 12});
  ASSERT_TRUE(s);
  Bytes frame = pic;
  s->run_export_surface(frame, W, H, std::nullopt, 0.0, 0.1);
  ASSERT_FALSE(s->stopped());
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const bool inside = x >= 10 && x < 26 && y >= 6 && y < 18;
      const std::size_t i = (std::size_t(y) * W + x) * 4;
      if (!inside) {
        ASSERT_EQ(std::memcmp(&frame[i], &pic[i], 4), 0) << x << "," << y;
      }
    }
  }
}

TEST(ExportSurfaceGpu, ALayerThatDoesNotCoverItsSheetStopsForTheRestOfTheClip) {
  REQUIRE_GPU(gpu);
  const std::uint32_t W = 16, H = 16;
  const Bytes pic = picture(W, H);
  auto base = gpu::Sheet::with_pixels(*gpu, W, H, pic.data(), pic.size(), W * 4);
  ASSERT_TRUE(base.ok());
  auto s = open_tint(gpu, {2, 0, W, H});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->render_export_surface_layer(*base, std::nullopt, 0.0, 0.1));
  EXPECT_TRUE(s->stopped());
  s->set_rect({0, 0, W, H});
  EXPECT_FALSE(s->render_export_surface_layer(*base, std::nullopt, 0.0, 0.1));
}

}  // namespace
}  // namespace orvane::video_export
