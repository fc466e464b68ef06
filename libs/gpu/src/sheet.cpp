#include <orvane/gpu/sheet.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace orvane::gpu {

namespace {

// Idle textures and buffers keep the device they belong to: a pool entry is only reused on
// the same device.
struct IdleTexture {
  WGPUDevice device;
  const WebGpuProcs* procs;
  WGPUTexture texture;
  std::uint32_t width, height;
};
struct IdleBuffer {
  WGPUDevice device;
  const WebGpuProcs* procs;
  WGPUBuffer buffer;
  std::uint64_t size;
};

std::mutex& sheet_pool_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::deque<IdleTexture>& sheet_pool() {
  static auto* p = new std::deque<IdleTexture>;
  return *p;
}
std::mutex& readback_pool_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::deque<IdleBuffer>& readback_pool() {
  static auto* p = new std::deque<IdleBuffer>;
  return *p;
}

void destroy_texture(const WebGpuProcs& w, WGPUTexture texture) {
  w.TextureDestroy(texture);
  w.TextureRelease(texture);
}
void destroy_buffer(const WebGpuProcs& w, WGPUBuffer buffer) {
  w.BufferDestroy(buffer);
  w.BufferRelease(buffer);
}

base::Error given_up() {
  return base::fail(base::ErrorKind::unavailable, "the GPU is given up");
}

}  // namespace

struct SheetReading::State {
  std::atomic<bool> done{false};
  WGPUMapAsyncStatus status = 0;
  std::string message;
};

Sheet::Sheet(std::shared_ptr<const GpuContext> gpu, WGPUTexture texture, std::uint32_t width,
             std::uint32_t height)
    : gpu_(std::move(gpu)), texture_(texture), width_(width), height_(height) {}

