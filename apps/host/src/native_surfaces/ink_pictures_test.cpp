#include "native_surfaces/ink_pictures.hpp"

#include <gtest/gtest.h>

#include "orvane/json/value.hpp"

namespace orvane::native_surfaces {
namespace {

// A line shape whose end point `a` and style are given as JSON text.
json::Value line_with(const std::string& a, const std::string& style) {
  return *json::parse(R"({"id":"l","type":"arrow","transform":[1,0,0,1,0,0],"geometry":{"a":)" + a +
                      R"(,"b":{"x":5,"y":5}},"style":)" + style + "}");
}

TEST(InkPictures, PointsAndStylesReadInBothForms) {
  struct Case {
    std::string a;
    std::string style;
    bool reads;
    std::string error;  // part of the reading error
  };
  const std::string style = R"({"color":"#ff0000","size":4})";
  const Case cases[] = {
      {R"({"x":1,"y":2})", style, true, ""},
      {"[1,2]", style, true, ""},
      {"[1,2,null,5]", style, true, ""},
      {R"({"x":1,"y":2,"z":3})", style, true, ""},
      {R"({"x":1})", style, false, "missing field `y`"},
      {"[1]", style, false, "struct Point with 4 elements"},
      {"[1,2,3,4,5]", style, false, "fewer elements in array"},
      {R"({"x":"1","y":2})", style, false, "invalid type: string"},
      {"[1,2]", R"(["#ff0000",4])", true, ""},
      {"[1,2]", R"(["#ff0000"])", false, "struct Style with 9 elements"},
      {"[1,2]", R"(["#ff0000",4,null,null,null,null,null,null,null,null])", false,
       "fewer elements in array"},
      {"[1,2]", R"(["#ff0000",4,null,null,null,null,null,null,1])", false, "invalid type"},
      {"[1,2]", R"(["#ff0000",4,null,null,null,null,null,null,null])", true, ""},
  };
  for (const auto& c : cases) {
    auto shape = draw::read_shape_value(line_with(c.a, c.style));
    EXPECT_EQ(shape.ok(), c.reads) << c.a << " " << c.style;
    if (!shape.ok()) {
      EXPECT_NE(shape.error_text().find(c.error), std::string::npos) << shape.error_text();
    }
  }
  const auto same = draw::read_shape_value(line_with("[1,2,null,5]", style));
  ASSERT_TRUE(same.ok());
  ASSERT_TRUE(same->geometry.a);
  EXPECT_FALSE(same->geometry.a->p);
  EXPECT_EQ(same->geometry.a->t, 5);
}

TEST(InkPictures, ReadableShapesAreKeptInOrder) {
  const std::vector<json::Value> values{*json::parse("5"),
                                        line_with("[1,2]", R"({"color":"#000","size":1})"),
                                        *json::parse(R"({"id":"x"})")};
  const auto shapes = read_ink_shapes(values);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].id, "l");
}

TEST(InkPictures, BakesAScenePictureUnpremultiplied) {
  InkPictureSource none;
  InkScene empty;
  empty.shapes.push_back(*json::parse(R"({"id":"x"})"));
  EXPECT_FALSE(render_ink_to_bgra(empty, 10, 10, draw::kIdentity, none));

  InkScene red;
  red.shapes.push_back(*json::parse(
      R"({"id":"h","type":"rect","transform":[1,0,0,1,0,0],"geometry":{"w":4,"h":4},)"
      R"j("style":{"color":"rgba(255,0,0,0.5)","size":1,"fill":"rgba(255,0,0,0.5)"}})j"));
  EXPECT_FALSE(render_ink_to_bgra(red, 0, 10, draw::kIdentity, none));
  auto one = render_ink_to_bgra(red, 1, 1, draw::kIdentity, none);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->pixels.size(), 4u);
  auto pic = render_ink_to_bgra(red, 20, 20, draw::kIdentity, none);
  ASSERT_TRUE(pic);
  const std::uint8_t* inside = pic->pixels.data() + (2 * 20 + 2) * 4;
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
  EXPECT_NEAR(inside[3], 128, 30);
  const std::uint8_t* outside = pic->pixels.data() + (15 * 20 + 15) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(outside, outside + 4), std::vector<std::uint8_t>(4, 0));
}

}  // namespace
}  // namespace orvane::native_surfaces
