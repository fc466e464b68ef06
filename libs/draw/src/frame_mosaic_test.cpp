#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orvane/draw/frame_mosaic.hpp"

namespace orvane::draw {
namespace {

constexpr uint32_t kFrameW = 64, kFrameH = 48;

// A frame whose every pixel differs from its neighbours, with a varying alpha.
std::vector<uint8_t> noisy_frame(uint32_t w = kFrameW, uint32_t h = kFrameH) {
  std::vector<uint8_t> f(size_t(w) * h * 4);
  uint32_t v = 12345;
  for (size_t i = 0; i < f.size(); ++i) {
    v = v * 1664525u + 1013904223u;
    f[i] = uint8_t(v >> 24);
  }
  return f;
}

std::array<Vec2, 4> rect_quad(double x0, double y0, double x1, double y1) {
  return {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x1, y1}, Vec2{x0, y1}};
}

MosaicRegion region(std::array<Vec2, 4> q, double cell, uint8_t effect) {
  MosaicRegion r;
  r.corners = q;
  r.cell = cell;
  r.effect = effect;
  return r;
}

const uint8_t* px(const std::vector<uint8_t>& f, uint32_t x, uint32_t y) {
  return &f[(size_t(y) * kFrameW + x) * 4];
}

TEST(FrameMosaic, OnlyInsidePixelsAndOnlyColourChange) {
  const std::array<Vec2, 4> rotated = {Vec2{32, 4}, Vec2{58, 24}, Vec2{32, 44}, Vec2{6, 24}};
  for (uint8_t effect : {0, 1, 2}) {
    for (const auto& quad : {rect_quad(10.3, 7.6, 40.2, 30.9), rotated}) {
      const auto before = noisy_frame();
      auto after = before;
      const MosaicRegion r = region(quad, 6, effect);
      apply_mosaic(after, kFrameW, kFrameH, std::span(&r, 1));
      size_t changed = 0;
      for (uint32_t y = 0; y < kFrameH; ++y) {
        for (uint32_t x = 0; x < kFrameW; ++x) {
          const uint8_t* a = px(before, x, y);
          const uint8_t* b = &after[(size_t(y) * kFrameW + x) * 4];
          EXPECT_EQ(a[3], b[3]);
          if (!point_in_quad(quad, x + 0.5, y + 0.5)) {
            ASSERT_TRUE(std::equal(a, a + 4, b)) << int(effect) << " at " << x << "," << y;
          } else if (!std::equal(a, a + 3, b)) {
            ++changed;
          }
        }
      }
      EXPECT_GT(changed, 100u) << int(effect);
    }
  }
}

TEST(FrameMosaic, NothingToDo) {
  const auto before = noisy_frame();
  auto after = before;
  apply_mosaic(after, kFrameW, kFrameH, {});
  const MosaicRegion nothing[] = {
      region(rect_quad(5, 5, 5, 5), 8, 0),          // corners coincide
      region(rect_quad(NAN, 5, 20, 20), 8, 1),      // not finite
      region(rect_quad(5, 5, INFINITY, 20), 8, 2),  // not finite
      region(rect_quad(100, 100, 200, 200), 8, 0),  // outside the frame
      region(rect_quad(-50, -50, -10, -10), 8, 2),  // outside the frame
  };
  apply_mosaic(after, kFrameW, kFrameH, nothing);
  EXPECT_EQ(after, before);
  // A frame shorter than its size says is left alone.
  std::vector<uint8_t> short_frame(before.begin(), before.end() - 4);
  const auto short_before = short_frame;
  const MosaicRegion all = region(rect_quad(0, 0, kFrameW, kFrameH), 8, 0);
  apply_mosaic(short_frame, kFrameW, kFrameH, std::span(&all, 1));
  EXPECT_EQ(short_frame, short_before);
}

TEST(FrameMosaic, SquareBlocks) {
  // Cell 1 works as 2: each 2 × 2 cell takes its average.
  auto f = noisy_frame();
  const auto before = f;
  const MosaicRegion small = region(rect_quad(0, 0, 4, 4), 1, 0);
  apply_mosaic(f, kFrameW, kFrameH, std::span(&small, 1));
  for (int ch = 0; ch < 3; ++ch) {
    unsigned sum = 0;
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) sum += px(before, x, y)[ch];
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(px(f, x, y)[ch], (sum + 2) / 4);
  }
  // A cell straddling the border is averaged over all its pixels; those outside keep theirs.
  f = before;
  const MosaicRegion straddle = region(rect_quad(0, 0, 3, 4), 4, 0);
  apply_mosaic(f, kFrameW, kFrameH, std::span(&straddle, 1));
  unsigned sum = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) sum += px(before, x, y)[1];
  EXPECT_EQ(px(f, 2, 3)[1], (sum + 8) / 16);
  EXPECT_EQ(px(f, 3, 3)[1], px(before, 3, 3)[1]);
}

