#include "orvane/draw/frame_mosaic.hpp"
#include "vec2_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::draw {
namespace {

constexpr uint8_t kEmptyCellGrey = 0x8a;

struct Box {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Bounds {
  double lx, ly, hx, hy;
  bool finite() const {
    return std::isfinite(lx) && std::isfinite(ly) && std::isfinite(hx) && std::isfinite(hy);
  }
};

Bounds bounds_of(const MosaicRegion& r) {
  Bounds b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const Vec2& p : r.corners) {
    b.lx = std::min(b.lx, p.x), b.hx = std::max(b.hx, p.x);
    b.ly = std::min(b.ly, p.y), b.hy = std::max(b.hy, p.y);
    if (std::isnan(p.x) || std::isnan(p.y)) b.lx = NAN;
  }
  return b;
}

int64_t clamp_to(double v, int64_t hi) {
  if (!(v > 0)) return 0;
  if (v >= double(hi)) return hi;
  return int64_t(v);
}

// The region's box in pixels, clamped to the frame; empty when its corners are not finite.
Box box_of(const MosaicRegion& r, uint32_t width, uint32_t height) {
  const Bounds b = bounds_of(r);
  if (!b.finite()) return {};
  return Box{clamp_to(std::floor(b.lx), width), clamp_to(std::floor(b.ly), height),
             clamp_to(std::ceil(b.hx), width), clamp_to(std::ceil(b.hy), height)};
}

// Which pixels of the box have their centre inside the region, row by row.
std::vector<uint8_t> inside_mask(const MosaicRegion& r, const Box& box) {
  const int64_t bw = box.x1 - box.x0;
  std::vector<uint8_t> mask(size_t(bw * (box.y1 - box.y0)), 0);
  for (int64_t y = box.y0; y < box.y1; ++y)
    for (int64_t x = box.x0; x < box.x1; ++x)
      mask[size_t((y - box.y0) * bw + (x - box.x0))] =
          point_in_quad(r.corners, double(x) + 0.5, double(y) + 0.5);
  return mask;
}

void square_blocks(std::span<uint8_t> f, uint32_t width, uint32_t height, const MosaicRegion& r) {
  const double c = r.cell > 2 ? r.cell : 2;
  if (!std::isfinite(c)) return;
  const Bounds b = bounds_of(r);
  if (!b.finite() || !(b.hx > b.lx) || !(b.hy > b.ly)) return;
  // Cells wholly outside the frame are empty once clamped: only those that meet it are visited.
  const int64_t k0 = int64_t(std::max(std::floor(b.lx / c), -1.0));
  const int64_t k1 = int64_t(std::min(std::ceil(b.hx / c), std::ceil(double(width) / c) + 1));
  const int64_t r0 = int64_t(std::max(std::floor(b.ly / c), -1.0));
  const int64_t r1 = int64_t(std::min(std::ceil(b.hy / c), std::ceil(double(height) / c) + 1));
  std::vector<size_t> inside;
  for (int64_t row = r0; row <= r1; ++row) {
    const int64_t cy0 = clamp_to(std::floor(double(row) * c), height);
    const int64_t cy1 = clamp_to(std::floor(double(row + 1) * c), height);
    if (cy1 <= cy0) continue;
    for (int64_t k = k0; k <= k1; ++k) {
      const int64_t cx0 = clamp_to(std::floor(double(k) * c), width);
      const int64_t cx1 = clamp_to(std::floor(double(k + 1) * c), width);
      if (cx1 <= cx0) continue;
      inside.clear();
      for (int64_t y = cy0; y < cy1; ++y)
        for (int64_t x = cx0; x < cx1; ++x)
          if (point_in_quad(r.corners, double(x) + 0.5, double(y) + 0.5))
            inside.push_back(size_t(y * width + x) * 4);
      if (inside.empty()) continue;
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t y = cy0; y < cy1; ++y) {
        const uint8_t* p = &f[size_t(y * width + cx0) * 4];
        for (int64_t x = cx0; x < cx1; ++x, p += 4) {
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
      }
      const uint64_t n = uint64_t((cy1 - cy0) * (cx1 - cx0));
      uint8_t avg[3];
      for (int ch = 0; ch < 3; ++ch) avg[ch] = uint8_t((sum[ch] + n / 2) / n);
      for (size_t at : inside) {
        f[at] = avg[0], f[at + 1] = avg[1], f[at + 2] = avg[2];
      }
    }
  }
}

// Box passes: each value becomes the rounded average of the 2r + 1 values around it along the
// pass, positions beyond the ends taking the end values. Sums are kept running.

// Along a row of n values.
void box_pass_row(const uint16_t* src, uint16_t* dst, int64_t n, int64_t r,
                  std::vector<uint16_t>& padded) {
  const uint64_t span = uint64_t(2 * r + 1);
  if (r >= n) {
    auto at = [&](int64_t i) -> uint64_t { return src[std::clamp<int64_t>(i, 0, n - 1)]; };
    uint64_t sum = at(0) * uint64_t(r) + at(n - 1) * uint64_t(r - (n - 1));
    for (int64_t i = 0; i < n; ++i) sum += at(i);
    for (int64_t i = 0; i < n; ++i) {
      dst[i] = uint16_t((sum + uint64_t(r)) / span);
      sum += at(i + r + 1);
      sum -= at(i - r);
    }
    return;
  }
  // The row with r + 1 copies of its end values on either side.
  padded.resize(size_t(n + 2 * r + 2));
  std::fill_n(padded.begin(), r + 1, src[0]);
  std::copy_n(src, n, padded.begin() + (r + 1));
  std::fill_n(padded.begin() + (n + r + 1), r + 1, src[n - 1]);
  const uint16_t* b = padded.data();
  uint64_t sum = 0;
  for (int64_t k = 1; k <= 2 * r + 1; ++k) sum += b[k];
  for (int64_t i = 0; i < n; ++i) {
    dst[i] = uint16_t((sum + uint64_t(r)) / span);
    sum += b[i + 2 * r + 2];
    sum -= b[i + 1];
  }
}

// Down the columns of a w × n block, a whole row at a time.
void box_pass_columns(const uint16_t* src, uint16_t* dst, int64_t w, int64_t n, int64_t r,
                      std::vector<uint64_t>& sums) {
  const uint64_t span = uint64_t(2 * r + 1);
  auto row = [&](int64_t i) { return src + std::clamp<int64_t>(i, 0, n - 1) * w; };
  sums.assign(size_t(w), 0);
  const uint16_t* first = row(0);
  const uint16_t* last = row(n - 1);
  for (int64_t x = 0; x < w; ++x) sums[size_t(x)] = uint64_t(first[x]) * uint64_t(r);
  for (int64_t k = 0; k <= std::min(r, n - 1); ++k) {
    const uint16_t* s = row(k);
    for (int64_t x = 0; x < w; ++x) sums[size_t(x)] += s[x];
  }
  if (r > n - 1) {
    for (int64_t x = 0; x < w; ++x) sums[size_t(x)] += uint64_t(last[x]) * uint64_t(r - (n - 1));
  }
  for (int64_t i = 0; i < n; ++i) {
    uint16_t* d = dst + i * w;
    const uint16_t* in = row(i + r + 1);
    const uint16_t* out = row(i - r);
    for (int64_t x = 0; x < w; ++x) {
      d[x] = uint16_t((sums[size_t(x)] + uint64_t(r)) / span);
      sums[size_t(x)] += in[x];
      sums[size_t(x)] -= out[x];
    }
  }
}

void blur(std::span<uint8_t> f, uint32_t width, uint32_t height, const MosaicRegion& region,
          const Box& box, const std::vector<uint8_t>& mask) {
  const double cell = region.cell > 3 ? region.cell : 3;
  const double rr = std::max(std::round(std::max(cell * 0.5, 0.5) * 1.2), 1.0);
  // Bounded so that the running sums cannot overflow for absurd cell sizes.
  const int64_t r = int64_t(std::min(rr, 1e15));
  const int64_t wx0 = std::max<int64_t>(box.x0 - 3 * r, 0),
                wx1 = std::min<int64_t>(box.x1 + 3 * r, width);
  const int64_t wy0 = std::max<int64_t>(box.y0 - 3 * r, 0),
                wy1 = std::min<int64_t>(box.y1 + 3 * r, height);
  if (wx1 <= wx0 || wy1 <= wy0) return;
  const int64_t ww = wx1 - wx0, wh = wy1 - wy0;
  std::vector<uint16_t> a(size_t(ww * wh)), b(size_t(ww * wh)), padded;
  std::vector<uint64_t> sums;
  const int64_t bw = box.x1 - box.x0;
  for (int ch = 0; ch < 3; ++ch) {
    for (int64_t y = 0; y < wh; ++y)
      for (int64_t x = 0; x < ww; ++x)
        a[size_t(y * ww + x)] = f[size_t((wy0 + y) * width + wx0 + x) * 4 + size_t(ch)];
    for (int pass = 0; pass < 3; ++pass) {
      for (int64_t y = 0; y < wh; ++y)
        box_pass_row(&a[size_t(y * ww)], &b[size_t(y * ww)], ww, r, padded);
      box_pass_columns(b.data(), a.data(), ww, wh, r, sums);
    }
    for (int64_t y = box.y0; y < box.y1; ++y)
      for (int64_t x = box.x0; x < box.x1; ++x)
        if (mask[size_t((y - box.y0) * bw + (x - box.x0))])
          f[size_t(y * width + x) * 4 + size_t(ch)] =
              uint8_t(std::min<uint16_t>(a[size_t((y - wy0) * ww + (x - wx0))], 255));
  }
}

void honeycomb(std::span<uint8_t> f, uint32_t width, uint32_t height, const MosaicRegion& region,
               const Box& box, const std::vector<uint8_t>& mask) {
  const double R = region.cell * 0.6204 > 2 ? region.cell * 0.6204 : 2;
  if (std::isinf(R)) return;
  const int64_t m = int64_t(std::ceil(R));
  const int64_t wx0 = std::max<int64_t>(box.x0 - m - 1, 0),
                wx1 = std::min<int64_t>(box.x1 + m + 1, width);
  const int64_t wy0 = std::max<int64_t>(box.y0 - m - 1, 0),
                wy1 = std::min<int64_t>(box.y1 + m + 1, height);
  if (wx1 <= wx0 || wy1 <= wy0) return;
  const int64_t qmin = int64_t(std::floor(double(wx0) / (1.5 * R))) - 1;
  const int64_t qmax = int64_t(std::ceil(double(wx1) / (1.5 * R))) + 1;
  const int64_t rmin = int64_t(std::floor(double(wy0) / (kSqrt3 * R))) - 1;
  const int64_t rmax = int64_t(std::ceil(double(wy1) / (kSqrt3 * R))) + 1;
  const int64_t rows = rmax - rmin + 1;
  struct Bucket {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t n = 0;
  };
  std::vector<Bucket> buckets(size_t((qmax - qmin + 1) * rows));
  auto bucket_of = [&](int64_t x, int64_t y) -> Bucket& {
    const double X = double(x) + 0.5, Y = double(y) + 0.5;
    const double qf = X * (2.0 / 3.0) / R;
    const double rf = (-X / 3 + Y * 0.5773502691896257) / R;
    const double sf = -qf - rf;
    double q = std::round(qf), r = std::round(rf), s = std::round(sf);
    const double dq = std::abs(q - qf), dr = std::abs(r - rf), ds = std::abs(s - sf);
    if (dq > dr && dq > ds) {
      q = -r - s;
    } else if (dr > ds) {
      r = -q - s;
    }
    const int64_t qi = int64_t(q), ri = int64_t(r);
    const int64_t floor_half = qi >= 0 ? qi / 2 : -((-qi + 1) / 2);
    const int64_t col = std::clamp(qi, qmin, qmax) - qmin;
    const int64_t row = std::clamp(ri + floor_half, rmin, rmax) - rmin;
    return buckets[size_t(col * rows + row)];
  };
  for (int64_t y = wy0; y < wy1; ++y) {
    for (int64_t x = wx0; x < wx1; ++x) {
      Bucket& b = bucket_of(x, y);
      const uint8_t* p = &f[size_t(y * width + x) * 4];
      b.sum[0] += p[0], b.sum[1] += p[1], b.sum[2] += p[2];
      ++b.n;
    }
  }
  const int64_t bw = box.x1 - box.x0;
  for (int64_t y = box.y0; y < box.y1; ++y) {
    for (int64_t x = box.x0; x < box.x1; ++x) {
      if (!mask[size_t((y - box.y0) * bw + (x - box.x0))]) continue;
      const Bucket& b = bucket_of(x, y);
      uint8_t* p = &f[size_t(y * width + x) * 4];
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = b.n == 0 ? kEmptyCellGrey
                         : uint8_t(std::min<uint64_t>((b.sum[ch] + b.n / 2) / b.n, 255));
    }
  }
}

void scrim(std::span<uint8_t> f, uint32_t width, const MosaicRegion& region, const Box& box,
           const std::vector<uint8_t>& mask) {
  float a = region.scrim_alpha;
  if (std::isnan(a) || a < 0) a = 0;
  if (a > 1) a = 1;
  if (!(a > 0)) return;
  const int64_t bw = box.x1 - box.x0;
  for (int64_t y = box.y0; y < box.y1; ++y) {
    for (int64_t x = box.x0; x < box.x1; ++x) {
      if (!mask[size_t((y - box.y0) * bw + (x - box.x0))]) continue;
      uint8_t* p = &f[size_t(y * width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const float v =
            std::round(float(p[ch]) * (1 - a) + float(region.scrim_color[size_t(ch)]) * a);
        p[ch] = uint8_t(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
}

}  // namespace

bool point_in_quad(const std::array<Vec2, 4>& q, double x, double y) {
  bool neg = false, pos = false;
  for (size_t i = 0; i < 4; ++i) {
    const Vec2& s = q[i];
    const Vec2& e = q[(i + 1) % 4];
    const double cross = (e.x - s.x) * (y - s.y) - (e.y - s.y) * (x - s.x);
    if (cross < 0) neg = true;
    if (cross > 0) pos = true;
  }
  return !(neg && pos);
}

void apply_mosaic(std::span<uint8_t> frame, uint32_t width, uint32_t height,
                  std::span<const MosaicRegion> regions) {
  if (frame.size() < size_t(width) * size_t(height) * 4) return;
  for (const MosaicRegion& region : regions) {
    const Box box = box_of(region, width, height);
    if (box.empty()) continue;
    const std::vector<uint8_t> mask = inside_mask(region, box);
    if (region.effect == 0) {
      square_blocks(frame, width, height, region);
    } else if (region.effect == 1) {
      blur(frame, width, height, region, box, mask);
    } else {
      honeycomb(frame, width, height, region, box, mask);
    }
    scrim(frame, width, region, box, mask);
  }
}

DownscaledFrame downscale_rgba(std::span<const uint8_t> pixels, uint32_t w, uint32_t h,
                               uint32_t limit) {
  const size_t needed = size_t(w) * size_t(h) * 4;
  if (w == 0 || h == 0 || limit == 0 || limit >= std::max(w, h) || pixels.size() < needed) {
    return DownscaledFrame{std::vector<uint8_t>(pixels.begin(), pixels.end()), w, h};
  }
  const double s = double(limit) / double(std::max(w, h));
  auto side = [&](uint32_t v) {
    const double r = std::round(double(v) * s);
    return uint32_t(std::clamp(r, 1.0, double(std::numeric_limits<uint32_t>::max())));
  };
  const uint32_t w2 = side(w), h2 = side(h);
  DownscaledFrame out{std::vector<uint8_t>(size_t(w2) * size_t(h2) * 4), w2, h2};
  for (uint32_t j = 0; j < h2; ++j) {
    const uint64_t a = uint64_t(h) * j / h2;
    const uint64_t b = std::min<uint64_t>(h, std::max<uint64_t>(uint64_t(h) * (j + 1) / h2, a + 1));
    for (uint32_t i = 0; i < w2; ++i) {
      const uint64_t c = uint64_t(w) * i / w2;
      const uint64_t d =
          std::min<uint64_t>(w, std::max<uint64_t>(uint64_t(w) * (i + 1) / w2, c + 1));
      uint64_t sum[3] = {0, 0, 0};
      const uint64_t n = (b - a) * (d - c);
      for (uint64_t y = a; y < b; ++y) {
        const uint8_t* p = &pixels[size_t(y * w + c) * 4];
        for (uint64_t x = c; x < d; ++x, p += 4) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
      }
      uint8_t* o = &out.pixels[(size_t(j) * w2 + i) * 4];
      for (int ch = 0; ch < 3; ++ch) o[ch] = n ? uint8_t((sum[ch] + n / 2) / n) : 0;
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace orvane::draw
