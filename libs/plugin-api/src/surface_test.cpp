// Shader surfaces of the fixture plugin "shade-surface" on the shared GPU context: frames
// against pixels worked out on the CPU, the cube drawn with its depth test and each cull
// word, the compiler's errors, the opening's refusals, feeds, layers and threads.
#include "orvane/plugin_api/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "orvane/gpu/sheet.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::plugin_api {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool gpu_switched_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

#define REQUIRE_SURFACE_GPU()                                                     \
  if (gpu_switched_off()) GTEST_SKIP() << "ORVANE_GPU=off";               \
  ASSERT_TRUE(gpu::plugin_gpu()) << "no GPU context: see the warning of " \
                                    "orvane_plugin_api::gpu above"

fs::path fixture() {
  return fs::path(ORVANE_PLUGIN_TESTDATA) / "plugins/shade-surface";
}

// Surfaces that are wrong on purpose, kept apart so that the plugin above stays loadable.
fs::path faulty_fixture() {
  return fs::path(ORVANE_PLUGIN_TESTDATA) / "plugins/faulty-surface";
}

SurfaceDescription described(const std::string& id, const fs::path& folder = fixture()) {
  auto item = read_plugin_surfaces(folder, id);
  EXPECT_TRUE(item) << id;
  return SurfaceDescription{item ? *item : ProvidedItem{}};
}

std::unique_ptr<ShaderSurface> open(const std::string& id,
                                    json::Value values = json::Value::object()) {
  auto s = spawn_plugin_surface(described(id), std::move(values));
  EXPECT_TRUE(s.ok()) << id << ": " << s.error_text();
  return s.ok() ? std::move(*s) : nullptr;
}

// A picture whose every pixel differs: red across, green down, blue against red.
Bytes picture(std::uint32_t w, std::uint32_t h, int seed = 0) {
  Bytes p(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(std::size_t(y) * w + x) * 4];
      q[0] = std::uint8_t((x * 4 + seed * 7) % 256);
      q[1] = std::uint8_t((y * 5 + seed * 3) % 256);
      q[2] = std::uint8_t(255 - (x * 4 + y) % 256);
      q[3] = 255;
    }
  }
  return p;
}

std::uint8_t unorm(double v) {
  return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// What the tint surface makes of `pic` with the gain: the badge in the top-left corner,
// elsewhere red and blue exchanged, green lifted by 0.2, red halved into blue.
Bytes tint_expected(const Bytes& pic, std::uint32_t w, std::uint32_t h, double gain) {
  const auto assets = read_plugin_surfaces(fixture(), "tint")->manifest.assets;
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [](const PluginAsset& a) { return a.name == "badge"; });
  const PluginImage& badge = *it->image;
  Bytes out(pic.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      std::uint8_t* o = &out[(std::size_t(y) * w + x) * 4];
      if (u < 0.25 && v < 0.5) {
        const auto bx = std::uint32_t(u * 4 * badge.width),
                   by = std::uint32_t(v * 2 * badge.height);
        std::memcpy(o, &badge.rgba[(std::size_t(by) * badge.width + bx) * 4], 4);
        continue;
      }
      const std::uint8_t* p = &pic[(std::size_t(y) * w + x) * 4];
      o[0] = unorm(p[2] / 255.0 * gain);
      o[1] = unorm(p[1] / 255.0 * gain + 0.2);
      o[2] = unorm(p[0] / 255.0 * 0.5 * gain);
      o[3] = 255;
    }
  }
  return out;
}

void expect_near(const Bytes& got, const Bytes& want, int tolerance, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const int d = std::abs(int(got[i]) - int(want[i]));
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LE(worst, tolerance) << what << ": byte " << at << " (pixel " << at / 4 << ") is "
                              << int(got[at]) << ", wanted " << int(want[at]);
}

SurfaceAnswer ask(ShaderSurface& s, std::uint32_t w, std::uint32_t h,
                  std::optional<json::Value> params = std::nullopt) {
  return s.ask(SurfaceRequest{std::move(params), 0, 0, double(w), double(h), 1});
}

