#include "orvane/pointer/pointer_history.hpp"

#include <gtest/gtest.h>

namespace orvane::pointer {
namespace {

PointerEvent event(double at, std::string kind, std::optional<std::string> button = std::nullopt,
                   double x = 0, double y = 0) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.button = std::move(button);
  e.x = x;
  e.y = y;
  return e;
}

TEST(PointerHistory, LateEventsKeepTheirPlaceAndSpansIncludeTheirEnds) {
  PointerHistory h;
  EXPECT_TRUE(h.between(0, 10).empty());
  h.push(event(1.0, "move"));
  h.push(event(0.5, "move"));
  ASSERT_EQ(h.events().size(), 2u);
  EXPECT_EQ(h.events()[1].at_secs, 1.0);
  h.push(event(2.0, "move"));
  EXPECT_EQ(h.between(1.0, 2.0).size(), 3u);
  EXPECT_EQ(h.between(1.5, 2.0).size(), 1u);
  EXPECT_EQ(h.between(2.0, 1.0).size(), 0u);
  EXPECT_EQ(h.between(2.5, 3.0).size(), 0u);
}

TEST(PointerHistory, DownsPairWithTheirUps) {
  struct Case {
    std::vector<PointerEvent> events;
    double from, to;
    std::vector<std::pair<double, std::optional<double>>> want;  // (at, until)
  };
  const Case cases[] = {
      {{event(1.0, "down", "primary"), event(1.2, "up", "primary")}, 1.3, 2.0, {}},
      {{event(1.0, "down", "primary"), event(1.2, "up", "primary")}, 1.1, 1.1, {{1.0, 1.2}}},
      {{event(1.0, "down", "primary")}, 5, 6, {{1.0, std::nullopt}}},
      {{event(1.0, "down", "primary"), event(1.1, "down", "primary"), event(1.2, "up", "primary")},
       0,
       2,
       {{1.0, std::nullopt}, {1.1, 1.2}}},
      {{event(1.0, "down", "middle"), event(1.1, "up", "middle"), event(1.2, "up", "secondary")},
       0,
       2,
       {}},
      // A down without a button is the "other" button's.
      {{event(1.0, "down"), event(1.5, "up", "other")}, 0, 2, {{1.0, 1.5}}},
  };
  for (const auto& c : cases) {
    PointerHistory h;
    for (const auto& e : c.events) h.push(e);
    std::vector<std::pair<double, std::optional<double>>> got;
    for (const auto& p : h.presses(c.from, c.to)) got.emplace_back(p.at, p.until);
    EXPECT_EQ(got, c.want);
  }
  PointerHistory h;
  auto down = event(1.0, "down", "secondary", 3, 4);
  down.clicks = 2;
  down.mods = {"shift"};
  h.push(down);
  h.push(event(1.5, "up", "secondary", 7, 8));
  const auto presses = h.presses(0, 2);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].button, "secondary");
  EXPECT_EQ(presses[0].clicks, 2u);
  EXPECT_EQ(presses[0].mods, std::vector<std::string>{"shift"});
  EXPECT_EQ(std::tie(presses[0].x, presses[0].y, presses[0].up_x, presses[0].up_y),
            std::make_tuple(3.0, 4.0, 7.0, 8.0));
}

PointerEvent scroll(double at, std::optional<double> dx, std::optional<double> dy, double x = 0) {
  PointerEvent e = event(at, "scroll", std::nullopt, x, 0);
  e.dx = dx;
  e.dy = dy;
  return e;
}

TEST(PointerHistory, ScrollsMergeIntoBurstsEndingInTheSpan) {
  PointerHistory h;
  h.push(event(0.9, "move"));
  h.push(scroll(1.00, 1, 2, 10));
  h.push(scroll(1.10, std::nullopt, 3, 11));
  h.push(event(1.12, "move"));
  h.push(scroll(1.40, 5, std::nullopt, 12));
  struct Case {
    double from, to;
    std::vector<std::tuple<double, double, double, double>> want;  // at, dx, dy, x
  };
  const Case cases[] = {
      {0, 2, {{1.10, 1, 5, 11}, {1.40, 5, -1, 12}}},  // a lone scroll keeps its absent dy
      // Began before `from`, ended after it: returned whole.
      {1.05, 1.2, {{1.10, 1, 5, 11}}},
      // Ended before `from`.
      {1.2, 2, {{1.40, 5, -1, 12}}},
      {1.5, 2, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::tuple<double, double, double, double>> got;
    for (const auto& b : h.bursts(c.from, c.to, 0.15)) {
      got.emplace_back(b.at_secs, b.dx.value_or(-1), b.dy.value_or(-1), b.x);
    }
    EXPECT_EQ(got, c.want) << c.from << ".." << c.to;
  }
  // A lone scroll keeps its absent members.
  PointerHistory one;
  one.push(scroll(1, std::nullopt, 4));
  ASSERT_EQ(one.bursts(0, 2, 0.15).size(), 1u);
  EXPECT_FALSE(one.bursts(0, 2, 0.15)[0].dx);
}

TEST(PointerHistory, TrimKeepsTheDownsOfVisiblePresses) {
  struct Case {
    const char* name;
    std::vector<PointerEvent> events;
    std::vector<double> kept;  // times left
  };
  const Case cases[] = {
      {"released after the cutoff",
       {event(1.0, "down", "primary"), event(1.5, "move"), event(2.5, "up", "primary")},
       {1.0, 2.5}},
      {"released before the cutoff",
       {event(1.0, "down", "primary"), event(1.5, "up", "primary"), event(2.2, "move")},
       {2.2}},
      {"still held", {event(1.0, "down", "secondary"), event(1.9, "move")}, {1.0}},
      {"middle downs are not kept", {event(1.0, "down", "middle"), event(2.0, "move")}, {2.0}},
      {"first event at the cutoff", {event(2.0, "move"), event(3.0, "move")}, {2.0, 3.0}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    PointerHistory h;
    for (const auto& e : c.events) h.push(e);
    (void)h.presses(0, 10);  // built, then dropped by the trim
    h.trim(3.0, 1.0);
    std::vector<double> got;
    for (const auto& e : h.events()) got.push_back(e.at_secs);
    EXPECT_EQ(got, c.kept) << c.name;
    if (std::string(c.name) == "released after the cutoff") {
      ASSERT_EQ(h.presses(0, 10).size(), 1u);
      EXPECT_EQ(h.presses(0, 10)[0].until, 2.5);
    }
  }
}

TEST(PointerHistory, LastAtFindsTheLatestEventNotAfterTheTime) {
  PointerHistory h;
  EXPECT_EQ(h.last_at(1), nullptr);
  h.push(event(1, "move", std::nullopt, 1));
  h.push(event(2, "move", std::nullopt, 2));
  h.push(event(2, "move", std::nullopt, 3));
  EXPECT_EQ(h.last_at(0.5), nullptr);
  EXPECT_EQ(h.last_at(1)->x, 1);
  EXPECT_EQ(h.last_at(1.9)->x, 1);
  EXPECT_EQ(h.last_at(2)->x, 3);
  EXPECT_EQ(h.last_at(9)->x, 3);
}

}  // namespace
}  // namespace orvane::pointer
