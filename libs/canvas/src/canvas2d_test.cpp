#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::canvas {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Px {
  int r, g, b, a;
};

// Unpremultiplied RGBA of pixel (x, y).
Px at(const Canvas2d& c, int x, int y) {
  const auto d = c.get_image_data(x, y, 1, 1);  // premultiplied BGRA
  if (d.empty()) return {-1, -1, -1, -1};
  auto un = [&](int v) { return d[3] ? (v * 255 + d[3] / 2) / d[3] : 0; };
  return {un(d[2]), un(d[1]), un(d[0]), d[3]};
}
int alpha(const Canvas2d& c, int x, int y) {
  return at(c, x, y).a;
}

Canvas2d canvas(int w = 200, int h = 200) {
  return Canvas2d::new_raster_canvas_rgba(w, h);
}

TEST(Arcs, SweepsAndCurrentPoint) {
  for (double end : {2 * kPi, 7.0}) {  // both draw a full circle
    Canvas2d c = canvas();
    c.arc(100, 100, 50, 0, end);
    c.fill();
    for (auto [x, y] : {std::pair{100, 55}, {55, 100}, {145, 100}, {100, 145}})
      EXPECT_EQ(alpha(c, x, y), 255);
  }
  {  // 0 to -pi/2 runs clockwise over three quarters, ending at the top
    Canvas2d c = canvas();
    c.move_to(100, 100);
    c.arc(100, 100, 50, 0, -kPi / 2);
    c.close_path();
    c.fill();
    EXPECT_EQ(alpha(c, 120, 80), 0);  // the quarter from the top round to the right is missing
    EXPECT_EQ(alpha(c, 80, 80), 255);
    EXPECT_EQ(alpha(c, 120, 120), 255);
    EXPECT_EQ(alpha(c, 80, 120), 255);
    auto p = c.current_point();
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 100, 1e-3);
    EXPECT_NEAR(p->second, 50, 1e-3);
  }
  {  // equal angles add a single point
    Canvas2d c = canvas();
    c.arc(100, 100, 20, 1, 1);
    auto p = c.current_point();
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 100 + 20 * std::cos(1.0), 1e-3);
    EXPECT_NEAR(p->second, 100 + 20 * std::sin(1.0), 1e-3);
  }
  {  // an arc after moveTo is joined by a straight line from the current point
    Canvas2d c = canvas();
    c.set_line_width(2);
    c.move_to(10, 10);
    c.arc(100, 100, 20, 0, kPi);
    c.stroke();
    EXPECT_GT(alpha(c, 65, 55), 100);  // on the line from (10, 10) to (120, 100)
  }
}

TEST(Paths, ImplicitMovesAndTransformTiming) {
  Canvas2d c = canvas();
  c.set_line_width(4);
  c.line_to(20, 20);  // a move on an empty path
  c.line_to(180, 20);
  c.stroke();
  EXPECT_EQ(alpha(c, 100, 20), 255);
  EXPECT_EQ(alpha(c, 10, 10), 0);

  Canvas2d q = canvas();
  q.begin_path();
  q.quadratic_curve_to(50, 50, 150, 50);  // first moves to its control point
  q.set_line_width(4);
  q.stroke();
  EXPECT_EQ(alpha(q, 100, 50), 255);

  // A transform set after moveTo does not move the point already added.
  Canvas2d t = canvas();
  t.move_to(10, 100);
  t.translate(50, 0);
  t.line_to(100, 100);  // mapped to (150, 100)
  t.set_line_width(4);
  t.stroke();
  EXPECT_EQ(alpha(t, 20, 100), 255);
  EXPECT_EQ(alpha(t, 140, 100), 255);
  EXPECT_EQ(alpha(t, 160, 100), 0);
}

TEST(Paths, RoundRectRadius) {
  {  // radius 50 on a 100 x 20 box is limited to 10
    Canvas2d c = canvas();
    c.round_rect(0, 0, 100, 20, 50);
    c.fill();
    EXPECT_EQ(alpha(c, 1, 1), 0);
    EXPECT_EQ(alpha(c, 1, 10), 255);
    EXPECT_EQ(alpha(c, 50, 1), 255);
    EXPECT_EQ(alpha(c, 98, 18), 0);
  }
  {  // a negative radius gives square corners
    Canvas2d c = canvas();
    c.round_rect(0, 0, 100, 20, -5);
    c.fill();
    EXPECT_EQ(alpha(c, 0, 0), 255);
    EXPECT_EQ(alpha(c, 99, 19), 255);
  }
}