Bytes render(ShaderSurface& s, const SurfaceAnswer& a, std::uint32_t w, std::uint32_t h,
             std::vector<std::string> notes = {}) {
  Bytes out(std::size_t(w) * h * 4, 0xEE);
  auto r = s.render_frame(out.data(), out.size(), std::size_t(w) * 4, a.uniforms,
                          SurfaceFrame{0, 0, w, h, 1});
  EXPECT_TRUE(r.ok()) << r.error_text();
  if (r.ok()) {
    EXPECT_EQ(*r, notes);
  }
  return out;
}

TEST(ShaderSurfaces, TintReadsEveryUniformTypeThePictureAndAnAsset) {
  REQUIRE_SURFACE_GPU();
  const std::uint32_t W = 64, H = 48;
  auto s = open("tint", {{"strength", 0.5}, {"unknown", 3}});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->reads(SurfaceSource::picture));
  EXPECT_FALSE(s->reads_annotations());
  const Bytes pic = picture(W, H);
  ASSERT_TRUE(s->feed_picture(W, H, pic, W * 4, false).ok());
  auto a = ask(*s, W, H);
  ASSERT_EQ(a.kind, SurfaceAnswer::Kind::uniforms) << a.error;
  expect_near(render(*s, a, W, H), tint_expected(pic, W, H, 1.0), 1, "strength 0.5");

  // New values reach the plugin with the next request; the picture fed at a stride with
  // spare bytes, in blue-green-red order, comes back in that order.
  a = ask(*s, W, H, json::Value{{"strength", 0.25}});
  ASSERT_EQ(a.kind, SurfaceAnswer::Kind::uniforms) << a.error;
  const Bytes pic2 = picture(W, H, 5);
  Bytes bgra((W * 4 + 12) * H, 0);
  for (std::uint32_t y = 0; y < H; ++y) {
    pixels::swap_red_blue(std::span(pic2).subspan(std::size_t(y) * W * 4, W * 4),
                          std::span(bgra).subspan(std::size_t(y) * (W * 4 + 12), W * 4), W);
  }
  ASSERT_TRUE(s->feed_picture(W, H, bgra, W * 4 + 12, true).ok());
  s->set_bgra_output(true);
  Bytes got = render(*s, a, W, H);
  pixels::swap_red_blue(got, got, W * H);
  expect_near(got, tint_expected(pic2, W, H, 0.5), 1, "strength 0.25, BGRA");

  // A picture shorter than it says is refused, and the last one stays.
  EXPECT_FALSE(s->feed_picture(W, H, std::span(pic).first(pic.size() - 1), W * 4, false).ok());
}

TEST(ShaderSurfaces, TheCubeIsDrawnWithItsDepthTestAndEachCullWord) {
  REQUIRE_SURFACE_GPU();
  const std::uint32_t N = 64;
  // The near face (+z) is blue-ish, the far face (-z) has no blue; corners stay clear.
  struct {
    const char* id;
    std::array<int, 4> centre;
  } cases[] = {{"cube-back", {128, 128, 255, 255}},
               {"cube-front", {128, 128, 0, 255}},
               {"cube-none", {128, 128, 255, 255}}};
  for (const auto& c : cases) {
    auto s = open(c.id);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->module().geometry);
    auto a = ask(*s, N, N);
    ASSERT_EQ(a.kind, SurfaceAnswer::Kind::uniforms) << a.error;
    const Bytes out = render(*s, a, N, N);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(out[(32 * N + 32) * 4 + i], c.centre[i], 1) << c.id << " channel " << i;
      EXPECT_EQ(out[(2 * N + 2) * 4 + i], 0) << c.id << " corner";
      // Outside the scaled cube (0.6 of the half width), inside its unscaled size.
      EXPECT_EQ(out[(32 * N + 4) * 4 + i], 0) << c.id << " beside";
    }
    // Inside 1.2 x the unit cube: pixel 14 lies at -0.55.
    EXPECT_EQ(out[(32 * N + 14) * 4 + 3], 255) << c.id;
  }
}

