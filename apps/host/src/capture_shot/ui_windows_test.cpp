#include "capture_shot/ui_windows.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace orvane::capture_shot {
namespace {

using platform::ax::AxNode;

std::string written(const UiNode& n) {
  std::string out;
  write_ui_node(n, out);
  return out;
}

TEST(UiNodeJson, WritesOnlyWhatCarriesInformation) {
  UiNode bare;
  bare.id = "3/1";
  bare.role = "AXButton";
  bare.bbox = {1, 2, 3, 4};
  EXPECT_EQ(written(bare), R"({"id":"3/1","role":"AXButton","bbox":[1,2,3,4]})");
  auto back = read_ui_node(written(bare));
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, bare);

  UiNode full = bare;
  full.subrole = "AXSecureTextField";
  full.label = "Name";
  full.value = "abc";
  full.value_len = 900;
  full.min = std::numeric_limits<double>::infinity();
  full.max = 10;
  full.view = std::array<double, 2>{0.25, 1};
  full.actions = {"AXPress"};
  full.enabled = false;
  full.focused = full.selected = full.covered = full.truncated = true;
  full.child_count = 4;
  EXPECT_EQ(written(full),
            R"({"id":"3/1","role":"AXButton","subrole":"AXSecureTextField","label":"Name",)"
            R"("value":"abc","valueLen":900,"min":null,"max":10.0,"bbox":[1,2,3,4],)"
            R"("view":[0.25,1.0],"actions":["AXPress"],"enabled":false,"focused":true,)"
            R"("selected":true,"covered":true,"truncated":true,"childCount":4})");
  auto again = read_ui_node(written(full));
  ASSERT_TRUE(again.ok()) << again.error_text();
  UiNode expected = full;
  expected.min.reset();  // a non-finite bound reads back absent
  EXPECT_EQ(*again, expected);
}

TEST(UiNodeJson, ReadsByTheRulesOfTheRecord) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":"","role":"AXGroup","bbox":[-5,0,30,40],"extra":{"a":[1]}})", true},
      {R"({"id":"","role":"AXGroup","bbox":[10,20,30.5,40]})", false},
      {R"({"id":"","role":"AXGroup","bbox":[10,20,30]})", false},
      {R"({"id":"","role":"AXGroup"})", false},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"enabled":null})", false},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"valueLen":-1})", false},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"valueLen":2.5})", false},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"valueLen":null,"label":null})", true},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"role":"AXButton"})", false},
      {R"({"id":"","role":"AXGroup","bbox":[0,0,1,1],"children":[{"id":"0"}]})", false},
      {R"(["", "AXGroup", null, null, null, null, null, null, null, [0,0,1,1]])", true},
      {R"(["", "AXGroup", null, null, null, null, null, null, null])", false},
  };
  for (const auto& c : cases) {
    auto r = read_ui_node(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.error_text());
  }
  auto defaults = read_ui_node(R"({"bbox":[0,0,1,1],"role":"AXGroup","id":"2","childCount":7})");
  ASSERT_TRUE(defaults.ok());
  EXPECT_TRUE(defaults->enabled);
  EXPECT_FALSE(defaults->focused || defaults->selected || defaults->covered || defaults->truncated);
  EXPECT_TRUE(defaults->children.empty());
  EXPECT_EQ(defaults->child_count, 7u);
  auto missing = read_ui_node(R"({"id":"","bbox":[0,0,1,1]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error_text().find("role"), std::string::npos) << missing.error_text();
}