TEST(Stroke, WidthAndDashFollowTheTransform) {
  auto thickness = [](double sx, double sy) {
    Canvas2d c = canvas();
    c.scale(sx, sy);
    c.set_line_width(4);
    c.move_to(10 / sx, 100 / sy);
    c.line_to(190 / sx, 100 / sy);
    c.stroke();
    int n = 0;
    for (int y = 80; y < 120; ++y) n += alpha(c, 100, y) > 127;
    return n;
  };
  EXPECT_EQ(thickness(1, 1), 4);
  EXPECT_EQ(thickness(2, 2), 8);
  EXPECT_EQ(thickness(2, 0.5), 4);  // sqrt(|det|) = 1

  Canvas2d c = canvas();
  c.scale(2, 2);
  const double dash[] = {5, 5};
  c.set_line_dash(dash);
  c.set_line_width(2);
  c.move_to(0, 20);
  c.line_to(100, 20);
  c.stroke();
  // Dashes of 10 surface pixels: on at 0..10, off at 10..20.
  EXPECT_EQ(alpha(c, 5, 40), 255);
  EXPECT_EQ(alpha(c, 15, 40), 0);
  EXPECT_EQ(alpha(c, 25, 40), 255);
}

TEST(Fill, RuleIsReadExactly) {
  for (auto [rule, inner] : {std::pair{"evenodd", 0}, {"EVENODD", 255}, {"", 255}}) {
    Canvas2d c = canvas();
    c.rect(10, 10, 180, 180);
    c.rect(60, 60, 80, 80);
    c.fill(rule);
    EXPECT_EQ(alpha(c, 100, 100), inner) << rule;
    EXPECT_EQ(alpha(c, 30, 30), 255);
  }
}

TEST(Composite, UnboundedModesAffectTheWholeClip) {
  auto setup = [] {
    Canvas2d c = canvas();
    c.set_fill_style("#0000ff");
    c.fill_rect(0, 0, 200, 200);
    return c;
  };
  {
    Canvas2d c = setup();
    c.set_global_composite_operation("copy");
    c.set_fill_style("#ff0000");
    c.fill_rect(10, 10, 20, 20);
    EXPECT_EQ(alpha(c, 100, 100), 0);
    EXPECT_EQ(at(c, 20, 20).r, 255);
  }
  {
    Canvas2d c = setup();
    c.rect(0, 0, 100, 200);
    c.clip();
    c.set_global_composite_operation("destination-in");
    c.fill_rect(10, 10, 20, 20);
    EXPECT_EQ(alpha(c, 50, 100), 0);     // cleared inside the clip
    EXPECT_EQ(alpha(c, 150, 100), 255);  // untouched outside it
    EXPECT_EQ(at(c, 20, 20).b, 255);
  }
  {
    Canvas2d c = setup();
    c.set_global_composite_operation("destination-out");
    c.fill_rect(10, 10, 20, 20);
    EXPECT_EQ(alpha(c, 20, 20), 0);
    EXPECT_EQ(alpha(c, 100, 100), 255);
  }
  {  // names are compared exactly
    Canvas2d c = setup();
    c.set_global_composite_operation("Copy");
    EXPECT_EQ(c.state().blend_mode, BlendMode::source_over);
    c.set_global_composite_operation("xor");
    EXPECT_EQ(c.state().blend_mode, BlendMode::xor_);
  }
}

