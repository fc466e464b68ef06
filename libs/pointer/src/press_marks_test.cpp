#include "orvane/pointer/press_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::pointer {
namespace {

using Kind = PointerMark::Kind;
using Phase = PointerMark::Phase;

PointerEvent mev(double at, std::string kind, std::optional<std::string> button = std::nullopt,
                 double x = 0, double y = 0) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.button = std::move(button);
  e.x = x;
  e.y = y;
  return e;
}

PointerEvent mscroll(double at, double dx, double dy) {
  PointerEvent e = mev(at, "scroll");
  e.dx = dx;
  e.dy = dy;
  return e;
}

TEST(PressMarks, MarksThroughAClickAHoldAMiddleClickAndAScroll) {
  PointerHistory h;
  h.push(mev(1.0, "down", "primary", 1, 1));
  h.push(mev(1.1, "up", "primary", 2, 2));
  h.push(mev(3.0, "down", "secondary", 3, 3));
  h.push(mev(5.5, "up", "secondary", 3, 3));
  h.push(mev(7.0, "down", "middle", 4, 4));
  h.push(mev(7.05, "up", "middle", 4, 4));
  h.push(mscroll(9.0, 1, 2));
  struct Want {
    Kind kind;
    Phase phase;
    double progress, x;
  };
  struct Case {
    double t;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {0.9, {}},
      {1.05, {{Kind::press, Phase::out, 0.05 / 0.42, 1}}},
      {1.1, {{Kind::press, Phase::release, 0, 2}}},  // drawn at the up from the up
      {1.25, {{Kind::press, Phase::release, 0.5, 2}}},
      {1.41, {}},  // past 0.3 s after the release
      {3.21, {{Kind::press, Phase::out, 0.5, 3}}},
      {5.0, {{Kind::press, Phase::held, 1, 3}}},    // a long hold stays steady
      {7.21, {{Kind::wheel, Phase::out, 0.5, 4}}},  // middle downs are wheel marks
      {7.43, {}},
      {9.25, {{Kind::scroll, Phase::burst, 0.5, 0}}},
      {9.5, {}},
  };
  for (const auto& c : cases) {
    const auto marks = pointer_marks(h, c.t);
    ASSERT_EQ(marks.size(), c.want.size()) << c.t;
    EXPECT_EQ(has_marks(h, c.t), !c.want.empty()) << c.t;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].kind, c.want[i].kind) << c.t;
      EXPECT_EQ(marks[i].phase, c.want[i].phase) << c.t;
      EXPECT_NEAR(marks[i].progress, c.want[i].progress, 1e-9) << c.t;
      EXPECT_EQ(marks[i].x, c.want[i].x) << c.t;
    }
  }
  const auto burst = pointer_marks(h, 9.1);
  ASSERT_EQ(burst.size(), 1u);
  EXPECT_EQ(std::make_pair(burst[0].dx, burst[0].dy), std::make_pair(1.0, 2.0));
  EXPECT_FALSE(burst[0].button);
}

TEST(PressMarks, SortedByTimeStably) {
  PointerHistory h;
  h.push(mev(1.0, "down", "secondary"));
  h.push(mev(1.0, "down", "middle"));
  h.push(mscroll(1.0, 0, 1));
  h.push(mev(1.05, "down", "primary"));
  const auto marks = pointer_marks(h, 1.1);
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].kind, Kind::press);
  EXPECT_EQ(marks[1].kind, Kind::scroll);
  EXPECT_EQ(marks[2].kind, Kind::wheel);
  EXPECT_EQ(marks[3].button, "primary");
}

TEST(PressMarks, BuiltInArticulationAndClearance) {
  EXPECT_TRUE(builtin_articulation({PointerKind::os}).empty());
  EXPECT_TRUE(builtin_articulation({PointerKind::aim}).empty());
  EXPECT_EQ(builtin_articulation({PointerKind::laser}),
            (Articulation{"press.primary", "press.secondary", "press.middle"}));
  EXPECT_EQ(builtin_articulation({PointerKind::arrowhead}),
            (Articulation{"press.primary", "press.secondary", "press.middle", "scroll"}));
  EXPECT_EQ(builtin_mark_clearance({PointerKind::aim}), 13);
  EXPECT_EQ(builtin_mark_clearance({PointerKind::laser}), 13);
  EXPECT_EQ(builtin_mark_clearance({PointerKind::arrowhead}), 14.3);
  EXPECT_EQ(builtin_mark_clearance({PointerKind::os}), std::nullopt);
}

// Marks painted on a 160×160 canvas with the pointer at the centre, unit 2.
struct Painted {
  std::vector<std::uint8_t> px;
  int alpha(double x, double y) const {
    const int ix = int(std::lround(x)), iy = int(std::lround(y));
    return px[(std::size_t(iy) * 160 + std::size_t(ix)) * 4 + 3];
  }
  // The strongest alpha along the ray from the centre at `angle` between r0 and r1 pixels.
  int ray(double angle, double r0, double r1) const {
    int best = 0;
    for (double r = r0; r <= r1; r += 0.5) {
      best = std::max(best, alpha(80 + r * std::cos(angle), 80 + r * std::sin(angle)));
    }
    return best;
  }
};

Painted paint(const PointerHistory& h, double t, const Articulation& a = {},
              std::optional<double> clearance = std::nullopt) {
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(160, 160);
  PointerFrame f{h};
  f.at_secs = t;
  f.at = {80, 80};
  f.unit = 2;
  f.scale = {2, 2};
  paint_pointer_marks(c, f, clearance, a);
  EXPECT_EQ(c.save_depth(), 0u);
  return {c.read_rgba()};
}

