#include "orvane/recording/pointer_rows.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::recording {
namespace {

TEST(PointerMark, ReadsAsTheTableSays) {
  CursorMark bare;
  bare.at = {10, 20};
  CursorMark full;
  full.at = {1.5, 2};
  full.cursor = "c1";
  full.shape_name = "arrow";
  full.shape_scale = 2;
  full.off = true;
  full.texture = "dot";
  full.size = 2;
  full.opacity = 0.5;
  struct Case {
    std::string text;
    std::optional<CursorMark> want;  // when read
    std::string error;               // else the refusal
  };
  const Case cases[] = {
      {"null", std::nullopt, ""},
      {R"({"at": [10, 20]})", bare, ""},
      {R"({"at": [10, 20], "cursor": null, "shapeName": null, "shapeScale": null})", bare, ""},
      {R"({"off": true, "size": 2, "shapeScale": 2, "texture": "dot", "cursor": "c1",
           "shapeName": "arrow", "opacity": 0.5, "at": [1.5, 2]})",
       full, ""},
      // Keys of neither record are ignored.
      {R"({"at": [10, 20], "name": "x", "shape": {"a": [1]}})", bare, ""},
      {R"({"at": 10})", std::nullopt,
       "invalid type: integer `10`, expected an array of length 2 at line 1 column 9"},
      {R"({"at": [10]})", std::nullopt, "invalid length 1, expected an array of length 2"},
      {R"({"cursor": "c1"})", std::nullopt, "missing field `at`"},
      {R"({"at": [1, 2], "at": [3, 4]})", std::nullopt, "duplicate field `at`"},
      {R"({"at": [1, 2], "size": "big"})", std::nullopt,
       "invalid type: string \"big\", expected f64"},
      {R"({"at": [1, 2], "off": null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"at": [1, 2], "size": 1, "size": 2})", std::nullopt, "duplicate field `size`"},
      // The mark's own refusal comes before its style's.
      {R"({"size": "big"})", std::nullopt, "missing field `at`"},
      {R"([[1, 2]])", std::nullopt, "invalid type: sequence, expected struct CursorMark"},
      {R"({"at": [1, 2]} x)", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mark = read_cursor_mark(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(mark.ok()) << mark.error_text();
      EXPECT_EQ(*mark, c.want);
    } else {
      ASSERT_FALSE(mark.ok());
      EXPECT_NE(mark.error_text().find(c.error), std::string::npos) << mark.error_text();
    }
  }
  auto two = read_cursor_mark(R"({"at": [10, 20], "size": 2})");
  ASSERT_TRUE(two.ok() && *two);
  EXPECT_EQ((*two)->size, 2.0);
}

TEST(PointerRows, ReadAsTheTableSays) {
  MouseRow move{
      0.5,
      {"move", 10, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt}};
  MouseRow down{
      1, {"down", 1.5, 2, "primary", 2, std::nullopt, std::nullopt, {"shift", "ctrl"}, 7.25}};
  MouseRow wheel{2, {"scroll", 3, 4, std::nullopt, std::nullopt, 0, -3, {}, std::nullopt}};
  struct Case {
    std::string text;
    std::vector<MouseRow> want;
    std::string error;
  };
  const Case cases[] = {
      {"[]", {}, ""},
      {R"([{"at": 0.5, "kind": "move", "x": 10, "y": 20}])", {move}, ""},
      // Extra keys (who made the event) are dropped; null reads as absent.
      {R"([{"kind": "move", "by": "client", "x": 10, "at": 0.5, "y": 20, "clicks": null,
            "button": null, "dx": null, "sent": null}])",
       {move},
       ""},
      {R"([{"at": 1, "kind": "down", "x": 1.5, "y": 2, "button": "primary", "clicks": 2,
            "mods": ["shift", "ctrl"], "sent": 7.25},
           {"at": 2, "kind": "scroll", "x": 3, "y": 4, "dx": 0, "dy": -3}])",
       {down, wheel},
       ""},
      {R"([{"at": 0.5, "kind": "move", "x": 10, "y": 20}, {"at": 1, "x": 1, "y": 2}])",
       {},
       "missing field `kind`"},
      {R"([{"kind": "move", "x": 10, "y": 20}])", {}, "missing field `at`"},
      {R"([{"at": 1, "kind": "down", "x": 1, "y": 2, "clicks": -1}])",
       {},
       "invalid value: integer `-1`, expected u64"},
      {R"([{"at": 1, "kind": "down", "x": 1, "y": 2, "clicks": 1.5}])", {}, "expected u64"},
      {R"([{"at": 1, "at": 2, "kind": "move", "x": 1, "y": 2}])", {}, "duplicate field `at`"},
      {R"([{"at": 1, "kind": "move", "kind": "up", "x": 1, "y": 2}])",
       {},
       "duplicate field `kind`"},
      {R"([{"at": 1, "kind": "move", "x": 1, "y": 2, "mods": [1]}])", {}, "invalid type"},
      {R"([[1, "move", 1, 2]])", {}, "invalid type: sequence, expected struct MouseRow"},
      {R"({"at": 1})", {}, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rows = read_mouse_rows(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(rows.ok()) << rows.error_text();
      EXPECT_EQ(*rows, c.want);
    } else {
      ASSERT_FALSE(rows.ok());
      EXPECT_NE(rows.error_text().find(c.error), std::string::npos) << rows.error_text();
    }
  }
}

}  // namespace
}  // namespace orvane::recording