TEST(FrameMosaic, BlurAndHoneycombKeepFlatColourAndSmoothEdges) {
  // Left half black, right half white.
  std::vector<uint8_t> f(size_t(kFrameW) * kFrameH * 4, 255);
  for (uint32_t y = 0; y < kFrameH; ++y)
    for (uint32_t x = 0; x < kFrameW / 2; ++x)
      for (int ch = 0; ch < 3; ++ch) f[(size_t(y) * kFrameW + x) * 4 + ch] = 0;
  for (uint8_t effect : {1, 2}) {
    auto g = f;
    const MosaicRegion r = region(rect_quad(0, 0, kFrameW, kFrameH), effect == 1 ? 10 : 1, effect);
    apply_mosaic(g, kFrameW, kFrameH, std::span(&r, 1));
    EXPECT_EQ(px(g, 2, 20)[0], 0) << int(effect);  // flat areas stay as they were
    EXPECT_EQ(px(g, 61, 20)[0], 255) << int(effect);
    if (effect == 1) {
      // The edge becomes a ramp, rising left to right.
      EXPECT_GT(px(g, 31, 20)[0], 30);
      EXPECT_LT(px(g, 32, 20)[0], 225);
      for (uint32_t x = 24; x < 40; ++x) EXPECT_LE(px(g, x, 20)[0], px(g, x + 1, 20)[0]);
    }
  }
  // Honeycomb cells: pixels of one cell share its colour, and cells are larger than pixels.
  auto h = noisy_frame();
  const MosaicRegion cells = region(rect_quad(0, 0, kFrameW, kFrameH), 12, 2);
  apply_mosaic(h, kFrameW, kFrameH, std::span(&cells, 1));
  size_t same_as_right = 0;
  for (uint32_t y = 0; y < kFrameH; ++y)
    for (uint32_t x = 0; x + 1 < kFrameW; ++x)
      same_as_right += std::equal(px(h, x, y), px(h, x, y) + 3, px(h, x + 1, y));
  EXPECT_GT(same_as_right, size_t(kFrameW * kFrameH * 8 / 10));
}

// The blur written out directly: three rounds of a horizontal then a vertical box average over
// the region's box grown by three radii, ends repeated.
std::vector<uint8_t> naive_blur(const std::vector<uint8_t>& f, const MosaicRegion& r) {
  const double cell = r.cell > 3 ? r.cell : 3;
  const int64_t rad = int64_t(std::max(std::round(std::max(cell * 0.5, 0.5) * 1.2), 1.0));
  double lx = 1e9, ly = 1e9, hx = -1e9, hy = -1e9;
  for (const Vec2& p : r.corners)
    lx = std::min(lx, p.x), hx = std::max(hx, p.x), ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  const int64_t x0 = std::clamp<int64_t>(int64_t(std::floor(lx)), 0, kFrameW),
                x1 = std::clamp<int64_t>(int64_t(std::ceil(hx)), 0, kFrameW);
  const int64_t y0 = std::clamp<int64_t>(int64_t(std::floor(ly)), 0, kFrameH),
                y1 = std::clamp<int64_t>(int64_t(std::ceil(hy)), 0, kFrameH);
  const int64_t wx0 = std::max<int64_t>(x0 - 3 * rad, 0), wx1 = std::min<int64_t>(x1 + 3 * rad, kFrameW);
  const int64_t wy0 = std::max<int64_t>(y0 - 3 * rad, 0), wy1 = std::min<int64_t>(y1 + 3 * rad, kFrameH);
  const int64_t w = wx1 - wx0, h = wy1 - wy0;
  std::vector<uint8_t> out = f;
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<int64_t> a(size_t(w * h)), b(a.size());
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        a[size_t(y * w + x)] = f[size_t(((wy0 + y) * kFrameW + wx0 + x) * 4 + ch)];
    for (int round = 0; round < 3; ++round) {
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          int64_t sum = 0;
          for (int64_t k = -rad; k <= rad; ++k)
            sum += a[size_t(y * w + std::clamp<int64_t>(x + k, 0, w - 1))];
          b[size_t(y * w + x)] = (sum + rad) / (2 * rad + 1);
        }
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          int64_t sum = 0;
          for (int64_t k = -rad; k <= rad; ++k)
            sum += b[size_t(std::clamp<int64_t>(y + k, 0, h - 1) * w + x)];
          a[size_t(y * w + x)] = (sum + rad) / (2 * rad + 1);
        }
    }
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        if (point_in_quad(r.corners, x + 0.5, y + 0.5))
          out[size_t((y * kFrameW + x) * 4 + ch)] =
              uint8_t(std::min<int64_t>(a[size_t((y - wy0) * w + x - wx0)], 255));
  }
  return out;
}

