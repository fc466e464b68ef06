#include "blur.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orvane::canvas::detail {
namespace {

// One box pass along a line of n samples read every `step` bytes: out[i] = mean of
// in[i - lo .. i + hi], samples outside the line counting as 0.
void box_line(const uint8_t* in, uint8_t* out, int n, int step, int lo, int hi) {
  const int size = lo + hi + 1;
  const uint64_t inv = (uint64_t(1) << 32) / uint64_t(size);
  uint32_t sum = 0;
  for (int i = 0; i < std::min(hi, n); ++i) sum += in[i * step];
  for (int i = 0; i < n; ++i) {
    const int add = i + hi, sub = i - lo - 1;
    if (add < n) sum += in[add * step];
    if (sub >= 0) sum -= in[sub * step];
    out[i * step] = uint8_t((sum * inv + (uint64_t(1) << 31)) >> 32);
  }
}

struct Box {
  int lo, hi;
};

// Three boxes whose succession approximates a Gaussian of this sigma.
std::array<Box, 3> boxes_for(float sigma) {
  int d = int(std::floor(sigma * 3.0 * std::sqrt(2.0 * M_PI) / 4.0 + 0.5));
  d = std::max(d, 1);
  if (d % 2 == 1) {
    const int r = (d - 1) / 2;
    return {Box{r, r}, Box{r, r}, Box{r, r}};
  }
  return {Box{d / 2, d / 2 - 1}, Box{d / 2 - 1, d / 2}, Box{d / 2, d / 2}};
}

void box_blur(uint8_t* data, int w, int h, int stride, float sigma) {
  const auto boxes = boxes_for(sigma);
  std::vector<uint8_t> tmp(size_t(std::max(w, h)));
  // Horizontal: each row through the three boxes.
  for (int y = 0; y < h; ++y) {
    uint8_t* row = data + size_t(y) * stride;
    box_line(row, tmp.data(), w, 1, boxes[0].lo, boxes[0].hi);
    box_line(tmp.data(), row, w, 1, boxes[1].lo, boxes[1].hi);
    box_line(row, tmp.data(), w, 1, boxes[2].lo, boxes[2].hi);
    std::copy_n(tmp.data(), w, row);
  }
  // Vertical: running sums for a whole row of columns at once, which keeps memory order.
  std::vector<uint8_t> plane(size_t(w) * h);
  std::vector<uint32_t> sums(static_cast<size_t>(w));
  auto vertical = [&](const uint8_t* in, size_t in_stride, uint8_t* out, size_t out_stride, Box b) {
    const int size = b.lo + b.hi + 1;
    const uint64_t inv = (uint64_t(1) << 32) / uint64_t(size);
    std::fill(sums.begin(), sums.end(), 0);
    for (int i = 0; i < std::min(b.hi, h); ++i)
      for (int x = 0; x < w; ++x) sums[x] += in[size_t(i) * in_stride + x];
    for (int y = 0; y < h; ++y) {
      const int add = y + b.hi, sub = y - b.lo - 1;
      if (add < h) {
        const uint8_t* r = in + size_t(add) * in_stride;
        for (int x = 0; x < w; ++x) sums[x] += r[x];
      }
      if (sub >= 0) {
        const uint8_t* r = in + size_t(sub) * in_stride;
        for (int x = 0; x < w; ++x) sums[x] -= r[x];
      }
      uint8_t* o = out + size_t(y) * out_stride;
      for (int x = 0; x < w; ++x) o[x] = uint8_t((sums[x] * inv + (uint64_t(1) << 31)) >> 32);
    }
  };
  vertical(data, stride, plane.data(), w, boxes[0]);
  vertical(plane.data(), w, data, stride, boxes[1]);
  vertical(data, stride, plane.data(), w, boxes[2]);
  for (int y = 0; y < h; ++y)
    std::copy_n(plane.data() + size_t(y) * w, w, data + size_t(y) * stride);
}

void gaussian_blur(uint8_t* data, int w, int h, int stride, float sigma) {
  const int r = std::max(1, int(std::ceil(sigma * 3.0f)));
  std::vector<float> k(size_t(2 * r + 1));
  float total = 0;
  for (int i = -r; i <= r; ++i)
    total += k[size_t(i + r)] = std::exp(-float(i * i) / (2 * sigma * sigma));
  for (float& v : k) v /= total;
  std::vector<float> plane(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = data + size_t(y) * stride;
    float* o = plane.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int i = std::max(-r, -x); i <= std::min(r, w - 1 - x); ++i)
        s += k[size_t(i + r)] * row[x + i];
      o[x] = s;
    }
  }
  std::vector<float> acc(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int i = std::max(-r, -y); i <= std::min(r, h - 1 - y); ++i) {
      const float kv = k[size_t(i + r)];
      const float* in = plane.data() + size_t(y + i) * w;
      for (int x = 0; x < w; ++x) acc[x] += kv * in[x];
    }
    uint8_t* o = data + size_t(y) * stride;
    for (int x = 0; x < w; ++x) o[x] = uint8_t(std::min(255.0f, acc[x] + 0.5f));
  }
}

}  // namespace

int blur_margin(float sigma) {
  if (!(sigma > 0)) return 0;
  return int(std::ceil(sigma * 3.0f)) + 2;
}

int blur_reduction(float sigma) {
  if (!(sigma > 16.0f)) return 1;
  return std::max(2, int(std::min(sigma, 1.0e4f) / 8.0f));
}

void blur_alpha(uint8_t* data, int w, int h, int stride, float sigma) {
  if (!(sigma > 0) || w <= 0 || h <= 0) return;
  if (sigma < 2.0f)
    gaussian_blur(data, w, h, stride, sigma);
  else
    box_blur(data, w, h, stride, sigma);
}

}  // namespace orvane::canvas::detail
