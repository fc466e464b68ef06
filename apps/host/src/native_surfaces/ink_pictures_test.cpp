#include "native_surfaces/ink_pictures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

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

// Image shapes draw pictures of every format the blob folder may hold; a damaged file and a
// name that is no content hash draw nothing.
TEST(InkPictures, PicturesOfEachFormatAreDrawn) {
  testkit::TempDir dir;
  struct Case {
    std::string fixture;  // empty: damaged bytes
    bool draws;
  };
  const Case cases[] = {{"quad.png", true},       {"quad.jpg", true},  {"quad_lossless.webp", true},
                        {"half_clear.gif", true}, {"anim.webp", true}, {"", false}};
  InkPictureSource source(dir.path());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string hash(64, static_cast<char>('a' + n++));
    std::string bytes = "\xFF\xD8\xFF not really a JPEG";
    if (!c.fixture.empty()) {
      bytes = base::read_file(std::filesystem::path(ORVANE_PICTURE_FIXTURES) / c.fixture).value();
    }
    ASSERT_TRUE(base::write_file_atomic(dir.path() / hash, bytes).ok());
    draw::Shape shape;
    shape.geometry.src = "asset:" + hash;
    auto image = source.picture(shape);
    ASSERT_EQ(image.has_value(), c.draws);
    if (image) {
      EXPECT_EQ(image->width(), 16);
      EXPECT_EQ(image->height(), 8);
    }
  }
  draw::Shape outside;
  outside.geometry.src = "asset:../quad.png";
  EXPECT_FALSE(source.picture(outside));
}

}  // namespace
}  // namespace orvane::native_surfaces