TEST(Shadow, DrawnOnlyWhenVisible) {
  auto shadow_pixel = [](double alpha_, double blur, double ox, double oy) {
    Canvas2d c = canvas();
    c.set_shadow_color_rgba(0, 0, 0, alpha_);
    c.set_shadow_blur(float(blur));
    c.set_shadow_offset_x(float(ox));
    c.set_shadow_offset_y(float(oy));
    c.fill_rect(20, 20, 40, 40);
    return alpha(c, 70, 40);  // right of the square
  };
  EXPECT_EQ(shadow_pixel(0, 10, 20, 0), 0);   // transparent shadow colour
  EXPECT_EQ(shadow_pixel(1, 0, 0, 0), 0);     // no blur, no offset
  EXPECT_EQ(shadow_pixel(1, 0, 20, 0), 255);  // hard offset shadow
  EXPECT_GT(shadow_pixel(1, 20, 0, 0), 0);    // blur alone spreads past the edge
  EXPECT_LT(shadow_pixel(1, 20, 0, 0), 255);
  EXPECT_EQ(shadow_pixel(1, kNaN, 20, 0), 255);  // a blur that is not a number counts as none

  // A gradient fill casts a shadow too; the shadow takes the fill's alpha.
  Canvas2d g = canvas();
  const double args[] = {0, 0, 200, 0};
  g.create_gradient(7, GradientKind::linear, args);
  g.add_color_stop(7, 0, "rgba(255, 0, 0, 0.5)");
  g.add_color_stop(7, 1, "rgba(255, 0, 0, 0.5)");
  g.set_fill_style_gradient(7);
  g.set_shadow_color("black");
  g.set_shadow_offset_y(50);
  g.fill_rect(20, 20, 40, 20);
  EXPECT_NEAR(alpha(g, 40, 80), 128, 2);
}

// The shadow of a straight edge falls off as a Gaussian's tail, whether the blur is done at
// full resolution or, when wide, at a reduced one: no shift, no step where the mask is scaled.
TEST(Shadow, AnEdgeFallsOffAsAGaussianAtEverySize) {
  for (const double sigma : {6.0, 40.0, 300.0}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    Canvas2d c = canvas(900, 20);
    c.set_shadow_color("black");
    c.set_shadow_blur(float(2 * sigma));
    c.set_fill_style("rgb(0, 0, 255)");
    c.fill_rect(-5000, -5000, 5100, 10000);  // everything left of x = 100
    // Past the edge only the shadow shows; the fill itself ends at x = 100.
    auto tail = [](double d) { return 255 * 0.5 * std::erfc(d / std::sqrt(2.0)); };
    for (const double d : {0.25, 0.5, 1.0, 1.5}) {
      const int x = 100 + int(std::lround(d * sigma));
      if (x >= 900) continue;
      SCOPED_TRACE("at " + std::to_string(d) + " sigma");
      EXPECT_NEAR(alpha(c, x, 10), tail((x + 0.5 - 100) / sigma), 6);  // at the pixel's centre
      EXPECT_EQ(at(c, x, 10).b, 0);
    }
    // The blurred values fall steadily: no plateau or jump from the scaled mask.
    int last = 256;
    for (int x = 101; x < std::min(900, 100 + int(2 * sigma)); ++x) {
      const int a = alpha(c, x, 10);
      EXPECT_LE(a, last) << x;
      last = a;
    }
  }
}

TEST(Gradients, TableAndStops) {
  Canvas2d c = canvas();
  EXPECT_FALSE(c.add_color_stop(3, 0.5, "red"));  // never created
  const double args[] = {0, 0, 200, 0};
  c.create_gradient(3, GradientKind::linear, args);
  EXPECT_TRUE(c.add_color_stop(3, 0.5, "not a colour"));
  EXPECT_TRUE(c.gradient(3)->stops.empty());
  EXPECT_TRUE(c.add_color_stop(3, 1.5, "black"));
  EXPECT_EQ(c.gradient(3)->stops.at(0).offset, 1.0f);
  c.set_fill_style_gradient(99);  // unknown handle: unchanged
  EXPECT_FALSE(c.state().fill_style.is_gradient);

  // Two stops at 0.5 keep their order: a hard step from red to blue.
  c.create_gradient(4, GradientKind::linear, args);
  c.add_color_stop(4, 0.5, "#ff0000");
  c.add_color_stop(4, 0.5, "#0000ff");
  c.set_fill_style_gradient(4);
  c.fill_rect(0, 0, 200, 10);
  EXPECT_EQ(at(c, 90, 5).r, 255);
  EXPECT_EQ(at(c, 110, 5).b, 255);

  // Replacing the entry under the same handle takes effect at the next draw; a gradient
  // without stops paints transparent black.
  c.create_gradient(4, GradientKind::radial, std::vector<double>{100, 100, 0, 100, 100, 50});
  c.fill_rect(0, 20, 200, 10);
  EXPECT_EQ(alpha(c, 100, 25), 0);

  // A conic gradient starts in the direction of its angle and runs clockwise.
  Canvas2d k = canvas();
  k.create_gradient(1, GradientKind::conic, std::vector<double>{kPi / 2, 100, 100});
  k.add_color_stop(1, 0, "#000000");
  k.add_color_stop(1, 1, "#ffffff");
  k.set_fill_style_gradient(1);
  k.fill_rect(0, 0, 200, 200);
  EXPECT_LT(at(k, 99, 180).r, 10);        // just past the start (straight down), clockwise
  EXPECT_NEAR(at(k, 20, 100).r, 64, 4);   // a quarter turn on, to the left
  EXPECT_NEAR(at(k, 100, 20).r, 128, 4);  // half a turn
  EXPECT_GT(at(k, 101, 180).r, 245);      // just before the end
}

