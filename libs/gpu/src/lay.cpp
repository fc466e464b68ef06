#include <orvane/gpu/lay.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <variant>

namespace orvane::gpu {

namespace {

// The pass: one triangle over the whole target; each pixel blends in bytes as the CPU
// compositing does.
constexpr std::string_view kLayShader = R"(
struct Lay {
  at: vec2<i32>,
  size: vec2<i32>,
  blend: i32,
  cut: i32,
  cut_size: vec2<i32>,
};
@group(0) @binding(0) var<uniform> lay: Lay;
@group(0) @binding(1) var below: texture_2d<f32>;
@group(0) @binding(2) var layer: texture_2d<f32>;
@group(0) @binding(3) var cut: texture_2d<f32>;

@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i * 2u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

fn bytes(v: vec4<f32>) -> vec4<u32> {
  return vec4<u32>(round(clamp(v, vec4<f32>(0.0), vec4<f32>(1.0)) * 255.0));
}

@fragment
fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let p = vec2<i32>(floor(position.xy));
  var d = bytes(textureLoad(below, p, 0));
  let q = p - lay.at;
  if (all(q >= vec2<i32>(0)) && all(q < lay.size)) {
    let s = bytes(textureLoad(layer, q, 0));
    switch lay.blend {
      case 0: {
        var a = s.a;
        if (lay.cut == 1 && all(q < lay.cut_size)) {
          let cut_alpha = bytes(textureLoad(cut, q, 0)).a;
          a = (a * cut_alpha + 127u) / 255u;
        }
        if (a == 255u) {
          d = s;
        } else if (a != 0u) {
          let na = 255u - a;
          let rgb = (s.rgb * a + d.rgb * na + vec3<u32>(127u)) / 255u;
          d = vec4<u32>(rgb, min(a + d.a * na / 255u, 255u));
        }
      }
      case 1: {
        let a = s.a;
        if (a == 255u) {
          d = s;
        } else if (a != 0u) {
          d = min(s + (d * (255u - a) + vec4<u32>(127u)) / 255u, vec4<u32>(255u));
        }
      }
      case 2: {
        let a = s.a;
        if (a == 255u) {
          d = s;
        } else if (a != 0u) {
          let na = 255u - a;
          let rgb = min(s.rgb + (d.rgb * na + vec3<u32>(127u)) / 255u, vec3<u32>(255u));
          d = vec4<u32>(rgb, min(a + d.a * na / 255u, 255u));
        }
      }
      case 4: {
        let a = s.a;
        if (a == 0u) {
          d = vec4<u32>(0u);
        } else {
          d = vec4<u32>(min((s.rgb * 255u + vec3<u32>(a / 2u)) / a, vec3<u32>(255u)), a);
        }
      }
      case 5: {
        d = vec4<u32>((s.rgb * s.a + vec3<u32>(127u)) / 255u, s.a);
      }
      default: {
        let c = 255u - s.a;
        if (c == 0u) {
          d = s;
        } else {
          d = min(s + (d * c + vec4<u32>(127u)) / 255u, vec4<u32>(255u));
        }
      }
    }
  }
  return vec4<f32>(d) / 255.0;
}
)";

struct Compiled {
  WGPURenderPipeline pipeline = nullptr;
  WGPUBindGroupLayout layout = nullptr;
};
using Slot = std::variant<Compiled, std::string>;

std::string format_name(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_RGBA8Unorm:
      return "rgba8unorm";
    case WGPUTextureFormat_RGBA8UnormSrgb:
      return "rgba8unorm-srgb";
    case WGPUTextureFormat_BGRA8Unorm:
      return "bgra8unorm";
    case WGPUTextureFormat_BGRA8UnormSrgb:
      return "bgra8unorm-srgb";
    case WGPUTextureFormat_RGBA16Float:
      return "rgba16float";
    case WGPUTextureFormat_RGBA32Float:
      return "rgba32float";
    case WGPUTextureFormat_Depth24Plus:
      return "depth24plus";
    default:
      return fmt::format("format {:#x}", format);
  }
}

