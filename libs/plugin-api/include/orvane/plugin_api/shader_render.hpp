// Shader plugins on the GPU: an assembled shader module made once into a pipeline (the
// plugin's vertex and fragment entry points, its uniform buffer, samplers and, for a mesh,
// the mesh buffers and a Depth24Plus depth test), then rendered as often as wanted into a
// byte buffer, new pixels or a texture (a sheet); textures fed with pictures every frame and
// textures made once from a plugin's image assets.
//
// What one pipeline holds on the GPU (its target and read-back buffer, depth, mesh buffers,
// and the textures counted against it by its owner) stays within 256 MiB: past that, the
// build or the render fails with a text naming the size. Every queue write passes the
// caller's real length, so short pixels are refused, never read past. A pipeline is used by
// one thread at a time; the device is shared.
#pragma once

#include <orvane/base/result.hpp>
#include <orvane/gpu/context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/shader.hpp"

namespace orvane::plugin_api {

using gpu::GpuContext;

// The 32-byte frame block: t, dt, w, h, unit as 32-bit floats, then zeros.
struct FrameBlock {
  std::array<float, 8> floats{};
  static FrameBlock of(double t, double dt, double w, double h, double unit) {
    FrameBlock b;
    b.floats = {float(t), float(dt), float(w), float(h), float(unit), 0, 0, 0};
    return b;
  }
};

// A texture owned by whoever holds this; released with it.
class OwnedTexture {
 public:
  OwnedTexture() = default;
  OwnedTexture(std::shared_ptr<GpuContext> gpu, WGPUTexture texture, std::uint32_t width,
               std::uint32_t height);
  OwnedTexture(OwnedTexture&& other) noexcept;
  OwnedTexture& operator=(OwnedTexture&& other) noexcept;
  OwnedTexture(const OwnedTexture&) = delete;
  OwnedTexture& operator=(const OwnedTexture&) = delete;
  ~OwnedTexture();

  WGPUTexture get() const { return texture_; }
  explicit operator bool() const { return texture_ != nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint64_t bytes() const { return std::uint64_t(width_) * height_ * 4; }

 private:
  void reset();
  std::shared_ptr<GpuContext> gpu_;
  WGPUTexture texture_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
};

// A texture of `width` x `height` RGBA pixels (label "orvane asset"), made from tightly
// packed rows; `pixels` shorter than width x height x 4 bytes is refused.
Result<OwnedTexture> upload_asset_texture(const std::shared_ptr<GpuContext>& gpu,
                                          std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels);

// A texture fed with a picture every frame: reused while the size and byte order stay,
// remade when they change (label "orvane feed"). BGRA pictures make a BGRA texture, so the
// shader samples red and blue in their places.
class FeedTexture {
 public:
  // Writes `width` x `height` pixels read from rows `stride` bytes apart; `pixels` must
  // hold stride x (height - 1) + width x 4 bytes, else nothing is written and the earlier
  // content stays. A new texture is counted against `budget` when one is given.
  Status write(const std::shared_ptr<GpuContext>& gpu, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> pixels, std::size_t stride, bool bgra,
               gpu::GpuMemoryBudget* budget = nullptr);
  WGPUTexture texture() const { return texture_.get(); }
  std::uint32_t width() const { return texture_.width(); }
  std::uint32_t height() const { return texture_.height(); }
  bool bgra() const { return bgra_; }
  // Forgets the texture (it is released; a budget it was counted against is given it back).
  void clear();

 private:
  OwnedTexture texture_;
  gpu::GpuMemoryBudget* budget_ = nullptr;
  bool bgra_ = false;
};

// One sampler per texture of the module, in order (label "orvane sampler").
std::vector<WGPUSampler> make_texture_samplers(const GpuContext& gpu,
                                               const std::vector<ShaderTexture>& textures);

class ShaderPipeline {
 public:
  ~ShaderPipeline();
  ShaderPipeline(const ShaderPipeline&) = delete;
  ShaderPipeline& operator=(const ShaderPipeline&) = delete;