TEST(Images, ArgumentsSamplingAndMirroring) {
  // A 2 x 1 image: red then blue.
  const uint8_t px[] = {255, 0, 0, 255, 0, 0, 255, 255};
  auto img = image_from_rgba(2, 1, px, false);
  ASSERT_TRUE(img);
  EXPECT_FALSE(image_from_rgba(2, 2, std::vector<uint8_t>(15), false));

  Canvas2d c = canvas(100, 20);
  c.set_image_smoothing_enabled(false);
  c.draw_image(*img, 0, 0, 0, 1, 0, 0, 100, 20);  // sw = 0
  c.draw_image(*img, 0, 0, 2, 1, 0, 0, 0, 20);    // dw = 0
  c.draw_image(*img, kNaN, 0, 2, 1, 0, 0, 100, 20);
  EXPECT_EQ(alpha(c, 50, 10), 0);
  c.draw_image(*img, 0, 0, 2, 1, 0, 0, 50, 20);
  EXPECT_EQ(at(c, 10, 10).r, 255);
  EXPECT_EQ(at(c, 40, 10).b, 255);
  c.draw_image(*img, 0, 0, 2, 1, 100, 0, -50, 20);  // mirrored into 50..100
  EXPECT_EQ(at(c, 60, 10).b, 255);
  EXPECT_EQ(at(c, 90, 10).r, 255);

  // A snapshot keeps its pixels when the canvas changes afterwards.
  Image snap = c.snapshot();
  c.clear_rect(0, 0, 100, 20);
  Canvas2d d = canvas(100, 20);
  d.draw_image(snap, 0, 0, 100, 20, 0, 0, 100, 20);
  EXPECT_EQ(at(d, 10, 10).r, 255);
}

