#include "window_track/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::window_track {
namespace {

TEST(WindowSourceGrammar, AcceptsOnlyPrefixPlusAndDigitsFitting32Bits) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"window:42", 42u},          {"window:+42", 42u},    {"window:0", 0u},
      {"window:4294967295", 4294967295u},                  {"window:4294967296", std::nullopt},
      {"window:", std::nullopt},   {"window:+", std::nullopt}, {"window:-", std::nullopt},
      {"window:-1", std::nullopt}, {"window:1a", std::nullopt}, {"window:++1", std::nullopt},
      {"display:1", std::nullopt}, {"Window:1", std::nullopt}, {"window: 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_source(c.id), c.want) << c.id;
}

TEST(VisibleRects, TableOfCoverings) {
  struct Case {
    const char* name;
    Rect target;
    std::vector<Rect> others;
    std::vector<Rect> want;
  };
  const Case cases[] = {
      {"nothing over it", {0, 0, 100, 100}, {}, {{0, 0, 100, 100}}},
      {"edge contact is no cover", {0, 0, 100, 100}, {{100, 0, 50, 50}}, {{0, 0, 100, 100}}},
      {"covered whole", {0, 0, 100, 100}, {{-10, -10, 200, 200}}, {}},
      {"right half covered", {100, 0, 400, 300}, {{300, -5, 500, 400}}, {{100, 0, 200, 300}}},
      {"a hole in the middle",
       {0, 0, 100, 100},
       {{40, 40, 20, 20}},
       {{0, 0, 100, 40}, {0, 40, 40, 20}, {60, 40, 40, 20}, {0, 60, 100, 40}}},
      {"two overlapping occluders merge",
       {0, 0, 100, 100},
       {{0, 0, 60, 50}, {40, 0, 60, 50}},
       {{0, 50, 100, 50}}},
      {"slivers under 2 px are dropped", {0, 0, 100, 100}, {{0, 0, 99, 100}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_rects(c.target, c.others), c.want) << c.name;
}

TEST(VisibleRects, UncoveredAreasNeverOverlap) {
  const Rect target{0, 0, 300, 200};
  const auto parts = visible_rects(target, {{50, 20, 100, 100}, {120, 60, 100, 100}, {10, 150, 30, 30}});
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = i + 1; j < parts.size(); ++j) EXPECT_FALSE(overlaps(parts[i], parts[j]));
  }
  EXPECT_DOUBLE_EQ(area_of(parts), 300.0 * 200 - (100 * 100 + 100 * 100 - 30 * 60) - 30 * 30);
}

TEST(WindowsInRect, NamesCoversAndTitles) {
  const std::vector<ShownWindow> ws = {
      {"editor", "editor", {0, 0, 200, 200}, 1},
      {std::nullopt, "Notes", {100, 100, 300, 300}, 2},
      {std::nullopt, std::nullopt, {5000, 0, 10, 10}, 3},
      {"term", "shell", {50, 50, 100, 100}, 4},
  };
  const auto got = windows_in_rect({0, 0, 1000, 1000}, ws);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "editor");
  EXPECT_EQ(got[0].title, std::nullopt);  // equal to the name
  EXPECT_TRUE(got[0].covered_by.empty());
  EXPECT_EQ(got[1].name, "Notes");
  EXPECT_EQ(got[1].covered_by, (std::vector<Rect>{{0, 0, 200, 200}}));
  EXPECT_EQ(got[2].name, "term");
  EXPECT_EQ(got[2].title, "shell");
  EXPECT_EQ(got[2].covered_by.size(), 2u);
  EXPECT_TRUE(windows_in_rect({0, 0, 0, 10}, ws).empty());
}