TEST(ShaderSurfaces, AWgslErrorNamesTheCompilersLineAndColumnAndThePrelude) {
  REQUIRE_SURFACE_GPU();
  auto s = spawn_plugin_surface(described("broken", faulty_fixture()), json::Value::object());
  ASSERT_FALSE(s.ok());
  const std::string& text = s.error_text();
  // The third line of the plugin's source is line 33 of the module (30 prelude lines).
  EXPECT_EQ(text.rfind("the shader did not compile: wgsl:33:16 error: ", 0), 0u) << text;
  const std::string note = "\n(line numbers count 30 lines of the host's own prelude first)";
  ASSERT_GE(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note) << text;
}

TEST(ShaderSurfaces, OpeningRefusesWithItsTexts) {
  REQUIRE_SURFACE_GPU();
  auto not_webgpu = described("tint");
  not_webgpu.item.manifest.webgpu = false;
  auto pointer = described("tint");
  pointer.item.pointer = 2;
  auto half_pointer = described("tint");
  half_pointer.item.pointer = 1.5;
  auto stray = described("stray", faulty_fixture());
  stray.sources = {"picture", "pointer"};
  struct {
    SurfaceDescription d;
    std::string text;
  } cases[] = {
      {not_webgpu, "a surface reads the picture through a shader, so its backend is \"webgpu\""},
      {pointer, "this surface reads 2s of pointer, which only the editor can answer"},
      {half_pointer, "this surface reads 1.5s of pointer, which only the editor can answer"},
      {described("painter", faulty_fixture()), "a surface exports a shader, and this one does not"},
      {described("misdeclared", faulty_fixture()),
       "\"Hue\" is not a uniform name: lower camel, at most 32 characters, not starting "
       "\"orvane\"; uniform \"level\" must be one of: f32, vec2f, vec3f, vec4f, mat4x4f"},
      {stray, "this surface samples the pointer, which nothing here holds"},
      {described("stray", faulty_fixture()),
       "texture \"p\" reads \"pointer\", which is not one of: picture, annotations, backdrop"},
  };
  for (auto& c : cases) {
    auto s = spawn_plugin_surface(c.d, json::Value::object());
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error_text(), c.text);
  }
}

TEST(ShaderSurfaces, BackdropsAreLaidUnderOnTheCpuAndOnTheGpu) {
  REQUIRE_SURFACE_GPU();
  auto gpu = gpu::plugin_gpu();
  const std::uint32_t W = 40, H = 30;
  auto s = open("behind");
  ASSERT_TRUE(s);
  // Premultiplied backdrop, partly transparent.
  Bytes back(std::size_t(W) * H * 4);
  for (std::size_t i = 0; i < back.size() / 4; ++i) {
    const std::uint8_t a = i % 3 == 0 ? 255 : 160;
    back[i * 4 + 0] = std::uint8_t((i * 7) % (a + 1));
    back[i * 4 + 1] = std::uint8_t((i * 3) % (a + 1));
    back[i * 4 + 2] = std::uint8_t(a / 2);
    back[i * 4 + 3] = a;
  }
  // Without `uniforms` the answer is nothing, and the never-answered uniform reads zero.
  auto a = ask(*s, W, H);
  ASSERT_EQ(a.kind, SurfaceAnswer::Kind::nothing);
  EXPECT_FALSE(s->feed_backdrop(W, H, std::span(back).first(back.size() - 1)));
  ASSERT_TRUE(s->feed_backdrop(W, H, back));
  const std::vector<std::string> level = {
      "uniforms() said nothing about \"level\", so the shader read zero for it"};
  const Bytes layer = render(*s, a, W, H, level);
  EXPECT_EQ(std::vector<std::uint8_t>(layer.end() - 4, layer.end()),
            (std::vector<std::uint8_t>{64, 0, 0, 128}));
  EXPECT_TRUE(std::equal(layer.begin(), layer.begin() + 4, back.begin()));

  // A backdrop shorter than the frame is not kept.
  s->feed_behind(W, H, std::span(back).first(back.size() - 4));
  EXPECT_EQ(render(*s, a, W, H, level), layer);

  s->feed_behind(W, H, back);
  Bytes want(back.size());
  pixels::composite_premultiplied_over(
      std::span(reinterpret_cast<std::uint32_t*>(want.data()), want.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(layer.data()), layer.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(back.data()), back.size() / 4));
  EXPECT_EQ(render(*s, a, W, H, level), want);
  // Into a caller's buffer whose rows have spare bytes: those stay as they were.
  Bytes wide(std::size_t(W * 4 + 8) * H, 0x5A);
  ASSERT_TRUE(
      s->render_frame(wide.data(), wide.size(), W * 4 + 8, a.uniforms, {0, 0, W, H, 1}).ok());
  for (std::uint32_t y = 0; y < H; ++y) {
    EXPECT_TRUE(std::equal(want.begin() + y * W * 4, want.begin() + (y + 1) * W * 4,
                           wide.begin() + y * (W * 4 + 8)));
    EXPECT_EQ(wide[y * (W * 4 + 8) + W * 4], 0x5A);
  }
  auto short_out = s->render_frame(wide.data(), W * 4 * H - 1, W * 4, a.uniforms, {0, 0, W, H, 1});
  EXPECT_EQ(short_out.error_text(),
            "a 40x30 frame does not fit the 4799 bytes it was given at a stride of 160");

  // The same on the GPU: a layer over the base sheet, laid over the backdrop sheet.
  auto base = gpu::Sheet::with_pixels(*gpu, W, H, back.data(), back.size(), W * 4);
  ASSERT_TRUE(base.ok()) << base.error_text();
  auto sheet = s->render_surface_layer(*base, std::nullopt, {0, 0, W, H, 1}, a.uniforms);
  ASSERT_TRUE(sheet.ok()) << sheet.error_text();
  Bytes read(back.size());
  ASSERT_TRUE(gpu::read_sheet_pixels(*gpu, *sheet, read.data(), read.size(), W * 4).ok());
  expect_near(read, want, 1, "laid on the GPU");

  // A backdrop copy smaller than the frame is not laid under it.
  s->feed_behind(W, H / 2, std::span(back).first(std::size_t(W) * (H / 2) * 4));
  const Bytes bare = render(*s, a, W, H, level);
  EXPECT_EQ(std::vector<std::uint8_t>(bare.end() - 4, bare.end()),
            (std::vector<std::uint8_t>{64, 0, 0, 128}));
}