// A canvas drawn straight onto another draws what a snapshot of it draws, byte for byte,
// whatever the destination's composite operation, alpha and recording, whole or a part of it
// (cut where it reaches beyond the source, scaled); the source drawn onto itself too. What
// the source draws afterwards does not reach the destination.
TEST(Images, ACanvasDrawnStraightDrawsWhatItsSnapshotDraws) {
  struct Case {
    const char* name;
    const char* operation;
    double alpha;
    double dx, dy;
    bool recording;
    // A part of the source, drawn into (dx, dy, dw, dh); none: the whole at its own size.
    std::optional<std::array<double, 6>> part = std::nullopt;
  };
  for (const Case& k : {Case{"over", "source-over", 1.0, 0, 0, false},
                        Case{"copy", "copy", 1.0, 0, 0, false},
                        Case{"offset and half alpha", "source-over", 0.5, 7, -3, false},
                        Case{"multiply", "multiply", 1.0, 2, 2, false},
                        Case{"into a recording", "source-over", 1.0, 5, 5, true},
                        Case{"a part, masking", "destination-in", 0.7, 0, 0, false,
                             std::array<double, 6>{10, 5, 25, 20, 25, 20}},
                        Case{"a part beyond the source", "destination-in", 1.0, 3, 2, false,
                             std::array<double, 6>{20, 10, 30, 30, 30, 30}},
                        Case{"a part scaled", "source-over", 0.9, 2, 3, false,
                             std::array<double, 6>{4, 4, 20, 12, 33, 21}},
                        Case{"a part into a recording", "source-over", 1.0, 1, 1, true,
                             std::array<double, 6>{4, 4, 20, 12, 20, 12}}}) {
    SCOPED_TRACE(k.name);
    Canvas2d source = canvas(40, 30);
    source.set_fill_style("rgba(200, 40, 90, 0.75)");
    source.fill_rect(4, 4, 20, 12);
    source.set_fill_style("#3366cc");
    source.fill_rect(18, 10, 15, 15);
    const auto ground = [](Canvas2d& c) {
      c.set_fill_style("#80ff40");
      c.fill_rect(0, 0, 40, 15);
    };
    Canvas2d by_snapshot = canvas(40, 30), straight = canvas(40, 30);
    for (Canvas2d* c : {&by_snapshot, &straight}) {
      ground(*c);
      if (k.recording) c->begin_recording();
      c->set_global_composite_operation(k.operation);
      c->set_global_alpha(k.alpha);
    }
    if (const auto& p = k.part) {
      const auto [sx, sy, sw, sh, dw, dh] = *p;
      by_snapshot.draw_image(source.snapshot(), sx, sy, sw, sh, k.dx, k.dy, dw, dh);
      straight.draw_canvas(source, sx, sy, sw, sh, k.dx, k.dy, dw, dh);
    } else {
      by_snapshot.draw_image(source.snapshot(), 0, 0, 40, 30, k.dx, k.dy, 40, 30);
      straight.draw_canvas(source, k.dx, k.dy);
    }
    source.clear_rect(0, 0, 40, 30);
    for (Canvas2d* c : {&by_snapshot, &straight})
      if (k.recording) c->end_recording(1);
    EXPECT_EQ(straight.get_image_data(0, 0, 40, 30), by_snapshot.get_image_data(0, 0, 40, 30));
    EXPECT_GT(alpha(straight, 10 + int(k.dx), 8 + int(k.dy)), 0);
  }
  Canvas2d self = canvas(40, 30), copy = canvas(40, 30);
  for (Canvas2d* c : {&self, &copy}) {
    c->set_fill_style("#3366cc");
    c->fill_rect(0, 0, 10, 10);
  }
  self.draw_canvas(self, 10, 10);
  copy.draw_image(copy.snapshot(), 0, 0, 40, 30, 10, 10, 40, 30);
  EXPECT_EQ(self.get_image_data(0, 0, 40, 30), copy.get_image_data(0, 0, 40, 30));
  EXPECT_GT(alpha(self, 15, 15), 0);
}

