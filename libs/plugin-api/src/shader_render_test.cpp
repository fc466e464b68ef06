// Shader pipelines on the shared GPU context: assembled modules rendered into buffers and
// textures, read back at the caller's stride, with their placeholder, their size checks and
// their memory bound; feed and asset textures.
#include "orvane/plugin_api/shader_render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "orvane/gpu/sheet.hpp"

namespace orvane::plugin_api {
namespace {
using Bytes = std::vector<std::uint8_t>;

bool gpu_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

#define REQUIRE_GPU(var)                                    \
  if (gpu_off()) GTEST_SKIP() << "ORVANE_GPU=off";          \
  auto var = gpu::plugin_gpu();                             \
  ASSERT_TRUE(var) << "no GPU context: see the warning of " \
                      "orvane_plugin_api::gpu above"

ShaderModule module_of(const char* answer, const ShaderContext& c = {}) {
  auto m = build_shader_module(json::parse(answer).value(), c);
  if (auto* e = std::get_if<std::vector<std::string>>(&m)) {
    ADD_FAILURE() << (*e)[0];
    return {};
  }
  return std::get<ShaderModule>(m);
}

std::unique_ptr<ShaderPipeline> build(const std::shared_ptr<gpu::GpuContext>& g,
                                      const ShaderModule& m, const Mesh* mesh = nullptr) {
  auto p = ShaderPipeline::build(g, m, mesh);
  EXPECT_TRUE(p.ok()) << p.error_text();
  return p.ok() ? std::move(*p) : nullptr;
}

// Red from x, green from y, blue from the uniform, alpha from the frame's time.
constexpr const char* kGradient =
    R"({"source":"fn shade(uv: vec2f) -> vec4f { return vec4f(uv.x, uv.y, u.blue, frame.t); }",)"
    R"("uniforms":{"blue":"f32"}})";

TEST(ShaderPipelines, RenderIntoBuffersAtTheCallersStride) {
  REQUIRE_GPU(g);
  auto p = build(g, module_of(kGradient));
  ASSERT_TRUE(p);
  const std::uint32_t W = 300, H = 200;
  const std::size_t stride = W * 4 + 16;
  Bytes out(stride * H, 0x33);
  const float uniforms[4] = {0.5f, 0, 0, 0};
  ASSERT_TRUE(p->render_to_buffer(out.data(), out.size(), stride, W, H,
                                  FrameBlock::of(1, 0, W, H, 1), uniforms, {})
                  .ok());
  for (std::uint32_t y : {0u, 77u, 199u}) {
    for (std::uint32_t x : {0u, 150u, 299u}) {
      const std::uint8_t* q = &out[y * stride + x * 4];
      EXPECT_NEAR(q[0], (x + 0.5) / W * 255, 1) << x << "," << y;
      EXPECT_NEAR(q[1], (y + 0.5) / H * 255, 1) << x << "," << y;
      EXPECT_NEAR(q[2], 128, 1);
      EXPECT_EQ(q[3], 255);
    }
    EXPECT_EQ(out[y * stride + W * 4], 0x33);  // the spare bytes of a row stay
  }

  // A buffer that holds 10 of 20 rows: those are written, then the size message.
  Bytes half(std::size_t(W) * 4 * 10, 0);
  auto r = p->render_to_buffer(half.data(), half.size(), W * 4, W, 20,
                               FrameBlock::of(1, 0, W, 20, 1), uniforms, {});
  EXPECT_EQ(r.error_text(),
            "a 300x20 frame does not fit the 12000 bytes it was given at a stride of 1200");
  EXPECT_NEAR(half[9 * W * 4 + 1], 9.5 / 20 * 255, 1);

  // Width 0 renders one pixel a row.
  auto px = p->render_to_pixels(0, 3, FrameBlock::of(1, 0, 1, 3, 1), uniforms, {});
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(px->size(), 12u);

  // Red and blue exchanged for BGRA callers.
  p->set_exchange_red_blue(true);
  auto swapped = p->render_to_pixels(2, 2, FrameBlock::of(1, 0, 2, 2, 1), uniforms, {});
  ASSERT_TRUE(swapped.ok());
  EXPECT_NEAR((*swapped)[0], 128, 1);
  EXPECT_NEAR((*swapped)[2], 0.25 * 255, 1);
}

TEST(ShaderPipelines, MissingTexturesSampleTheTransparentPlaceholder) {
  REQUIRE_GPU(g);
  ShaderContext c;
  c.image_assets = {"a", "b"};
  auto p = build(
      g, module_of(R"({"source":"fn shade(uv: vec2f) -> vec4f { return one(uv) + two(uv); }",)"
                   R"("textures":{"one":{"asset":"a"},"two":{"asset":"b"}}})",
                   c));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slot_count(), 2u);
  EXPECT_EQ(p->uniform_size(), 0u);
  const Bytes blue = {0, 0, 255, 255};
  auto tex = upload_asset_texture(g, 1, 1, blue);
  ASSERT_TRUE(tex.ok()) << tex.error_text();
  const WGPUTexture only[] = {tex->get()};
  // Uniforms given to a module without a uniform block are not written anywhere.
  const float ignored[] = {1, 2, 3};
  auto px = p->render_to_pixels(4, 4, FrameBlock::of(0, 0, 4, 4, 1), ignored, only);
  ASSERT_TRUE(px.ok()) << px.error_text();
  EXPECT_EQ(Bytes(px->begin(), px->begin() + 4), blue);
  auto none = p->render_to_pixels(4, 4, FrameBlock::of(0, 0, 4, 4, 1), {}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, Bytes(64, 0));
  // Short asset pixels are refused before anything reaches the queue.
  EXPECT_EQ(upload_asset_texture(g, 2, 2, blue).error_text(),
            "a 2x2 picture needs 16 bytes and came with 4");
}

TEST(ShaderPipelines, RendersIntoASheet) {
  REQUIRE_GPU(g);
  auto p = build(g, module_of(kGradient));
  ASSERT_TRUE(p);
  auto sheet = gpu::take_pooled_sheet(*g, 8, 8);
  ASSERT_TRUE(sheet.ok());
  const float uniforms[4] = {1, 0, 0, 0};
  ASSERT_TRUE(
      p->render_to_texture(sheet->texture(), FrameBlock::of(1, 0, 8, 8, 1), uniforms, {}).ok());
  Bytes out(8 * 8 * 4);
  ASSERT_TRUE(gpu::read_sheet_pixels(*g, *sheet, out.data(), out.size(), 32).ok());
  EXPECT_NEAR(out[(7 * 8 + 7) * 4 + 0], 7.5 / 8 * 255, 1);
  EXPECT_EQ(out[2], 255);
}

TEST(ShaderPipelines, FeedsAreReusedWhileTheSizeAndOrderStay) {
  REQUIRE_GPU(g);
  ShaderContext c;
  c.sources = {"picture"};
  auto p = build(g, module_of(R"({"source":"fn shade(uv: vec2f) -> vec4f { return pic(uv); }",)"
                              R"("textures":{"pic":{"source":"picture","filter":"nearest"}}})",
                              c));
  ASSERT_TRUE(p);
  FeedTexture feed;
  // Rows of 2 pixels at a stride of 12 bytes (4 spare).
  const Bytes rows = {10, 20, 30, 255, 40, 50, 60, 255, 9, 9, 9, 9, 70, 80, 90, 255, 1, 2, 3, 255};
  ASSERT_TRUE(feed.write(g, 2, 2, rows, 12, false, &p->memory()).ok());
  WGPUTexture first = feed.texture();
  const WGPUTexture slots[] = {feed.texture()};
  auto px = p->render_to_pixels(2, 2, FrameBlock::of(0, 0, 2, 2, 1), {}, slots);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(*px, (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255}));
  EXPECT_EQ(p->memory().used() > 0, true);
  ASSERT_TRUE(feed.write(g, 2, 2, rows, 12, false, &p->memory()).ok());
  EXPECT_EQ(feed.texture(), first);
  // The other byte order makes a new texture, sampled with red and blue in their places.
  ASSERT_TRUE(feed.write(g, 2, 2, rows, 12, true, &p->memory()).ok());
  const WGPUTexture bgra[] = {feed.texture()};
  px = p->render_to_pixels(2, 2, FrameBlock::of(0, 0, 2, 2, 1), {}, bgra);
  ASSERT_TRUE(px.ok());
  EXPECT_EQ(Bytes(px->begin(), px->begin() + 4), (Bytes{30, 20, 10, 255}));
  // Pixels shorter than promised are refused; the texture keeps what it held.
  EXPECT_FALSE(feed.write(g, 2, 2, std::span(rows).first(rows.size() - 1), 12, true).ok());
}

TEST(ShaderPipelines, ATargetPastTheMemoryBoundFailsNamingItsSize) {
  REQUIRE_GPU(g);
  auto p = build(g, module_of(kGradient));
  ASSERT_TRUE(p);
  // 8192 x 8192 is 256 MiB of target alone, plus its read-back.
  Bytes out(16);
  auto r = p->render_to_buffer(out.data(), out.size(), 32768, 8192, 8192,
                               FrameBlock::of(0, 0, 8192, 8192, 1), {}, {});
  EXPECT_NE(r.error_text().find("a 8192x8192 target and its read-back would bring"),
            std::string::npos)
      << r.error_text();
}

}  // namespace
}  // namespace orvane::plugin_api
