#include "orvane/draw/scene_model.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::draw {

using json::read_json;

namespace {

constexpr std::string_view kShapeTags[] = {"stroke",    "arrow", "rect",    "ellipse", "text",
                                           "highlight", "image", "counter", "mosaic",  "ruler"};
constexpr std::string_view kMarkerTags[] = {"none", "arrow", "triangle", "dot", "circle", "bar"};
constexpr std::string_view kEffectTags[] = {"mosaic", "blur", "honeycomb"};

// A field name usable as a template argument, so that each field's reader knows its name.
template <size_t N>
struct Name {
  char s[N];
  constexpr Name(const char (&v)[N]) { std::copy_n(v, N, s); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {s, N - 1}; }
};

constexpr std::string_view kFieldPrefix = "field `";

// "field `name`: fault", or "field `name.inner`: fault" when the fault lies in a nested field.
Error named(std::string_view name, const Error& inner) {
  const std::string& text = inner.text();
  std::string out(kFieldPrefix);
  out += name;
  if (text.starts_with(kFieldPrefix)) {
    out += '.';
    out.append(text, kFieldPrefix.size(), std::string::npos);
  } else {
    out += "`: ";
    out += text;
  }
  return Error(std::move(out));
}

template <Name N, class T>
Status read_named(json::Reader& r, void* target) {
  Status s = read_json(r, *static_cast<T*>(target));
  if (!s.ok()) return named(N.view(), s.error());
  return s;
}

template <Name N, class T>
json::Field req(T& target) {
  return json::Field{N.view(), json::Presence::Required, false, &read_named<N, T>, &target};
}
template <Name N, class T>
json::Field opt(std::optional<T>& target) {
  return json::Field{N.view(), json::Presence::Optional, true, &read_named<N, std::optional<T>>,
                     &target};
}
template <Name N, class T>
json::Field def(T& target) {
  return json::Field{N.view(), json::Presence::Defaulted, true, &read_named<N, T>, &target};
}

// A defaulted enumeration kept as "not set" when absent; null is refused.
Status read_effect_given(json::Reader& r, void* target) {
  MosaicEffect e{};
  Status s = read_json(r, e);
  if (!s.ok()) return named("effect", s.error());
  *static_cast<std::optional<MosaicEffect>*>(target) = e;
  return {};
}

void append_number(std::string& out, double v) {
  if (std::isfinite(v)) {
    out += json::format_float(v);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view tag_of(ShapeType type) {
  return kShapeTags[size_t(type)];
}
std::string_view tag_of(Marker marker) {
  return kMarkerTags[size_t(marker)];
}
std::string_view tag_of(MosaicEffect effect) {
  return kEffectTags[size_t(effect)];
}

Transform compose(const Transform& m, const Transform& n) {
  return {m[0] * n[0] + m[2] * n[1],        m[1] * n[0] + m[3] * n[1],
          m[0] * n[2] + m[2] * n[3],        m[1] * n[2] + m[3] * n[3],
          m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]};
}

Vec2 apply(const Transform& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

Style default_style() {
  Style s;
  s.color = "#C8102E";
  s.size = 4;
  s.background = "#F6F2EC";
  return s;
}

Status read_json(json::Reader& r, ShapeType& out) {
  return json::read_enum(r, out, kShapeTags);
}
Status read_json(json::Reader& r, Marker& out) {
  return json::read_enum(r, out, kMarkerTags);
}
Status read_json(json::Reader& r, MosaicEffect& out) {
  return json::read_enum(r, out, kEffectTags);
}

Status read_json(json::Reader& r, Point& o) {
  return r.read_record("struct Point",
                       {req<"x">(o.x), req<"y">(o.y), opt<"p">(o.p), opt<"t">(o.t)});
}

Status read_json(json::Reader& r, SegmentCurve& o) {
  return r.read_record("struct SegmentCurve", {req<"t">(o.t), req<"u">(o.u)});
}

Status read_json(json::Reader& r, ImageBlob& o) {
  return r.read_record("struct ImageBlob",
                       {req<"hash">(o.hash), req<"w">(o.w), req<"h">(o.h), req<"type">(o.type)});
}

Status read_json(json::Reader& r, Geometry& o) {
  return r.read_record(
      "struct Geometry",
      {def<"points">(o.points), opt<"a">(o.a), opt<"b">(o.b), opt<"curve">(o.curve),
       opt<"cuts">(o.cuts), def<"w">(o.w), def<"h">(o.h), opt<"text">(o.text),
       opt<"constrained">(o.constrained), opt<"marked">(o.marked), opt<"src">(o.src),
       opt<"blob">(o.blob), opt<"n">(o.n), opt<"r">(o.r), opt<"unit">(o.unit)});
}

Status read_json(json::Reader& r, SegmentMarkers& o) {
  return r.read_record("struct SegmentMarkers", {req<"a">(o.a), req<"b">(o.b), req<"mid">(o.mid)});
}

Status read_json(json::Reader& r, MosaicStyle& o) {
  return r.read_record("struct MosaicStyle", {req<"effect">(o.effect), req<"strength">(o.strength),
                                              opt<"scrim">(o.scrim)});
}

Status read_json(json::Reader& r, Style& o) {
  return r.read_record(
      "struct Style",
      {req<"color">(o.color), req<"size">(o.size), opt<"fill">(o.fill),
       opt<"fontSize">(o.font_size), opt<"markers">(o.markers), opt<"mosaic">(o.mosaic),
       opt<"background">(o.background), opt<"highlight">(o.highlight), opt<"marker">(o.marker)});
}

Status read_json(json::Reader& r, TransformInheritance& o) {
  return r.read_record("struct TransformInheritance",
                       {req<"rotation">(o.rotation), req<"scale">(o.scale)});
}

Status read_json(json::Reader& r, EndpointAnchor& o) {
  return r.read_record("struct EndpointAnchor", {req<"frameId">(o.frame_id), req<"at">(o.at)});
}

Status read_json(json::Reader& r, EndpointAnchors& o) {
  return r.read_record("struct EndpointAnchors", {opt<"a">(o.a), opt<"b">(o.b)});
}

Status read_json(json::Reader& r, NormalizedPivot& o) {
  return r.read_record("struct NormalizedPivot", {req<"x">(o.x), req<"y">(o.y)});
}

Status read_json(json::Reader& r, FramePose& o) {
  return r.read_record("struct FramePose", {req<"x">(o.x), req<"y">(o.y), req<"scaleX">(o.scale_x),
                                            req<"scaleY">(o.scale_y), req<"rotation">(o.rotation)});
}

Status read_json(json::Reader& r, FrameSize& o) {
  return r.read_record("struct FrameSize", {req<"w">(o.w), req<"h">(o.h)});
}

Status read_json(json::Reader& r, FrameTarget& o) {
  return r.read_record("struct FrameTarget", {req<"kind">(o.kind), req<"id">(o.id)});
}

Status read_json(json::Reader& r, LogicalMosaic& o) {
  return r.read_record(
      "struct LogicalMosaic",
      {req<"id">(o.id), req<"quad">(o.quad), req<"cell">(o.cell),
       json::Field{"effect", json::Presence::Defaulted, true, &read_effect_given, &o.effect},
       opt<"scrim">(o.scrim), opt<"color">(o.color)});
}

Result<Transform> read_transform(const json::Value& value) {
  return json::decode_value<Transform>(value);
}

namespace {
Status read_whole_shape(json::Reader& r, Shape& o) {
  o.z.clear();
  return r.read_record("struct Shape",
                       {req<"id">(o.id), req<"type">(o.type), req<"transform">(o.transform),
                        req<"geometry">(o.geometry), req<"style">(o.style), def<"z">(o.z)});
}
}  // namespace

Result<Shape> read_shape_value(const json::Value& value) {
  Shape shape;
  Status s = json::decode_value(value, [&](json::Reader& r) { return read_whole_shape(r, shape); });
  if (!s.ok()) return s.error();
  return shape;
}

std::vector<Shape> read_ink_shapes(std::span<const json::Value> values) {
  std::vector<Shape> out;
  out.reserve(values.size());
  for (const json::Value& v : values) {
    auto shape = read_shape_value(v);
    if (shape.ok()) {
      out.push_back(std::move(shape).value());
    } else {
      log::warn("orvane::ink_surface", "ink: a shape this renderer cannot read is left out: {}",
                shape.error_text());
    }
  }
  return out;
}

void write_logical_mosaic(std::string& out, const LogicalMosaic& m) {
  out += "{\"id\":";
  json::append_quoted(out, m.id);
  out += ",\"quad\":[";
  for (size_t i = 0; i < m.quad.size(); ++i) {
    if (i) out += ',';
    out += '[';
    append_number(out, m.quad[i][0]);
    out += ',';
    append_number(out, m.quad[i][1]);
    out += ']';
  }
  out += "],\"cell\":";
  append_number(out, m.cell);
  if (m.effect) {
    out += ",\"effect\":";
    json::append_quoted(out, tag_of(*m.effect));
  }
  if (m.scrim) {
    out += ",\"scrim\":";
    append_number(out, *m.scrim);
  }
  if (m.color) {
    out += ",\"color\":";
    json::append_quoted(out, *m.color);
  }
  out += '}';
}

void write_logical_mosaics(std::string& out, std::span<const LogicalMosaic> mosaics) {
  out += '[';
  for (size_t i = 0; i < mosaics.size(); ++i) {
    if (i) out += ',';
    write_logical_mosaic(out, mosaics[i]);
  }
  out += ']';
}

}  // namespace orvane::draw
