// The row passes and span scans: chunk plans, clipping, spans and masks, and the same bytes
// from the calling thread and from workers.
#include "framing/passes.hpp"

#include <gtest/gtest.h>

#include <random>

namespace orvane::framing {
namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::uint32_t w, std::uint32_t h, unsigned seed, bool with_clear = true) {
  std::mt19937 rng(seed);
  Bytes out(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(rng());
  // Runs of clear and opaque pixels, so the blends' skip and copy paths are taken too.
  for (std::size_t p = 0; p < out.size() / 4; ++p) {
    if (with_clear && p % 7 < 2) out[p * 4 + 3] = 0;
    if (p % 11 < 3) out[p * 4 + 3] = 255;
  }
  return out;
}

struct PinThreads {
  explicit PinThreads(std::size_t n) { set_pass_threads(n); }
  ~PinThreads() { set_pass_threads(std::nullopt); }
};

TEST(PixelPasses, ChunkPlans) {
  struct Case {
    std::size_t region, row, threads;
    std::vector<std::size_t> plan;
  } cases[] = {
      {1000 * 524 * 4, 4000, 8, {524}},  // 2096000 bytes stay on the calling thread
      {1000 * 525 * 4, 4000, 8, {66, 66, 66, 66, 66, 66, 66, 63}},
      {1000 * 525 * 4, 4000, 16, {66, 66, 66, 66, 66, 66, 66, 63}},  // at most 8
      {1000 * 525 * 4, 4000, 1, {525}},
      {1000 * 525 * 4, 4000, 0, {525}},  // the machine could not tell
      {3000000, 300000, 3, {4, 4, 2}},
      {2097151, 1, 8, {2097151}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_row_chunks(c.region, c.row, c.threads), c.plan) << c.region << " " << c.threads;
}

TEST(PixelPasses, SpanScans) {
  const std::uint8_t alphas[] = {0, 0, 9, 255, 0, 0, 255};
  Bytes row(7 * 4, 50);
  for (int i = 0; i < 7; ++i) row[i * 4 + 3] = alphas[i];
  EXPECT_EQ(scan_visible_spans(row, 7, 1), (std::vector<AlphaSpan>{{0, 2, 4}, {0, 6, 7}}));
  EXPECT_EQ(scan_non_opaque_spans(row, 7, 1), (std::vector<AlphaSpan>{{0, 0, 3}, {0, 4, 6}}));
  EXPECT_TRUE(scan_visible_spans({}, 0, 5).empty());
}

TEST(PixelPasses, ClippingTable) {
  const Bytes layer = noise(10, 10, 1, false);
  const LayerView view{layer.data(), layer.size(), 10, 10, 0};
  struct Case {
    std::int64_t x, y;
    bool draws;
  } cases[] = {{-10, 0, false}, {0, -10, false}, {20, 0, false}, {0, 20, false},
               {-5, -5, true},  {15, 15, true},  {19, 19, true}, {INT64_MIN, INT64_MAX, false}};
  for (const auto& c : cases) {
    Bytes dst(20 * 20 * 4, 0);
    blend_layer_rect(dst, 20, 20, view, c.x, c.y);
    EXPECT_EQ(dst != Bytes(dst.size(), 0), c.draws) << c.x << "," << c.y;
  }
  // At (-5, -5) the destination's first pixel is the layer's sixth column of its sixth row.
  Bytes dst(20 * 20 * 4, 0);
  blend_layer_rect(dst, 20, 20, view, -5, -5);
  EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 4, layer.begin() + (5 * 10 + 5) * 4));
}

