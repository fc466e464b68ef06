// A premultiplied RGBA picture laid straight onto a 4:2:0 frame (I420 or NV12) in the frame's
// own colour matrix and range, only inside the box the picture has drawn in: a pixel the
// picture leaves transparent keeps its bytes, and the frame is never turned into RGBA and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "video_rows/video_rows.hpp"

namespace orvane::video_export {

// The YCbCr matrix of a frame: the red and blue weights and whether codes span 0..255 (else
// 16..235 for luma and 16..240 for chroma).
struct YuvMatrix {
  double kr = 0.2126;
  double kb = 0.0722;
  bool full_range = false;
};

// The planes of a 4:2:0 frame: one luma byte a pixel, one chroma pair for each 2 × 2 block
// (I420: separate planes, `chroma_step` 1; NV12: u and v interleaved, `chroma_step` 2, v = u + 1).
struct Yuv420Frame {
  std::uint8_t* y = nullptr;
  std::size_t y_stride = 0;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  std::size_t chroma_stride = 0;
  std::size_t chroma_step = 1;
  std::uint32_t width = 0, height = 0;
};

// The columns x0 up to x1 of a picture's row outside which the row is transparent (none
// when x1 <= x0).
struct RowSpan {
  std::uint32_t x0 = 0, x1 = 0;
};

// Blends the picture (width × height of the frame, rows packed) source-over onto the frame
// inside `box` (clipped to the frame): luma pixel by pixel, chroma from each 2 × 2 block's
// average colour and coverage. Blocks the picture leaves transparent are not written.
// `rows`, one for each row of the picture when given, bounds each row further.
void blend_overlay_yuv(const Yuv420Frame& frame, std::span<const std::uint8_t> picture,
                       const video_rows::PixelBox& box, const YuvMatrix& matrix,
                       std::span<const RowSpan> rows = {});

// Blends a premultiplied RGBA picture of width × height (rows packed) source-over onto the
// frame with its top-left pixel at (left, top): what of it lies outside the frame is left out.
void blend_picture_yuv(const Yuv420Frame& frame, std::span<const std::uint8_t> picture,
                       std::uint32_t width, std::uint32_t height, std::int32_t left,
                       std::int32_t top, const YuvMatrix& matrix);

// Brings the spans of the picture's rows `changed.y0` up to `changed.y1` up to date, each
// sought between the columns of `within` (where the picture has drawn).
void note_row_spans(std::span<RowSpan> rows, std::span<const std::uint8_t> picture,
                    std::uint32_t width, const video_rows::PixelBox& changed,
                    const video_rows::PixelBox& within);

}  // namespace orvane::video_export
