#include <orvane/gpu/context.hpp>
#include <orvane/gpu/sheet.hpp>
#include <orvane/testkit/log_capture.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "test_gpu.hpp"

namespace orvane::gpu {
namespace {

// Reads a texture back through a buffer with the raw API (no sheet helpers), so that the
// smoke test checks the declared layouts alone.
std::vector<std::uint8_t> read_texture(const GpuContext& gpu, WGPUTexture texture, std::uint32_t w,
                                       std::uint32_t h) {
  const WebGpuProcs& api = gpu.wgpu();
  std::uint32_t row = readback_bytes_per_row(w);
  WGPUBufferDescriptor bd{};
  bd.label = wgpu_text("orvane test readback");
  bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  bd.size = std::uint64_t(row) * h;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  std::optional<GpuContext::Lock> lock(gpu.hold());
  WGPUBuffer buffer = api.DeviceCreateBuffer(gpu.device(), &bd);
  WGPUCommandEncoderDescriptor ed{};
  WGPUCommandEncoder enc = api.DeviceCreateCommandEncoder(gpu.device(), &ed);
  WGPUTexelCopyTextureInfo src{texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
  WGPUTexelCopyBufferInfo dst{{0, row, h}, buffer};
  WGPUExtent3D size{w, h, 1};
  api.CommandEncoderCopyTextureToBuffer(enc, &src, &dst, &size);
  gpu.submit(enc);
  struct Done {
    std::atomic<bool> done{false};
    WGPUMapAsyncStatus status = 0;
  } done;
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u, void*) {
    static_cast<Done*>(u)->status = status;
    static_cast<Done*>(u)->done = true;
  };
  info.userdata1 = &done;
  api.BufferMapAsync(buffer, WGPUMapMode_Read, 0, bd.size, info);
  lock.reset();
  EXPECT_TRUE(gpu.wait([&] { return done.done.load(); }));
  EXPECT_EQ(done.status, WGPUMapAsyncStatus_Success);
  lock.emplace(gpu.hold());
  auto* bytes = static_cast<const std::uint8_t*>(api.BufferGetConstMappedRange(buffer, 0, bd.size));
  EXPECT_NE(bytes, nullptr);
  if (bytes != nullptr) {
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w * 4], bytes + y * row, w * 4);
  }
  api.BufferUnmap(buffer);
  api.BufferDestroy(buffer);
  api.BufferRelease(buffer);
  return out;
}

// Left half of the picture one colour, right half another, by a fragment shader; then a
// depth-tested pair of triangles: the near one (z 0.25, green) drawn after the far one
// (z 0.75, red) and a farther blue one drawn last, which the depth test must reject.
constexpr std::string_view kSmokeShader = R"(
struct Out {
  @builtin(position) position: vec4<f32>,
  @location(0) colour: vec4<f32>,
};
@vertex
fn vs(@builtin(vertex_index) i: u32, @builtin(instance_index) n: u32) -> Out {
  let uv = vec2<f32>(f32((i * 2u) & 2u), f32(i & 2u));
  var depth = array<f32, 3>(0.75, 0.25, 0.9);
  var colour = array<vec4<f32>, 3>(vec4<f32>(1.0, 0.0, 0.0, 1.0), vec4<f32>(0.0, 1.0, 0.0, 1.0),
                                   vec4<f32>(0.0, 0.0, 1.0, 1.0));
  var out: Out;
  out.position = vec4<f32>(uv * 2.0 - 1.0, depth[n], 1.0);
  out.colour = colour[n];
  return out;
}
@fragment
fn fs_split(in: Out) -> @location(0) vec4<f32> {
  if (in.position.x < 4.0) {
    return vec4<f32>(0.2, 0.4, 0.6, 0.8);
  }
  return vec4<f32>(1.0, 0.0, 0.5, 1.0);
}
@fragment
fn fs_depth(in: Out) -> @location(0) vec4<f32> {
  return in.colour;
}
)";

