#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "orvane/draw/scene_store.hpp"

namespace orvane::draw {
namespace {

json::Value parse_fields(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

PutOp put(std::string id, double c, std::string author, std::string_view fields) {
  return PutOp{std::nullopt, std::move(id), Stamp{c, std::move(author)}, parse_fields(fields)};
}
PutOp frame_put(std::string id, double c, std::string author, std::string_view fields) {
  return PutOp{std::string("frame"), std::move(id), Stamp{c, std::move(author)}, parse_fields(fields)};
}

constexpr std::string_view kStroke =
    R"({"type": "stroke", "geometry": {"points": [{"x": 1, "y": 2}]}, "z": "a0"})";

TEST(SceneStore, StampOrder) {
  EXPECT_TRUE(is_newer({6, "a"}, {5, "z"}));
  EXPECT_TRUE(is_newer({5, "b"}, {5, "a"}));
  EXPECT_TRUE(is_newer({5, "ab"}, {5, "a"}));  // a proper prefix is the smaller
  EXPECT_FALSE(is_newer({5, "a"}, {5, "a"}));
  EXPECT_TRUE(is_newer({5, "\xc3"}, {5, "z"}));  // bytes compare unsigned
}

TEST(SceneStore, LastWriterWinsFieldByFieldInAnyOrder) {
  std::vector<PutOp> ops = {
      put("s1", 1, "a", kStroke),
      put("s1", 5, "b", R"({"z": "from-b"})"),
      put("s1", 5, "a", R"({"z": "from-a", "style": {"color": "#00ff00", "size": 2}})"),
      put("s1", 3, "a", R"({"style": {"color": "#0000ff", "size": 9}})"),
      put("s2", 2, "a", kStroke),
      put("s2", 4, "b", R"({"deleted": true})"),
      put("s2", 6, "a", R"({"deleted": false})"),
      put("s3", 1, "a", kStroke),
      put("s3", 2, "a", R"({"deleted": true})"),
  };
  std::mt19937 rng(7);
  std::vector<Shape> first;
  for (int round = 0; round < 20; ++round) {
    SceneStore store;
    EXPECT_TRUE(store.apply_batch(ops));
    auto s1 = store.shape("s1");
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->z, "from-b");
    EXPECT_EQ(s1->style.color, "#00ff00");
    EXPECT_TRUE(store.shape("s2"));   // brought back by a newer "deleted": false
    EXPECT_FALSE(store.shape("s3"));  // hidden, but its record stays
    EXPECT_TRUE(store.link_of("s3"));
    if (round == 0) {
      first = store.resolved_shapes();
    } else {
      EXPECT_EQ(store.resolved_shapes(), first);
    }
    std::shuffle(ops.begin(), ops.end(), rng);
  }
}

TEST(SceneStore, ChangeReports) {
  SceneStore store;
  EXPECT_TRUE(store.apply_put(put("s1", 2, "a", kStroke)));
  // The same stamp again, or an older one, changes nothing.
  EXPECT_FALSE(store.apply_put(put("s1", 2, "a", R"({"z": "other"})")));
  EXPECT_FALSE(store.apply_put(put("s1", 1, "z", R"({"z": "older"})")));
  EXPECT_EQ(store.shape("s1")->z, "a0");
  // Fields outside the list create the record but change nothing.
  EXPECT_FALSE(store.apply_put(put("s9", 1, "a", R"({"color": "red"})")));
  EXPECT_TRUE(store.link_of("s9"));
  EXPECT_FALSE(store.shape("s9"));
  // A newer null removes the view.
  EXPECT_TRUE(store.apply_put(put("s1", 3, "a", R"({"type": null})")));
  EXPECT_FALSE(store.shape("s1"));
  // A newer operation mends it.
  EXPECT_TRUE(store.apply_put(put("s1", 4, "a", R"({"type": "arrow"})")));
  ASSERT_TRUE(store.shape("s1"));
  EXPECT_EQ(store.shape("s1")->type, ShapeType::arrow);
  const std::vector<PutOp> none = {put("s1", 1, "a", kStroke), put("s1", 0, "a", kStroke)};
  EXPECT_FALSE(store.apply_batch(none));
}

TEST(SceneStore, ViewsFromFields) {
  struct Case {
    const char* fields;
    bool drawable;
  };
  const Case cases[] = {
      {R"({"type": "rect", "geometry": {}, "z": "a"})", true},
      {R"({"type": "rect", "geometry": {}, "z": 5})", false},
      {R"({"type": "rect", "geometry": {}})", false},
      {R"({"type": "rect", "z": "a"})", false},
      {R"({"type": "rect", "geometry": {"w": null}, "z": "a"})", false},
      {R"({"type": "line", "geometry": {}, "z": "a"})", true},
      {R"({"type": "squiggle", "geometry": {}, "z": "a"})", false},
      {R"({"type": "rect", "geometry": {}, "z": "a", "deleted": "yes"})", true},
      {R"({"type": "rect", "geometry": {}, "z": "a", "deleted": true})", false},
      {R"({"type": "rect", "geometry": {}, "z": "a", "transform": null, "style": null})", true},
      {R"({"type": "rect", "geometry": {}, "z": "a", "transform": [1, 0, 0, 1, 0]})", false},
      {R"({"type": "rect", "geometry": {}, "z": "a", "style": {"color": "#000"}})", false},
  };
  for (const Case& c : cases) {
    SceneStore store;
    store.apply_put(put("s", 1, "a", c.fields));
    EXPECT_EQ(store.shape("s").has_value(), c.drawable) << c.fields;
  }
  SceneStore store;
  store.apply_put(put("s", 1, "a", R"({"type": "rect", "geometry": {"w": 3}, "z": "a"})"));
  auto s = store.shape("s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->transform, kIdentity);
  EXPECT_EQ(s->style, default_style());
  EXPECT_EQ(s->geometry.w, 3);
}

TEST(SceneStore, OlderWritersAreRewritten) {
  struct Case {
    const char* fields;
    const char* style_after;  // the merged style
    const char* type_after;
  };
  const Case cases[] = {
      {R"({"type": "line", "style": {"color": "#C8102E", "size": 4}})",
       R"({"color": "#C8102E", "size": 4, "markers": {"a": "none", "b": "none", "mid": "none"}})",
       "arrow"},
      {R"({"type": "line", "style": {"color": "#C8102E", "size": 4, "markers": {"a": "dot", "b": "arrow", "mid": "none"}}})",
       R"({"color": "#C8102E", "size": 4, "markers": {"a": "dot", "b": "arrow", "mid": "none"}})",
       "arrow"},
      {R"({"type": "line", "style": {"color": "#C8102E", "size": 4, "markers": null}})",
       R"({"color": "#C8102E", "size": 4, "markers": {"a": "none", "b": "none", "mid": "none"}})",
       "arrow"},
      {R"({"type": "line"})", nullptr, "arrow"},
      {R"({"style": {"color": "#FF0000", "opacity": 0.5, "size": 2}})",
       R"({"color": "#ff000080", "size": 2})", nullptr},
      {R"({"style": {"color": "#FF0000", "opacity": 1.5, "size": 2, "fill": " abc "}})",
       R"({"color": "#ff0000", "size": 2, "fill": "#aabbcc"})", nullptr},
      {R"({"style": {"color": "red", "opacity": 0.5, "size": 2}})",
       R"({"color": "red", "size": 2})", nullptr},
      {R"({"style": {"color": "#FF0000", "opacity": "0.5", "size": 2}})",
       R"({"color": "#FF0000", "opacity": "0.5", "size": 2})", nullptr},
  };
  for (const Case& c : cases) {
    SceneStore store;
    store.apply_put(put("s", 1, "a", c.fields));
    const json::Value& f = store.shape_records().at("s").fields;
    if (c.style_after) {
      EXPECT_EQ(f.at("style"), parse_fields(c.style_after)) << c.fields;
    }
    if (c.type_after) {
      EXPECT_EQ(f.at("type"), c.type_after) << c.fields;
    }
  }
  // Frame operations are not rewritten, and "type" is no frame field.
  SceneStore store;
  store.apply_put(frame_put(
      "f", 1, "a",
      R"({"type": "line", "pose": {"x": 0, "y": 0, "scaleX": 1, "scaleY": 1, "rotation": 0}})"));
  const json::Value& f = store.frame_records().at("f").fields;
  EXPECT_FALSE(f.contains("type"));
  EXPECT_TRUE(f.contains("pose"));
  EXPECT_TRUE(store.shape_records().empty());
}

constexpr std::string_view kFrame =
    R"({"pose": {"x": 100, "y": 50, "scaleX": 2, "scaleY": 2, "rotation": 0}, "size": {"w": 10, "h": 20},
        "pivot": {"x": 0.5, "y": 0.5}, "target": {"kind": "window"}})";

TEST(SceneStore, FramesCarryTheirShapes) {
  SceneStore store;
  store.apply_put(frame_put("f1", 1, "a", kFrame));
  auto f1 = store.frame("f1");
  ASSERT_TRUE(f1);
  EXPECT_FALSE(f1->target);  // unreadable target: none, frame still usable
  EXPECT_EQ(frame_matrix(*f1, {true, true}), (Transform{2, 0, 0, 2, 90, 30}));
  EXPECT_EQ(frame_matrix(*f1, {true, false}), (Transform{1, 0, 0, 1, 95, 40}));

  struct Case {
    const char* link;
    Transform world;
  };
  const Case cases[] = {
      {R"({"parentId": "f1"})", {2, 0, 0, 2, 90, 30}},
      {R"({"parentId": "f1", "transformInheritance": {"rotation": true, "scale": false}})",
       {1, 0, 0, 1, 95, 40}},
      {R"({"parentId": "f1", "transformInheritance": {"rotation": false}})", {2, 0, 0, 2, 90, 30}},
      {R"({"parentId": ""})", kIdentity},
      {R"({"parentId": "missing"})", kIdentity},
      {R"({"parentId": 7})", kIdentity},
  };
  for (const Case& c : cases) {
    SceneStore s = store;
    s.apply_put(put("s", 1, "a", R"({"type": "rect", "geometry": {"w": 1, "h": 1}, "z": "a"})"));
    s.apply_put(put("s", 2, "a", c.link));
    auto shapes = s.resolved_shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].transform, c.world) << c.link;
  }

  // The child's own transform applies first.
  SceneStore s = store;
  s.apply_put(put(
      "s", 1, "a",
      R"({"type": "rect", "geometry": {}, "z": "a", "transform": [1, 0, 0, 1, 5, 0], "parentId": "f1"})"));
  EXPECT_EQ(s.resolved_shapes()[0].transform, (Transform{2, 0, 0, 2, 100, 30}));

  // A rotated frame turns its child about the pivot.
  SceneStore r;
  r.apply_put(frame_put(
      "f", 1, "a",
      R"({"pose": {"x": 0, "y": 0, "scaleX": 1, "scaleY": 1, "rotation": 1.5707963267948966},
                                         "size": {"w": 10, "h": 10}, "pivot": {"x": 0, "y": 0}})"));
  auto corner = r.anchor_point(EndpointAnchor{"f", Point{10, 0, {}, {}}});
  ASSERT_TRUE(corner);
  EXPECT_NEAR(corner->x, 0, 1e-9);
  EXPECT_NEAR(corner->y, 10, 1e-9);

  // A parent that is deleted, or lacks its pivot, leaves the child where it is.
  for (const char* fix : {R"({"deleted": true})", R"({"pivot": null})"}) {
    SceneStore d = store;
    d.apply_put(frame_put("f1", 2, "a", fix));
    EXPECT_FALSE(d.frame("f1"));
    d.apply_put(
        put("s", 1, "a", R"({"type": "rect", "geometry": {}, "z": "a", "parentId": "f1"})"));
    EXPECT_EQ(d.resolved_shapes()[0].transform, kIdentity) << fix;
  }
}

TEST(SceneStore, PinnedArrowEnds) {
  SceneStore store;
  store.apply_put(frame_put("f1", 1, "a", kFrame));
  store.apply_put(put("arrow", 1, "a",
                      R"({"type": "arrow", "z": "a", "transform": [1, 0, 0, 1, 10, 20],
                          "geometry": {"a": {"x": 0, "y": 0, "p": 0.5}, "b": {"x": 30, "y": 40, "t": 9},
                                       "curve": {"t": 0.5, "u": 0.2}, "cuts": [[0.1, 0.2]], "points": [{"x": 1, "y": 1}]},
                          "anchors": {"a": {"frameId": "f1", "at": {"x": 10, "y": 20}}}})"));
  auto shapes = store.resolved_shapes();
  ASSERT_EQ(shapes.size(), 1u);
  const Shape& s = shapes[0];
  EXPECT_EQ(s.transform, kIdentity);
  EXPECT_EQ(s.geometry.a, (Point{110, 70, {}, {}}));  // F applied to (10, 20)
  EXPECT_EQ(s.geometry.b, (Point{40, 60, {}, {}}));   // the own end under its world transform
  EXPECT_EQ(s.geometry.curve, (SegmentCurve{0.5, 0.2}));
  EXPECT_FALSE(s.geometry.cuts);
  EXPECT_TRUE(s.geometry.points.empty());

  // Anchored to frames without a view: the arrow keeps its own geometry under its transform.
  store.apply_put(frame_put("f1", 2, "a", R"({"deleted": true})"));
  shapes = store.resolved_shapes();
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].transform, (Transform{1, 0, 0, 1, 10, 20}));
  ASSERT_TRUE(shapes[0].geometry.cuts);

  // Anchors on other shape types change nothing.
  SceneStore other;
  other.apply_put(frame_put("f1", 1, "a", kFrame));
  other.apply_put(put("r", 1, "a", R"({"type": "rect", "z": "a", "geometry": {"w": 5},
                                      "anchors": {"a": {"frameId": "f1", "at": {"x": 0, "y": 0}}}})"));
  EXPECT_EQ(other.resolved_shapes()[0].transform, kIdentity);
  EXPECT_EQ(other.resolved_shapes()[0].geometry.w, 5);
}

TEST(SceneStore, DrawingOrder) {
  SceneStore store;
  store.apply_put(put("stroke-b", 1, "a", R"({"type": "stroke", "geometry": {}, "z": "a0"})"));
  store.apply_put(put("stroke-a", 1, "a", R"({"type": "stroke", "geometry": {}, "z": "a0"})"));
  store.apply_put(put("text", 1, "a", R"({"type": "text", "geometry": {}, "z": "a"})"));
  store.apply_put(put("mosaic", 1, "a", R"({"type": "mosaic", "geometry": {}, "z": "z9"})"));
  store.apply_put(put("ruler", 1, "a", R"({"type": "ruler", "geometry": {}, "z": "0"})"));
  store.apply_put(put("high", 1, "a", R"({"type": "rect", "geometry": {}, "z": "\u00e9"})"));
  std::vector<std::string> ids;
  for (const Shape& s : store.resolved_shapes()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mosaic", "text", "stroke-a", "stroke-b", "high"}));
}

TEST(SceneStore, CopiesEvolveApart) {
  SceneStore a;
  a.apply_put(put("s", 1, "a", kStroke));
  ASSERT_TRUE(a.shape("s"));  // builds and caches the view
  SceneStore b = a;
  b.apply_put(put("s", 2, "a", R"({"z": "b"})"));
  EXPECT_EQ(a.shape("s")->z, "a0");
  EXPECT_EQ(b.shape("s")->z, "b");
}

}  // namespace
}  // namespace orvane::draw