Sheet::Sheet(Sheet&& other) noexcept
    : gpu_(std::move(other.gpu_)),
      texture_(std::exchange(other.texture_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

Sheet& Sheet::operator=(Sheet&& other) noexcept {
  if (this != &other) {
    Sheet gone(std::move(*this));
    gpu_ = std::move(other.gpu_);
    texture_ = std::exchange(other.texture_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

Sheet::~Sheet() {
  if (texture_ == nullptr) return;
  WGPUTexture texture = std::exchange(texture_, nullptr);
  const WebGpuProcs& w = gpu_->wgpu();
  if (gpu_->stuck()) return;  // nothing more is sent to a given-up device
  std::optional<IdleTexture> evicted;
  {
    std::unique_lock<std::mutex> lock(sheet_pool_lock(), std::try_to_lock);
    if (!lock.owns_lock()) lock.lock();
    auto& pool = sheet_pool();
    if (pool.size() >= kSheetPoolSize) {
      evicted = pool.front();
      pool.pop_front();
    }
    pool.push_back(IdleTexture{gpu_->device(), &w, texture, width_, height_});
  }
  if (evicted) {
    auto hold = gpu_->hold();
    destroy_texture(*evicted->procs, evicted->texture);
  }
}

base::Result<Sheet> take_pooled_sheet(const GpuContext& gpu, std::uint32_t width,
                                      std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (gpu.stuck()) return given_up();
  auto owner = gpu.shared_from_this();
  {
    std::lock_guard<std::mutex> lock(sheet_pool_lock());
    auto& pool = sheet_pool();
    for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
      if (it->device == gpu.device() && it->width == width && it->height == height) {
        WGPUTexture texture = it->texture;
        pool.erase(std::next(it).base());
        return Sheet(std::move(owner), texture, width, height);
      }
    }
  }
  auto hold = gpu.hold();
  if (gpu.stuck()) return given_up();
  WGPUTextureDescriptor desc{};
  desc.label = wgpu_text("orvane sheet");
  desc.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
               WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  WGPUTexture texture = gpu.wgpu().DeviceCreateTexture(gpu.device(), &desc);
  return Sheet(std::move(owner), texture, width, height);
}

base::Result<Sheet> Sheet::cleared(const GpuContext& gpu, std::uint32_t width,
                                   std::uint32_t height) {
  auto sheet = take_pooled_sheet(gpu, width, height);
  if (!sheet) return sheet;
  auto hold = gpu.hold();
  if (gpu.stuck()) return given_up();
  const WebGpuProcs& w = gpu.wgpu();
  WGPUTextureView view = w.TextureCreateView(sheet->texture(), nullptr);
  WGPUCommandEncoderDescriptor enc_desc{};
  WGPUCommandEncoder encoder = w.DeviceCreateCommandEncoder(gpu.device(), &enc_desc);
  WGPURenderPassColorAttachment color = cleared_color_target(view);
  WGPURenderPassDescriptor pass_desc{};
  pass_desc.label = wgpu_text("orvane clear");
  pass_desc.colorAttachmentCount = 1;
  pass_desc.colorAttachments = &color;
  WGPURenderPassEncoder pass = w.CommandEncoderBeginRenderPass(encoder, &pass_desc);
  w.RenderPassEncoderEnd(pass);
  w.RenderPassEncoderRelease(pass);
  gpu.submit(encoder);
  w.TextureViewRelease(view);
  return sheet;
}

base::Result<Sheet> Sheet::with_pixels(const GpuContext& gpu, std::uint32_t width,
                                       std::uint32_t height, const std::uint8_t* pixels,
                                       std::size_t length, std::size_t stride) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (stride > UINT32_MAX) {
    return base::fail(base::ErrorKind::invalid_input,
                      fmt::format("a stride of {} is too long", stride));
  }
  auto sheet = take_pooled_sheet(gpu, width, height);
  if (!sheet) return sheet;
  auto written = gpu.write_texture(sheet->texture(), 0, 0, width, height, 4, pixels, length,
                                   static_cast<std::uint32_t>(stride));
  if (!written) return written.error();
  return sheet;
}

SheetReading::SheetReading(SheetReading&& other) noexcept
    : gpu_(std::move(other.gpu_)),
      state_(std::move(other.state_)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      width_(other.width_),
      height_(other.height_),
      bytes_per_row_(other.bytes_per_row_) {}

SheetReading& SheetReading::operator=(SheetReading&& other) noexcept {
  if (this != &other) {
    SheetReading gone(std::move(*this));
    gpu_ = std::move(other.gpu_);
    state_ = std::move(other.state_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
    bytes_per_row_ = other.bytes_per_row_;
  }
  return *this;
}

SheetReading::~SheetReading() {
  if (buffer_ == nullptr || gpu_->stuck()) return;
  auto hold = gpu_->hold();
  destroy_buffer(gpu_->wgpu(), buffer_);
}

namespace {
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void*) {
  auto* state = static_cast<std::shared_ptr<SheetReading::State>*>(userdata1);
  (*state)->status = status;
  (*state)->message = wgpu_string(message);
  (*state)->done.store(true, std::memory_order_release);
  delete state;
}
}  // namespace

base::Result<SheetReading> begin_sheet_readback(const GpuContext& gpu, const Sheet& sheet) {
  if (gpu.stuck()) return given_up();
  const WebGpuProcs& w = gpu.wgpu();
  SheetReading reading;
  reading.gpu_ = gpu.shared_from_this();
  reading.width_ = sheet.width();
  reading.height_ = sheet.height();
  reading.bytes_per_row_ = readback_bytes_per_row(sheet.width());
  const std::uint64_t size = std::uint64_t(reading.bytes_per_row_) * reading.height_;
  {
    std::lock_guard<std::mutex> lock(readback_pool_lock());
    auto& pool = readback_pool();
    for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
      if (it->device == gpu.device() && it->size == size) {
        reading.buffer_ = it->buffer;
        pool.erase(std::next(it).base());
        break;
      }
    }
  }
  auto hold = gpu.hold();
  if (gpu.stuck()) return given_up();
  if (reading.buffer_ == nullptr) {
    WGPUBufferDescriptor desc{};
    desc.label = wgpu_text("orvane readback");
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = size;
    desc.mappedAtCreation = 0;
    reading.buffer_ = w.DeviceCreateBuffer(gpu.device(), &desc);
  }
  WGPUCommandEncoderDescriptor enc_desc{};
  WGPUCommandEncoder encoder = w.DeviceCreateCommandEncoder(gpu.device(), &enc_desc);
  WGPUTexelCopyTextureInfo src{};
  src.texture = sheet.texture();
  src.mipLevel = 0;
  src.origin = {0, 0, 0};
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferInfo dst{};
  dst.layout.offset = 0;
  dst.layout.bytesPerRow = reading.bytes_per_row_;
  dst.layout.rowsPerImage = reading.height_;
  dst.buffer = reading.buffer_;
  WGPUExtent3D extent{reading.width_, reading.height_, 1};
  w.CommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
  gpu.submit(encoder);
  reading.state_ = std::make_shared<SheetReading::State>();
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = on_mapped;
  info.userdata1 = new std::shared_ptr<SheetReading::State>(reading.state_);
  w.BufferMapAsync(reading.buffer_, WGPUMapMode_Read, 0, static_cast<std::size_t>(size), info);
  return reading;
}

base::Status finish_sheet_readback(SheetReading reading, std::uint8_t* out, std::size_t length,
                                   std::size_t stride) {
  const std::uint32_t width = reading.width_, height = reading.height_;
  const std::size_t row = std::size_t(width) * 4;
  if (height > 0 && (out == nullptr || length < row + stride * (height - 1))) {
    return base::fail(
        base::ErrorKind::invalid_input,
        fmt::format("a {}x{} picture does not fit the {} bytes it was given at a stride of {}",
                    width, height, out == nullptr ? 0 : length, stride));
  }
  const GpuContext& gpu = *reading.gpu_;
  auto state = reading.state_;
  if (!gpu.wait([&] { return state->done.load(std::memory_order_acquire); })) {
    // The buffer stays with the given-up device.
    reading.buffer_ = nullptr;
    return base::fail("the GPU did not finish the picture: no answer within 2 s");
  }
  if (state->status != WGPUMapAsyncStatus_Success) {
    return base::fail(
        "the picture could not be read back: " +
        (state->message.empty() ? std::string("the mapping failed") : state->message));
  }
  WGPUBuffer buffer = std::exchange(reading.buffer_, nullptr);
  const WebGpuProcs& w = gpu.wgpu();
  base::Status result;
  {
    auto hold = gpu.hold();
    const std::size_t size = std::size_t(reading.bytes_per_row_) * height;
    const auto* mapped =
        static_cast<const std::uint8_t*>(w.BufferGetConstMappedRange(buffer, 0, size));
    if (mapped == nullptr) {
      result = base::fail("the picture could not be read back: the mapped bytes could not be had");
    } else {
      for (std::uint32_t r = 0; r < height; ++r) {
        std::memcpy(out + std::size_t(r) * stride, mapped + std::size_t(r) * reading.bytes_per_row_,
                    row);
      }
    }
    w.BufferUnmap(buffer);
  }
  std::optional<IdleBuffer> evicted;
  {
    std::lock_guard<std::mutex> lock(readback_pool_lock());
    auto& pool = readback_pool();
    if (pool.size() >= kReadbackPoolSize) {
      evicted = pool.front();
      pool.pop_front();
    }
    pool.push_back(
        IdleBuffer{gpu.device(), &w, buffer, std::uint64_t(reading.bytes_per_row_) * height});
  }
  if (evicted) {
    auto hold = gpu.hold();
    destroy_buffer(*evicted->procs, evicted->buffer);
  }
  return result;
}

base::Status read_sheet_pixels(const GpuContext& gpu, const Sheet& sheet, std::uint8_t* out,
                               std::size_t length, std::size_t stride) {
  auto reading = begin_sheet_readback(gpu, sheet);
  if (!reading) return reading.error();
  return finish_sheet_readback(std::move(reading).value(), out, length, stride);
}

std::size_t idle_sheet_count() {
  std::lock_guard<std::mutex> lock(sheet_pool_lock());
  return sheet_pool().size();
}

std::size_t idle_readback_count() {
  std::lock_guard<std::mutex> lock(readback_pool_lock());
  return readback_pool().size();
}

}  // namespace orvane::gpu
