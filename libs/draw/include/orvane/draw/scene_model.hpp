// The annotation scene model: the shape records that the drawing pages write, with their JSON
// field names, and the typed views that the renderer draws.
//
// Coordinates and lengths are logical units of a page 1000 units wide; angles are radians.
//
// Every record has a reader, `read_json(json::Reader&, Record&)`, found by argument-dependent
// lookup, so `json::decode_value<Point>(value)` or `json::decode_text<Style>(text)` reads one
// (include orvane/json/reader.hpp there). The readers apply these rules:
// - a record is an object, or an array holding its field values in field order (trailing
//   optional and defaulted fields may be left off; too many elements are refused);
// - unknown keys are ignored; every number is read as a 64-bit float;
// - required fields must be present with a value of their type; optional ones read absent
//   and null as "not set"; defaulted ones read absent as their default and refuse null;
// - an enumeration is a lower-case tag string, or an object whose single key is the tag and
//   whose value is null.
// A failure names the field (as a dotted path, "field `geometry.a`: ...") and the fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::draw {

enum class ShapeType : uint8_t {
  stroke,
  arrow,
  rect,
  ellipse,
  text,
  highlight,
  image,
  counter,
  mosaic,
  ruler
};
enum class Marker : uint8_t { none, arrow, triangle, dot, circle, bar };
enum class MosaicEffect : uint8_t { mosaic, blur, honeycomb };

// The tag of each value, as written in JSON.
std::string_view tag_of(ShapeType type);
std::string_view tag_of(Marker marker);
std::string_view tag_of(MosaicEffect effect);

// Six numbers [a, b, c, d, e, f] mapping (x, y) to (a·x + c·y + e, b·x + d·y + f).
using Transform = std::array<double, 6>;
inline constexpr Transform kIdentity{1, 0, 0, 1, 0, 0};

