#include "platform/ax_tree/ax_node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ax_tree/ax_node_json.hpp"

namespace orvane::platform::ax {
namespace {

TEST(AxNodeJsonTest, LeavesOutWhatCarriesNoInformation) {
  AxNode bare;
  bare.id = "";
  bare.role = "AXButton";
  EXPECT_EQ(ax_node_to_value(bare).dump(), R"({"id":"","role":"AXButton"})");

  AxNode n;
  n.id = "3/1";
  n.role = "AXSlider";
  n.label = "Volume";
  n.value = "42";
  n.min = 0;
  n.max = std::numeric_limits<double>::infinity();
  n.checked = false;
  n.frame = std::array<double, 4>{1, 2, 3.5, 4};
  n.actions = {"AXIncrement", "AXDecrement"};
  n.enabled = false;
  n.focused = true;
  n.child_count = 7;  // cut before any child was read: no "children"
  n.truncated = true;
  std::string text;
  write_ax_node(n, text);
  EXPECT_EQ(text,
            R"({"id":"3/1","role":"AXSlider","label":"Volume","value":"42","min":0.0,"max":null,)"
            R"("checked":false,"frame":[1.0,2.0,3.5,4.0],"actions":["AXIncrement","AXDecrement"],)"
            R"("enabled":false,"focused":true,"truncated":true,"childCount":7})");
}

TEST(AxNodeJsonTest, WritesStampAndKinds) {
  std::string out;
  write_ax_read(AxRead{12, 340}, out);
  EXPECT_EQ(out, R"({"generation":12,"ageMs":340})");
  out.clear();
  write_ax_action_kind(AxActionKind::double_click, out);
  write_ax_action_kind(AxActionKind::set_value, out);
  EXPECT_EQ(out, R"("doubleClick""setValue")");
  EXPECT_EQ(action_kind_from_tag("showMenu"), AxActionKind::show_menu);
  EXPECT_FALSE(action_kind_from_tag("show-menu"));
}

TEST(AxNodeTest, ElementActionsFromRequests) {
  EXPECT_FALSE(element_action_for(AxActionKind::double_click, {}, {}));
  EXPECT_FALSE(element_action_for(AxActionKind::set_value, {}, {}));
  EXPECT_FALSE(element_action_for(AxActionKind::perform, {}, {}));
  auto set = element_action_for(AxActionKind::set_value, "7", {});
  ASSERT_TRUE(set);
  EXPECT_EQ(log_name(*set), "set-value");
  EXPECT_EQ(set->text, "7");
  EXPECT_EQ(log_name(*element_action_for(AxActionKind::show_menu, {}, {})), "show-menu");
}

TEST(AxNodeTest, ChildIds) {
  EXPECT_EQ(child_node_id("", 3), "3");
  EXPECT_EQ(child_node_id("3", 1), "3/1");
  EXPECT_EQ(child_node_id("window:42#", 3), "window:42#3");
  EXPECT_EQ(child_node_id("window:42#3", 1), "window:42#3/1");
  AxNode root{.id = "x", .role = "AXWindow"};
  root.children.resize(4);
  root.children[3].children.resize(2);
  EXPECT_EQ(path_indices("3/1"), (std::vector<int>{3, 1}));
  EXPECT_EQ(path_indices(""), std::vector<int>{});
  EXPECT_FALSE(path_indices("3//1"));
  EXPECT_FALSE(path_indices("a"));
}

TEST(AxNodeTest, WindowSources) {
  EXPECT_EQ(parse_window_source("window:42"), 42u);
  EXPECT_EQ(parse_window_source("window:+42"), 42u);
  EXPECT_EQ(parse_window_source("window:4294967295"), 4294967295u);
  for (const char* bad : {"window:", "window:+", "window:-5", "window:4294967296", "display:1",
                          "window:1a", "window:++1"}) {
    EXPECT_FALSE(parse_window_source(bad)) << bad;
  }
}

TEST(AxNodeTest, LocatesNodesOnlyWhereTheSourceReaches) {
  const SourceBounds bounds = [](std::string_view s) -> std::optional<base::IntRect> {
    if (s == "display:1") return base::IntRect{0, 0, 1000, 800};
    if (s == "window:7") return base::IntRect{900, 700, 300, 300};   // meets display 1
    if (s == "window:8") return base::IntRect{1000, 0, 300, 300};    // touches its edge only
    return std::nullopt;
  };
  struct Case {
    const char* source;
    const char* node;
    std::optional<NodeLocation> want;
  };
  const Case cases[] = {
      {"window:42", "0/3", NodeLocation{"window:42", "0/3"}},
      {"window:42", "window:42#0/3", NodeLocation{"window:42", "0/3"}},
      {"display:1", "window:7#2", NodeLocation{"window:7", "2"}},
      {"display:1", "window:8#2", std::nullopt},
      {"display:1", "window:9#2", std::nullopt},  // gone
      {"display:1", "display:2#0", std::nullopt},
      // A window's tree never reaches into another window, even one that overlaps it.
      {"window:7", "window:8#0", std::nullopt},
      {"window:7", "window:7#", NodeLocation{"window:7", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locate_node(c.source, c.node, bounds), c.want) << c.source << " " << c.node;
  }
}

TEST(AxNodeTest, CutsByCharacters) {
  EXPECT_EQ(cut_chars("abc", 3).text, "abc");
  EXPECT_FALSE(cut_chars("abc", 3).full_chars);
  auto cut = cut_chars("\xc3\xa9\xc3\xa9\xc3\xa9x", 2);
  EXPECT_EQ(cut.text, "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(cut.full_chars, 4u);
  EXPECT_EQ(cut_chars(std::string(600, 'a'), 512).full_chars, 600u);
  EXPECT_FALSE(cut_chars(std::string(512, 'a'), 512).full_chars);
}

TEST(AxNodeTest, RangeValuesAndSteps) {
  EXPECT_EQ(range_value_text(42.0), "42");
  EXPECT_EQ(range_value_text(0.5), "0.5");
  EXPECT_EQ(range_value_text(-3.0), "-3");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    std::optional<double> step, min, max;
    double dir;
    std::optional<double> want;
  };
  const Case cases[] = {
      {5, 2, 0, 10, 1, 7},
      {9, 2, 0, 10, 1, 10},
      {10, 2, 0, 10, 1, std::nullopt},  // at the maximum: nothing to do
      {5, 0, 0, 10, 1, 6},              // a step that is not positive and finite is 1
      {5, -3, 0, 10, -1, 4},
      {5, inf, 0, 10, 1, 6},
      {5, nan, 0, 10, 1, 6},
      {5, 1, 10, 0, 1, 6},              // bounds in either order
      {0, 1, nan, 10, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stepped_value(c.value, c.step, c.min, c.max, c.dir), c.want) << c.value;
  }
  EXPECT_EQ(parse_number(" 42 "), 42.0);
  EXPECT_EQ(parse_number("-1e3"), -1000.0);
  EXPECT_TRUE(std::isinf(*parse_number("Infinity")));
  EXPECT_TRUE(std::isnan(*parse_number("NaN")));
  EXPECT_FALSE(parse_number("forty"));
  EXPECT_FALSE(parse_number("+-1"));
  EXPECT_FALSE(parse_number(""));
}

TEST(TextRunTest, HelpersOfTheRun) {
  EXPECT_FALSE(rect_union({}));
  EXPECT_EQ(rect_union({{10, 20, 5, 5}, {2, 22, 4, 10}}), (std::array<double, 4>{2, 20, 13, 12}));
  // Rows test y within the line widened by half its height; columns test x.
  const std::array<double, 4> line{100, 50, 200, 20};
  EXPECT_TRUE(line_band_hit(line, 0, 41, false));
  EXPECT_FALSE(line_band_hit(line, 150, 39.5, false));
  EXPECT_TRUE(line_band_hit(line, 150, 80, false));
  EXPECT_FALSE(line_band_hit(line, 150, 80.5, false));
  EXPECT_TRUE(line_band_hit(line, 0, 0, true));
  EXPECT_FALSE(line_band_hit(line, -0.5, 60, true));
  EXPECT_EQ(owner_text({10, 20, 300, 40}), "el:10,20,300,40");
  EXPECT_EQ(owner_text({-3, 0.4, 12.6, 7}), "el:-3,0,13,7");
  EXPECT_TRUE(run_is_vertical({0, 0, 10, 50}, {}));
  EXPECT_FALSE(run_is_vertical({0, 0, 10, 50}, {{0, 0, 10, 50}, {0, 20, 10, 50}}));
  EXPECT_TRUE(run_is_vertical({0, 0, 50, 10}, {{40, 0, 10, 50}, {10, 0, 10, 50}}));
  EXPECT_EQ(trim_unicode_space("\u00a0 quick\tfox \u3000\n"), "quick\tfox");
  EXPECT_EQ(trim_unicode_space(" \u2003 "), "");
  EXPECT_EQ(point_coordinate(-2.9), -2);
  EXPECT_EQ(point_coordinate(std::nan("")), 0);
  EXPECT_EQ(point_coordinate(1e12), std::numeric_limits<std::int32_t>::max());
}

TEST(TextRunTest, JsonKeepsItsOrderAndLeavesOutWhatIsAbsent) {
  TextRun run;
  run.rect = {1, 2, 30, 4};
  run.line = true;
  EXPECT_EQ(text_run_to_value(run).dump(), R"({"rect":[1.0,2.0,30.0,4.0],"line":true,"vertical":false})");
  run.owner_rect = std::array<double, 4>{0, 0, 50, 10};
  run.owner = owner_text(*run.owner_rect);
  run.lines = {{1, 2, 30, 4}};
  run.line_index = 0;
  run.text = "fox";
  EXPECT_EQ(text_run_to_value(run).dump(),
            R"({"rect":[1.0,2.0,30.0,4.0],"line":true,"vertical":false,"owner":"el:0,0,50,10",)"
            R"("ownerRect":[0.0,0.0,50.0,10.0],"lines":[[1.0,2.0,30.0,4.0]],"lineIndex":0,"text":"fox"})");
}

TEST(PageUrlTest, PrefersWebAddressesAndIgnoresTheSchemesCase) {
  using V = std::vector<std::string>;
  EXPECT_EQ(choose_page_url(V{"file:///tmp/a.html", "https://example.org/"}), "https://example.org/");
  EXPECT_EQ(choose_page_url(V{"file:///tmp/a.html"}), "file:///tmp/a.html");
  EXPECT_EQ(choose_page_url(V{"about://blank", "HTTPS://Example.org/x"}), "HTTPS://Example.org/x");
  EXPECT_EQ(choose_page_url(V{"http://a/", "https://b/"}), "http://a/");
  EXPECT_FALSE(choose_page_url(V{}));
}

}  // namespace
}  // namespace orvane::platform::ax
