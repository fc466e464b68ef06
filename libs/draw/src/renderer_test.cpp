#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "orvane/draw/renderer.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::draw {
namespace {

using canvas::Canvas2d;

struct Pixels {
  int w, h;
  std::vector<uint8_t> rgba;
  std::array<uint8_t, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  uint8_t alpha(int x, int y) const { return rgba[(size_t(y) * w + x) * 4 + 3]; }
};
Pixels pixels_of(const Canvas2d& c) {
  return {c.width(), c.height(), c.read_rgba()};
}

Shape shape_of(ShapeType type, const char* color = "#0000ff", double size = 4) {
  Shape s;
  s.id = "s";
  s.type = type;
  s.style.color = color;
  s.style.size = size;
  return s;
}

Shape arrow(Vec2 a, Vec2 b, double size = 4) {
  Shape s = shape_of(ShapeType::arrow, "#0000ff", size);
  s.geometry.a = Point{a.x, a.y, {}, {}};
  s.geometry.b = Point{b.x, b.y, {}, {}};
  return s;
}

Pixels render(const std::vector<Shape>& shapes, int w = 200, int h = 120,
              Transform view = kIdentity, const MosaicSource& mosaic = {},
              const ClipSource& clips = {}, const ImageSource& images = {}) {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(w, h);
  c.set_fill_style("#00ff00");
  c.fill_rect(0, 0, w, h);  // whatever was there is cleared first
  render_draw_scene(c, view, shapes, images, mosaic, clips, nullptr);
  EXPECT_EQ(c.save_depth(), 0u);
  return pixels_of(c);
}

size_t opaque_in(const Pixels& p, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += p.alpha(x, y) > 128;
  return n;
}

// Opaque pixels' worth of alpha in a column.
double coverage(const Pixels& p, int x, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) sum += p.alpha(x, y) / 255.0;
  return sum;
}

TEST(Renderer, ClearsAndHonoursClips) {
  EXPECT_EQ(opaque_in(render({}), 0, 0, 200, 120), 0u);

  Shape box = shape_of(ShapeType::highlight);
  box.geometry.w = 180;
  box.geometry.h = 100;
  box.transform = {1, 0, 0, 1, 10, 10};
  const ClipSource none = [](const Shape&) {
    return std::optional<std::vector<ClipRect>>(std::vector<ClipRect>{});
  };
  EXPECT_EQ(opaque_in(render({box}, 200, 120, kIdentity, {}, none), 0, 0, 200, 120), 0u);

  // Two rectangles (page units; the view doubles them) clip to their union.
  const ClipSource two = [](const Shape&) {
    return std::optional<std::vector<ClipRect>>(
        std::vector<ClipRect>{{5, 5, 10, 10}, {40, 20, 10, 5}});
  };
  box.transform = kIdentity;
  box.geometry = Geometry{};
  box.geometry.w = 200;
  box.geometry.h = 120;
  const Pixels p = render({box}, 200, 120, {2, 0, 0, 2, 0, 0}, {}, two);
  EXPECT_EQ(opaque_in(p, 0, 0, 200, 120), size_t(20 * 20 + 20 * 10));
  EXPECT_EQ(opaque_in(p, 10, 10, 30, 30), size_t(400));
  EXPECT_EQ(opaque_in(p, 80, 40, 100, 50), size_t(200));
}

