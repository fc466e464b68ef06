#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/base/log.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::draw {
namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

template <class T>
Status read_as(const json::Value& v) {
  auto r = json::decode_value<T>(v);
  if (!r.ok()) return r.error();
  return {};
}

struct Case {
  const char* record;
  Status (*read)(const json::Value&);
  const char* text;
  bool ok;
  const char* fault = "";  // a fragment the failure names
};

TEST(SceneModel, RecordsReadOrNameTheirFault) {
  const Case cases[] = {
      {"Point", read_as<Point>, R"({"x": 3, "y": -2})", true},
      {"Point", read_as<Point>, R"({"x": 3})", false, "missing field `y`"},
      {"Point", read_as<Point>, R"({"x": 1, "y": 2, "pressure": 9})", true},
      {"Point", read_as<Point>, R"({"x": 7.5, "y": 18446744073709551615})", true},
      {"Point", read_as<Point>, R"({"x": "7", "y": 0})", false,
       "field `x`: invalid type: string \"7\""},
      {"Point", read_as<Point>, R"({"X": 1, "y": 0})", false, "missing field `x`"},
      {"Point", read_as<Point>, R"({"x": 1, "y": 0, "p": null})", true},
      {"Point", read_as<Point>, "[1, 2]", true},
      {"Point", read_as<Point>, "[1, 2, 0.5, 10, 3]", false, "invalid length"},
      {"Point", read_as<Point>, "[1]", false, "invalid length"},
      {"Point", read_as<Point>, "null", false, "invalid type: null"},
      {"Geometry", read_as<Geometry>, "{}", true},
      {"Geometry", read_as<Geometry>, R"({"points": null})", false, "field `points`"},
      {"Geometry", read_as<Geometry>, R"({"w": null})", false, "field `w`"},
      {"Geometry", read_as<Geometry>, R"({"cuts": [[0.2, 0.4]]})", true},
      {"Geometry", read_as<Geometry>, R"({"cuts": [[0.2, 0.4, 0.6]]})", false, "field `cuts`"},
      {"Geometry", read_as<Geometry>, R"({"cuts": [0.2, 0.4]})", false, "field `cuts`"},
      {"Geometry", read_as<Geometry>, R"({"a": {"x": 1}})", false, "field `a`: missing field `y`"},
      {"Geometry", read_as<Geometry>, R"({"points": [{"x": 0, "y": true}]})", false,
       "field `points.y`"},
      {"Geometry", read_as<Geometry>, R"({"constrained": 1})", false, "field `constrained`"},
      {"Style", read_as<Style>, R"({"color": "#C8102E"})", false, "missing field `size`"},
      {"Style", read_as<Style>, R"({"color": "#C8102E", "size": 4, "fill": null})", true},
      {"Style", read_as<Style>,
       R"({"color": "#C8102E", "size": 4, "markers": {"a": "none", "b": "arrow"}})", false,
       "field `markers`: missing field `mid`"},
      {"Style", read_as<Style>,
       R"({"color": "#C8102E", "size": 4, "markers": {"a": "none", "b": "arrow", "mid": "none"}})",
       true},
      {"Style", read_as<Style>, R"(["#C8102E", 4])", true},
      {"Style", read_as<Style>, R"(["#C8102E"])", false, "invalid length"},
      {"Style", read_as<Style>,
       R"({"color": "#000", "size": 1, "mosaic": {"effect": "Blur", "strength": 1}})", false,
       "field `mosaic.effect`: unknown variant `Blur`"},
      {"Marker", read_as<Marker>, R"({"dot": null})", true},
      {"Marker", read_as<Marker>, R"("Dot")", false, "unknown variant"},
      {"Marker", read_as<Marker>, R"({"dot": 1})", false, "invalid type"},
      {"MosaicStyle", read_as<MosaicStyle>, R"({"effect": "blur", "strength": 2})", true},
      {"MosaicStyle", read_as<MosaicStyle>, R"({"effect": "blur"})", false,
       "missing field `strength`"},
      {"EndpointAnchors", read_as<EndpointAnchors>, "{}", true},
      {"EndpointAnchors", read_as<EndpointAnchors>, R"({"a": null})", true},
      {"EndpointAnchors", read_as<EndpointAnchors>, R"({"a": {"frameId": "f1"}})", false,
       "field `a`: missing field `at`"},
      {"TransformInheritance", read_as<TransformInheritance>, R"({"rotation": false})", false,
       "missing field `scale`"},
      {"FramePose", read_as<FramePose>, R"({"x": 1, "y": 2, "scaleX": 1, "scaleY": 1})", false,
       "missing field `rotation`"},
      {"Transform", read_as<Transform>, "[1, 0, 0, 1, 0, 0]", true},
      {"Transform", read_as<Transform>, "[1, 0, 0, 1, 0]", false, "invalid length"},
      {"Transform", read_as<Transform>, "[1, 0, 0, 1, 0, 0, 0]", false, "invalid length"},
      {"Transform", read_as<Transform>, R"([1, 0, 0, 1, "0", 0])", false, "invalid type"},
      {"LogicalMosaic", read_as<LogicalMosaic>,
       R"({"id": "m1", "quad": [[0, 0], [1, 0]], "cell": 8})", true},
      {"LogicalMosaic", read_as<LogicalMosaic>,
       R"({"id": "m1", "quad": [], "cell": 8, "effect": null})", false, "field `effect`"},
      {"LogicalMosaic", read_as<LogicalMosaic>, R"({"id": "m1", "quad": [[0, 0, 0]], "cell": 8})",
       false, "field `quad`"},
      {"LogicalMosaic", read_as<LogicalMosaic>, R"(["m1", [[0, 0]], 8, "honeycomb", 0.5, "#fff"])",
       true},
  };
  for (const Case& c : cases) {
    const Status s = c.read(parse(c.text));
    EXPECT_EQ(s.ok(), c.ok) << c.record << " " << c.text << ": " << s.error_text();
    if (!c.ok && !s.ok()) {
      EXPECT_NE(s.error_text().find(c.fault), std::string::npos)
          << c.record << " " << c.text << " gave: " << s.error_text();
    }
  }
}

TEST(SceneModel, DefaultsAndValuesOfWhatReads) {
  auto point = json::decode_value<Point>(parse(R"({"x": 3, "y": -2})"));
  ASSERT_TRUE(point.ok());
  EXPECT_EQ(*point, (Point{3, -2, std::nullopt, std::nullopt}));

  auto geometry = json::decode_value<Geometry>(parse("{}"));
  ASSERT_TRUE(geometry.ok());
  EXPECT_EQ(*geometry, Geometry{});

  auto style = json::decode_value<Style>(parse(R"(["#C8102E", 4])"));
  ASSERT_TRUE(style.ok());
  Style expected;
  expected.color = "#C8102E";
  expected.size = 4;
  EXPECT_EQ(*style, expected);

  auto marker = json::decode_value<Marker>(parse(R"({"dot": null})"));
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(*marker, Marker::dot);

  auto mosaic =
      json::decode_value<LogicalMosaic>(parse(R"({"id": "m1", "quad": [[0, 0]], "cell": 8})"));
  ASSERT_TRUE(mosaic.ok());
  EXPECT_FALSE(mosaic->effect);  // reads as "mosaic" by default

  const Style d = default_style();
  EXPECT_EQ(d.color, "#C8102E");
  EXPECT_EQ(d.size, 4);
  EXPECT_EQ(d.background, "#F6F2EC");
  EXPECT_FALSE(d.fill);
  EXPECT_FALSE(d.markers);
}

constexpr const char* kRect =
    R"({"id": "s1", "type": "rect", "transform": [1, 0, 0, 1, 0, 0], "geometry": {"w": 10, "h": 5},
        "style": {"color": "#000000", "size": 2}})";

// kRect with one field replaced (or removed when `value` is null).
std::string rect_with(const char* field, const char* value) {
  json::Value v = parse(kRect);
  if (value) {
    v[field] = parse(value);
  } else {
    v.erase(field);
  }
  return json::write(v);
}

TEST(SceneModel, WholeShapeRecords) {
  struct ShapeCase {
    std::string text;
    bool ok;
    const char* fault = "";
  };
  const ShapeCase cases[] = {
      {kRect, true},
      {rect_with("transform", nullptr), false, "missing field `transform`"},
      {rect_with("transform", "[1, 0, 0, 1, 0]"), false, "field `transform`: invalid length"},
      {rect_with("transform", "[1, 0, 0, 1, 0, 0, 0]"), false, "field `transform`"},
      {rect_with("transform", "null"), false, "field `transform`"},
      {rect_with("style", nullptr), false, "missing field `style`"},
      {rect_with("style", R"({"color": "#000000"})"), false, "field `style`: missing field `size`"},
      {rect_with("geometry", nullptr), false, "missing field `geometry`"},
      {rect_with("z", "null"), false, "field `z`"},
      {rect_with("z", "3"), false, "field `z`"},
      {rect_with("type", R"("line")"), false, "field `type`: unknown variant `line`"},
      {rect_with("type", R"({"arrow": null})"), true},
      {rect_with("deleted", "true"), true},
      {rect_with("parentId", R"("f1")"), true},
      {R"(["s1", "ellipse", [1, 0, 0, 1, 0, 0], {"w": 4, "h": 4}, {"color": "#fff", "size": 1}])",
       true},
      {R"(["s1", "ellipse", [1, 0, 0, 1, 0, 0], {"w": 4, "h": 4}, {"color": "#fff", "size": 1}, "a0"])",
       true},
      {R"(["s1", "ellipse", [1, 0, 0, 1, 0, 0], {"w": 4, "h": 4}, {"color": "#fff", "size": 1}, "a0", 7])",
       false, "invalid length"},
      {R"(["s1", "ellipse", [1, 0, 0, 1, 0, 0], {"w": 4, "h": 4}])", false, "invalid length"},
      {R"(["s1", "ellipse", [1, 0, 0, 1, 0, 0], [], []])", false, "field `style`: invalid length"},
      {"null", false, "invalid type"},
      {"true", false, "invalid type"},
      {"3", false, "invalid type"},
      {R"("s1")", false, "invalid type"},
  };
  for (const ShapeCase& c : cases) {
    const json::Value value = parse(c.text);
    const json::Value before = value;
    auto shape = read_shape_value(value);
    EXPECT_EQ(shape.ok(), c.ok) << c.text << ": " << shape.error_text();
    EXPECT_EQ(value, before);
    if (!c.ok && !shape.ok()) {
      EXPECT_NE(shape.error_text().find(c.fault), std::string::npos)
          << c.text << " gave: " << shape.error_text();
    }
  }

  auto rect = read_shape_value(parse(kRect));
  ASSERT_TRUE(rect.ok());
  EXPECT_EQ(rect->id, "s1");
  EXPECT_EQ(rect->type, ShapeType::rect);
  EXPECT_EQ(rect->transform, kIdentity);
  EXPECT_EQ(rect->geometry.w, 10);
  EXPECT_EQ(rect->geometry.h, 5);
  EXPECT_EQ(rect->style.size, 2);
  EXPECT_EQ(rect->z, "");
  EXPECT_FALSE(rect->style.background);  // no default style is filled in
}

std::mutex g_log_mutex;
std::vector<std::string> g_warnings;
void capture(const log::Record& r) {
  if (r.level != log::Level::warn || r.target != "orvane::ink_surface") return;
  std::lock_guard lock(g_log_mutex);
  g_warnings.emplace_back(r.message);
}

TEST(SceneModel, InkScenesLeaveOutUnreadableShapesAndKeepOrder) {
  ASSERT_TRUE(log::install_sink(&capture));
  const json::Value scene = parse(
      std::string("[") + rect_with("id", R"("first")") + "," + rect_with("geometry", nullptr) +
      "," + rect_with("id", R"("third")") + "," + rect_with("id", R"("fourth")") + "]");
  const std::vector<json::Value> values(scene.begin(), scene.end());
  const std::vector<Shape> shapes = read_ink_shapes(values);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].id, "first");
  EXPECT_EQ(shapes[1].id, "third");
  EXPECT_EQ(shapes[2].id, "fourth");
  std::lock_guard lock(g_log_mutex);
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0],
            "ink: a shape this renderer cannot read is left out: missing field `geometry`");
}

TEST(SceneModel, LogicalMosaicText) {
  LogicalMosaic m{
      "m1", {{0, 0}, {10.5, 0}, {10.5, 4}, {0, 4}}, NAN, std::nullopt, std::nullopt, std::nullopt};
  std::string out;
  write_logical_mosaic(out, m);
  EXPECT_EQ(out, R"({"id":"m1","quad":[[0.0,0.0],[10.5,0.0],[10.5,4.0],[0.0,4.0]],"cell":null})");

  LogicalMosaic full{"m\"2", {{1, 2}}, 8, MosaicEffect::honeycomb, 0.25, std::string("#F6F2EC")};
  std::string list;
  const LogicalMosaic both[] = {m, full};
  write_logical_mosaics(list, both);
  EXPECT_EQ(
      list,
      "[" + out +
          R"(,{"id":"m\"2","quad":[[1.0,2.0]],"cell":8.0,"effect":"honeycomb","scrim":0.25,"color":"#F6F2EC"}])");

  // What is written reads back.
  auto back = json::decode_text<LogicalMosaic>(
      R"({"id":"m\"2","quad":[[1.0,2.0]],"cell":8.0,"effect":"honeycomb","scrim":0.25,"color":"#F6F2EC"})");
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, full);
}

}  // namespace
}  // namespace orvane::draw