TEST(GpuContext, SmokeRendersAndReadsBackRgba8AndDepth24PlusExactly) {
  ORVANE_REQUIRE_GPU(gpu);
  const WebGpuProcs& api = gpu->wgpu();
  constexpr std::uint32_t W = 8, H = 4;
  WGPURenderPipeline split = nullptr, depth = nullptr;
  WGPUTexture colour = nullptr, depth_texture = nullptr;
  {
    GpuContext::ErrorScope scope(*gpu);
    ASSERT_TRUE(scope.ok());
    WGPUShaderSourceWGSL src{};
    src.chain.sType = WGPUSType_ShaderSourceWGSL;
    src.code = wgpu_text(kSmokeShader);
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &src.chain;
    md.label = wgpu_text("orvane smoke");
    WGPUShaderModule module = api.DeviceCreateShaderModule(gpu->device(), &md);
    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fs{};
    fs.module = module;
    fs.entryPoint = wgpu_text("fs_split");
    fs.targetCount = 1;
    fs.targets = &target;
    WGPURenderPipelineDescriptor pd{};
    pd.label = wgpu_text("orvane smoke");
    pd.vertex.module = module;
    pd.vertex.entryPoint = wgpu_text("vs");
    pd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pd.primitive.cullMode = WGPUCullMode_None;
    pd.multisample.count = 1;
    pd.multisample.mask = ~0u;
    pd.fragment = &fs;
    split = api.DeviceCreateRenderPipeline(gpu->device(), &pd);  // layout "auto"
    WGPUDepthStencilState ds{};
    ds.format = WGPUTextureFormat_Depth24Plus;
    ds.depthWriteEnabled = WGPUOptionalBool_True;
    ds.depthCompare = WGPUCompareFunction_Less;
    ds.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                       WGPUStencilOperation_Keep, WGPUStencilOperation_Keep};
    ds.stencilBack = ds.stencilFront;
    ds.stencilReadMask = ~0u;
    ds.stencilWriteMask = ~0u;
    fs.entryPoint = wgpu_text("fs_depth");
    pd.depthStencil = &ds;
    depth = api.DeviceCreateRenderPipeline(gpu->device(), &pd);
    api.ShaderModuleRelease(module);
    WGPUTextureDescriptor td{};
    td.label = wgpu_text("orvane smoke");
    td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    td.dimension = WGPUTextureDimension_2D;
    td.size = {W, H, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    colour = api.DeviceCreateTexture(gpu->device(), &td);
    td.format = WGPUTextureFormat_Depth24Plus;
    td.usage = WGPUTextureUsage_RenderAttachment;
    depth_texture = api.DeviceCreateTexture(gpu->device(), &td);
    auto error = scope.close();
    ASSERT_FALSE(error) << *error;
  }
  EXPECT_EQ(api.TextureGetFormat(colour), WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(api.TextureGetFormat(depth_texture), WGPUTextureFormat_Depth24Plus);
  EXPECT_EQ(api.TextureGetWidth(colour), W);
  EXPECT_EQ(api.TextureGetHeight(colour), H);

  auto draw = [&](WGPURenderPipeline pipeline, bool with_depth, std::uint32_t instances) {
    GpuContext::ErrorScope scope(*gpu);
    WGPUTextureView view = api.TextureCreateView(colour, nullptr);
    WGPUTextureView depth_view = api.TextureCreateView(depth_texture, nullptr);
    WGPUCommandEncoderDescriptor ed{};
    WGPUCommandEncoder enc = api.DeviceCreateCommandEncoder(gpu->device(), &ed);
    WGPURenderPassColorAttachment ca{};
    ca.view = view;
    ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    ca.loadOp = WGPULoadOp_Clear;
    ca.storeOp = WGPUStoreOp_Store;
    ca.clearValue = {0, 0, 0, 0};
    WGPURenderPassDepthStencilAttachment da{};
    da.view = depth_view;
    da.depthLoadOp = WGPULoadOp_Clear;
    da.depthStoreOp = WGPUStoreOp_Store;
    da.depthClearValue = 1.0f;
    WGPURenderPassDescriptor rp{};
    rp.label = wgpu_text("orvane smoke");
    rp.colorAttachmentCount = 1;
    rp.colorAttachments = &ca;
    rp.depthStencilAttachment = with_depth ? &da : nullptr;
    WGPURenderPassEncoder pass = api.CommandEncoderBeginRenderPass(enc, &rp);
    api.RenderPassEncoderSetPipeline(pass, pipeline);
    api.RenderPassEncoderDraw(pass, 3, instances, 0, 0);
    api.RenderPassEncoderEnd(pass);
    api.RenderPassEncoderRelease(pass);
    gpu->submit(enc);
    api.TextureViewRelease(view);
    api.TextureViewRelease(depth_view);
    return scope.close();
  };

  auto error = draw(split, false, 1);
  ASSERT_FALSE(error) << *error;
  auto pixels = read_texture(*gpu, colour, W, H);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::array<std::uint8_t, 4> want = x < 4 ? std::array<std::uint8_t, 4>{51, 102, 153, 204}
                                               : std::array<std::uint8_t, 4>{255, 0, 128, 255};
      std::array<std::uint8_t, 4> got;
      std::memcpy(got.data(), &pixels[(y * W + x) * 4], 4);
      ASSERT_EQ(got, want) << "at " << x << "," << y
                           << ": the declared formats or layouts do not match the library";
    }
  }

  error = draw(depth, true, 3);
  ASSERT_FALSE(error) << *error;
  pixels = read_texture(*gpu, colour, W, H);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ((std::array<std::uint8_t, 4>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]}),
              (std::array<std::uint8_t, 4>{0, 255, 0, 255}))
        << "pixel " << i / 4 << ": the depth test did not keep the nearest triangle";
  }
  api.RenderPipelineRelease(split);
  api.RenderPipelineRelease(depth);
  api.TextureDestroy(colour);
  api.TextureRelease(colour);
  api.TextureDestroy(depth_texture);
  api.TextureRelease(depth_texture);
}

