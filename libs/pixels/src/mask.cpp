#include <algorithm>
#include <cmath>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {

bool has_visible_pixels(std::span<const uint8_t> frame) {
  const size_t n = frame.size() / 4;
  uint8_t any = 0;
  // Branch-free blocks let the compiler vectorise the scan.
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    for (size_t j = i; j < i + 64; ++j) any |= frame[j * 4 + 3];
    if (any) return true;
  }
  for (; i < n; ++i) any |= frame[i * 4 + 3];
  return any != 0;
}

void set_alpha_opaque(std::span<uint8_t> frame) {
  const size_t n = frame.size() / 4;
  for (size_t i = 0; i < n; ++i) frame[i * 4 + 3] = 255;
}

void clear_alpha_outside(std::span<uint8_t> frame, uint32_t width, uint32_t height, Rect rect) {
  if (width == 0 || (rect.w == width && rect.h == height)) return;
  const size_t row_bytes = size_t(width) * 4;
  const size_t rows = std::min<size_t>(height, frame.size() / row_bytes);
  const int64_t y0 = rect.y, y1 = int64_t(rect.y) + rect.h;
  const int64_t x0 = std::clamp<int64_t>(rect.x, 0, width);
  const int64_t x1 = std::clamp<int64_t>(int64_t(rect.x) + rect.w, x0, width);
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = frame.data() + r * row_bytes;
    const int64_t ri = int64_t(r);
    if (ri < y0 || ri >= y1) {
      for (uint32_t x = 0; x < width; ++x) row[x * 4 + 3] = 0;
      continue;
    }
    for (int64_t x = 0; x < x0; ++x) row[x * 4 + 3] = 0;
    for (int64_t x = x1; x < width; ++x) row[x * 4 + 3] = 0;
  }
}

void round_alpha_corners(std::span<uint8_t> frame, uint32_t width, Rect rect, uint32_t radius) {
  const int64_t r = std::min<int64_t>(std::min(rect.w, rect.h) / 2, radius);
  if (r == 0 || width == 0) return;
  const int64_t rows = int64_t(frame.size() / (size_t(width) * 4));
  const int64_t left = rect.x, top = rect.y;
  const int64_t right = int64_t(rect.x) + rect.w - 1, bottom = int64_t(rect.y) + rect.h - 1;
  // Corner squares: columns [c0, c0 + r) with dx = col - cx, rows likewise.
  struct Corner {
    int64_t c0, cx, r0, cy;
  };
  const Corner corners[4] = {
      {left, left + r, top, top + r},
      {right - r + 1, right - r, top, top + r},
      {left, left + r, bottom - r + 1, bottom - r},
      {right - r + 1, right - r, bottom - r + 1, bottom - r},
  };
  for (const Corner& c : corners) {
    for (int64_t row = c.r0; row < c.r0 + r; ++row) {
      if (row < 0 || row >= rows) continue;
      const int64_t dy = row - c.cy;
      for (int64_t col = c.c0; col < c.c0 + r; ++col) {
        if (col < 0 || col >= int64_t(width)) continue;
        const int64_t dx = col - c.cx;
        if (dx * dx + dy * dy > r * r) frame[size_t(row * width + col) * 4 + 3] = 0;
      }
    }
  }
}

void apply_camera_mask(const CameraMask& mask, uint32_t width, uint32_t height,
                       std::span<uint8_t> frame) {
  if (width == 0 || height == 0) return;
  const size_t bytes = size_t(width) * height * 4;
  if (frame.size() < bytes) return;
  std::span<uint8_t> px = frame.first(bytes);
  set_alpha_opaque(px);

  const float frame_aspect = float(width) / float(height);
  std::optional<float> target;
  if (mask.shape == "circle") {
    target = 1.0f;
  } else if (mask.aspect && std::isfinite(*mask.aspect)) {
    target = std::clamp(*mask.aspect, std::min(frame_aspect, 1.0f), std::max(frame_aspect, 1.0f));
  }
  uint32_t cw = width, ch = height;
  if (target) {
    const float t = *target;
    if (frame_aspect <= t) {
      ch = uint32_t(std::clamp<long>(std::lround(float(width) / t), 1, height));
    } else {
      cw = uint32_t(std::clamp<long>(std::lround(t * float(height)), 1, width));
    }
  }
  const Rect crop{int32_t((width - cw) / 2), int32_t((height - ch) / 2), cw, ch};
  clear_alpha_outside(px, width, height, crop);

  const float shorter = float(std::min(cw, ch));
  auto round_corners = [&](float radius) {
    const long r = std::lround(radius);
    if (r > 0) round_alpha_corners(px, width, crop, uint32_t(r));
  };
  if (mask.radius_ratio && std::isfinite(*mask.radius_ratio)) {
    round_corners(shorter * std::min(*mask.radius_ratio, 0.5f));
  } else if (mask.shape == "circle") {
    const uint32_t n = cw;
    const float u = float(n - 1) / 2.0f;
    for (uint32_t j = 0; j < ch; ++j) {
      const float dy = float(j) - u;
      uint8_t* row = px.data() + (size_t(crop.y) + j) * width * 4 + size_t(crop.x) * 4;
      for (uint32_t i = 0; i < cw; ++i) {
        const float dx = float(i) - u;
        if (dx * dx + dy * dy > u * u) row[i * 4 + 3] = 0;
      }
    }
  } else if (mask.shape == "rounded") {
    round_corners(shorter * 0.18f);
  }
}

}  // namespace orvane::pixels