struct Vec2 {
  double x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

// m × n: n applies first.
Transform compose(const Transform& m, const Transform& n);
Vec2 apply(const Transform& m, double x, double y);

struct Point {
  double x = 0;
  double y = 0;
  std::optional<double> p;  // pen pressure 0..1
  std::optional<double> t;  // milliseconds since the stroke started
  bool operator==(const Point&) const = default;
};

// The bend of an arrow a→b: handle at a + t·(b − a) + u·(−(b.y − a.y), b.x − a.x).
struct SegmentCurve {
  double t = 0;
  double u = 0;
  bool operator==(const SegmentCurve&) const = default;
};

struct ImageBlob {
  std::string hash;
  double w = 0;
  double h = 0;
  std::string type;
  bool operator==(const ImageBlob&) const = default;
};

// The geometry of every shape type, in the shape's local coordinates.
struct Geometry {
  std::vector<Point> points;
  std::optional<Point> a;
  std::optional<Point> b;
  std::optional<SegmentCurve> curve;
  std::optional<std::vector<std::array<double, 2>>> cuts;  // [from, to] along the outline
  double w = 0;
  double h = 0;
  std::optional<std::string> text;
  std::optional<bool> constrained;
  std::optional<std::string> marked;
  std::optional<std::string> src;
  std::optional<ImageBlob> blob;
  std::optional<double> n;
  std::optional<double> r;
  std::optional<std::string> unit;
  bool operator==(const Geometry&) const = default;
};

struct SegmentMarkers {
  Marker a = Marker::none;
  Marker b = Marker::none;
  Marker mid = Marker::none;
  bool operator==(const SegmentMarkers&) const = default;
};

struct MosaicStyle {
  MosaicEffect effect = MosaicEffect::mosaic;
  double strength = 0;
  std::optional<double> scrim;
  bool operator==(const MosaicStyle&) const = default;
};

struct Style {
  std::string color;
  double size = 0;
  std::optional<std::string> fill;
  std::optional<double> font_size;  // "fontSize"
  std::optional<SegmentMarkers> markers;
  std::optional<MosaicStyle> mosaic;
  std::optional<std::string> background;
  std::optional<std::string> highlight;
  std::optional<bool> marker;
  bool operator==(const Style&) const = default;
};

// "#C8102E", size 4, background "#F6F2EC".
Style default_style();

struct TransformInheritance {
  bool rotation = true;
  bool scale = true;
  bool operator==(const TransformInheritance&) const = default;
};

struct EndpointAnchor {
  std::string frame_id;  // "frameId"
  Point at;              // in the frame's base box
  bool operator==(const EndpointAnchor&) const = default;
};

struct EndpointAnchors {
  std::optional<EndpointAnchor> a;
  std::optional<EndpointAnchor> b;
  bool operator==(const EndpointAnchors&) const = default;
};

struct NormalizedPivot {
  double x = 0;
  double y = 0;
  bool operator==(const NormalizedPivot&) const = default;
};

struct FramePose {
  double x = 0;
  double y = 0;
  double scale_x = 1;  // "scaleX"
  double scale_y = 1;  // "scaleY"
  double rotation = 0;
  bool operator==(const FramePose&) const = default;
};

struct FrameSize {
  double w = 0;
  double h = 0;
  bool operator==(const FrameSize&) const = default;
};

struct FrameTarget {
  std::string kind;
  std::string id;
  bool operator==(const FrameTarget&) const = default;
};

// The typed shape that the renderer draws.
struct Shape {
  std::string id;
  ShapeType type = ShapeType::stroke;
  Transform transform = kIdentity;
  Geometry geometry;
  Style style;
  std::string z;  // ordering key, compared as bytes
  bool operator==(const Shape&) const = default;
};

// An invisible container that shapes hang on and arrow ends are pinned to.
struct SceneFrame {
  std::string id;
  FramePose pose;
  FrameSize size;
  NormalizedPivot pivot;
  std::optional<FrameTarget> target;
  bool operator==(const SceneFrame&) const = default;
};

// A mosaic region in logical coordinates, as written for the overlay render.
struct LogicalMosaic {
  std::string id;
  std::vector<std::array<double, 2>> quad;
  double cell = 0;
  std::optional<MosaicEffect> effect;  // reads "mosaic" when absent
  std::optional<double> scrim;
  std::optional<std::string> color;
  bool operator==(const LogicalMosaic&) const = default;
};

// Readers (see the rules at the top of this file).
Status read_json(json::Reader& r, ShapeType& out);
Status read_json(json::Reader& r, Marker& out);
Status read_json(json::Reader& r, MosaicEffect& out);
Status read_json(json::Reader& r, Point& out);
Status read_json(json::Reader& r, SegmentCurve& out);
Status read_json(json::Reader& r, ImageBlob& out);
Status read_json(json::Reader& r, Geometry& out);
Status read_json(json::Reader& r, SegmentMarkers& out);
Status read_json(json::Reader& r, MosaicStyle& out);
Status read_json(json::Reader& r, Style& out);
Status read_json(json::Reader& r, TransformInheritance& out);
Status read_json(json::Reader& r, EndpointAnchor& out);
Status read_json(json::Reader& r, EndpointAnchors& out);
Status read_json(json::Reader& r, NormalizedPivot& out);
Status read_json(json::Reader& r, FramePose& out);
Status read_json(json::Reader& r, FrameSize& out);
Status read_json(json::Reader& r, FrameTarget& out);
Status read_json(json::Reader& r, LogicalMosaic& out);

// A transform: an array of exactly six numbers.
Result<Transform> read_transform(const json::Value& value);

// A whole shape from one ink record: "id", "type", "transform", "geometry" and "style"
// required, "z" defaulted to the empty string; or the array [id, type, transform, geometry,
// style, z?]. Nothing else is filled in: no identity transform, no default style, and legacy
// type tags are refused. The value is not changed.
Result<Shape> read_shape_value(const json::Value& value);

// The shapes of an ink scene that read, in order. Each one that does not read is left out
// with a warning naming the fault; one bad shape never empties the drawing.
std::vector<Shape> read_ink_shapes(std::span<const json::Value> values);

// Appends the compact JSON text of one region: "id", "quad", "cell", then "effect", "scrim"
// and "color" when set; numbers that are not finite are written as null.
void write_logical_mosaic(std::string& out, const LogicalMosaic& mosaic);
// "[", the regions separated by ",", "]".
void write_logical_mosaics(std::string& out, std::span<const LogicalMosaic> mosaics);

}  // namespace orvane::draw
