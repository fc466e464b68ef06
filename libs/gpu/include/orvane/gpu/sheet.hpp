// Sheets: pooled RGBA8 pictures on the GPU, and reading them back into memory.
//
// A sheet owns one texture (RGBA8 unorm, copy source and destination, texture binding and
// render attachment, label "orvane sheet"). Dropping it gives the texture back to a
// process-wide pool of at most 24 idle textures, matched by exact size; the next sheet of
// that size reuses it. Read-backs copy into pooled mappable buffers (at most 3 idle, matched
// by byte size) whose rows are padded to 256 bytes.
#pragma once

#include <orvane/base/result.hpp>
#include <orvane/gpu/context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orvane::gpu {

inline constexpr std::size_t kSheetPoolSize = 24;
inline constexpr std::size_t kReadbackPoolSize = 3;

class Sheet {
 public:
  Sheet(Sheet&& other) noexcept;
  Sheet& operator=(Sheet&& other) noexcept;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  ~Sheet();  // gives the texture back to the pool

  // A sheet cleared to (0, 0, 0, 0); the clear is submitted on return.
  static base::Result<Sheet> cleared(const GpuContext& gpu, std::uint32_t width,
                                     std::uint32_t height);
  // A sheet holding `width` x `height` RGBA pixels read from rows `stride` bytes apart;
  // `length` is how many bytes `pixels` holds: shorter than the picture needs is refused.
  static base::Result<Sheet> with_pixels(const GpuContext& gpu, std::uint32_t width,
                                         std::uint32_t height, const std::uint8_t* pixels,
                                         std::size_t length, std::size_t stride);

  std::pair<std::uint32_t, std::uint32_t> size() const { return {width_, height_}; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The texture, for binding or copying; the sheet keeps it.
  WGPUTexture texture() const { return texture_; }
  WGPUTextureFormat format() const { return WGPUTextureFormat_RGBA8Unorm; }

 private:
  friend base::Result<Sheet> take_pooled_sheet(const GpuContext&, std::uint32_t, std::uint32_t);
  Sheet(std::shared_ptr<const GpuContext> gpu, WGPUTexture texture, std::uint32_t width,
        std::uint32_t height);
  std::shared_ptr<const GpuContext> gpu_;
  WGPUTexture texture_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// A sheet of that size (0 counts as 1) whose content is whatever its reused texture held
// (new textures start cleared). Fails only when the GPU is given up.
base::Result<Sheet> take_pooled_sheet(const GpuContext& gpu, std::uint32_t width,
                                      std::uint32_t height);

// One read-back in flight: the copy is submitted, the buffer's mapping requested.
class SheetReading {
 public:
  SheetReading(SheetReading&&) noexcept;
  SheetReading& operator=(SheetReading&&) noexcept;
  SheetReading(const SheetReading&) = delete;
  SheetReading& operator=(const SheetReading&) = delete;
  ~SheetReading();  // an unfinished reading's buffer is destroyed

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t bytes_per_row() const { return bytes_per_row_; }

  struct State;  // the mapping's answer, shared with its callback

 private:
  friend base::Result<SheetReading> begin_sheet_readback(const GpuContext&, const Sheet&);
  friend base::Status finish_sheet_readback(SheetReading, std::uint8_t*, std::size_t, std::size_t);
  SheetReading() = default;
  std::shared_ptr<const GpuContext> gpu_;
  std::shared_ptr<State> state_;
  WGPUBuffer buffer_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t bytes_per_row_ = 0;
};

// Bytes per row of a read-back buffer: width x 4 brought up to a multiple of 256.
inline std::uint32_t readback_bytes_per_row(std::uint32_t width) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) + 63) / 64 * 256);
}

// Starts copying the sheet into a pooled read-back buffer; the sheet may be dropped at once.
base::Result<SheetReading> begin_sheet_readback(const GpuContext& gpu, const Sheet& sheet);
// Waits (bounded) for the copy and copies `height` rows of width x 4 bytes into `out`
// (`length` bytes, rows `stride` apart). Errors: "a WxH picture does not fit the N bytes it
// was given at a stride of S" (before any wait), "the GPU did not finish the picture: ...",
// "the picture was never mapped to be read back", "the picture could not be read back: ...".
base::Status finish_sheet_readback(SheetReading reading, std::uint8_t* out, std::size_t length,
                                   std::size_t stride);
// Both at once.
base::Status read_sheet_pixels(const GpuContext& gpu, const Sheet& sheet, std::uint8_t* out,
                               std::size_t length, std::size_t stride);

// For tests: idle textures and buffers in the two pools.
std::size_t idle_sheet_count();
std::size_t idle_readback_count();

}  // namespace orvane::gpu