TEST(GpuContext, EveryCallerGetsTheSameContext) {
  ORVANE_REQUIRE_GPU(gpu);
  std::vector<std::shared_ptr<GpuContext>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = plugin_gpu(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s, gpu);
}

TEST(GpuContext, UncapturedErrorIsAWarningNotAnEnd) {
  ORVANE_REQUIRE_GPU(gpu);
  testkit::LogCapture logs;
  {
    auto lock = gpu->hold();
    WGPUTextureDescriptor td{};  // no size, no usage: invalid
    td.dimension = WGPUTextureDimension_2D;
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    WGPUTexture bad = gpu->wgpu().DeviceCreateTexture(gpu->device(), &td);
    gpu->wgpu().TextureRelease(bad);
  }
  auto warned = [&] {
    for (const auto& l : logs.lines())
      if (l.target == kLogTarget && l.message.rfind("GPU error: ", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(gpu->wait(warned));
  EXPECT_FALSE(gpu->stuck());
}

TEST(GpuContext, WaitingForTheQueueAnswersOnceItsWorkIsDone) {
  ORVANE_REQUIRE_GPU(gpu);
  // Work to wait for: a texture written through the queue.
  auto sheet = take_pooled_sheet(*gpu, 4, 4);
  ASSERT_TRUE(sheet.ok()) << sheet.error_text();
  std::uint8_t px[4 * 4 * 4] = {};
  ASSERT_TRUE(gpu->write_texture(sheet->texture(), 0, 0, 4, 4, 4, px, sizeof px, 16).ok());
  EXPECT_TRUE(gpu->wait_idle().ok());
  EXPECT_TRUE(gpu->wait_idle().ok());  // nothing left: at once
}

TEST(GpuContext, AGivenUpContextIsNoneAndRefusesWork) {
  ORVANE_REQUIRE_GPU(shared);
  testkit::LogCapture logs;
  // A context of its own: the process's shared one stays in use by the other tests.
  GpuSlot slot([] { return GpuOptions::from_environment(); });
  auto gpu = slot.get();
  ASSERT_TRUE(gpu);
  gpu->give_up("a test says so");
  gpu->give_up("again");
  EXPECT_TRUE(gpu->stuck());
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_FALSE(gpu->wait([] { return false; }));
  EXPECT_EQ(take_pooled_sheet(*gpu, 4, 4).error_text(), "the GPU is given up");
  std::uint8_t px[4] = {};
  EXPECT_EQ(gpu->write_texture(nullptr, 0, 0, 1, 1, 4, px, 4, 4).error_text(),
            "the GPU is given up");
  EXPECT_EQ(gpu->wait_idle().error_text(), "the GPU is given up");
  EXPECT_EQ(logs.count("the GPU is given up (a test says so); GPU work falls back to the CPU"), 1u);
  EXPECT_FALSE(shared->stuck());
}

TEST(GpuContext, SurfacelessEglIsSetOnlyWhileTheContextIsMade) {
  ORVANE_REQUIRE_GPU(shared);
  const char* before = std::getenv("EGL_PLATFORM");
  const std::string was = before != nullptr ? before : "(unset)";
  GpuSlot slot([] { return GpuOptions::from_environment(); });
  ASSERT_TRUE(slot.get());
  const char* after = std::getenv("EGL_PLATFORM");
  EXPECT_EQ(after != nullptr ? std::string(after) : "(unset)", was);
}

struct NoContextCase {
  const char* name;
  GpuOptions options;
  const char* warning_start;
};

class NoContext : public ::testing::TestWithParam<NoContextCase> {};

TEST_P(NoContext, IsNoneForTheProcessWarnedOnce) {
  testkit::LogCapture logs;
  GpuSlot slot([&] { return GetParam().options; });
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_EQ(slot.get(), nullptr);
  std::vector<std::string> warnings;
  for (const auto& l : logs.lines())
    if (l.target == kLogTarget && l.level == log::Level::warn) warnings.push_back(l.message);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind(GetParam().warning_start, 0), 0u) << warnings[0];
}

GpuOptions off() {
  GpuOptions o;
  o.enabled = false;
  return o;
}
GpuOptions missing_library() {
  GpuOptions o;
  o.library_candidates = {"/nonexistent/orvane/libwebgpu_wrapper.so"};
  return o;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoContext,
                         ::testing::Values(NoContextCase{"off", off(), "GPU off (ORVANE_GPU=off)"},
                                           NoContextCase{"missing_library", missing_library(),
                                                         "no WebGPU library: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpuOptions, OffByEnvironment) {
  setenv("ORVANE_GPU", "off", 1);
  EXPECT_FALSE(GpuOptions::from_environment().enabled);
  unsetenv("ORVANE_GPU");
  auto options = GpuOptions::from_environment();
  EXPECT_TRUE(options.enabled);
  ASSERT_FALSE(options.library_candidates.empty());
  EXPECT_EQ(options.library_candidates.front().filename(), kWebGpuLibraryName);
}

TEST(GpuMemoryBudget, RefusesPastTheBoundNamingTheSize) {
  GpuMemoryBudget budget;
  ASSERT_TRUE(budget.reserve(200ull << 20, "a texture"));
  auto refused = budget.reserve(64ull << 20, "a 4096x4096 texture");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text(),
      "a 4096x4096 texture would bring this pipeline's GPU memory to 264 MiB, past its 256 MiB");
  EXPECT_EQ(budget.used(), 200ull << 20);
  budget.release(200ull << 20);
  EXPECT_TRUE(budget.reserve(256ull << 20, "a mesh"));
}

TEST(GpuContext, QueueWritesRefuseShortBuffers) {
  ORVANE_REQUIRE_GPU(gpu);
  auto sheet = take_pooled_sheet(*gpu, 4, 3);
  ASSERT_TRUE(sheet);
  std::vector<std::uint8_t> bytes(4 * 4 * 3);
  // 3 rows at a stride of 16 need 48 bytes; 47 are refused.
  auto refused = gpu->write_texture(sheet->texture(), 0, 0, 4, 3, 4, bytes.data(), 47, 16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "a 4x3 picture needs 48 bytes at a stride of 16, and 47 were given");
  EXPECT_TRUE(gpu->write_texture(sheet->texture(), 0, 0, 4, 3, 4, bytes.data(), 48, 16));
  EXPECT_FALSE(gpu->write_texture(sheet->texture(), 0, 0, 4, 3, 4, bytes.data(), 48, 12));

  auto refused_sheet = Sheet::with_pixels(*gpu, 4, 3, bytes.data(), 40, 16);
  EXPECT_FALSE(refused_sheet);
}

}  // namespace
}  // namespace orvane::gpu
