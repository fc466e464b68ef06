// Where a moving pointer lands: crossing out from home, hops over machines without live
// screens, lent screens both ways, pinned pointers, clamping, and points that are not finite.
#include "desk_layout/crossing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desk_layout {
namespace {

DeskMember crossing_member(std::string id, std::vector<DeskDisplay> screens, bool live = true,
                           bool connected = true) {
  DeskMember m;
  m.host_id = id;
  m.host_name = id;
  m.screens = std::move(screens);
  m.live = live;
  m.connected = connected;
  return m;
}

const std::vector<DeskDisplay> kHomeScreens{{"h", 0, 0, 1920, 1080}};

// P (one 1280 x 1024 screen) right of home at 0: offset (1920, 0).
DeskGeometry home_and_p() {
  Layout l;
  l.mounts["P"] = {"@home", Side::right, 0};
  return layout_desk(kHomeScreens, l, {crossing_member("P", {{"p", 0, 0, 1280, 1024}})});
}

TEST(Crossing, ProbesAndExitSidesComeStrongestFirst) {
  const Rect s{0, 0, 100, 100};
  EXPECT_TRUE(exit_probes(s, {97, 50}, {5, 0}).empty());   // 3 from the edge
  EXPECT_TRUE(exit_probes(s, {99, 50}, {-5, 0}).empty());  // moving inward
  const auto corner = exit_probes(s, {99, 99}, {5, 2});
  ASSERT_EQ(corner.size(), 2u);
  EXPECT_EQ(corner[0], (ExitProbe{5, {101, 99}, Side::right}));
  EXPECT_EQ(corner[1], (ExitProbe{2, {99, 101}, Side::bottom}));
  const auto equal = exit_probes(s, {99, 99}, {3, 3});
  EXPECT_EQ(equal[0].side, Side::right);
  EXPECT_EQ(exit_sides(s, {-1, 120}, {-1, 4}), (std::vector<Side>{Side::bottom, Side::left}));
}

TEST(Crossing, OutOfTheRightEdgeOntoThePeer) {
  const auto g = home_and_p();
  const auto t = cross_from_home(g, {1919, 500}, {3, 0});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (CrossingTarget{"P", "p", 2.0 / 1280, 500.0 / 1024, 2, 500}));
  // Beside P's frame (below its 1024 height): no contact, the pointer stays.
  EXPECT_FALSE(cross_from_home(g, {1919, 1050}, {3, 0}));
  EXPECT_FALSE(cross_from_home(g, {1917, 500}, {3, 0}));
  EXPECT_FALSE(cross_from_home(g, {5000, 500}, {3, 0}));  // on no screen of home
}

TEST(Crossing, WalksPassOverMachinesWithoutLiveScreens) {
  Layout l;
  l.mounts["N"] = {"@home", Side::right, 0};
  l.mounts["M"] = {"N", Side::right, 0};
  const auto g = layout_desk(kHomeScreens, l,
                             {crossing_member("N", {{"n", 0, 0, 800, 1080}}, false),
                              crossing_member("M", {{"m", 0, 0, 1000, 1080}})});
  const auto t = cross_from_home(g, {1919, 100}, {2, 0});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->machine, "M");
  EXPECT_EQ(t->screen, "m");
  EXPECT_EQ(eligible_across(g, {1919, 100}, {2, 0}), "N");

  Layout alone;
  alone.mounts["N"] = {"@home", Side::right, 0};
  const auto g2 =
      layout_desk(kHomeScreens, alone, {crossing_member("N", {{"n", 0, 0, 800, 1080}}, false)});
  EXPECT_FALSE(cross_from_home(g2, {1919, 100}, {2, 0}));
  EXPECT_EQ(eligible_across(g2, {1919, 100}, {2, 0}), "N");
  const auto g3 = layout_desk(kHomeScreens, alone,
                              {crossing_member("N", {{"n", 0, 0, 800, 1080}}, false, false)});
  EXPECT_FALSE(eligible_across(g3, {1919, 100}, {2, 0}));
}

// Home lent its screen h to P (right of home); P shows its display A there.
DeskGeometry lent() {
  Layout l;
  l.mounts["P"] = {"@home", Side::right, 0};
  DeskMember p = crossing_member("P", {{"p", 0, 0, 1920, 1080}, {"A", -1920, 0, 1920, 1200}});
  p.borrowed = std::make_pair(std::string("A"), std::string("h"));
  return layout_desk(kHomeScreens, l, {p});
}

