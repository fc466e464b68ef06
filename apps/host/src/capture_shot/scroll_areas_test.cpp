#include "capture_shot/scroll_areas.hpp"

#include <gtest/gtest.h>

namespace orvane::capture_shot {
namespace {

UiNode node(std::string role, std::int64_t w, std::int64_t h, std::vector<UiNode> children = {}) {
  UiNode n;
  n.role = std::move(role);
  n.bbox = {0, 0, w, h};
  n.children = std::move(children);
  return n;
}

UiNode bar(std::int64_t h, std::int64_t thumb, bool enabled = true, bool covered = false) {
  UiNode b = node("AXScrollBar", 12, h, {node("AXValueIndicator", 12, thumb)});
  b.enabled = enabled;
  b.covered = covered;
  return b;
}

TEST(ScrollTargets, RolesAndNames) {
  EXPECT_TRUE(is_scroll_target("AXScrollArea"));
  EXPECT_TRUE(is_scroll_target("AXWebArea"));
  EXPECT_FALSE(is_scroll_target("AXScrollBar"));
  EXPECT_FALSE(is_scroll_target("axwebarea"));
  EXPECT_EQ(scroll_target_name("AXWebArea"), "Page content");
  EXPECT_EQ(scroll_target_name("AXScrollArea"), "Scrollable area");
  EXPECT_EQ(scroll_target_name("AXScrollBar"), std::nullopt);
}

TEST(ScrollBars, FoundOnlyWhenUprightLongEnoughAndWithASmallerThumb) {
  struct Case {
    const char* what;
    UiNode tree;
    double reference;
    bool expect;
  };
  const Case cases[] = {
      {"thumb 100 of 400 under 600", node("AXGroup", 500, 600, {bar(400, 100)}), 600, true},
      {"bar below half of 900", node("AXGroup", 500, 900, {bar(400, 100)}), 900, false},
      {"thumb 380 of 400 fills the bar", node("AXGroup", 500, 600, {bar(400, 380)}), 600, false},
      {"thumb of height 0", node("AXGroup", 500, 600, {bar(400, 0)}), 600, false},
      {"disabled bar", node("AXGroup", 500, 600, {bar(400, 100, false)}), 600, false},
      {"covered bar", node("AXGroup", 500, 600, {bar(400, 100, true, true)}), 600, false},
      {"horizontal bar",
       node("AXGroup", 500, 600,
            {node("AXScrollBar", 400, 12, {node("AXValueIndicator", 100, 6)})}),
       10, false},
      {"inside a nested scroll area",
       node("AXGroup", 500, 600, {node("AXScrollArea", 500, 600, {bar(400, 100)})}), 600, false},
      {"deep below groups, after a miss",
       node("AXGroup", 500, 600,
            {node("AXButton", 10, 10),
             node("AXGroup", 500, 600, {node("AXGroup", 1, 1, {bar(400, 100)})})}),
       600, true},
      {"the node itself is the bar", bar(400, 100), 600, true},
      {"a bar's thumb is looked for among its direct children only",
       node("AXScrollBar", 12, 400, {node("AXGroup", 12, 400, {node("AXValueIndicator", 12, 50)})}),
       600, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_scroll_bar(c.tree, c.reference), c.expect) << c.what;
}

TEST(TallestDescendant, TakesTheLargestHeightBelowAndCountsSmallOnesAsZero) {
  EXPECT_EQ(tallest_descendant(
                node("AXGroup", 10, 300,
                     {node("AXGroup", 10, 2400, {node("X", 1, 9000)}), node("AXGroup", 10, 50)})),
            9000);
  EXPECT_EQ(tallest_descendant(node("AXGroup", 10, 0)), 0);
  EXPECT_EQ(tallest_descendant(node("AXGroup", 10, -5)), 0);
}

}  // namespace
}  // namespace orvane::capture_shot
