#include <algorithm>
#include <cstring>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {

Rect changed_rect(std::span<const uint8_t> a, std::optional<std::span<const uint8_t>> b,
                  uint32_t width, uint32_t height) {
  if (!b || b->size() != a.size()) return Rect{0, 0, width, height};
  if (width == 0) return Rect{};
  const size_t row_bytes = size_t(width) * 4;
  const size_t rows = std::min<size_t>(height, a.size() / row_bytes);
  int64_t first_row = -1, last_row = -1;
  size_t min_col = width, max_col = 0;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* pa = a.data() + r * row_bytes;
    const uint8_t* pb = b->data() + r * row_bytes;
    if (std::memcmp(pa, pb, row_bytes) == 0) continue;
    size_t lo = 0;
    while (std::memcmp(pa + lo * 4, pb + lo * 4, 4) == 0) ++lo;
    size_t hi = width - 1;
    while (std::memcmp(pa + hi * 4, pb + hi * 4, 4) == 0) --hi;
    if (first_row < 0) first_row = int64_t(r);
    last_row = int64_t(r);
    min_col = std::min(min_col, lo);
    max_col = std::max(max_col, hi);
  }
  if (first_row < 0) return Rect{};
  return Rect{int32_t(min_col), int32_t(first_row), uint32_t(max_col - min_col + 1),
              uint32_t(last_row - first_row + 1)};
}

}  // namespace orvane::pixels