TEST(FrameMosaic, BlurIsThreeRoundsOfBoxAverages) {
  const std::array<Vec2, 4> turned = {Vec2{30, 3}, Vec2{60, 24}, Vec2{30, 45}, Vec2{2, 24}};
  // Cell 0 gives radius 2, cell 10 radius 6; cell 90 a radius beyond the frame's height.
  for (double cell : {0.0, 10.0, 90.0}) {
    for (const auto& quad : {rect_quad(10, 10, 30, 20), turned}) {
      const MosaicRegion r = region(quad, cell, 1);
      auto f = noisy_frame();
      const auto expect = naive_blur(f, r);
      apply_mosaic(f, kFrameW, kFrameH, std::span(&r, 1));
      EXPECT_EQ(f, expect) << cell;
    }
  }
}

TEST(FrameMosaic, ScrimAndOverlaps) {
  for (float alpha : {-0.5f, NAN}) {
    auto f = noisy_frame();
    const auto before = f;
    MosaicRegion r = region(rect_quad(0, 0, 10, 10), 2, 0);
    r.scrim_alpha = alpha;
    r.scrim_color = {1, 2, 3};
    auto expect = before;
    const MosaicRegion plain = region(rect_quad(0, 0, 10, 10), 2, 0);
    apply_mosaic(expect, kFrameW, kFrameH, std::span(&plain, 1));
    apply_mosaic(f, kFrameW, kFrameH, std::span(&r, 1));
    EXPECT_EQ(f, expect);
  }
  auto f = noisy_frame();
  MosaicRegion full = region(rect_quad(0, 0, 10, 10), 2, 1);
  full.scrim_alpha = 1.5f;  // counts as 1
  full.scrim_color = {200, 100, 50};
  MosaicRegion half = region(rect_quad(0, 0, 10, 10), 2, 0);
  half.scrim_alpha = 0.5f;
  half.scrim_color = {0, 0, 0};
  const MosaicRegion both[] = {full, half};
  apply_mosaic(f, kFrameW, kFrameH, both);
  // The second region works on the first one's output: flat (200, 100, 50), then halved.
  const uint8_t* p = px(f, 4, 4);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], 50);
  EXPECT_EQ(p[2], 25);
}

TEST(FrameMosaic, PointInQuad) {
  const auto q = rect_quad(0, 0, 10, 10);
  EXPECT_TRUE(point_in_quad(q, 5, 5));
  EXPECT_TRUE(point_in_quad(q, 10, 5));  // on the border
  EXPECT_TRUE(point_in_quad(q, 0, 0));
  EXPECT_FALSE(point_in_quad(q, 10.01, 5));
  const std::array<Vec2, 4> reversed = {q[3], q[2], q[1], q[0]};
  EXPECT_TRUE(point_in_quad(reversed, 5, 5));
  EXPECT_FALSE(point_in_quad(reversed, -1, 5));
}

TEST(FrameMosaic, Downscale) {
  const std::vector<uint8_t> wide(size_t(4000) * 1000 * 4, 7);
  auto d = downscale_rgba(wide, 4000, 1000, 1000);
  EXPECT_EQ(d.width, 1000u);
  EXPECT_EQ(d.height, 250u);
  EXPECT_EQ(d.pixels.size(), size_t(1000) * 250 * 4);
  EXPECT_EQ(d.pixels[0], 7);
  EXPECT_EQ(d.pixels[3], 255);
  for (uint32_t limit : {4000u, 0u}) {
    auto same = downscale_rgba(wide, 4000, 1000, limit);
    EXPECT_EQ(same.width, 4000u);
    EXPECT_EQ(same.pixels, wide);
  }
  const std::vector<uint8_t> three = {10, 20, 30, 0, 20, 40, 60, 0, 30, 60, 92, 0};
  auto one = downscale_rgba(three, 3, 1, 1);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(one.pixels, (std::vector<uint8_t>{20, 40, 61, 255}));
}

}  // namespace
}  // namespace orvane::draw