  // Builds the module's pipeline; `mesh` is the decoded mesh a module with geometry draws.
  // A WGSL error answers the compiler's "wgsl:LINE:COLUMN error: ..." lines (module lines),
  // a line break and "(line numbers count N lines of the host's own prelude first)".
  static Result<std::unique_ptr<ShaderPipeline>> build(std::shared_ptr<GpuContext> gpu,
                                                       const ShaderModule& module,
                                                       const Mesh* mesh);

  // Renders one frame and reads it back into `out` (`length` bytes, rows `stride` apart).
  // `textures` are bound to the module's texture slots in order; a missing or null entry
  // binds the transparent 1 x 1 placeholder.
  Status render_to_buffer(std::uint8_t* out, std::size_t length, std::size_t stride,
                          std::uint32_t width, std::uint32_t height, const FrameBlock& frame,
                          std::span<const float> uniforms, std::span<const WGPUTexture> textures);
  // The same into new packed pixels of max(width, 1) x max(height, 1).
  Result<std::vector<std::uint8_t>> render_to_pixels(std::uint32_t width, std::uint32_t height,
                                                     const FrameBlock& frame,
                                                     std::span<const float> uniforms,
                                                     std::span<const WGPUTexture> textures);
  // Renders into `target` (an RGBA8 render attachment, such as a sheet's texture); the work
  // is submitted, not waited for.
  Status render_to_texture(WGPUTexture target, const FrameBlock& frame,
                           std::span<const float> uniforms, std::span<const WGPUTexture> textures);

  // Read-back exchanges red and blue (for callers whose pictures are BGRA).
  void set_exchange_red_blue(bool on) { exchange_ = on; }
  bool has_mesh() const { return mesh_declared_; }
  std::size_t slot_count() const { return samplers_.size(); }
  std::uint32_t uniform_size() const { return uniform_size_; }
  WGPUTexture placeholder() const { return placeholder_.get(); }
  // What this pipeline holds on the GPU; owners count their own textures against it too.
  gpu::GpuMemoryBudget& memory() { return memory_; }
  const std::shared_ptr<GpuContext>& gpu() const { return gpu_; }

 private:
  explicit ShaderPipeline(std::shared_ptr<GpuContext> gpu);
  Status ensure_target(std::uint32_t w, std::uint32_t h);
  Result<WGPUTextureView> depth_view(std::uint32_t w, std::uint32_t h);
  Status encode_frame(WGPUCommandEncoder encoder, WGPUTextureView color, std::uint32_t w,
                      std::uint32_t h, std::span<const WGPUTexture> textures,
                      std::vector<WGPUTextureView>& views, WGPUBindGroup& group);
  Status write_frame(const FrameBlock& frame, std::span<const float> uniforms);

  std::shared_ptr<GpuContext> gpu_;
  gpu::GpuMemoryBudget memory_;
  std::vector<WGPUSampler> samplers_;
  OwnedTexture placeholder_;
  // The target and its read-back buffer, made on the first render into a buffer.
  OwnedTexture target_;
  WGPUBuffer readback_ = nullptr;
  std::uint64_t readback_bytes_ = 0;
  std::uint32_t bytes_per_row_ = 0;
  OwnedTexture depth_;
  WGPURenderPipeline pipeline_ = nullptr;
  WGPUBuffer frame_buffer_ = nullptr;
  WGPUBindGroupLayout textures_layout_ = nullptr;
  WGPUBindGroupLayout frame_layout_ = nullptr;
  WGPUBindGroup frame_group_ = nullptr;
  WGPUBuffer uniform_buffer_ = nullptr;
  std::uint32_t uniform_size_ = 0;
  // Mesh buffers: positions, normals, uvs, indices.
  std::array<WGPUBuffer, 4> mesh_{};
  std::uint64_t mesh_bytes_ = 0;
  std::uint32_t index_count_ = 0;
  std::uint32_t instance_count_ = 1;
  bool mesh_declared_ = false;
  bool exchange_ = false;
};

}  // namespace orvane::plugin_api