TEST(PressMarks, ArcsSitAtTheirRadiiAndSides) {
  constexpr double pi = 3.141592653589793;
  PointerHistory held;
  held.push(mev(1.0, "down", "primary"));
  // Held: a steady arc on the left at (13 + 7) × 2 = 40 px, none on the right.
  const Painted p = paint(held, 3.0);
  EXPECT_GT(p.ray(pi, 38, 42), 200);
  EXPECT_EQ(p.ray(pi, 20, 35), 0);
  EXPECT_EQ(p.ray(0, 0, 79), 0);
  // A larger clearance moves it out: (20 + 7) × 2 = 54.
  EXPECT_GT(paint(held, 3.0, {}, 20.0).ray(pi, 52, 56), 200);
  // Suppressed by the kind's articulation.
  EXPECT_EQ(paint(held, 3.0, builtin_articulation({PointerKind::laser})).ray(pi, 0, 79), 0);

  // A released click widens to (13 + 7 + 10 × ease(0.5)) × 2 = 55 px, half faded.
  PointerHistory click;
  click.push(mev(1.0, "down", "secondary"));
  click.push(mev(1.1, "up", "secondary"));
  const Painted r = paint(click, 1.25);
  EXPECT_GT(r.ray(0, 53, 57), 60);
  EXPECT_EQ(r.ray(0, 20, 50), 0);
  EXPECT_EQ(r.ray(pi, 0, 79), 0);

  // "other" draws a full circle and is suppressed by "press.primary".
  PointerHistory other;
  other.push(mev(1.0, "down", "other"));
  EXPECT_GT(paint(other, 3.0).ray(0, 38, 42), 200);
  EXPECT_GT(paint(other, 3.0).ray(pi, 38, 42), 200);
  EXPECT_EQ(paint(other, 3.0, {"press.primary"}).ray(0, 0, 79), 0);
}

TEST(PressMarks, MultiClicksAddInnerArcs) {
  constexpr double pi = 3.141592653589793;
  struct Case {
    std::uint64_t clicks;
    bool inner1, inner2;  // arcs at 40 − 8 and 40 − 16 px
  };
  const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {5, true, true}};
  for (const auto& c : cases) {
    PointerHistory h;
    PointerEvent down = mev(1.0, "down", "primary");
    down.clicks = c.clicks;
    h.push(down);
    const Painted p = paint(h, 3.0);
    EXPECT_EQ(p.alpha(80 - 32, 80) > 200, c.inner1) << c.clicks;
    EXPECT_EQ(p.alpha(80 - 24, 80) > 200, c.inner2) << c.clicks;
    EXPECT_EQ(p.ray(pi, 0, 20), 0) << c.clicks;
  }
}

TEST(PressMarks, ChevronsPointTheScrollDirection) {
  struct Case {
    double dx, dy, angle;  // the chevrons lie this way from the pointer
  };
  constexpr double pi = 3.141592653589793;
  const Case cases[] = {{10, -20, -pi / 2}, {-30, 20, pi}, {0, 5, pi / 2}, {8, 2, 0}};
  for (const auto& c : cases) {
    PointerHistory h;
    h.push(mscroll(1.0, c.dx, c.dy));
    const Painted p = paint(h, 1.1);
    EXPECT_GT(p.ray(c.angle, 40, 79), 100) << c.dx << "," << c.dy;
    EXPECT_EQ(p.ray(c.angle + pi, 0, 79), 0) << c.dx << "," << c.dy;
    EXPECT_EQ(paint(h, 1.1, builtin_articulation({PointerKind::arrowhead})).ray(c.angle, 0, 79), 0);
    // The laser leaves scroll chevrons to the marks.
    EXPECT_GT(paint(h, 1.1, builtin_articulation({PointerKind::laser})).ray(c.angle, 40, 79), 100);
  }
}

TEST(PressMarks, ModifierHaloAndClientDashes) {
  constexpr double pi = 3.141592653589793;
  PointerHistory h;
  PointerEvent down = mev(1.0, "down", "primary");
  down.mods = {"shift"};
  h.push(down);
  // The halo at (13 + 23) × 2 = 72 px, dashed: some angles lit, some not; it stays under the
  // arrowhead, which draws its own press arcs.
  auto halo_lit = [](const Painted& p) {
    int lit = 0;
    for (int i = 0; i < 360; ++i) lit += p.ray(i * pi / 180, 71, 73) > 0;
    return lit;
  };
  const int lit = halo_lit(paint(h, 3.0, builtin_articulation({PointerKind::arrowhead})));
  EXPECT_GT(lit, 90);
  EXPECT_LT(lit, 300);
  EXPECT_EQ(halo_lit(paint(h, 3.0, {"modifier"})), 0);

  // A client's press is dashed: gaps along its arc.
  PointerHistory client;
  PointerEvent cdown = mev(1.0, "down", "other");
  cdown.by = 1;
  client.push(cdown);
  auto arc_lit = [](const Painted& p) {
    int lit = 0;
    for (int i = 0; i < 360; ++i) lit += p.ray(i * pi / 180, 39, 41) > 0;
    return lit;
  };
  EXPECT_LT(arc_lit(paint(client, 3.0)), 330);
  PointerHistory operator_press;
  operator_press.push(mev(1.0, "down", "other"));
  EXPECT_EQ(arc_lit(paint(operator_press, 3.0)), 360);
}

}  // namespace
}  // namespace orvane::pointer
