#include <orvane/canvas/canvas2d.hpp>
#include <orvane/gpu/lay.hpp>
#include <orvane/pixels/pixels.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "test_gpu.hpp"

namespace orvane::gpu {
namespace {

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * w + x) * 4]; }
};

// Random pixels; premultiplied ones keep every colour at or under its alpha, with a share of
// fully transparent and fully opaque texels so that every branch of the blends runs.
Picture random_picture(std::mt19937& rng, std::uint32_t w, std::uint32_t h, bool premultiplied) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
  for (std::size_t i = 0; i < p.px.size(); i += 4) {
    int kind = pick(rng);
    std::uint8_t a = kind == 0 ? 0 : kind == 1 ? 255 : std::uint8_t(byte(rng));
    p.px[i + 3] = a;
    for (int c = 0; c < 3; ++c) {
      p.px[i + c] =
          premultiplied ? std::uint8_t(a == 0 ? 0 : byte(rng) % (a + 1)) : std::uint8_t(byte(rng));
    }
  }
  return p;
}

// The CPU compositing of the program for each mode, over the rows the layer covers.
Picture cpu_lay(Picture below, const Picture& layer, std::int64_t x, std::int64_t y, LayBlend mode,
                const Picture* cut) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + layer.w, below.w);
  const std::int64_t y1 = std::min<std::int64_t>(y + layer.h, below.h);
  if (x0 >= x1 || y0 >= y1) return below;
  const std::size_t n = std::size_t(x1 - x0);
  for (std::int64_t row = y0; row < y1; ++row) {
    const std::uint32_t qy = std::uint32_t(row - y), qx = std::uint32_t(x0 - x);
    std::span<std::uint8_t> d(below.at(std::uint32_t(x0), std::uint32_t(row)), n * 4);
    std::span<const std::uint8_t> s(&layer.px[(std::size_t(qy) * layer.w + qx) * 4], n * 4);
    switch (mode) {
      case LayBlend::straight:
        if (cut != nullptr && qy < cut->h) {
          std::size_t mask_n = qx < cut->w ? std::min<std::size_t>(n, cut->w - qx) : 0;
          std::span<const std::uint8_t> m(
              &cut->px[(std::size_t(qy) * cut->w + std::min(qx, cut->w)) * 4], mask_n * 4);
          pixels::blend_over_masked(d, s, m);
        } else {
          pixels::blend_over(d, s);
        }
        break;
      case LayBlend::premultiplied:
        pixels::blend_premultiplied_over_packed(d, s);
        break;
      case LayBlend::marks:
        pixels::blend_premultiplied_over(d, s);
        break;
      case LayBlend::straightened: {
        // The canvas reads premultiplied pixels back as straight ones.
        auto image = canvas::image_from_rgba(int(n), 1, s, true);
        auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(int(n), 1);
        canvas.set_global_composite_operation("copy");
        canvas.draw_image(*image, 0, 0, double(n), 1, 0, 0, double(n), 1);
        EXPECT_TRUE(canvas.read_pixels_into(d, canvas::ColorType::rgba8888,
                                            canvas::AlphaType::unpremultiplied));
        break;
      }
      case LayBlend::premultiplying: {
        std::vector<std::uint8_t> argb(n * 4);
        pixels::rgba_to_premultiplied_argb(s, std::uint32_t(n), argb, n * 4);
        for (std::size_t i = 0; i < n; ++i) {
          std::uint32_t word;
          std::memcpy(&word, &argb[i * 4], 4);
          d[i * 4 + 0] = std::uint8_t(word >> 16), d[i * 4 + 1] = std::uint8_t(word >> 8);
          d[i * 4 + 2] = std::uint8_t(word), d[i * 4 + 3] = std::uint8_t(word >> 24);
        }
        break;
      }
      default: {
        std::vector<std::uint32_t> out(n), l(n), b(n);
        std::memcpy(l.data(), s.data(), n * 4);
        std::memcpy(b.data(), d.data(), n * 4);
        pixels::composite_premultiplied_over(out, l, b);
        std::memcpy(d.data(), out.data(), n * 4);
      }
    }
  }
  return below;
}

