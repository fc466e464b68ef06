#include "orvane/recording/pointer_history.hpp"

#include <gtest/gtest.h>

namespace orvane::recording {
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

}  // namespace
}  // namespace orvane::recording