TEST(ShaderSurfaces, AFullHdFrameIsLaidOverItsBackdropInRowChunks) {
  REQUIRE_SURFACE_GPU();
  // 8,294,400 bytes: past the 2 MiB from which the rows are shared among threads.
  const std::uint32_t W = 1920, H = 1080;
  auto s = open("behind");
  ASSERT_TRUE(s);
  Bytes back(std::size_t(W) * H * 4);
  for (std::size_t i = 0; i < back.size() / 4; ++i) {
    back[i * 4 + 0] = std::uint8_t(i % 97);
    back[i * 4 + 1] = std::uint8_t(i % 89);
    back[i * 4 + 2] = std::uint8_t(i % 83);
    back[i * 4 + 3] = 200;
  }
  auto a = ask(*s, W, H);
  ASSERT_TRUE(s->feed_backdrop(W, H, back));
  const std::vector<std::string> level = {
      "uniforms() said nothing about \"level\", so the shader read zero for it"};
  const Bytes layer = render(*s, a, W, H, level);
  s->feed_behind(W, H, back);
  Bytes want(back.size());
  pixels::composite_premultiplied_over(
      std::span(reinterpret_cast<std::uint32_t*>(want.data()), want.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(layer.data()), layer.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(back.data()), back.size() / 4));
  EXPECT_TRUE(render(*s, a, W, H, level) == want);
}

TEST(ShaderSurfaces, LayersReadTheBaseSheetAsThePicture) {
  REQUIRE_SURFACE_GPU();
  auto gpu = gpu::plugin_gpu();
  const std::uint32_t W = 64, H = 48;
  auto s = open("tint");
  ASSERT_TRUE(s);
  const Bytes pic = picture(W, H, 9);
  auto base = gpu::Sheet::with_pixels(*gpu, W, H, pic.data(), pic.size(), W * 4);
  ASSERT_TRUE(base.ok());
  auto a = ask(*s, W, H);
  std::vector<std::string> notes{"stale"};
  auto sheet =
      s->render_surface_layer(*base, Bytes(W * H * 4, 0), {0, 0, W, H, 1}, a.uniforms, &notes);
  ASSERT_TRUE(sheet.ok()) << sheet.error_text();
  EXPECT_TRUE(notes.empty());
  Bytes read(pic.size());
  ASSERT_TRUE(gpu::read_sheet_pixels(*gpu, *sheet, read.data(), read.size(), W * 4).ok());
  expect_near(read, tint_expected(pic, W, H, 1.0), 1, "surface layer");
  // Uniforms it was not given read zero, and the notes say so.
  sheet = s->render_surface_layer(*base, std::nullopt, {0, 0, W, H, 1}, json::Value(), &notes);
  ASSERT_TRUE(sheet.ok());
  EXPECT_EQ(notes.size(), 5u);
}

