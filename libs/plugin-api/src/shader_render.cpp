#include "orvane/plugin_api/shader_render.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace orvane::plugin_api {
namespace {

using gpu::wgpu_string;
using gpu::wgpu_text;

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

WGPUTexture create_texture(const GpuContext& gpu, std::string_view label, std::uint32_t w,
                           std::uint32_t h, WGPUTextureFormat format, WGPUTextureUsage usage) {
  WGPUTextureDescriptor d{};
  d.label = wgpu_text(label);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = WGPUExtent3D{w, h, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  auto lock = gpu.hold();
  if (gpu.stuck()) return nullptr;
  return gpu.wgpu().DeviceCreateTexture(gpu.device(), &d);
}

WGPUBuffer create_buffer(const GpuContext& gpu, std::string_view label, WGPUBufferUsage usage,
                         std::uint64_t size) {
  WGPUBufferDescriptor d{};
  d.label = wgpu_text(label);
  d.usage = usage;
  d.size = size;
  auto lock = gpu.hold();
  if (gpu.stuck()) return nullptr;
  return gpu.wgpu().DeviceCreateBuffer(gpu.device(), &d);
}

// Releases a handle unless the context was given up (then the device is left alone).
template <class T>
void release(const GpuContext& gpu, T& handle, void (*release_proc)(T)) {
  if (handle == nullptr) return;
  auto lock = gpu.hold();
  if (!gpu.stuck()) release_proc(handle);
  handle = nullptr;
}

void destroy_buffer(const GpuContext& gpu, WGPUBuffer& buffer) {
  if (buffer == nullptr) return;
  auto lock = gpu.hold();
  if (!gpu.stuck()) {
    gpu.wgpu().BufferDestroy(buffer);
    gpu.wgpu().BufferRelease(buffer);
  }
  buffer = nullptr;
}

WGPUTextureView default_view(const GpuContext& gpu, WGPUTexture texture) {
  auto lock = gpu.hold();
  if (gpu.stuck()) return nullptr;
  return gpu.wgpu().TextureCreateView(texture, nullptr);
}

// An answer that a device callback delivers on whichever thread processes events; shared
// with the callback, which may come after the waiter gave up.
template <class T>
struct Answer {
  std::atomic<bool> done{false};
  T value{};
  std::string message;
};

template <class T>
struct AnswerRef {
  std::shared_ptr<Answer<T>> answer;
  static void* make(const std::shared_ptr<Answer<T>>& a) { return new AnswerRef{a}; }
  static std::shared_ptr<Answer<T>> take(void* p) {
    auto* ref = static_cast<AnswerRef*>(p);
    auto a = std::move(ref->answer);
    delete ref;
    return a;
  }
};

// Maps the whole buffer for reading and waits (bounded) for it.
Status map_for_reading(const GpuContext& gpu, WGPUBuffer buffer, std::uint64_t size,
                       const std::string& what) {
  auto answer = std::make_shared<Answer<WGPUMapAsyncStatus>>();
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* u1, void*) {
    auto a = AnswerRef<WGPUMapAsyncStatus>::take(u1);
    a->value = status;
    a->message = wgpu_string(message);
    a->done.store(true, std::memory_order_release);
  };
  info.userdata1 = AnswerRef<WGPUMapAsyncStatus>::make(answer);
  {
    auto lock = gpu.hold();
    if (gpu.stuck()) {
      AnswerRef<WGPUMapAsyncStatus>::take(info.userdata1);
      return fail(what + "the GPU is given up");
    }
    gpu.wgpu().BufferMapAsync(buffer, WGPUMapMode_Read, 0, std::size_t(size), info);
  }
  if (!gpu.wait([&] { return answer->done.load(std::memory_order_acquire); }))
    return fail(what + "the GPU did not finish in time");
  if (answer->value != WGPUMapAsyncStatus_Success)
    return fail(what + (answer->message.empty() ? "the mapping failed" : answer->message));
  return {};
}

// The compiler's error messages of a module, "wgsl:LINE:COLUMN error: text" each; empty
// when it compiled.
std::optional<std::string> compile_errors(const GpuContext& gpu, WGPUShaderModule module) {
  struct Messages {
    std::string text;
    bool any = false;
  };
  auto answer = std::make_shared<Answer<Messages>>();
  WGPUCompilationInfoCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* ci,
                     void* u1, void*) {
    auto a = AnswerRef<Messages>::take(u1);
    if (status == WGPUCompilationInfoRequestStatus_Success && ci != nullptr) {
      for (std::size_t i = 0; i < ci->messageCount; ++i) {
        const auto& m = ci->messages[i];
        if (m.type != WGPUCompilationMessageType_Error) continue;
        if (a->value.any) a->value.text += "\n";
        a->value.any = true;
        a->value.text += "wgsl:" + std::to_string(m.lineNum) + ":" + std::to_string(m.linePos) +
                         " error: " + wgpu_string(m.message);
      }
    }
    a->done.store(true, std::memory_order_release);
  };
  info.userdata1 = AnswerRef<Messages>::make(answer);
  {
    auto lock = gpu.hold();
    if (gpu.stuck()) {
      AnswerRef<Messages>::take(info.userdata1);
      return std::nullopt;
    }
    gpu.wgpu().ShaderModuleGetCompilationInfo(module, info);
  }
  if (!gpu.wait([&] { return answer->done.load(std::memory_order_acquire); })) return std::nullopt;
  if (!answer->value.any) return std::nullopt;
  return answer->value.text;
}

}  // namespace

