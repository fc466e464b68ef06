#include "commands/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::commands {
namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error_text();
  return v.ok() ? *v : json::Value();
}

template <class T>
std::string error_text(const Result<T>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error().text();
}

TEST(Records, SegmentCurve) {
  EXPECT_EQ(*read_segment_curve(parse(R"({"t": 1, "u": 0.5, "extra": [1]})")),
            (SegmentCurve{1.0, 0.5}));
  // The text repeats t: the parsed object holds its last value.
  EXPECT_EQ(*read_segment_curve(parse(R"({"t": 1, "u": 2, "t": 3})")), (SegmentCurve{3.0, 2.0}));
  EXPECT_EQ(error_text(read_segment_curve(parse(R"({"t": 1})"))), "missing field `u`");
  EXPECT_EQ(error_text(read_segment_curve(parse(R"({"t": "1", "u": 0})"))),
            "invalid type: string \"1\", expected f64");
}

TEST(Records, MarkersAndEffects) {
  EXPECT_EQ(*read_segment_markers(parse(R"({"a": "arrow", "b": "none", "mid": "dot"})")),
            (SegmentMarkers{Marker::arrow, Marker::none, Marker::dot}));
  EXPECT_EQ(error_text(read_segment_markers(parse(R"({"a": "arrow", "b": "bar"})"))),
            "missing field `mid`");
  EXPECT_EQ(error_text(read_segment_markers(parse(R"({"a": "Arrow", "b": "bar", "mid": "bar"})"))),
            "unknown variant `Arrow`, expected one of `none`, `arrow`, `triangle`, `dot`, "
            "`circle`, `bar`");
  EXPECT_EQ(*read_mosaic_effect(parse(R"({"blur": null})")), MosaicEffect::blur);
  EXPECT_FALSE(read_mosaic_effect(parse(R"({"blur": 1})")).ok());
  EXPECT_FALSE(read_mosaic_effect(parse(R"({"blur": null, "mosaic": null})")).ok());
  EXPECT_EQ(error_text(read_mosaic_effect(parse("2"))),
            "invalid type: integer `2`, expected string or map");
}

TEST(Records, ImageBlobAndMosaicStyle) {
  EXPECT_EQ(*read_image_blob(parse(R"({"hash": "h", "w": 640, "h": 480, "type": "image/png"})")),
            (ImageBlob{"h", 640.0, 480.0, "image/png"}));
  MosaicStyle none{MosaicEffect::mosaic, 4.0, std::nullopt};
  EXPECT_EQ(*read_mosaic_style(parse(R"({"effect": "mosaic", "strength": 4})")), none);
  EXPECT_EQ(*read_mosaic_style(parse(R"({"effect": "mosaic", "strength": 4, "scrim": null})")),
            none);
  EXPECT_EQ(*read_mosaic_style(parse(R"(["honeycomb", 2, 0.5])")),
            (MosaicStyle{MosaicEffect::honeycomb, 2.0, 0.5}));
  EXPECT_EQ(error_text(read_mosaic_style(parse(R"({"effect": "Blur", "strength": 1})"))),
            "unknown variant `Blur`, expected one of `mosaic`, `blur`, `honeycomb`");
  EXPECT_EQ(
      error_text(read_mosaic_style(parse(R"({"effect": "blur", "strength": 1, "scrim": "x"})"))),
      "invalid type: string \"x\", expected f64");
}

TEST(Records, CreateUploadResponse) {
  auto r = read_create_upload_response(parse(
      R"({"fileId": "f", "uploadUrl": "https://u", "requiredHeaders": {"b": "2", "a": "1"}, "expiresAt": "t"})"));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->required_headers,
            (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(
      error_text(read_create_upload_response(parse(
          R"({"fileId": "f", "uploadUrl": "u", "requiredHeaders": {"a": 1}, "expiresAt": "t"})"))),
      "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_text(read_create_upload_response(
                parse(R"({"fileId": "f", "uploadUrl": "u", "requiredHeaders": {}})"))),
            "missing field `expiresAt`");
}

TEST(Records, SendQuery) {
  EXPECT_EQ(*read_send_query("to=phone+1&path=%2Ftmp%2Fa%20b&x=y"),
            (SendQuery{"phone 1", "/tmp/a b"}));
  EXPECT_EQ(*read_send_query(""), (SendQuery{}));
  EXPECT_EQ(*read_send_query("path=&&bad=%zz"), (SendQuery{std::nullopt, ""}));
  EXPECT_EQ(error_text(read_send_query("to=a&to=b")), "duplicate field `to`");
}

TEST(Records, Writers) {
  json::Value payload = json::Value::object();
  payload["name"] = "n";
  payload["viewer"] = "v";
  append_side_member(payload, "from", std::nullopt);
  payload["grow"] = false;
  EXPECT_EQ(json::write(payload), R"({"name":"n","viewer":"v","from":null,"grow":false})");
  json::Value left = json::Value::object();
  append_side_member(left, "from", Side::bottom);
  EXPECT_EQ(json::write(left), R"({"from":"bottom"})");
  EXPECT_EQ(write_follow_mode(FollowMode::drawing), "\"drawing\"");
  EXPECT_EQ(write_follow_mode(FollowMode::off), "\"off\"");
}

}  // namespace
}  // namespace orvane::commands
