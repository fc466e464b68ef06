// Captured images: what the capture engine produces (EngineFrame) and what a capture
// hands to its receiver (ScreenFrame).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/pixels/buffer.hpp"

namespace orvane::screen_capture {

// One frame as the capture engine delivers it.
struct EngineFrame {
  enum class Kind {
    bgra,   // `pixels`: 4 bytes per pixel (blue, green, red, alpha), rows packed
    bgrx,   // as bgra, but every pixel is opaque and its fourth byte is padding
    nv12,   // `pixels` is the luma plane, `chroma` the interleaved U, V plane
    other,  // a layout no receiver takes (other pixel layouts, sound)
  };
  Kind kind = Kind::bgra;
  pixels::PixelBuffer pixels;
  std::vector<std::uint8_t> chroma;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t luma_stride = 0;    // nv12
  std::int32_t chroma_stride = 0;  // nv12

  // `padded`: a bgrx frame (the pixels of a display without alpha, as the server gave them).
  static EngineFrame bgra(pixels::PixelBuffer pixels, std::int32_t width, std::int32_t height,
                          bool padded = false);
  static EngineFrame nv12(pixels::PixelBuffer luma, std::vector<std::uint8_t> chroma,
                          std::int32_t width, std::int32_t height, std::int32_t luma_stride,
                          std::int32_t chroma_stride);
};

// The row length of an NV12 ScreenFrame: the width rounded up to a multiple of 4.
std::uint32_t nv12_stride(std::int32_t width);

// One captured image, handed over by value: the receiver owns its buffer. No timestamp.
// A stream's frames are lent by the stream's pool: dropping a frame gives its buffer back
// for a later frame, so a receiver that is done with a frame lets it go.
struct ScreenFrame {
  enum class Layout {
    // Four bytes per pixel (blue, green, red, alpha), rows top to bottom without
    // padding: width × height × 4 bytes.
    Bgra,
    // As Bgra, but every pixel is opaque and its fourth byte is padding that may hold
    // anything: a display without alpha as the server gave it. Only streams asked for
    // with CaptureOptions::padded deliver it.
    Bgrx,
    // `height` luma rows, then height / 2 rows of interleaved U, V pairs; every row is
    // nv12_stride(width) bytes long and zero past the width.
    Nv12,
  };
  Layout layout = Layout::Bgra;
  pixels::PixelBuffer data;
  std::int32_t width = 0;   // positive
  std::int32_t height = 0;  // positive

  // The frame that an engine frame gives, or none (zero or negative size, a layout
  // that is not a picture, a BGRA buffer too short for its size). A BGRA (or BGRx) frame takes the
  // engine's buffer over without copying it; an NV12 frame is repacked into rows of the
  // stride above (one zeroed buffer, one copy per row).
  static std::optional<ScreenFrame> from_engine_frame(EngineFrame&& frame);
};

}  // namespace orvane::screen_capture