Slot compile(const GpuContext& gpu, WGPUTextureFormat format) {
  const WebGpuProcs& w = gpu.wgpu();
  GpuContext::ErrorScope scope(gpu);
  if (!scope.ok()) return std::string("the layer pass did not compile: the GPU is given up");
  WGPUShaderSourceWGSL source{};
  source.chain.sType = WGPUSType_ShaderSourceWGSL;
  source.code = wgpu_text(kLayShader);
  WGPUShaderModuleDescriptor module_desc{};
  module_desc.nextInChain = &source.chain;
  module_desc.label = wgpu_text("orvane lay");
  WGPUShaderModule module = w.DeviceCreateShaderModule(gpu.device(), &module_desc);

  WGPUBindGroupLayoutEntry entries[4]{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Fragment;
  }
  entries[0].buffer.type = WGPUBufferBindingType_Uniform;
  entries[0].buffer.hasDynamicOffset = 0;
  entries[0].buffer.minBindingSize = 32;
  for (int i = 1; i < 4; ++i) {
    entries[i].texture.sampleType = WGPUTextureSampleType_Float;
    entries[i].texture.viewDimension = WGPUTextureViewDimension_2D;
    entries[i].texture.multisampled = 0;
  }
  WGPUBindGroupLayoutDescriptor layout_desc{};
  layout_desc.label = wgpu_text("orvane lay");
  layout_desc.entryCount = 4;
  layout_desc.entries = entries;
  WGPUBindGroupLayout layout = w.DeviceCreateBindGroupLayout(gpu.device(), &layout_desc);

  WGPUPipelineLayoutDescriptor pipeline_layout_desc{};
  pipeline_layout_desc.label = wgpu_text("orvane lay");
  pipeline_layout_desc.bindGroupLayoutCount = 1;
  pipeline_layout_desc.bindGroupLayouts = &layout;
  WGPUPipelineLayout pipeline_layout =
      w.DeviceCreatePipelineLayout(gpu.device(), &pipeline_layout_desc);

  WGPUColorTargetState target{};
  target.format = format;
  target.blend = nullptr;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = wgpu_text("fs");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc{};
  desc.label = wgpu_text("orvane lay");
  desc.layout = pipeline_layout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = wgpu_text("vs");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.frontFace = WGPUFrontFace_CCW;
  desc.primitive.cullMode = WGPUCullMode_None;
  desc.multisample.count = 1;
  desc.multisample.mask = 0xFFFFFFFFu;
  desc.fragment = &fragment;
  WGPURenderPipeline pipeline = w.DeviceCreateRenderPipeline(gpu.device(), &desc);
  w.PipelineLayoutRelease(pipeline_layout);
  w.ShaderModuleRelease(module);
  if (auto error = scope.close()) {
    return "the layer pass did not compile: " + *error;
  }
  return Compiled{pipeline, layout};
}

// The compiled pass for each device and target format, made once.
const Slot& pipeline_for(const GpuContext& gpu, WGPUTextureFormat format) {
  static auto* lock = new std::mutex;
  static auto* slots = new std::map<std::pair<WGPUDevice, WGPUTextureFormat>, Slot>;
  std::lock_guard<std::mutex> hold(*lock);
  auto key = std::make_pair(gpu.device(), format);
  auto it = slots->find(key);
  if (it == slots->end()) it = slots->emplace(key, compile(gpu, format)).first;
  return it->second;
}

std::int32_t saturate(std::int64_t v) {
  // Beyond any texture either way: the pass treats the layer as outside, and the shader's
  // subtraction cannot overflow.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, -(std::int64_t(1) << 30), std::int64_t(1) << 30));
}

}  // namespace