TEST(PixelPasses, SpansCutAtTheWidthAndMaskRows) {
  // A visible span reaching past the destination's width is cut there.
  Bytes front(8 * 2 * 4, 0);
  for (int x = 2; x < 8; ++x) {
    front[(8 + x) * 4 + 0] = 200;
    front[(8 + x) * 4 + 3] = 255;
  }
  const std::vector<AlphaSpan> spans{{1, 2, 8}};
  Bytes dst(5 * 2 * 4, 0);
  blend_layer_spans(dst, 5, 2, LayerView{front.data(), front.size(), 8, 2, 0}, spans);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dst[(5 + x) * 4 + 0], x >= 2 ? 200 : 0) << x;

  // Rows 0 and 1 listed in the mask's spans go through the mask; row 2 is plain.
  Bytes pic(4 * 3 * 4, 255);
  Bytes mask(4 * 3 * 4, 255);
  for (int i = 0; i < 4 * 3; ++i) mask[i * 4 + 3] = 0;
  Bytes out(4 * 3 * 4, 0);
  const LayerView m{mask.data(), mask.size(), 4, 3, 0};
  blend_layer_rect_masked(out, 4, 3, LayerView{pic.data(), pic.size(), 4, 3, 0}, 0, 0, &m,
                          std::vector<AlphaSpan>{{0, 0, 4}, {1, 0, 4}});
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4 * 4 + 3], 0);
  EXPECT_EQ(out[8 * 4 + 3], 255);
}

TEST(PixelPasses, ParallelRunsGiveTheSerialBytes) {
  const std::uint32_t W = 1000, H = 600;  // 2.4 MB a picture: worker threads when allowed
  const Bytes base = noise(W, H, 2);
  const Bytes layer = noise(W - 30, H - 20, 3);
  const Bytes mask = noise(W - 30, H - 20, 4);
  const auto mask_spans = scan_non_opaque_spans(mask, W - 30, H - 20);
  const auto front_spans = scan_visible_spans(layer, W - 30, H - 20);
  std::vector<std::uint32_t> band(std::size_t(W) * 50);
  for (std::size_t i = 0; i < band.size(); ++i)
    band[i] = std::uint32_t(i * 2654435761u) | 0xff000000u;
  PlacedLayer premul;
  premul.owned = noise(300, H, 5);
  for (std::size_t p = 0; p < premul.owned.size(); p += 4)
    for (int c = 0; c < 3; ++c)
      premul.owned[p + c] = std::min(premul.owned[p + c], premul.owned[p + 3]);
  premul.width = 300;
  premul.height = H;
  premul.stride = 300 * 4;
  premul.x = -7;
  premul.y = 9;
  premul.premultiplied = true;
  std::vector<PlacedLayer> placed;
  placed.push_back(std::move(premul));

  auto run_all = [&](std::size_t threads) {
    PinThreads pin(threads);
    std::vector<Bytes> outs;
    const LayerView lv{layer.data(), layer.size(), W - 30, H - 20, 0};
    const LayerView mv{mask.data(), mask.size(), W - 30, H - 20, 0};
    Bytes a = base;
    blend_layer_rect(a, W, H, lv, 13, -4);
    outs.push_back(a);
    a = base;
    blend_layer_rect_masked(a, W, H, lv, 15, 10, &mv, mask_spans);
    outs.push_back(a);
    a = base;
    blend_layer_spans(a, W, H, lv, front_spans);
    outs.push_back(a);
    a = base;
    blend_placed_layers(a, W, H, placed);
    outs.push_back(a);
    a = base;
    blend_premultiplied_band(a, W, H, band, 50, W, 3, -20, 10, 900);
    outs.push_back(a);
    return std::make_pair(
        outs, std::make_pair(scan_visible_spans(base, W, H), scan_non_opaque_spans(base, W, H)));
  };
  const auto serial = run_all(1);
  const auto parallel = run_all(8);
  ASSERT_EQ(serial.first.size(), parallel.first.size());
  for (std::size_t i = 0; i < serial.first.size(); ++i)
    EXPECT_TRUE(serial.first[i] == parallel.first[i]) << "pass " << i;
  EXPECT_EQ(serial.second.first, parallel.second.first);
  EXPECT_EQ(serial.second.second, parallel.second.second);
  EXPECT_FALSE(serial.second.first.empty());
}

TEST(PixelPasses, RowChunksVisitEveryRowOnce) {
  PinThreads pin(3);
  Bytes region(10 * 300000, 0);
  run_row_chunks(region, 300000, [](std::span<std::uint8_t> row, std::size_t index) {
    row[0] = std::uint8_t(index + 1);
  });
  for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(region[r * 300000], r + 1);
}

}  // namespace
}  // namespace orvane::framing
