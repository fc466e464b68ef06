#include "video_export/surface/export_surface.hpp"

#include <gtest/gtest.h>

namespace orvane::video_export {
namespace {

// The plugin runtime in memory: one plugin "glow" with the animated, looping surface "ring"
// and the still surface "wave".
struct MemoryShader : native_surfaces::ShaderSurface {
  int asked = 0;
  bool answers = true;
  Reply request_answer(const native_surfaces::FrameFacts&) override {
    ++asked;
    if (!answers) return NoNewAnswer{};
    return json::Value{{"k", asked}};
  }
  bool has_pending_change() override { return false; }
  void set_values(const json::Value&) override {}
  Result<std::vector<std::string>> render_frame(native_surfaces::GpuContext&, const json::Value&,
                                                const native_surfaces::FrameFacts&, std::uint8_t*,
                                                std::size_t, std::uint32_t, std::uint32_t,
                                                std::int32_t, bool) override {
    return std::vector<std::string>{};
  }
};

struct MemoryPlugins : native_surfaces::PluginSurfaces {
  std::shared_ptr<MemoryShader> last;
  Result<std::filesystem::path> plugin_dir(const std::filesystem::path& plugins,
                                           std::string_view id) override {
    if (id != "glow") return fail(ErrorKind::not_found, "no plugin folder");
    return plugins / id;
  }
  std::optional<Declaration> surface_of(const std::filesystem::path&,
                                        std::string_view name) override {
    if (name == "ring") return Declaration{2.0, true};
    if (name == "wave") return Declaration{0, false};
    return std::nullopt;
  }
  Result<std::shared_ptr<native_surfaces::ShaderSurface>> spawn(const std::filesystem::path&,
                                                                std::string_view,
                                                                const json::Value&) override {
    last = std::make_shared<MemoryShader>();
    return std::shared_ptr<native_surfaces::ShaderSurface>(last);
  }
};

std::unique_ptr<ExportSurface> open(MemoryPlugins& p, const std::string& reference,
                                    SurfaceRect rect = {0, 0, 8, 8}) {
  return ExportSurface::open(p, "/plugins", nullptr, {reference, json::Value::object()}, rect, 1.0,
                             std::nullopt);
}

TEST(ExportSurface, OpensOnlyDeclaredSurfacesOfPlainPlugins) {
  MemoryPlugins p;
  EXPECT_EQ(open(p, "glow"), nullptr);  // no "/"
  EXPECT_EQ(open(p, "../x/ring"), nullptr);
  EXPECT_EQ(open(p, "glow/none"), nullptr);
  EXPECT_EQ(open(p, "other/ring"), nullptr);
  EXPECT_NE(open(p, "glow/ring"), nullptr);
}

TEST(ExportSurface, TimeLoopsAndStillSurfacesRunAtZero) {
  struct Case {
    bool animated;
    double loop, at;
    std::optional<double> time;
    double want;
  };
  for (const Case& c :
       {Case{true, 2, 0, 5.5, 1.5}, Case{true, 2, 0, -0.5, 1.5}, Case{true, 0, 0, 7.25, 7.25},
        Case{true, 0, 3, std::nullopt, 3}, Case{false, 2, 3, 5.5, 0}})
    EXPECT_EQ(export_surface_time(c.animated, c.loop, c.at, c.time), c.want);
}

TEST(ExportSurface, RectanglesAreReadSafelyAndMustFitTheFrame) {
  EXPECT_EQ((SurfaceRect{-4, -1, 0, 3}.normalised()), (SurfaceRect{0, 0, 1, 3}));
  EXPECT_EQ(surface_outside_frame({0, 0, 0, 10}, 10, 10), std::nullopt);
  EXPECT_EQ(surface_outside_frame({2, 0, 9, 10}, 10, 10),
            "the picture is 9x10 at 2,0 and the artifact only 10x10");
}

TEST(ExportSurface, AStillSurfaceAsksOnceAndASilentPluginIsAnError) {
  MemoryPlugins p;
  auto wave = open(p, "glow/wave");
  ASSERT_TRUE(wave);
  EXPECT_TRUE(wave->uniforms_at(0, 0.1, 8, 8).ok());
  EXPECT_TRUE(wave->uniforms_at(1, 0.1, 8, 8).ok());
  EXPECT_EQ(p.last->asked, 1);
  auto ring = open(p, "glow/ring");
  EXPECT_TRUE(ring->uniforms_at(0, 0.1, 8, 8).ok());
  EXPECT_TRUE(ring->uniforms_at(1, 0.1, 8, 8).ok());
  EXPECT_EQ(p.last->asked, 2);
  p.last->answers = false;
  EXPECT_EQ(ring->uniforms_at(2, 0.1, 8, 8).error().text(),
            "the plugin did not say what its uniforms are");
}

TEST(ExportSurface, WithoutAGpuTheSurfaceStopsAndTheFrameKeepsItsPixels) {
  MemoryPlugins p;
  auto ring = open(p, "glow/ring", {0, 0, 4, 4});
  ASSERT_TRUE(ring);
  std::vector<std::uint8_t> frame(4 * 4 * 4, 7);
  ring->run_export_surface(frame, 4, 4, std::nullopt, 1.0, 0.1);
  EXPECT_TRUE(ring->stopped());
  EXPECT_EQ(frame, std::vector<std::uint8_t>(4 * 4 * 4, 7));
  EXPECT_EQ(p.last->asked, 0);
  EXPECT_FALSE(ring->feed(4, 4, frame));  // nothing to feed without a GPU
}

}  // namespace
}  // namespace orvane::video_export