base::Result<Sheet> lay_onto_sheet(const GpuContext& gpu, const Sheet& below, const Sheet& layer,
                                   std::int64_t x, std::int64_t y, LayBlend blend,
                                   const Sheet* cut) {
  auto target = take_pooled_sheet(gpu, below.width(), below.height());
  if (!target) return target;
  WGPUTextureFormat format = target->format();
  if (format != WGPUTextureFormat_RGBA8Unorm && format != WGPUTextureFormat_BGRA8Unorm) {
    return base::fail("nothing is laid into a " + format_name(format) + " texture");
  }
  const Slot& slot = pipeline_for(gpu, format);
  if (const auto* error = std::get_if<std::string>(&slot)) return base::fail(*error);
  const Compiled& compiled = std::get<Compiled>(slot);
  const WebGpuProcs& w = gpu.wgpu();

  std::int32_t record[8] = {
      saturate(x),
      saturate(y),
      static_cast<std::int32_t>(layer.width()),
      static_cast<std::int32_t>(layer.height()),
      static_cast<std::int32_t>(blend),
      cut != nullptr ? 1 : 0,
      cut != nullptr ? static_cast<std::int32_t>(cut->width()) : 0,
      cut != nullptr ? static_cast<std::int32_t>(cut->height()) : 0,
  };
  auto hold = gpu.hold();
  if (gpu.stuck()) return base::fail(base::ErrorKind::unavailable, "the GPU is given up");
  WGPUBufferDescriptor buffer_desc{};
  buffer_desc.label = wgpu_text("orvane lay");
  buffer_desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  buffer_desc.size = sizeof record;
  WGPUBuffer uniforms = w.DeviceCreateBuffer(gpu.device(), &buffer_desc);
  auto written = gpu.write_buffer(uniforms, 0, record, sizeof record);

  WGPUTextureView below_view = w.TextureCreateView(below.texture(), nullptr);
  WGPUTextureView layer_view = w.TextureCreateView(layer.texture(), nullptr);
  WGPUTextureView cut_view =
      w.TextureCreateView(cut != nullptr ? cut->texture() : layer.texture(), nullptr);
  WGPUTextureView target_view = w.TextureCreateView(target->texture(), nullptr);
  WGPUBindGroupEntry entries[4]{};
  entries[0].binding = 0;
  entries[0].buffer = uniforms;
  entries[0].offset = 0;
  entries[0].size = sizeof record;
  entries[1].binding = 1;
  entries[1].textureView = below_view;
  entries[2].binding = 2;
  entries[2].textureView = layer_view;
  entries[3].binding = 3;
  entries[3].textureView = cut_view;
  WGPUBindGroupDescriptor group_desc{};
  group_desc.label = wgpu_text("orvane lay");
  group_desc.layout = compiled.layout;
  group_desc.entryCount = 4;
  group_desc.entries = entries;
  WGPUBindGroup group = w.DeviceCreateBindGroup(gpu.device(), &group_desc);

  std::optional<std::string> failed;
  {
    GpuContext::ErrorScope scope(gpu);
    if (scope.ok()) {
      WGPUCommandEncoderDescriptor enc_desc{};
      WGPUCommandEncoder encoder = w.DeviceCreateCommandEncoder(gpu.device(), &enc_desc);
      WGPURenderPassColorAttachment color = cleared_color_target(target_view);
      WGPURenderPassDescriptor pass_desc{};
      pass_desc.label = wgpu_text("orvane lay");
      pass_desc.colorAttachmentCount = 1;
      pass_desc.colorAttachments = &color;
      WGPURenderPassEncoder pass = w.CommandEncoderBeginRenderPass(encoder, &pass_desc);
      w.RenderPassEncoderSetPipeline(pass, compiled.pipeline);
      w.RenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
      w.RenderPassEncoderDraw(pass, 3, 1, 0, 0);
      w.RenderPassEncoderEnd(pass);
      w.RenderPassEncoderRelease(pass);
      gpu.submit(encoder);
    }
    failed = scope.close();
  }
  w.BindGroupRelease(group);
  w.TextureViewRelease(below_view);
  w.TextureViewRelease(layer_view);
  w.TextureViewRelease(cut_view);
  w.TextureViewRelease(target_view);
  w.BufferRelease(uniforms);
  if (!written) return base::fail("a layer could not be laid: " + written.error().text());
  if (failed) return base::fail("a layer could not be laid: " + *failed);
  return target;
}

base::Result<Sheet> straighten_sheet(const GpuContext& gpu, const Sheet& sheet) {
  return lay_onto_sheet(gpu, sheet, sheet, 0, 0, LayBlend::straightened);
}

}  // namespace orvane::gpu
