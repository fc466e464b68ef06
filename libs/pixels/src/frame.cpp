#include <algorithm>
#include <cstring>

#include "orvane/pixels/pixels.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {

base::Result<std::vector<uint8_t>> crop_rgba(std::span<const uint8_t> frame, uint32_t frame_width,
                                             Rect rect) {
  const size_t row_bytes = size_t(frame_width) * 4;
  const size_t frame_rows = row_bytes ? frame.size() / row_bytes : 0;
  if (rect.x < 0 || rect.y < 0 || uint64_t(rect.x) + rect.w > frame_width ||
      uint64_t(rect.y) + rect.h > frame_rows)
    return base::fail("the crop rectangle lies outside the frame");
  std::vector<uint8_t> out(size_t(rect.w) * rect.h * 4);
  const size_t out_row = size_t(rect.w) * 4;
  for (uint32_t r = 0; r < rect.h; ++r)
    std::memcpy(out.data() + r * out_row,
                frame.data() + (size_t(rect.y) + r) * row_bytes + size_t(rect.x) * 4, out_row);
  return out;
}

namespace {

using loop::swapped_word;

// Separate forms for a copy and for a swap in place, so that neither needs the check for
// overlapping buffers that would send the in-place call down the scalar path.
ORVANE_PIXEL_LOOP
void swap_words(const uint8_t* __restrict s, uint8_t* __restrict d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, s + i * 4, 4);
    w = swapped_word(w);
    std::memcpy(d + i * 4, &w, 4);
  }
}

ORVANE_PIXEL_LOOP
void swap_words_in_place(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, p + i * 4, 4);
    w = swapped_word(w);
    std::memcpy(p + i * 4, &w, 4);
  }
}

}  // namespace

void swap_red_blue(std::span<const uint8_t> src, std::span<uint8_t> dst, size_t pixels) {
  const size_t n = std::min({pixels, src.size() / 4, dst.size() / 4});
  if (n == 0) return;
  if (src.data() == dst.data()) {
    swap_words_in_place(dst.data(), n);
  } else {
    swap_words(src.data(), dst.data(), n);
  }
}

Rect clamp_into(Rect rect, uint32_t width, uint32_t height) {
  const uint32_t x = std::min<uint32_t>(uint32_t(std::max<int32_t>(rect.x, 0)), width - 1);
  const uint32_t y = std::min<uint32_t>(uint32_t(std::max<int32_t>(rect.y, 0)), height - 1);
  return Rect{int32_t(x), int32_t(y), std::clamp<uint32_t>(rect.w, 1, width - x),
              std::clamp<uint32_t>(rect.h, 1, height - y)};
}

std::vector<uint8_t> crop_clamped(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                  Rect rect, bool swap_rb) {
  const Rect r = clamp_into(rect, width, height);
  const size_t row_bytes = size_t(r.w) * 4;
  std::vector<uint8_t> out(row_bytes * r.h);
  for (uint32_t row = 0; row < r.h; ++row) {
    const size_t offset = ((size_t(r.y) + row) * width + size_t(r.x)) * 4;
    if (offset + row_bytes > frame.size()) break;
    const std::span<const uint8_t> src = frame.subspan(offset, row_bytes);
    uint8_t* dst = out.data() + row * row_bytes;
    if (swap_rb) {
      swap_red_blue(src, {dst, row_bytes}, r.w);
    } else {
      std::memcpy(dst, src.data(), row_bytes);
    }
  }
  return out;
}

void blit_rgba_rows(std::span<uint8_t> dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                    uint32_t src_width, uint32_t src_rows, std::span<const uint8_t> src) {
  const int64_t c0 = std::max<int64_t>(x, 0);
  const int64_t c1 = std::min<int64_t>(width, int64_t(x) + src_width);
  if (c1 <= c0) return;
  const size_t dst_row = size_t(width) * 4, src_row = size_t(src_width) * 4;
  const size_t copy = size_t(c1 - c0) * 4;
  const size_t src_col = size_t(c0 - x) * 4;
  for (uint32_t r = 0; r < src_rows; ++r) {
    const int64_t dy = int64_t(y) + r;
    if (dy < 0 || dy >= int64_t(height)) continue;
    const size_t so = r * src_row + src_col, d_off = size_t(dy) * dst_row + size_t(c0) * 4;
    if (so + copy > src.size()) break;  // the source ends here
    if (d_off + copy > dst.size()) break;
    std::memcpy(dst.data() + d_off, src.data() + so, copy);
  }
}

namespace {

struct Span2 {
  size_t r0, r1, c0, c1;
};

Span2 raised_rect(uint32_t width, uint32_t height, Rect rect) {
  const int64_t x = std::max<int64_t>(rect.x, 0), y = std::max<int64_t>(rect.y, 0);
  const int64_t r1 = std::clamp<int64_t>(y + rect.h, 0, height);
  const int64_t c1 = std::clamp<int64_t>(x + rect.w, 0, width);
  return {size_t(std::min<int64_t>(y, r1)), size_t(r1), size_t(std::min<int64_t>(x, c1)),
          size_t(c1)};
}

}  // namespace

void fill_opaque_black(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, Rect rect,
                       uint8_t grey) {
  const size_t n = size_t(width) * height;
  buffer.resize(n * 4);
  uint8_t black_px[4] = {0, 0, 0, 255};
  uint32_t black_word;
  std::memcpy(&black_word, black_px, 4);
  for (size_t i = 0; i < n; ++i) std::memcpy(buffer.data() + i * 4, &black_word, 4);
  if (grey == 0) return;
  const uint8_t g[4] = {grey, grey, grey, 255};
  const Span2 s = raised_rect(width, height, rect);
  for (size_t r = s.r0; r < s.r1; ++r)
    for (size_t c = s.c0; c < s.c1; ++c) std::memcpy(buffer.data() + (r * width + c) * 4, g, 4);
}

void place_rows_on_black(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, Rect rect,
                         std::span<const uint8_t> src) {
  fill_opaque_black(buffer, width, height, rect, 0);
  if (rect.w == 0) return;
  const int64_t x = std::max<int64_t>(rect.x, 0), y = std::max<int64_t>(rect.y, 0);
  if (x >= int64_t(width)) return;
  const size_t src_row = size_t(rect.w) * 4;
  const size_t rows = src.size() / src_row;
  const size_t copy = size_t(std::min<int64_t>(int64_t(width) - x, rect.w)) * 4;
  for (size_t r = 0; r < rows; ++r) {
    const size_t off = ((size_t(y) + r) * width + size_t(x)) * 4;
    if (off + copy > buffer.size()) break;
    std::memcpy(buffer.data() + off, src.data() + r * src_row, copy);
  }
}

}  // namespace orvane::pixels