TEST(State, SaveRestoreAndReset) {
  Canvas2d c = canvas();
  c.restore();  // empty stack: nothing at all
  EXPECT_EQ(c.save_depth(), 0u);
  c.save();
  c.set_fill_style("#00ff00");
  c.rect(0, 0, 50, 50);
  c.clip();
  c.translate(10, 10);
  c.restore();
  EXPECT_EQ(c.state().fill_style.color, (Color{0, 0, 0, 1}));
  EXPECT_EQ(c.get_transform(), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  c.restore();  // again empty: clip and state stay as they are
  c.fill_rect(0, 0, 200, 200);
  EXPECT_EQ(alpha(c, 150, 150), 255);  // the clip went with the restore

  Canvas2d r = canvas();
  r.set_fill_style("red");
  r.fill_rect(0, 0, 200, 200);
  r.save();
  r.rect(0, 0, 5, 5);
  r.clip();
  r.set_global_alpha(0.2);
  r.reset_and_clear(10, 10, 20, 20);
  EXPECT_EQ(alpha(r, 15, 15), 0);
  EXPECT_EQ(alpha(r, 50, 50), 255);  // outside the square the pixels stay
  EXPECT_EQ(r.state().global_alpha, 1.0f);
  EXPECT_EQ(r.save_depth(), 0u);
  r.fill_rect(100, 100, 10, 10);  // no clip left
  EXPECT_EQ(at(r, 105, 105).r, 0);
  r.reset();
  EXPECT_EQ(alpha(r, 50, 50), 0);
}

TEST(State, DashesAndSetters) {
  Canvas2d c = canvas();
  c.set_line_dash(std::vector<double>{5, -1, 3});
  EXPECT_EQ(c.state().line_dash, (std::vector<float>{5, 0, 3, 5, 0, 3}));
  c.set_line_dash(std::vector<double>{0, 0});
  EXPECT_TRUE(c.state().line_dash.empty());
  c.set_line_dash(std::vector<double>{kNaN, 4});
  EXPECT_EQ(c.state().line_dash, (std::vector<float>{0, 4}));
  c.set_global_alpha(3);
  EXPECT_EQ(c.state().global_alpha, 1.0f);
  c.set_fill_style_rgba(510, -3, 127.5, 0.5);
  EXPECT_EQ(c.state().fill_style.color, (Color{1, 0, 0.5f, 0.5f}));
  c.set_fill_style("nonsense");
  EXPECT_EQ(c.state().fill_style.color, (Color{1, 0, 0.5f, 0.5f}));
  c.rotate(kPi / 2);
  const auto t = c.get_transform();
  EXPECT_EQ(t[0], 0);  // snapped to zero
  EXPECT_NEAR(t[1], 1, 1e-6);
}

TEST(BadInput, IgnoredWithoutHarm) {
  Canvas2d c = canvas();
  c.move_to(kNaN, 0);
  EXPECT_FALSE(c.current_point());
  c.move_to(10, 10);
  c.line_to(kInf, 5);
  c.bezier_curve_to(1, 2, 3, kNaN, 5, 6);
  c.arc(50, 50, -5, 0, 1);
  c.arc(50, 50, 5, 0, kInf);
  c.ellipse(kNaN, 0, 1, 1, 0, 0, 1);
  c.arc_to(1, 1, 2, 2, -1);
  c.round_rect(0, 0, kNaN, 1, 1);
  EXPECT_EQ(c.current_point(), (std::pair<float, float>{10, 10}));
  c.set_transform(kNaN, 0, 0, 1, 0, 0);
  EXPECT_EQ(c.get_transform(), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  c.scale(1e30, 1e30);
  c.scale(1e30, 1e30);  // would overflow to infinity: ignored
  EXPECT_EQ(c.get_transform()[0], double(1e30f));
  c.set_transform(1, 0, 0, 1, 0, 0);
  c.fill_rect(kNaN, 0, 10, 10);
  c.clear_rect(0, kInf, 10, 10);
  c.set_line_width(std::numeric_limits<float>::quiet_NaN());
  c.stroke();
  c.set_line_width(-3);
  c.stroke();
  c.set_shadow_color("black");
  c.set_shadow_offset_x(std::numeric_limits<float>::infinity());
  c.fill_rect(0, 0, 10, 10);
  // Degenerate transforms and enormous geometry draw what they can, and never fail.
  c.set_transform(0, 0, 0, 0, 0, 0);
  c.fill_rect(0, 0, 10, 10);
  c.draw_image(c.snapshot(), 0, 0, 10, 10, 0, 0, 10, 10);
  c.set_transform(1, 0, 0, 1, 0, 0);
  c.set_line_width(1e9);
  c.move_to(-1e12, -1e12);
  c.line_to(1e12, 1e12);
  c.stroke();
  c.set_shadow_blur(1e6);
  c.set_shadow_offset_x(1e9);
  c.fill_rect(-1e9, -1e9, 2e9, 2e9);
  c.set_font("100000px serif");
  c.fill_text("big", 0, 0);
  EXPECT_EQ(alpha(c, 5, 5), 255);  // the first fillRect before the shadow settings went wrong
  EXPECT_EQ(c.width(), 200);
}

}  // namespace
}  // namespace orvane::canvas

namespace orvane::canvas {
namespace {

// Whether every pixel of the canvas outside its drawn box is transparent; the box itself.
bool transparent_outside_drawn(const Canvas2d& c) {
  const auto [bx, by, bw, bh] = c.drawn_bounds();
  const auto px = c.surface_pixels();
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      const bool inside = x >= bx && x < bx + bw && y >= by && y < by + bh;
      if (!inside && px[(size_t(y) * c.width() + x) * 4 + 3] != 0) return false;
    }
  }
  return true;
}