TEST(ShaderSurfaces, DroppingTheHandleEndsTheThread) {
  REQUIRE_SURFACE_GPU();
  const std::size_t before = running_surface_threads();
  auto s = open("tint");
  ASSERT_TRUE(s);
  EXPECT_EQ(running_surface_threads(), before + 1);
  s.reset();
  EXPECT_EQ(running_surface_threads(), before);
}

TEST(ShaderSurfaces, EightThreadsRenderingAtOnceGetTheirOwnPixels) {
  REQUIRE_SURFACE_GPU();
  const std::uint32_t W = 64, H = 48;
  std::atomic<int> good{0};
  std::vector<std::string> faults(8);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        auto s = spawn_plugin_surface(described("tint"), json::Value{{"strength", 0.5}});
        if (!s.ok()) {
          faults[t] = s.error_text();
          return;
        }
        for (int frame = 0; frame < 4; ++frame) {
          const Bytes pic = picture(W, H, t * 4 + frame);
          if (!(*s)->feed_picture(W, H, pic, W * 4, false).ok()) return;
          auto a = ask(**s, W, H);
          Bytes out(pic.size());
          if (!(*s)->render_frame(out.data(), out.size(), W * 4, a.uniforms, {0, 0, W, H, 1}).ok())
            return;
          const Bytes want = tint_expected(pic, W, H, 1.0);
          for (std::size_t i = 0; i < out.size(); ++i) {
            if (std::abs(int(out[i]) - int(want[i])) > 1) {
              faults[t] = "thread " + std::to_string(t) + " frame " + std::to_string(frame) +
                          " byte " + std::to_string(i);
              return;
            }
          }
        }
        ++good;
      });
    }
  }
  for (const auto& f : faults) EXPECT_EQ(f, "");
  EXPECT_EQ(good.load(), 8);
}

TEST(ShaderSurfaces, RowsAreCompositedInChunks) {
  // Rows 0 to 9 in chunks of 4: every row is done once, at the caller's stride.
  const std::size_t row = 8, stride = 12, rows = 10;
  Bytes layer(row * rows), back(row * rows), out(stride * rows, 0xCC);
  for (std::size_t i = 0; i < layer.size(); ++i) {
    layer[i] = (i % 4 == 3) ? 128 : std::uint8_t(i % 100);
    back[i] = (i % 4 == 3) ? 255 : std::uint8_t(200 - i % 100);
  }
  composite_rows_in_parallel(out.data(), stride, layer.data(), back.data(), rows, 4, row);
  Bytes want(row * rows);
  pixels::composite_premultiplied_over(
      std::span(reinterpret_cast<std::uint32_t*>(want.data()), want.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(layer.data()), layer.size() / 4),
      std::span(reinterpret_cast<const std::uint32_t*>(back.data()), back.size() / 4));
  for (std::size_t r = 0; r < rows; ++r) {
    EXPECT_TRUE(
        std::equal(want.begin() + r * row, want.begin() + (r + 1) * row, out.begin() + r * stride))
        << r;
    EXPECT_EQ(out[r * stride + row], 0xCC);
  }
}

TEST(ShaderSurfacesWithoutGpu, SurfacesDoNotOpen) {
  if (!gpu_switched_off()) GTEST_SKIP() << "runs with ORVANE_GPU=off";
  auto s = spawn_plugin_surface(described("tint"), json::Value::object());
  EXPECT_EQ(s.error_text(), kNoGpuSurface);
}

}  // namespace
}  // namespace orvane::plugin_api