TEST(Renderer, ViewAndShapeTransforms) {
  Shape box = shape_of(ShapeType::highlight, "#ff0000");
  box.geometry.w = 10;
  box.geometry.h = 5;
  box.transform = {1, 0, 0, 1, 20, 10};
  const Pixels p = render({box}, 200, 120, {3, 0, 0, 3, 7, 4});
  // (20, 10)–(30, 15) in page units → (67, 34)–(97, 49) on the canvas.
  EXPECT_EQ(opaque_in(p, 0, 0, 200, 120), size_t(30 * 15));
  EXPECT_EQ(p.at(67, 34), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(p.at(96, 48), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(p.alpha(97, 48), 0);
  EXPECT_EQ(p.alpha(66, 40), 0);
}

TEST(Renderer, Arrows) {
  // Shorter than 2 page units: nothing at all, not even the head.
  EXPECT_EQ(opaque_in(render({arrow({100, 60}, {101.9, 60})}), 0, 0, 200, 120), 0u);
  EXPECT_GT(opaque_in(render({arrow({100, 60}, {102.1, 60})}), 0, 0, 200, 120), 0u);

  // Without markers: a head at the end only. The head's barbs reach above the line.
  const Pixels plain = render({arrow({20, 60}, {180, 60})});
  EXPECT_GT(opaque_in(plain, 165, 50, 178, 56), 5u);
  EXPECT_EQ(opaque_in(plain, 22, 50, 35, 56), 0u);
  EXPECT_GT(opaque_in(plain, 90, 58, 110, 62), 40u);

  // A cut over the end hides the head; the same cut reversed keeps it, the gap stays.
  Shape cut = arrow({20, 60}, {180, 60});
  cut.geometry.cuts = std::vector<std::array<double, 2>>{{0.9, 1.2}};
  const Pixels lost = render({cut});
  EXPECT_EQ(opaque_in(lost, 165, 50, 178, 56), 0u);
  EXPECT_EQ(opaque_in(lost, 168, 58, 200, 62), 0u);
  EXPECT_GT(opaque_in(lost, 90, 58, 110, 62), 40u);
  cut.geometry.cuts = std::vector<std::array<double, 2>>{{1.2, 0.9}};
  const Pixels kept = render({cut});
  EXPECT_GT(opaque_in(kept, 165, 50, 178, 56), 5u);
  EXPECT_EQ(opaque_in(kept, 168, 58, 172, 62), 0u);

  // Markers at both ends and the middle.
  Shape marked = arrow({20, 60}, {180, 60});
  marked.style.markers = SegmentMarkers{Marker::dot, Marker::none, Marker::bar};
  const Pixels m = render({marked});
  EXPECT_GT(opaque_in(m, 14, 52, 20, 68), 10u);   // the dot around the start
  EXPECT_EQ(opaque_in(m, 165, 50, 178, 56), 0u);  // no head
  EXPECT_GT(opaque_in(m, 98, 45, 102, 56), 8u);   // the bar across the middle
}

TEST(Renderer, RectCutsAndFill) {
  Shape r = shape_of(ShapeType::rect, "#000000", 4);
  r.geometry.w = 100;
  r.geometry.h = 60;
  r.transform = {1, 0, 0, 1, 50, 30};
  r.style.fill = "#ffff00";
  const Pixels whole = render({r});
  EXPECT_EQ(whole.at(100, 60), (std::array<uint8_t, 4>{255, 255, 0, 255}));
  EXPECT_EQ(whole.at(100, 30)[3], 255);  // top edge
  r.style.fill.reset();
  r.geometry.cuts = std::vector<std::array<double, 2>>{{0, 0.25}};
  const Pixels cut = render({r});
  EXPECT_EQ(opaque_in(cut, 48, 26, 152, 30), 0u);  // no top edge, and flat ends: no cap above
  EXPECT_GT(opaque_in(whole, 48, 26, 152, 30), 200u);
  EXPECT_GT(opaque_in(cut, 148, 32, 152, 90), 100u);  // the right edge stays
  EXPECT_EQ(cut.alpha(100, 60), 0);
}

TEST(Renderer, StrokesAreFilledOutlines) {
  Shape s = shape_of(ShapeType::stroke, "#ff0000", 8);
  for (int i = 0; i <= 20; ++i) s.geometry.points.push_back(Point{20 + i * 8.0, 60, {}, {}});
  const Pixels p = render({s}, 200, 120, {1, 0, 0, 1, 0, 0});
  EXPECT_EQ(p.at(100, 60), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(p.alpha(100, 75), 0);
  // The view scale widens the stroke.
  const Pixels wide = render({s}, 400, 240, {2, 0, 0, 2, 0, 0});
  EXPECT_NEAR(coverage(wide, 200, 100, 140), 2 * coverage(p, 100, 50, 70), 0.5);
  // With the pen's pressure of 0.5 the width is the style size, under the view scale.
  for (Point& q : s.geometry.points) q.p = 0.5;
  EXPECT_NEAR(coverage(render({s}), 100, 50, 70), 8, 0.5);
  EXPECT_NEAR(coverage(render({s}, 400, 240, {2, 0, 0, 2, 0, 0}), 200, 100, 140), 16, 0.5);
  s.geometry.points.clear();
  EXPECT_EQ(opaque_in(render({s}), 0, 0, 200, 120), 0u);
}

TEST(Renderer, ImagesKeepTheirAspectWhenConstrained) {
  std::vector<uint8_t> red(20 * 10 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  const ImageSource images = [&](const Shape&) {
    return canvas::image_from_rgba(20, 10, red, false);
  };
  Shape img = shape_of(ShapeType::image);
  img.geometry.w = 40;
  img.geometry.h = 40;
  img.transform = {1, 0, 0, 1, 10, 10};
  EXPECT_EQ(opaque_in(render({img}, 200, 120, kIdentity, {}, {}, images), 0, 0, 200, 120),
            size_t(1600));
  img.geometry.constrained = true;
  img.transform = {2, 0, 0, 2, 10, 10};  // box 80 × 80, picture 80 × 40 centred
  const Pixels p = render({img}, 200, 120, kIdentity, {}, {}, images);
  EXPECT_EQ(opaque_in(p, 0, 0, 200, 120), size_t(80 * 40));
  EXPECT_EQ(opaque_in(p, 10, 30, 90, 70), size_t(80 * 40));
  EXPECT_EQ(opaque_in(render({img}), 0, 0, 200, 120), 0u);  // no image source: nothing
}

TEST(Renderer, TextShrinksToItsConstrainedBox) {
  ASSERT_TRUE(ensure_handwriting_font());
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(10, 10);
  Shape t = shape_of(ShapeType::text);
  t.geometry.text = "Handwritten words\nand a second";
  t.style.font_size = 30;
  const double widest = widest_line_width(c, *t.geometry.text, 30);
  ASSERT_GT(widest, 100);
  t.geometry.constrained = true;
  t.geometry.w = widest / 2;
  t.geometry.h = 500;
  t.transform = {2, 0, 0, 3, 4, 5};
  // The scale comes out of the transform into the box.
  TextLayout l = text_box_layout(c, t);
  EXPECT_EQ(l.transform, (Transform{1, 0, 0, 1, 4, 5}));
  EXPECT_DOUBLE_EQ(l.box_w, widest);
  EXPECT_DOUBLE_EQ(l.font_size, 30);
  t.transform = kIdentity;
  l = text_box_layout(c, t);
  EXPECT_NEAR(l.font_size, 15, 1e-9);
  t.geometry.h = 2;  // too low for two lines: never below 2
  EXPECT_EQ(text_box_layout(c, t).font_size, 2);
  t.geometry.constrained.reset();
  EXPECT_EQ(text_box_layout(c, t).font_size, 30);
  t.style.font_size.reset();
  EXPECT_EQ(text_box_layout(c, t).font_size, 24);

  // Drawn with a halo: dark text gets a white outline around its fill.
  Shape drawn = shape_of(ShapeType::text, "#000000");
  drawn.geometry.text = "Mg";
  drawn.style.font_size = 60;
  drawn.transform = {1, 0, 0, 1, 10, 10};
  const Pixels p = render({drawn});
  size_t black = 0, white = 0;
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    if (p.rgba[i + 3] != 255) continue;
    black += p.rgba[i] < 20;
    white += p.rgba[i] > 235;
  }
  EXPECT_GT(black, 200u);
  EXPECT_GT(white, 50u);
}

TEST(Renderer, CounterBadge) {
  Shape badge = shape_of(ShapeType::counter, "#C8102E");
  badge.geometry.r = 20;
  badge.geometry.n = 7;
  badge.transform = {1, 0, 0, 1, 30, 30};
  const Pixels p = render({badge});
  EXPECT_EQ(p.at(32, 50), (std::array<uint8_t, 4>{0xC8, 0x10, 0x2E, 255}));  // inside the disc
  EXPECT_EQ(p.alpha(29, 29), 0);
  size_t label = 0;  // white label pixels near the centre
  for (int y = 38; y < 62; ++y)
    for (int x = 42; x < 58; ++x) label += p.at(x, y)[1] > 200;
  EXPECT_GT(label, 10u);
}

TEST(Renderer, ColourServices) {
  for (const char* light : {"#ffffff", "#fff", "red", "#000000ff", " FFF ", "#12345"})
    EXPECT_TRUE(is_light_color(light)) << light;
  for (const char* dark : {"#000000", "#333", "  #c8102e"})
    EXPECT_FALSE(is_light_color(dark)) << dark;

  EXPECT_EQ(normalize_hex_color("#ABC"), "aabbcc");
  EXPECT_EQ(normalize_hex_color(" abcd "), "aabbccdd");
  EXPECT_EQ(normalize_hex_color("#12345"), std::nullopt);
  EXPECT_EQ(normalize_hex_color("#"), std::nullopt);
  EXPECT_EQ(normalize_hex_color("#ggg"), std::nullopt);

  EXPECT_EQ(color_with_alpha("#ABC", 0.5), "#aabbcc80");
  EXPECT_EQ(color_with_alpha("#aabbccdd", 1), "#aabbcc");
  EXPECT_EQ(color_with_alpha("#aabbccdd", -2), "#aabbcc00");
  EXPECT_EQ(color_with_alpha("rgba(1,2,3,1)", 0.5), "rgba(1,2,3,1)");

  EXPECT_EQ(invert_point({0, 0, 0, 0, 5, 5}, 3, 4), (Vec2{0, 0}));
  const Transform m{2, 0.5, -1, 3, 10, 20};
  const Vec2 q = apply(m, 7, -3);
  const Vec2 back = invert_point(m, q.x, q.y);
  EXPECT_NEAR(back.x, 7, 1e-12);
  EXPECT_NEAR(back.y, -3, 1e-12);
}

TEST(Renderer, HandwritingFontIsEmbeddedAndRegisteredOnce) {
  const auto data = handwriting_font_data();
  ASSERT_GT(data.size(), 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 4), "wOF2");
  std::ifstream in(std::string(ORVANE_DRAW_TESTDATA) +
                       "/../../../../assets/fonts/patrick-hand-latin-400-normal.woff2",
                   std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin(), file.end()));

  std::vector<std::thread> threads;
  std::array<bool, 8> answers{};
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = ensure_handwriting_font(); });
  for (auto& t : threads) t.join();
  for (bool a : answers) EXPECT_TRUE(a);
}