TEST(DisplayWindowAreas, FiltersAndCaps) {
  const Rect d{0, 0, 1000, 1000};
  std::vector<ShownWindow> ws;
  ws.push_back({"small", {}, {0, 0, 95, 400}, 1});           // too narrow
  ws.push_back({"mostly off", {}, {900, 0, 400, 400}, 2});    // under half on the display
  ws.push_back({"top", {}, {100, 100, 300, 300}, 3});
  ws.push_back({"hidden", {}, {110, 110, 280, 280}, 4});      // covered by "top"
  ws.push_back({"twin", {}, {101, 101, 300, 300}, 5});        // within half a percent of "top"? no: covered
  const auto got = display_window_areas(d, ws);
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 12u);
  EXPECT_EQ(got[0].id, "window:3");
  EXPECT_DOUBLE_EQ(got[0].fraction.x, 0.1);
  for (const auto& a : got) {
    EXPECT_NE(a.id, "window:1");
    EXPECT_NE(a.id, "window:2");
    EXPECT_NE(a.id, "window:4");
  }
  std::vector<ShownWindow> grid;
  for (std::uint32_t i = 0; i < 20; ++i) {
    grid.push_back({"w", {}, {double(i % 5) * 200, double(i / 5) * 250, 150, 150}, 10 + i});
  }
  EXPECT_EQ(display_window_areas(d, grid).size(), 12u);
  // Two windows whose parts differ by under half a percent give one area.
  const auto near = display_window_areas(d, {{"a", {}, {0, 0, 400, 400}, 1}, {"b", {}, {0, 0, 400, 404}, 2}});
  EXPECT_EQ(near.size(), 1u);
}

TEST(TranslatedWindows, Table) {
  const ArrangedWindow a{{0, 0, 100, 100}, 1, true}, b{{500, 0, 100, 100}, 2, true};
  auto moved = [](ArrangedWindow w, double dx, double dy) {
    w.rect.x += dx;
    w.rect.y += dy;
    return w;
  };
  EXPECT_EQ(translated_windows({moved(a, 10, 0), b}, {a, b}),
            (std::vector<WindowShift>{{1, 10, 0}}));
  EXPECT_EQ(translated_windows({a, b}, {a, b}), std::nullopt);                  // nothing moved
  EXPECT_EQ(translated_windows({a}, {a, b}), std::nullopt);                     // one closed
  EXPECT_EQ(translated_windows({b, a}, {a, b}), std::nullopt);                  // restacked
  EXPECT_EQ(translated_windows({moved(a, 450, 0), b}, {a, b}), std::nullopt);  // now overlaps b
  auto resized = moved(a, 3, 0);
  resized.rect.width += 0.4;
  EXPECT_EQ(translated_windows({resized, b}, {a, b}), (std::vector<WindowShift>{{1, 3, 0}}));
  auto faded = moved(a, 3, 0);
  faded.opaque = false;
  EXPECT_EQ(translated_windows({faded, b}, {a, b}), std::nullopt);
}

TEST(ChangedWindows, Table) {
  const ArrangedWindow a{{0, 0, 100, 100}, 1, true}, b{{50, 50, 100, 100}, 2, true},
      c{{1000, 0, 10, 10}, 3, true};
  auto at = [](ArrangedWindow w, double x) {
    w.rect.x = x;
    return w;
  };
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(changed_windows({a, b, c}, {a, b, c}), V{});
  EXPECT_EQ(changed_windows({b, a, c}, {a, b, c}), V{});        // restack only
  EXPECT_EQ(changed_windows({at(c, 990), a, b}, {c, a, b}), V{3});
  EXPECT_EQ(changed_windows({b, c}, {a, b, c}), (V{1, 2}));    // a closed over b
  EXPECT_EQ(changed_windows({at(a, 40), b, c}, {a, b, c}), (V{1, 2}));
  auto neg = a;
  neg.rect.y = -0.0;
  EXPECT_EQ(changed_windows({neg, b, c}, {a, b, c}), (V{1, 2}));  // bit-identical only
}

TEST(Rounding, HalfAwayAndSaturated) {
  EXPECT_EQ(round_saturated(2.5), 3);
  EXPECT_EQ(round_saturated(-2.5), -3);
  EXPECT_EQ(round_saturated(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(round_saturated(1e20), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_saturated_64(-1e30), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace orvane::window_track