// ----- owned textures -----

OwnedTexture::OwnedTexture(std::shared_ptr<GpuContext> gpu, WGPUTexture texture,
                           std::uint32_t width, std::uint32_t height)
    : gpu_(std::move(gpu)), texture_(texture), width_(width), height_(height) {}

OwnedTexture::OwnedTexture(OwnedTexture&& other) noexcept
    : gpu_(std::move(other.gpu_)),
      texture_(std::exchange(other.texture_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

OwnedTexture& OwnedTexture::operator=(OwnedTexture&& other) noexcept {
  if (this != &other) {
    reset();
    gpu_ = std::move(other.gpu_);
    texture_ = std::exchange(other.texture_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

OwnedTexture::~OwnedTexture() {
  reset();
}

void OwnedTexture::reset() {
  if (texture_ != nullptr && gpu_) {
    auto lock = gpu_->hold();
    if (!gpu_->stuck()) {
      gpu_->wgpu().TextureDestroy(texture_);
      gpu_->wgpu().TextureRelease(texture_);
    }
  }
  texture_ = nullptr;
  width_ = height_ = 0;
}

Result<OwnedTexture> upload_asset_texture(const std::shared_ptr<GpuContext>& gpu,
                                          std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::uint64_t need = std::uint64_t(width) * height * 4;
  if (pixels.size() < need)
    return fail("a " + size_text(width, height) + " picture needs " + std::to_string(need) +
                " bytes and came with " + std::to_string(pixels.size()));
  WGPUTexture t = create_texture(*gpu, "orvane asset", width, height, WGPUTextureFormat_RGBA8Unorm,
                                 WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  if (t == nullptr) return fail("the GPU is given up");
  OwnedTexture out(gpu, t, width, height);
  ORVANE_TRY(
      gpu->write_texture(t, 0, 0, width, height, 4, pixels.data(), pixels.size(), width * 4));
  return out;
}

// ----- feed textures -----

Status FeedTexture::write(const std::shared_ptr<GpuContext>& gpu, std::uint32_t width,
                          std::uint32_t height, std::span<const std::uint8_t> pixels,
                          std::size_t stride, bool bgra, gpu::GpuMemoryBudget* budget) {
  if (width == 0 || height == 0) return fail("a feed picture has at least one pixel a side");
  const std::uint64_t need = std::uint64_t(stride) * (height - 1) + std::uint64_t(width) * 4;
  if (stride < std::size_t(width) * 4 || pixels.size() < need)
    return fail("a " + size_text(width, height) + " picture at " + std::to_string(stride) +
                " bytes a row does not fit the " + std::to_string(pixels.size()) +
                " bytes it came with");
  if (!texture_ || texture_.width() != width || texture_.height() != height || bgra_ != bgra) {
    clear();
    const std::uint64_t bytes = std::uint64_t(width) * height * 4;
    if (budget != nullptr)
      ORVANE_TRY(budget->reserve(bytes, "a " + size_text(width, height) + " feed texture"));
    WGPUTexture t =
        create_texture(*gpu, "orvane feed", width, height,
                       bgra ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_RGBA8Unorm,
                       WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    if (t == nullptr) {
      if (budget != nullptr) budget->release(bytes);
      return fail("the GPU is given up");
    }
    texture_ = OwnedTexture(gpu, t, width, height);
    budget_ = budget;
    bgra_ = bgra;
  }
  return gpu->write_texture(texture_.get(), 0, 0, width, height, 4, pixels.data(), pixels.size(),
                            std::uint32_t(stride));
}

void FeedTexture::clear() {
  if (texture_ && budget_ != nullptr) budget_->release(texture_.bytes());
  texture_ = OwnedTexture();
  budget_ = nullptr;
}

// ----- samplers -----

std::vector<WGPUSampler> make_texture_samplers(const GpuContext& gpu,
                                               const std::vector<ShaderTexture>& textures) {
  std::vector<WGPUSampler> out;
  auto lock = gpu.hold();
  for (const auto& t : textures) {
    WGPUSamplerDescriptor d{};
    d.label = wgpu_text("orvane sampler");
    const WGPUAddressMode mode = t.repeat ? WGPUAddressMode_Repeat : WGPUAddressMode_ClampToEdge;
    d.addressModeU = d.addressModeV = d.addressModeW = mode;
    d.magFilter = d.minFilter = t.linear ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
    d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    d.lodMinClamp = 0;
    d.lodMaxClamp = 32;
    d.compare = WGPUCompareFunction_Undefined;
    d.maxAnisotropy = 1;
    out.push_back(!gpu.stuck() ? gpu.wgpu().DeviceCreateSampler(gpu.device(), &d) : nullptr);
  }
  return out;
}

// ----- the pipeline -----

ShaderPipeline::ShaderPipeline(std::shared_ptr<GpuContext> gpu) : gpu_(std::move(gpu)) {}

ShaderPipeline::~ShaderPipeline() {
  const GpuContext& g = *gpu_;
  const auto& p = g.wgpu();
  for (auto& s : samplers_) release(g, s, p.SamplerRelease);
  destroy_buffer(g, readback_);
  release(g, pipeline_, p.RenderPipelineRelease);
  release(g, frame_group_, p.BindGroupRelease);
  release(g, textures_layout_, p.BindGroupLayoutRelease);
  release(g, frame_layout_, p.BindGroupLayoutRelease);
  destroy_buffer(g, frame_buffer_);
  destroy_buffer(g, uniform_buffer_);
  for (auto& b : mesh_) destroy_buffer(g, b);
}

Result<std::unique_ptr<ShaderPipeline>> ShaderPipeline::build(std::shared_ptr<GpuContext> gpu,
                                                              const ShaderModule& module,
                                                              const Mesh* mesh) {
  if (!gpu || gpu->stuck()) return fail("the GPU is given up");
  std::unique_ptr<ShaderPipeline> sp(new ShaderPipeline(gpu));
  const GpuContext& g = *gpu;
  const auto& p = g.wgpu();
  const std::string prelude_note = "\n(line numbers count " + std::to_string(module.prelude_lines) +
                                   " lines of the host's own prelude first)";
  const std::size_t slots = module.textures.size();
  sp->uniform_size_ = module.uniform_size;
  sp->mesh_declared_ = module.geometry.has_value();

  // Mesh buffers are counted before anything is made.
  if (module.geometry) {
    if (mesh == nullptr) return fail("the geometry's mesh did not decode");
    const std::uint64_t bytes =
        (mesh->positions.size() + mesh->normals.size() + mesh->uvs.size() + mesh->indices.size()) *
        4;
    ORVANE_TRY(sp->memory_.reserve(
        bytes, "a mesh of " + std::to_string(mesh->vertex_count) + " vertices"));
    sp->mesh_bytes_ = bytes;
  }

  {
    gpu::GpuContext::ErrorScope scope(g);
    if (!scope.ok()) return fail("the GPU is given up");
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = wgpu_text(module.text);
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    md.label = wgpu_text("orvane plugin shader");
    WGPUShaderModule shader = p.DeviceCreateShaderModule(g.device(), &md);
    struct ShaderRelease {
      const GpuContext& g;
      WGPUShaderModule& m;
      ~ShaderRelease() { release(g, m, g.wgpu().ShaderModuleRelease); }
    } shader_release{g, shader};
    if (auto errors = compile_errors(g, shader)) {
      (void)scope.close();
      return fail(*errors + prelude_note);
    }

    // Group 0: the frame block and, with uniforms, their block.
    WGPUBindGroupLayoutEntry frame_entries[2]{};
    for (std::uint32_t b = 0; b < 2; ++b) {
      frame_entries[b].binding = b;
      frame_entries[b].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
      frame_entries[b].buffer.type = WGPUBufferBindingType_Uniform;
    }
    WGPUBindGroupLayoutDescriptor fl{};
    fl.label = wgpu_text("orvane frame + uniforms");
    fl.entryCount = module.uniform_size > 0 ? 2 : 1;
    fl.entries = frame_entries;
    sp->frame_layout_ = p.DeviceCreateBindGroupLayout(g.device(), &fl);

    // Group 1: texture j at 2j, its sampler at 2j + 1.
    std::vector<WGPUBindGroupLayoutEntry> tex_entries(slots * 2);
    for (std::size_t j = 0; j < slots; ++j) {
      auto& t = tex_entries[2 * j];
      t.binding = std::uint32_t(2 * j);
      t.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
      t.texture.sampleType = WGPUTextureSampleType_Float;
      t.texture.viewDimension = WGPUTextureViewDimension_2D;
      auto& s = tex_entries[2 * j + 1];
      s.binding = std::uint32_t(2 * j + 1);
      s.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
      s.sampler.type = WGPUSamplerBindingType_Filtering;
    }
    WGPUBindGroupLayoutDescriptor tl{};
    tl.label = wgpu_text("orvane textures");
    tl.entryCount = tex_entries.size();
    tl.entries = tex_entries.data();
    sp->textures_layout_ = p.DeviceCreateBindGroupLayout(g.device(), &tl);

    WGPUBindGroupLayout layouts[2] = {sp->frame_layout_, sp->textures_layout_};
    WGPUPipelineLayoutDescriptor pl{};
    pl.label = wgpu_text("orvane plugin");
    pl.bindGroupLayoutCount = 2;
    pl.bindGroupLayouts = layouts;
    WGPUPipelineLayout layout = p.DeviceCreatePipelineLayout(g.device(), &pl);

    WGPUVertexAttribute attributes[3]{};
    WGPUVertexBufferLayout buffers[3]{};
    const WGPUVertexFormat formats[3] = {WGPUVertexFormat_Float32x3, WGPUVertexFormat_Float32x3,
                                         WGPUVertexFormat_Float32x2};
    const std::uint64_t strides[3] = {12, 12, 8};
    for (std::uint32_t i = 0; i < 3; ++i) {
      attributes[i].format = formats[i];
      attributes[i].offset = 0;
      attributes[i].shaderLocation = i;
      buffers[i].stepMode = WGPUVertexStepMode_Vertex;
      buffers[i].arrayStride = strides[i];
      buffers[i].attributeCount = 1;
      buffers[i].attributes = &attributes[i];
    }
    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = shader;
    fragment.entryPoint = wgpu_text("orvaneFs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth24Plus;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Less;
    for (auto* face : {&depth.stencilFront, &depth.stencilBack}) {
      face->compare = WGPUCompareFunction_Always;
      face->failOp = face->depthFailOp = face->passOp = WGPUStencilOperation_Keep;
    }
    depth.stencilReadMask = 0xFFFFFFFF;
    depth.stencilWriteMask = 0xFFFFFFFF;
    WGPURenderPipelineDescriptor rp{};
    rp.label = wgpu_text("orvane plugin");
    rp.layout = layout;
    rp.vertex.module = shader;
    rp.vertex.entryPoint = wgpu_text("orvaneVs");
    rp.vertex.bufferCount = module.geometry ? 3 : 0;
    rp.vertex.buffers = module.geometry ? buffers : nullptr;
    rp.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    rp.primitive.frontFace = WGPUFrontFace_CCW;
    rp.primitive.cullMode = WGPUCullMode_None;
    if (module.geometry) {
      const auto& cull = module.geometry->cull;
      rp.primitive.cullMode = cull == "none"    ? WGPUCullMode_None
                              : cull == "front" ? WGPUCullMode_Front
                                                : WGPUCullMode_Back;
      rp.depthStencil = &depth;
    }
    rp.multisample.count = 1;
    rp.multisample.mask = 0xFFFFFFFF;
    rp.fragment = &fragment;
    sp->pipeline_ = p.DeviceCreateRenderPipeline(g.device(), &rp);
    p.PipelineLayoutRelease(layout);
    if (auto error = scope.close()) return fail(*error);
  }

  // Buffers, the frame group, samplers and the placeholder.
  sp->frame_buffer_ =
      create_buffer(g, "orvane frame", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, 32);
  if (module.uniform_size > 0)
    sp->uniform_buffer_ =
        create_buffer(g, "orvane uniforms", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                      module.uniform_size);
  {
    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].buffer = sp->frame_buffer_;
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1].binding = 1;
    entries[1].buffer = sp->uniform_buffer_;
    entries[1].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor d{};
    d.label = wgpu_text("orvane frame + uniforms");
    d.layout = sp->frame_layout_;
    d.entryCount = module.uniform_size > 0 ? 2 : 1;
    d.entries = entries;
    auto lock = g.hold();
    if (g.stuck()) return fail("the GPU is given up");
    sp->frame_group_ = p.DeviceCreateBindGroup(g.device(), &d);
  }
  sp->samplers_ = make_texture_samplers(g, module.textures);
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  auto placeholder = upload_asset_texture(gpu, 1, 1, clear);
  if (!placeholder.ok()) return placeholder.error();
  sp->placeholder_ = std::move(*placeholder);

  if (module.geometry) {
    auto bytes_of = [](const auto& v) {
      return std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4);
    };
    const std::span<const std::uint8_t> arrays[4] = {bytes_of(mesh->positions),
                                                     bytes_of(mesh->normals), bytes_of(mesh->uvs),
                                                     bytes_of(mesh->indices)};
    const char* labels[4] = {"positions", "normals", "uvs", "indices"};
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t size = std::max<std::uint64_t>(4, arrays[i].size());
      const WGPUBufferUsage usage =
          (i == 3 ? WGPUBufferUsage_Index : WGPUBufferUsage_Vertex) | WGPUBufferUsage_CopyDst;
      sp->mesh_[i] = create_buffer(g, labels[i], usage, size);
      if (sp->mesh_[i] == nullptr) return fail("the GPU is given up");
      if (!arrays[i].empty())
        ORVANE_TRY(g.write_buffer(sp->mesh_[i], 0, arrays[i].data(), arrays[i].size()));
    }
    sp->index_count_ = std::uint32_t(mesh->indices.size());
    sp->instance_count_ = module.geometry->instances;
  }
  return sp;
}

Result<WGPUTextureView> ShaderPipeline::depth_view(std::uint32_t w, std::uint32_t h) {
  if (!depth_ || depth_.width() != w || depth_.height() != h) {
    const std::uint64_t old = depth_ ? depth_.bytes() : 0;
    depth_ = OwnedTexture();
    memory_.release(old);
    ORVANE_TRY(
        memory_.reserve(std::uint64_t(w) * h * 4, "a " + size_text(w, h) + " depth texture"));
    WGPUTexture t = create_texture(*gpu_, "orvane depth", w, h, WGPUTextureFormat_Depth24Plus,
                                   WGPUTextureUsage_RenderAttachment);
    if (t == nullptr) {
      memory_.release(std::uint64_t(w) * h * 4);
      return fail("the GPU is given up");
    }
    depth_ = OwnedTexture(gpu_, t, w, h);
  }
  WGPUTextureView v = default_view(*gpu_, depth_.get());
  if (v == nullptr) return fail("the GPU is given up");
  return v;
}

Status ShaderPipeline::ensure_target(std::uint32_t w, std::uint32_t h) {
  if (target_ && target_.width() == w && target_.height() == h) return {};
  memory_.release(target_ ? target_.bytes() : 0);
  target_ = OwnedTexture();
  memory_.release(readback_bytes_);
  destroy_buffer(*gpu_, readback_);
  readback_bytes_ = 0;
  const std::uint32_t bpr = std::uint32_t((std::uint64_t(w) + 63) / 64 * 256);
  const std::uint64_t rb = std::uint64_t(bpr) * h;
  const std::uint64_t tb = std::uint64_t(w) * h * 4;
  ORVANE_TRY(memory_.reserve(tb + rb, "a " + size_text(w, h) + " target and its read-back"));
  WGPUTexture t = create_texture(*gpu_, "orvane target", w, h, WGPUTextureFormat_RGBA8Unorm,
                                 WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment);
  readback_ = create_buffer(*gpu_, "orvane readback",
                            WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, rb);
  if (t == nullptr || readback_ == nullptr) {
    memory_.release(tb + rb);
    if (t != nullptr) OwnedTexture(gpu_, t, w, h);  // released at once
    destroy_buffer(*gpu_, readback_);
    return fail("the GPU is given up");
  }
  target_ = OwnedTexture(gpu_, t, w, h);
  readback_bytes_ = rb;
  bytes_per_row_ = bpr;
  return {};
}

Status ShaderPipeline::write_frame(const FrameBlock& frame, std::span<const float> uniforms) {
  ORVANE_TRY(gpu_->write_buffer(frame_buffer_, 0, frame.floats.data(), sizeof(frame.floats)));
  if (uniform_buffer_ != nullptr && !uniforms.empty()) {
    const std::size_t bytes = std::min<std::size_t>(uniforms.size() * 4, uniform_size_);
    ORVANE_TRY(gpu_->write_buffer(uniform_buffer_, 0, uniforms.data(), bytes));
  }
  return {};
}

Status ShaderPipeline::encode_frame(WGPUCommandEncoder encoder, WGPUTextureView color,
                                    std::uint32_t w, std::uint32_t h,
                                    std::span<const WGPUTexture> textures,
                                    std::vector<WGPUTextureView>& views, WGPUBindGroup& group) {
  const auto& p = gpu_->wgpu();
  const std::size_t slots = samplers_.size();
  std::vector<WGPUBindGroupEntry> entries(slots * 2);
  for (std::size_t j = 0; j < slots; ++j) {
    WGPUTexture t =
        j < textures.size() && textures[j] != nullptr ? textures[j] : placeholder_.get();
    views.push_back(p.TextureCreateView(t, nullptr));
    entries[2 * j].binding = std::uint32_t(2 * j);
    entries[2 * j].textureView = views.back();
    entries[2 * j + 1].binding = std::uint32_t(2 * j + 1);
    entries[2 * j + 1].sampler = samplers_[j];
  }
  WGPUBindGroupDescriptor d{};
  d.label = wgpu_text("orvane textures");
  d.layout = textures_layout_;
  d.entryCount = entries.size();
  d.entries = entries.data();
  group = p.DeviceCreateBindGroup(gpu_->device(), &d);

  WGPUTextureView depth = nullptr;
  if (mesh_declared_) {
    auto v = depth_view(w, h);
    if (!v.ok()) return v.error();
    depth = *v;
    views.push_back(depth);
  }
  WGPURenderPassColorAttachment ca = gpu::cleared_color_target(color);
  WGPURenderPassDepthStencilAttachment da{};
  da.view = depth;
  da.depthLoadOp = WGPULoadOp_Clear;
  da.depthStoreOp = WGPUStoreOp_Discard;
  da.depthClearValue = 1.0f;
  WGPURenderPassDescriptor rp{};
  rp.label = wgpu_text("orvane plugin");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  rp.depthStencilAttachment = depth != nullptr ? &da : nullptr;
  WGPURenderPassEncoder pass = p.CommandEncoderBeginRenderPass(encoder, &rp);
  p.RenderPassEncoderSetPipeline(pass, pipeline_);
  p.RenderPassEncoderSetBindGroup(pass, 0, frame_group_, 0, nullptr);
  p.RenderPassEncoderSetBindGroup(pass, 1, group, 0, nullptr);
  if (mesh_declared_) {
    for (std::uint32_t i = 0; i < 3; ++i)
      p.RenderPassEncoderSetVertexBuffer(pass, i, mesh_[i], 0, WGPU_WHOLE_SIZE);
    p.RenderPassEncoderSetIndexBuffer(pass, mesh_[3], WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
    p.RenderPassEncoderDrawIndexed(pass, index_count_, instance_count_, 0, 0, 0);
  } else {
    p.RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  }
  p.RenderPassEncoderEnd(pass);
  p.RenderPassEncoderRelease(pass);
  return {};
}

Status ShaderPipeline::render_to_buffer(std::uint8_t* out, std::size_t length, std::size_t stride,
                                        std::uint32_t width, std::uint32_t height,
                                        const FrameBlock& frame, std::span<const float> uniforms,
                                        std::span<const WGPUTexture> textures) {
  if (gpu_->stuck()) return fail("the GPU is given up");
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  ORVANE_TRY(ensure_target(w, h));
  ORVANE_TRY(write_frame(frame, uniforms));
  const auto& p = gpu_->wgpu();
  std::vector<WGPUTextureView> views;
  WGPUBindGroup group = nullptr;
  {
    gpu::GpuContext::ErrorScope scope(*gpu_);
    if (!scope.ok()) return fail("the GPU is given up");
    WGPUTextureView color = p.TextureCreateView(target_.get(), nullptr);
    views.push_back(color);
    WGPUCommandEncoder encoder = p.DeviceCreateCommandEncoder(gpu_->device(), nullptr);
    Status encoded = encode_frame(encoder, color, w, h, textures, views, group);
    if (encoded.ok()) {
      WGPUTexelCopyTextureInfo src{};
      src.texture = target_.get();
      src.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyBufferInfo dst{};
      dst.buffer = readback_;
      dst.layout.bytesPerRow = bytes_per_row_;
      dst.layout.rowsPerImage = h;
      const WGPUExtent3D size{w, h, 1};
      p.CommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &size);
      gpu_->submit(encoder);
    } else {
      p.CommandEncoderRelease(encoder);
    }
    for (auto v : views) p.TextureViewRelease(v);
    if (group != nullptr) p.BindGroupRelease(group);
    auto error = scope.close();
    if (!encoded.ok()) return encoded;
    if (error) return fail(*error);
  }
  ORVANE_TRY(
      map_for_reading(*gpu_, readback_, readback_bytes_, "the GPU did not finish the frame: "));
  Status result;
  {
    auto lock = gpu_->hold();
    const auto* mapped = !gpu_->stuck()
                             ? static_cast<const std::uint8_t*>(
                                   p.BufferGetConstMappedRange(readback_, 0, readback_bytes_))
                             : nullptr;
    if (mapped == nullptr) {
      result = fail("the frame's pixels could not be read back: the mapped bytes are unavailable");
    } else {
      const std::size_t row = std::size_t(w) * 4;
      for (std::uint32_t r = 0; r < h; ++r) {
        if (std::uint64_t(r) * stride + row > length) {
          result =
              fail("a " + size_text(w, h) + " frame does not fit the " + std::to_string(length) +
                   " bytes it was given at a stride of " + std::to_string(stride));
          break;
        }
        std::uint8_t* d = out + std::size_t(r) * stride;
        std::memcpy(d, mapped + std::size_t(r) * bytes_per_row_, row);
        if (exchange_) {
          for (std::size_t i = 0; i < row; i += 4) std::swap(d[i], d[i + 2]);
        }
      }
    }
    if (!gpu_->stuck()) p.BufferUnmap(readback_);
  }
  return result;
}

Result<std::vector<std::uint8_t>> ShaderPipeline::render_to_pixels(
    std::uint32_t width, std::uint32_t height, const FrameBlock& frame,
    std::span<const float> uniforms, std::span<const WGPUTexture> textures) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  ORVANE_TRY(render_to_buffer(out.data(), out.size(), std::size_t(w) * 4, w, h, frame, uniforms,
                              textures));
  return out;
}

Status ShaderPipeline::render_to_texture(WGPUTexture target, const FrameBlock& frame,
                                         std::span<const float> uniforms,
                                         std::span<const WGPUTexture> textures) {
  if (gpu_->stuck()) return fail("the GPU is given up");
  ORVANE_TRY(write_frame(frame, uniforms));
  const auto& p = gpu_->wgpu();
  gpu::GpuContext::ErrorScope scope(*gpu_);
  if (!scope.ok()) return fail("the GPU is given up");
  const std::uint32_t w = p.TextureGetWidth(target);
  const std::uint32_t h = p.TextureGetHeight(target);
  std::vector<WGPUTextureView> views;
  WGPUBindGroup group = nullptr;
  WGPUTextureView color = p.TextureCreateView(target, nullptr);
  views.push_back(color);
  WGPUCommandEncoder encoder = p.DeviceCreateCommandEncoder(gpu_->device(), nullptr);
  Status encoded = encode_frame(encoder, color, w, h, textures, views, group);
  if (encoded.ok())
    gpu_->submit(encoder);
  else
    p.CommandEncoderRelease(encoder);
  for (auto v : views) p.TextureViewRelease(v);
  if (group != nullptr) p.BindGroupRelease(group);
  auto error = scope.close();
  if (!encoded.ok()) return encoded;
  if (error) return fail(*error);
  return {};
}

}  // namespace orvane::plugin_api
