// Painting the levels of laid-out framings: backs, fronts and masks, effect jobs and their
// backdrops, and the level paint cache.
#include "framing/painted.hpp"

#include <gtest/gtest.h>

#include "framing/compose.hpp"
#include "orvane/json/value.hpp"

namespace orvane::framing {
namespace {

json::Value spec_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

struct Painted {
  json::Value spec;
  FramingTree tree;
  FramingLayout layout;
  std::unique_ptr<FramingWorkspace> ws = new_framing_workspace();
  FramingPictures pictures;

  Painted(std::string_view text, double w, double h) : spec(spec_of(text)) {
    tree = read_framing_tree(spec);
    layout = lay_out_framing(tree, w, h, 1, 1, *ws);
  }
  PaintedFraming paint(LevelPaintCache* cache = nullptr) {
    return paint_laid_out_framing(spec, tree, layout, std::nullopt, std::nullopt, *ws, pictures,
                                  false, cache);
  }
  PaintedLevels levels(LevelPaintCache* cache = nullptr) {
    return paint_framing_levels(layout, FramingPaint{&tree, &pictures, ws.get(), std::nullopt},
                                cache);
  }
};

constexpr std::string_view kSolid =
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#1e90ff"},
        "children": [{"kind": "image", "effects": [{"id": "fx/tint"}]},
                     {"kind": "drawing", "effects": [{"id": "fx/ink"}]}],
        "effects": [{"id": "fx/blur"}]}})";

TEST(PaintedFraming, SolidGroundLevel) {
  Painted p(kSolid, 100, 50);
  const PaintedFraming f = p.paint();
  ASSERT_TRUE(f.placement);
  EXPECT_EQ(f.width, 110u);
  EXPECT_EQ(f.height, 60u);
  EXPECT_EQ(f.x, 5);
  EXPECT_EQ(f.y, 5);
  ASSERT_EQ(f.levels.size(), 1u);
  const PaintedLevel& level = f.levels[0];
  ASSERT_TRUE(level.back);
  EXPECT_EQ(level.back->width, 110u);
  EXPECT_FALSE(level.front);  // a ground paints nothing in front
  EXPECT_FALSE(level.mask);   // no rounded corners
  EXPECT_EQ(std::vector<std::uint8_t>(level.back->pixels.begin(), level.back->pixels.begin() + 4),
            (std::vector<std::uint8_t>{0x1e, 0x90, 0xff, 255}));
  ASSERT_EQ(level.drawing_slots.size(), 2u);
  EXPECT_FALSE(level.drawing_slots[0].drawing_hole);
  EXPECT_TRUE(level.drawing_slots[1].drawing_hole);
  ASSERT_EQ(level.drawing_slots[1].effects.size(), 1u);
  EXPECT_EQ(level.drawing_slots[1].effects[0].backdrop->kind, BackdropKind::drawing);
  ASSERT_EQ(f.picture_effects.size(), 1u);
  const EffectJob& job = f.picture_effects[0];
  EXPECT_EQ(job.width, 100u);
  EXPECT_EQ(job.height, 50u);
  ASSERT_TRUE(job.backdrop);
  EXPECT_EQ(job.backdrop->kind, BackdropKind::level);
  // The level's back cut to the picture's rectangle, premultiplied (opaque here).
  EXPECT_EQ(job.backdrop->width, 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(job.backdrop->rgba.begin(), job.backdrop->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0x1e, 0x90, 0xff, 255}));
  // The outermost node's effect asks from beyond the last level: no backdrop.
  ASSERT_EQ(level.level_effects.size(), 1u);
  EXPECT_FALSE(level.level_effects[0].backdrop);
  EXPECT_EQ(level.level_effects[0].width, 110u);
  EXPECT_EQ(count_framing_effects(f), 3u);
}