TEST(Crossing, LentScreensMapProportionallyBothWays) {
  const auto g = lent();
  const auto t = cross_from_home(g, {1919, 540}, {1, 0});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->machine, "P");
  EXPECT_EQ(t->screen, "A");
  EXPECT_EQ(t->x, -1920);
  EXPECT_EQ(t->y, 600);

  // Out of A to the left, where no screen of P continues it: home, on h's right edge.
  const Landing home = land_on_machine(g, "P", {-1919, 600}, {-2, 0});
  ASSERT_TRUE(std::holds_alternative<landing::Home>(home));
  EXPECT_EQ(std::get<landing::Home>(home).x, 1919);
  EXPECT_NEAR(std::get<landing::Home>(home).y, 600 * 1080.0 / 1200, 1e-9);

  // Out of A to the right, where P's real screen starts: the pointer stays on P.
  const Landing stays = land_on_machine(g, "P", {-1, 600}, {5, 0});
  ASSERT_TRUE(std::holds_alternative<CrossingTarget>(stays));
  EXPECT_EQ(std::get<CrossingTarget>(stays).screen, "p");

  // A walk from P that reaches home onto the screen P shows: lands on the shown display.
  const Landing back = land_after_hop(g, *g.position("P"), 0, {100, 540});
  ASSERT_TRUE(std::holds_alternative<CrossingTarget>(back));
  EXPECT_EQ(std::get<CrossingTarget>(back).screen, "A");
  EXPECT_EQ(point_to_home(g, "P", {-960, 600}), (Point{960, 540}));
}

TEST(Crossing, PinnedPointersStayOnTheirMachine) {
  const auto g = home_and_p();
  const Landing l = land_pinned(g, "P", {1, 500}, {-10, 0});
  ASSERT_TRUE(std::holds_alternative<CrossingTarget>(l));
  EXPECT_EQ(std::get<CrossingTarget>(l), (CrossingTarget{"P", "p", 0, 500.0 / 1024, 0, 500}));
  // Unpinned, the same move goes home.
  const Landing free = land_on_machine(g, "P", {1, 500}, {-10, 0});
  ASSERT_TRUE(std::holds_alternative<landing::Home>(free));
  EXPECT_EQ(std::get<landing::Home>(free), (landing::Home{1911, 500}));
  EXPECT_TRUE(std::holds_alternative<landing::Nowhere>(land_pinned(g, "Q", {0, 0}, {1, 1})));
}

TEST(Crossing, EdgesClampsAndNormalisedPoints) {
  EXPECT_EQ(enter_screen_edge({10, 10, 1, 1}, Side::right, {50, 50}), (Point{10, 10}));
  EXPECT_EQ(enter_screen_edge({0, 0, 100, 50}, Side::bottom, {-5, 0}), (Point{0, 49}));
  const std::vector<DeskDisplay> two{{"a", 0, 0, 10, 10}, {"b", 20, 0, 10, 10}};
  EXPECT_EQ(nearest_screen_point(two, {}, {15, 5})->screen, "a");  // equal distance: first
  EXPECT_EQ(nearest_screen_point(two, {}, {25, 5})->point, (Point{25, 5}));
  EXPECT_EQ(nearest_screen_point(two, {}, {40, 20})->point, (Point{30, 10}));
  EXPECT_FALSE(nearest_screen_point({}, {}, {0, 0}));
  const auto g = home_and_p();
  EXPECT_EQ(normalised_on_screen(g, "P", "p", {-10, 2048}), (Point{0, 1}));
  EXPECT_FALSE(normalised_on_screen(g, "P", "nope", {0, 0}));
  EXPECT_FALSE(point_to_home(g, "nobody", {0, 0}));
  EXPECT_EQ(point_to_home(g, "P", {10, 10}), (Point{1920, 10}));
  EXPECT_EQ(clamp_to_home(layout_desk({}, {}, {}), {0, 0}), std::nullopt);
}

TEST(Crossing, PointsThatAreNotFiniteLandNowhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto g = home_and_p();
  EXPECT_FALSE(cross_from_home(g, {nan, 500}, {3, 0}));
  EXPECT_FALSE(cross_from_home(g, {1919, 500}, {inf, 0}));
  EXPECT_FALSE(eligible_across(g, {1919, nan}, {3, 0}));
  EXPECT_TRUE(std::holds_alternative<landing::Nowhere>(land_on_machine(g, "P", {nan, 0}, {1, 0})));
  EXPECT_TRUE(std::holds_alternative<landing::Nowhere>(land_pinned(g, "P", {0, 0}, {inf, 0})));
  EXPECT_FALSE(nearest_screen_point(g.home().screens, {}, {nan, nan}));
  EXPECT_FALSE(clamp_to_home(g, {inf, 0}));
  EXPECT_EQ(normalised_on_screen(g, "P", "p", {nan, inf}), (Point{0, 0}));

  // A home screen of extreme height lent to a screen of ordinary size: a point on it maps
  // onto the lent screen, where scaling before dividing would overflow.
  Layout l;
  l.mounts["P"] = {"@home", Side::right, 0};
  DeskMember p = crossing_member("P", {{"p", 0, 0, 1920, 1080}, {"A", -1920, 0, 1e4, 1e4}});
  p.borrowed = std::make_pair(std::string("A"), std::string("h"));
  const auto huge = layout_desk({{"h", 0, 0, 1920, 1e307}}, l, {p});
  const Landing back = land_after_hop(huge, *huge.position("P"), 0, {100, 5e306});
  ASSERT_TRUE(std::holds_alternative<CrossingTarget>(back));
  EXPECT_NEAR(std::get<CrossingTarget>(back).y, 5e3, 1e-6);
  EXPECT_NEAR(std::get<CrossingTarget>(back).ny, 0.5, 1e-9);
}

}  // namespace
}  // namespace orvane::desk_layout