Sheet upload(const GpuContext& gpu, const Picture& p) {
  auto sheet = Sheet::with_pixels(gpu, p.w, p.h, p.px.data(), p.px.size(), std::size_t(p.w) * 4);
  EXPECT_TRUE(sheet);
  return std::move(sheet).value();
}

Picture read(const GpuContext& gpu, const Sheet& sheet) {
  Picture p{sheet.width(), sheet.height(),
            std::vector<std::uint8_t>(std::size_t(sheet.width()) * sheet.height() * 4)};
  auto done = read_sheet_pixels(gpu, sheet, p.px.data(), p.px.size(), std::size_t(p.w) * 4);
  EXPECT_TRUE(done) << done.error_text();
  return p;
}

// The largest difference of one channel between two pictures of one size.
int largest_difference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i)
    worst = std::max(worst, std::abs(int(a.px[i]) - int(b.px[i])));
  return worst;
}

struct ModeCase {
  const char* name;
  LayBlend mode;
  bool premultiplied;
  bool with_cut;
};

class LayModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LayModes, EqualTheCpuCompositingOverRandomSheets) {
  ORVANE_REQUIRE_GPU(gpu);
  const auto& c = GetParam();
  std::mt19937 rng(1234 + int(c.mode) * 7 + (c.with_cut ? 1 : 0));
  struct Placement {
    std::uint32_t bw, bh, lw, lh;
    std::int64_t x, y;
  };
  const Placement placements[] = {
      {37, 23, 37, 23, 0, 0},    // the whole picture
      {40, 30, 17, 11, 5, 7},    // inside
      {40, 30, 25, 20, -9, 18},  // partly outside, left and bottom
      {33, 17, 70, 9, -20, -3},  // wider than the picture below
      {20, 20, 8, 8, 25, 3},     // wholly outside
      {16, 16, 6, 6, std::int64_t(1) << 40, -(std::int64_t(1) << 40)},  // saturated
  };
  for (const auto& p : placements) {
    Picture below = random_picture(rng, p.bw, p.bh, c.premultiplied);
    Picture layer = random_picture(rng, p.lw, p.lh, c.premultiplied);
    Picture cut = random_picture(rng, std::max(1u, p.lw * 2 / 3), std::max(1u, p.lh / 2), false);
    Sheet below_sheet = upload(*gpu, below), layer_sheet = upload(*gpu, layer),
          cut_sheet = upload(*gpu, cut);
    auto laid = lay_onto_sheet(*gpu, below_sheet, layer_sheet, p.x, p.y, c.mode,
                               c.with_cut ? &cut_sheet : nullptr);
    ASSERT_TRUE(laid) << laid.error_text();
    EXPECT_EQ(laid->size(), below_sheet.size());
    Picture want = cpu_lay(below, layer, p.x, p.y, c.mode, c.with_cut ? &cut : nullptr);
    Picture got = read(*gpu, *laid);
    EXPECT_LE(largest_difference(got, want), 1)
        << "layer " << p.lw << "x" << p.lh << " at " << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayModes,
    ::testing::Values(ModeCase{"straight", LayBlend::straight, false, false},
                      ModeCase{"straight_cut", LayBlend::straight, false, true},
                      ModeCase{"premultiplied", LayBlend::premultiplied, true, false},
                      ModeCase{"marks", LayBlend::marks, true, false},
                      ModeCase{"under", LayBlend::under, true, false},
                      ModeCase{"straightened", LayBlend::straightened, true, false},
                      ModeCase{"premultiplying", LayBlend::premultiplying, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TexelCase {
  const char* name;
  std::int32_t mode;
  std::array<std::uint8_t, 4> below, layer, want;
};

class LayTexels : public ::testing::TestWithParam<TexelCase> {};

TEST_P(LayTexels, GiveTheBytesOfTheFormulas) {
  ORVANE_REQUIRE_GPU(gpu);
  const auto& c = GetParam();
  Picture below{1, 1, {c.below.begin(), c.below.end()}},
      layer{1, 1, {c.layer.begin(), c.layer.end()}};
  Sheet b = upload(*gpu, below), l = upload(*gpu, layer);
  auto laid = lay_onto_sheet(*gpu, b, l, 0, 0, static_cast<LayBlend>(c.mode));
  ASSERT_TRUE(laid) << laid.error_text();
  Picture got = read(*gpu, *laid);
  EXPECT_EQ((std::array<std::uint8_t, 4>{got.px[0], got.px[1], got.px[2], got.px[3]}), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayTexels,
    ::testing::Values(
        // (s x 128 + d x 127 + 127) / 255 over an opaque texel
        TexelCase{"straight_half_over_opaque",
                  0,
                  {10, 200, 90, 255},
                  {250, 0, 40, 128},
                  {130, 100, 65, 255}},
        TexelCase{"premultiplied_keeps_below_for_alpha_zero",
                  1,
                  {10, 20, 30, 40},
                  {50, 60, 0, 0},
                  {10, 20, 30, 40}},
        TexelCase{"under_adds_colour_of_alpha_zero",
                  3,
                  {10, 20, 250, 40},
                  {50, 60, 10, 0},
                  {60, 80, 255, 40}},
        TexelCase{
            "other_numbers_lay_under", 17, {10, 20, 250, 40}, {50, 60, 10, 0}, {60, 80, 255, 40}},
        TexelCase{"straightened", 4, {1, 2, 3, 4}, {100, 50, 0, 128}, {199, 100, 0, 128}},
        TexelCase{"straightened_alpha_zero", 4, {1, 2, 3, 4}, {100, 50, 7, 0}, {0, 0, 0, 0}},
        TexelCase{"premultiplying", 5, {1, 2, 3, 4}, {200, 100, 0, 128}, {100, 50, 0, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lay, StraightenSheetGivesStraightAlpha) {
  ORVANE_REQUIRE_GPU(gpu);
  Picture p{2, 1, {100, 50, 0, 128, 9, 9, 9, 0}};
  Sheet s = upload(*gpu, p);
  auto straight = straighten_sheet(*gpu, s);
  ASSERT_TRUE(straight) << straight.error_text();
  EXPECT_EQ(read(*gpu, *straight).px, (std::vector<std::uint8_t>{199, 100, 0, 128, 0, 0, 0, 0}));
}

TEST(Lay, ThreadsLayAtOnce) {
  ORVANE_REQUIRE_GPU(gpu);
  std::vector<int> wrong(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(99 + t);
      int worst = 0;
      for (int i = 0; i < 5; ++i) {
        Picture below = random_picture(rng, 24, 16, true), layer = random_picture(rng, 10, 9, true);
        auto b = Sheet::with_pixels(*gpu, 24, 16, below.px.data(), below.px.size(), 96);
        auto l = Sheet::with_pixels(*gpu, 10, 9, layer.px.data(), layer.px.size(), 40);
        if (!b || !l) return;
        auto laid = lay_onto_sheet(*gpu, *b, *l, 3 + t, 2, LayBlend::under);
        if (!laid) return;
        Picture got{24, 16, std::vector<std::uint8_t>(24 * 16 * 4)};
        if (!read_sheet_pixels(*gpu, *laid, got.px.data(), got.px.size(), 96)) return;
        worst = std::max(worst, largest_difference(got, cpu_lay(below, layer, 3 + t, 2,
                                                                LayBlend::under, nullptr)));
      }
      wrong[t] = worst;
    });
  }
  for (auto& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace orvane::gpu