TEST(PaintedFraming, BareAndMasked) {
  Painted bare(R"({"root": {"kind": "mat", "children": [{"kind": "image"}]}})", 40, 30);
  const PaintedFraming b = bare.paint();
  EXPECT_FALSE(b.placement);
  EXPECT_TRUE(b.levels.empty());
  EXPECT_FALSE(b.spec);

  Painted round(R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid",
      "color": "#000"}, "children": [{"kind": "image", "radius": 8}]}})",
                40, 30);
  const PaintedFraming r = round.paint();
  ASSERT_EQ(r.levels.size(), 1u);
  ASSERT_TRUE(r.levels[0].mask);
  EXPECT_EQ(r.levels[0].mask->width, 40u);
  EXPECT_EQ(r.levels[0].mask->pixels[3], 0);  // the corner is cut
  EXPECT_EQ(r.levels[0].mask->pixels[(15 * 40 + 20) * 4 + 3], 255);
}

TEST(PaintedFraming, BackdropRectangles) {
  Painted p(kSolid, 100, 50);
  const PaintedLevels levels = p.levels();
  struct Case {
    BackdropRequest request;
    bool present;
    std::uint32_t first_alpha, last_alpha;  // of the first and last pixel of the first row
  } cases[] = {
      {{0, -10, 0, 20, 5, true}, true, 0, 255},  // partly outside: transparent there
      {{0, 500, 500, 8, 4, true}, true, 0, 0},   // wholly outside: transparent
      {{1, 0, 0, 8, 4, true}, false, 0, 0},      // beyond the last level
      {{0, 0, 0, 110, 60, false}, true, 255, 255},
  };
  for (const auto& c : cases) {
    auto b = compose_backdrop(levels, c.request);
    ASSERT_EQ(b.has_value(), c.present) << c.request.x;
    if (!b) continue;
    EXPECT_EQ(b->width, std::uint32_t(c.request.width));
    EXPECT_EQ(b->kind, c.request.level ? BackdropKind::level : BackdropKind::drawing);
    EXPECT_EQ(b->rgba[3], c.first_alpha) << c.request.x;
    EXPECT_EQ(b->rgba[(b->width - 1) * 4 + 3], c.last_alpha) << c.request.x;
  }
}

TEST(PaintedFraming, LevelPaintCache) {
  Painted p(kSolid, 100, 50);
  LevelPaintCache cache;
  const PaintedFraming first = p.paint(&cache);
  ASSERT_EQ(cache.entries.size(), 1u);
  const PaintedFraming again = p.paint(&cache);
  EXPECT_EQ(again.levels[0].back, first.levels[0].back);  // not painted again
  EXPECT_EQ(again.levels[0].cache, first.levels[0].cache);
  EXPECT_EQ(cache.entries.size(), 1u);

  // Only moved: the key leaves the position out.
  FramingLayout moved = p.layout;
  moved.levels[0].x += 3;
  auto ws = new_framing_workspace();
  const PaintedFraming shifted = paint_laid_out_framing(
      p.spec, p.tree, moved, std::nullopt, std::nullopt, *ws, p.pictures, false, &cache);
  EXPECT_EQ(shifted.levels[0].back, first.levels[0].back);

  Painted other(R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid",
      "color": "#ff0000"}, "children": [{"kind": "image"}]}})",
                100, 50);
  const PaintedFraming red =
      paint_laid_out_framing(other.spec, other.tree, other.layout, std::nullopt, std::nullopt, *ws,
                             other.pictures, false, &cache);
  EXPECT_NE(red.levels[0].back, first.levels[0].back);
  ASSERT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.entries[0].record.back, red.levels[0].back);  // newest first

  // A changed moment changes the key.
  const auto k1 = level_paint_key(p.layout.levels[0], {&p.tree, &p.pictures, p.ws.get(), {}});
  const auto k2 =
      level_paint_key(p.layout.levels[0], {&p.tree, &p.pictures, p.ws.get(), FrameMoment{1.5, {}}});
  EXPECT_FALSE(k1 == k2);
}

TEST(PaintedFraming, OversizedFramingIsLeftBare) {
  Painted p(R"({"root": {"kind": "mat", "margin": 0.5, "fill": {"kind": "solid",
      "color": "#000"}, "children": [{"kind": "image"}]}})",
            60000, 60000);
  EXPECT_FALSE(p.paint().placement);
  EXPECT_TRUE(framed_size_allowed(65535, 4096));
  EXPECT_FALSE(framed_size_allowed(65536, 1));
  EXPECT_FALSE(framed_size_allowed(20000, 20000));
}

}  // namespace
}  // namespace orvane::framing