TEST(UiWindowJson, TitleIsOptionalAndAppRequired) {
  auto pass = read_ui_pass(json::parse(
      R"({"engine":"atspi","windows":[{"id":"window:1","app":"a","title":null,)"
      R"("bbox":[0,0,1,1],"root":{"id":"","role":"AXWindow","bbox":[0,0,1,1]}}]})").value());
  ASSERT_TRUE(pass.ok()) << pass.error_text();
  EXPECT_FALSE(pass->windows.at(0).title);
  EXPECT_FALSE(to_json(pass->windows[0]).contains("title"));
  EXPECT_FALSE(read_ui_pass(json::parse(R"({"engine":"atspi","windows":[{"id":"window:1",)"
                                        R"("bbox":[0,0,1,1],"root":{"id":"","role":"AXWindow",)"
                                        R"("bbox":[0,0,1,1]}}]})")
                                .value())
                   .ok());
}

AxNode ax(std::string id, std::optional<std::array<double, 4>> frame, std::vector<AxNode> kids = {}) {
  AxNode n;
  n.id = std::move(id);
  n.role = "AXGroup";
  n.frame = frame;
  n.children = std::move(kids);
  return n;
}

TEST(UiNodeFromAxNode, DropsHiddenNodesAndMarksThoseThatHoldAShownOne) {
  const CaptureGeometry g{100, 50, 400, 300, 800, 600};  // two picture pixels a screen pixel
  const std::array<double, 4> clip{100, 50, 400, 300};
  const std::vector<std::array<double, 4>> front{{100, 50, 200, 300}};  // the left half

  // Wholly behind the window in front: gone; with a shown child: covered.
  EXPECT_FALSE(ui_node_from_ax_node(ax("1", std::array<double, 4>{110, 60, 50, 50}), g, clip, front));
  auto holder = ui_node_from_ax_node(
      ax("1", std::array<double, 4>{110, 60, 50, 50},
         {ax("1/0", std::array<double, 4>{110, 60, 50, 50}), ax("1/1", std::array<double, 4>{350, 60, 20, 20})}),
      g, clip, front);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->covered);
  ASSERT_EQ(holder->children.size(), 1u);
  EXPECT_EQ(holder->children[0].id, "1/1");
  EXPECT_FALSE(holder->children[0].covered);
  EXPECT_EQ(holder->child_count, 2u);  // fewer children kept than it had
  EXPECT_EQ(holder->children[0].bbox, (std::array<std::int64_t, 4>{500, 20, 40, 40}));

  // A control half out of the area keeps its whole box, starting left of the picture.
  auto half = ui_node_from_ax_node(ax("2", std::array<double, 4>{480, 40, 40.5, 20}), g, clip, {});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->bbox, (std::array<std::int64_t, 4>{760, -20, 81, 40}));

  // Uncovered only by a sliver under two pixels: hidden.
  EXPECT_FALSE(ui_node_from_ax_node(ax("3", std::array<double, 4>{299, 60, 2, 20}), g, clip,
                                    {{100, 50, 200, 300}, {300.5, 50, 100, 300}}));

  // No frame: gone without a shown child, else [0, 0, 0, 0] and covered.
  EXPECT_FALSE(ui_node_from_ax_node(ax("4", std::nullopt, {ax("4/0", std::array<double, 4>{110, 60, 5, 5})}),
                                    g, clip, front));
  auto frameless = ui_node_from_ax_node(
      ax("4", std::nullopt, {ax("4/0", std::array<double, 4>{400, 60, 5, 5})}), g, clip, front);
  ASSERT_TRUE(frameless);
  EXPECT_EQ(frameless->bbox, (std::array<std::int64_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(frameless->covered);
  EXPECT_FALSE(frameless->child_count);

  // A walk that stopped keeps its mark and its count.
  AxNode cut = ax("5", std::array<double, 4>{400, 60, 50, 50}, {ax("5/0", std::array<double, 4>{400, 60, 5, 5})});
  cut.truncated = true;
  cut.child_count = 512;
  cut.label = "List";
  cut.app = "gedit";
  cut.checked = true;
  auto kept = ui_node_from_ax_node(cut, g, clip, front);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->truncated);
  EXPECT_EQ(kept->child_count, 512u);
  EXPECT_EQ(kept->label, "List");
}

}  // namespace
}  // namespace orvane::capture_shot