Shape mosaic_shape(double x, double y, double w, double h) {
  Shape m = shape_of(ShapeType::mosaic);
  m.id = "m";
  m.geometry.w = w;
  m.geometry.h = h;
  m.transform = {1, 0, 0, 1, x, y};
  return m;
}

TEST(MosaicShapes, HolesGreyAndScrim) {
  Shape under = shape_of(ShapeType::highlight, "#ff0000");
  under.geometry.w = 200;
  under.geometry.h = 120;
  const Shape m = mosaic_shape(40, 30, 60, 40);
  // Holes only: the box becomes transparent and nothing else is drawn.
  const Pixels holes =
      render({under, m}, 200, 120, kIdentity, MosaicSource{MosaicSource::kHolesOnly, {}});
  EXPECT_EQ(opaque_in(holes, 40, 30, 100, 70), 0u);
  EXPECT_EQ(opaque_in(holes, 0, 0, 200, 120), size_t(200 * 120 - 60 * 40));
  // No backdrop: flat grey, under the scrim when one is set.
  const Pixels grey = render({under, m});
  EXPECT_EQ(grey.at(70, 50), (std::array<uint8_t, 4>{0x8a, 0x8a, 0x8a, 255}));
  EXPECT_EQ(grey.at(30, 50), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // A painter that answers false also gives grey.
  const MosaicSource refusing{MosaicSource::kBackdropPainter, [](Canvas2d&) { return false; }};
  EXPECT_EQ(render({m}, 200, 120, kIdentity, refusing).at(70, 50),
            (std::array<uint8_t, 4>{0x8a, 0x8a, 0x8a, 255}));

  struct ScrimCase {
    double scrim;
    std::array<uint8_t, 4> expect;
  };
  for (const ScrimCase& c :
       {ScrimCase{1.5, {0x11, 0x22, 0x33, 255}}, ScrimCase{-1, {0x8a, 0x8a, 0x8a, 255}},
        ScrimCase{NAN, {0x8a, 0x8a, 0x8a, 255}}}) {
    Shape s = m;
    s.style.mosaic = MosaicStyle{MosaicEffect::mosaic, 4, c.scrim};
    s.style.background = "#112233";
    EXPECT_EQ(render({s}).at(70, 50), c.expect) << c.scrim;
  }
  // A zero-size box draws nothing.
  EXPECT_EQ(opaque_in(render({under, mosaic_shape(40, 30, 0, 40)}), 0, 0, 200, 120),
            size_t(200 * 120));
}

TEST(MosaicShapes, BackdropIsAskedOnceAndReductionsShared) {
  int painted = 0;
  std::vector<uint8_t> backdrop(200 * 120 * 4, 255);
  const auto image = canvas::image_from_rgba(200, 120, backdrop, false);
  const MosaicSource source{MosaicSource::kBackdropPainter, [&](Canvas2d& c) {
                              ++painted;
                              return paint_backdrop_image(&*image, c);
                            }};
  Shape a = mosaic_shape(10, 10, 30, 30), b = mosaic_shape(60, 10, 30, 30),
        c = mosaic_shape(110, 10, 30, 30);
  a.style.mosaic = b.style.mosaic = MosaicStyle{MosaicEffect::mosaic, 2, std::nullopt};
  c.style.mosaic = MosaicStyle{MosaicEffect::honeycomb, 5, std::nullopt};
  ScratchCanvases scratch;
  Canvas2d canvas = Canvas2d::new_raster_canvas_rgba(200, 120);
  const std::vector<Shape> shapes = {a, b, c};
  render_draw_scene(canvas, kIdentity, shapes, {}, source, {}, &scratch);
  EXPECT_EQ(painted, 1);
  ASSERT_TRUE(scratch.backdrop);
  ASSERT_TRUE(scratch.reduced);
  EXPECT_EQ(scratch.backdrop->width(), 200);
  // The last reduction was for the honeycomb's block size: 15 → 13 × 8.
  EXPECT_EQ(scratch.reduced->width(), 13);
  EXPECT_EQ(scratch.reduced->height(), 8);
  const Pixels p = pixels_of(canvas);
  EXPECT_EQ(p.at(20, 20), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(p.at(120, 20), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  render_draw_scene(canvas, kIdentity, shapes, {}, source, {}, &scratch);
  EXPECT_EQ(painted, 2);  // once per scene render

  // The reduction is capped at 640 per side, each side on its own.
  SceneRenderContext ctx;
  ctx.mosaic = source;
  Canvas2d big = Canvas2d::new_raster_canvas_rgba(3000, 1000);
  Shape m = mosaic_shape(0, 0, 10, 10);
  m.style.mosaic =
      MosaicStyle{MosaicEffect::mosaic, 1, std::nullopt};    // the minimum base, 4 page units
  render_mosaic_shape(ctx, big, {0.5, 0, 0, 0.5, 0, 0}, m);  // blocks of 2 pixels
  ASSERT_TRUE(ctx.reduced);
  EXPECT_EQ(ctx.reduced_factor, 2);
  EXPECT_EQ(ctx.reduced->width(), 640);
  EXPECT_EQ(ctx.reduced->height(), 500);
}

TEST(MosaicShapes, RegionsOfShapes) {
  EXPECT_FALSE(mosaic_region_of_shape(shape_of(ShapeType::rect), "m1"));
  Shape m = mosaic_shape(10, 20, 30, 40);
  m.transform = {0, 1, -1, 0, 10, 20};
  auto r = mosaic_region_of_shape(m, "m1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "m1");
  EXPECT_EQ(r->effect, 3);
  EXPECT_EQ(r->base, 12);  // 3 × the style size
  EXPECT_FALSE(r->scrim_present);
  EXPECT_FALSE(r->scrim_color);
  EXPECT_EQ(r->corners[1], (Vec2{10, 50}));
  EXPECT_EQ(r->corners[2], (Vec2{-30, 50}));
  m.style.mosaic = MosaicStyle{MosaicEffect::blur, 1, 0.4};
  r = mosaic_region_of_shape(m, "m2");
  EXPECT_EQ(r->effect, 1);
  EXPECT_EQ(r->base, 8);
  EXPECT_TRUE(r->scrim_present);
  EXPECT_EQ(r->scrim_color, "#F6F2EC");
  EXPECT_DOUBLE_EQ(r->scrim_alpha, 0.4);
}

}  // namespace
}  // namespace orvane::draw
