#include "server/net/annotation_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/json/content.hpp"

namespace orvane::net {
namespace {

// The annotation reader hands over the object without its "type" (kept as Content), or the
// elements after the tag.
template <class T>
Result<T> read_kind(const std::string& text) {
  auto content = json::parse_content(text);
  if (!content.ok()) return content.error();
  return json::decode_content<T>(*content);
}

TEST(AnnotationRecords, TextAndImageRead) {
  auto text = read_kind<TextAnnotation>(
      R"({"id":"a3","order":1,"bbox":[1,2,3.5,4],"content":"","src":"ignored"})");
  ASSERT_TRUE(text.ok()) << text.error_text();
  EXPECT_EQ(*text, (TextAnnotation{"a3", 1, {1, 2, 3.5, 4}, "", std::nullopt}));

  text = read_kind<TextAnnotation>(
      R"({"angle":30,"content":"7","bbox":[0,0,1,1],"order":4294967295,"id":"b"})");
  ASSERT_TRUE(text.ok()) << text.error_text();
  EXPECT_EQ(text->angle, 30.0);
  EXPECT_EQ(text->order, 4294967295u);

  text = read_kind<TextAnnotation>(R"(["c",2,[0,0,1,1],"hi"])");
  ASSERT_TRUE(text.ok()) << text.error_text();
  EXPECT_FALSE(text->angle);
  text = read_kind<TextAnnotation>(
      R"({"id":"c","order":2,"bbox":[0,0,1,1],"content":"x","angle":null})");
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->angle);

  auto image = read_kind<ImageAnnotation>(
      R"({"id":"i","order":3,"bbox":[0,0,10,10],"src":"data:image/png;base64,AA==","content":"x"})");
  ASSERT_TRUE(image.ok()) << image.error_text();
  EXPECT_FALSE(image->blob);
  EXPECT_EQ(image->src, "data:image/png;base64,AA==");
  image = read_kind<ImageAnnotation>(R"(["i",3,[0,0,10,10],"data:,","abc",-12.5])");
  ASSERT_TRUE(image.ok()) << image.error_text();
  EXPECT_EQ(image->blob, "abc");
  EXPECT_EQ(image->angle, -12.5);
  image = read_kind<ImageAnnotation>(R"(["i",3,[0,0,10,10],"data:,"])");
  ASSERT_TRUE(image.ok()) << image.error_text();
  EXPECT_FALSE(image->blob || image->angle);
}

TEST(AnnotationRecords, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> text_cases = {
      {R"({"order":1,"bbox":[0,0,1,1],"content":"x"})", "missing field `id`"},
      {R"({"id":"a","order":4294967296,"bbox":[0,0,1,1],"content":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","order":-1,"bbox":[0,0,1,1],"content":"x"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","order":1.5,"bbox":[0,0,1,1],"content":"x"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"a","order":1,"bbox":[0,0,1],"content":"x"})",
       "invalid length 3, expected an array of length 4"},
      {R"({"id":"a","order":1,"bbox":[0,0,1,1,1],"content":"x"})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"id":"a","order":1,"bbox":{"x":0,"y":0,"w":1,"h":1},"content":"x"})",
       "invalid type: map, expected an array of length 4"},
      {R"({"id":"a","order":1,"bbox":[0,0,1,1],"content":"x","content":"y"})",
       "duplicate field `content`"},
      {R"({"id":"a","order":1,"bbox":[0,0,1,1],"content":null})",
       "invalid type: null, expected a string"},
      {R"(["a",1,[0,0,1,1]])",
       "invalid length 3, expected struct variant LogicalAnnotation::Text with 5 elements"},
  };
  for (const auto& c : text_cases) {
    auto r = read_kind<TextAnnotation>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error_text(), c.error) << c.text;
  }
  const std::vector<Case> image_cases = {
      {R"({"id":"i","order":1,"bbox":[0,0,1,1]})", "missing field `src`"},
      {R"({"id":"i","order":1,"bbox":[0,0,1,1],"src":"s","blob":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"i","order":1,"bbox":[0,0,1,1],"src":"s","angle":"30"})",
       R"(invalid type: string "30", expected f64)"},
      {R"(["i",1,[0,0,1,1],"s",null,0,1])", "invalid length 7, expected 6 elements in sequence"},
  };
  for (const auto& c : image_cases) {
    auto r = read_kind<ImageAnnotation>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error_text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvane::net