// The drawn box holds whatever each kind of drawing reaches (miter tips, shadows, text, a
// turned and scaled picture, composite layers), stays put for what only takes colour away,
// empties for a clear that covers it and not for one that a clip or a turn keeps from it;
// a clear of the drawn box alone leaves the surface transparent, and a rectangle read back
// holds what the whole surface holds there.
TEST(DrawnBounds, HoldWhatEachDrawingReaches) {
  struct Case {
    std::string name;
    std::function<void(Canvas2d&)> draw;
    bool empty_after;  // nothing but transparent pixels may be left
  };
  Canvas2d picture = canvas(16, 16);
  picture.set_fill_style("#0F0");
  picture.fill_rect(2, 2, 12, 12);
  const Image image = picture.snapshot();
  const std::vector<Case> cases = {
      {"nothing drawn", [](Canvas2d&) {}, true},
      {"a mitred zigzag",
       [](Canvas2d& c) {
         c.set_line_width(12);
         c.set_miter_limit(10);
         c.begin_path();
         c.move_to(60, 100);
         c.line_to(80, 60);
         c.line_to(100, 100);
         c.stroke();
       },
       false},
      {"a blurred, offset shadow",
       [](Canvas2d& c) {
         c.set_shadow_color("rgba(0, 0, 0, 0.8)");
         c.set_shadow_blur(24);
         c.set_shadow_offset_x(30);
         c.set_shadow_offset_y(-20);
         c.set_fill_style("#F00");
         c.fill_rect(80, 80, 20, 20);
       },
       false},
      {"a wide blur drawn at a reduced size",
       [](Canvas2d& c) {
         c.set_shadow_color("#000");
         c.set_shadow_blur(60);
         c.set_fill_style("#F00");
         c.fill_rect(90, 90, 10, 10);
       },
       false},
      {"text",
       [](Canvas2d& c) {
         c.set_font("bold 30px sans-serif");
         c.fill_text("Wg", 70, 110);
         c.set_line_width(5);
         c.stroke_text("Wg", 20, 40);
       },
       false},
      {"a turned, scaled picture",
       [&](Canvas2d& c) {
         c.translate(100, 100);
         c.rotate(0.7);
         c.draw_image(image, 0, 0, 16, 16, -10, -10, 50, 30);
       },
       false},
      {"a copy layer",
       [](Canvas2d& c) {
         c.set_fill_style("#00F");
         c.fill_rect(10, 10, 30, 30);
         c.set_global_composite_operation("copy");
         c.begin_path();
         c.arc(120, 120, 20, 0, 2 * kPi);
         c.fill();
       },
       false},
      {"what only takes colour away",
       [](Canvas2d& c) {
         c.set_fill_style("#00F");
         c.fill_rect(90, 90, 20, 20);
         for (const char* mode : {"destination-in", "destination-out", "source-in", "source-atop"}) {
           c.set_global_composite_operation(mode);
           c.set_fill_style("rgba(255, 0, 0, 0.5)");
           c.fill_rect(0, 0, 200, 200);
           EXPECT_LE(c.drawn_bounds()[2], 24) << mode;
         }
       },
       false},
      {"a clear of everything",
       [](Canvas2d& c) {
         c.fill_rect(20, 20, 50, 50);
         c.clear_rect(0, 0, 200, 200);
       },
       true},
      {"a clear of a little more than the drawing",
       [](Canvas2d& c) {
         c.fill_rect(20, 20, 50, 50);
         c.clear_rect(15, 15, 60, 60);
       },
       true},
      {"a clear a clip keeps from part of the drawing",
       [](Canvas2d& c) {
         c.fill_rect(20, 20, 50, 50);
         c.save();
         c.begin_path();
         c.rect(0, 0, 40, 200);
         c.clip();
         c.clear_rect(0, 0, 200, 200);
         c.restore();
       },
       false},
      {"a turned clear",
       [](Canvas2d& c) {
         c.fill_rect(20, 20, 50, 50);
         c.translate(100, 100);
         c.rotate(0.5);
         c.clear_rect(-100, -100, 200, 200);
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas2d c = canvas();
    k.draw(c);
    EXPECT_TRUE(transparent_outside_drawn(c));
    const auto box = c.drawn_bounds();
    EXPECT_EQ(box[2] == 0, k.empty_after);
    if (box[2] > 0) {
      const auto whole = c.surface_pixels();
      std::vector<uint8_t> part(size_t(box[2]) * box[3] * 4);
      ASSERT_TRUE(c.read_rgba_premul_rect_into(box[0], box[1], box[2], box[3], part));
      for (int r = 0; r < box[3]; ++r) {
        EXPECT_TRUE(std::equal(part.begin() + size_t(r) * box[2] * 4,
                               part.begin() + size_t(r + 1) * box[2] * 4,
                               whole.begin() + (size_t(box[1] + r) * 200 + box[0]) * 4))
            << "row " << r;
      }
      EXPECT_FALSE(c.read_rgba_premul_rect_into(box[0], box[1], box[2] + 200, box[3], part));
    }
    c.clear_drawn();
    EXPECT_EQ(c.drawn_bounds()[2], 0);
    const auto after = c.surface_pixels();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace orvane::canvas
