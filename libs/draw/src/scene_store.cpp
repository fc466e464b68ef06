#include "orvane/draw/scene_store.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/draw/colors.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::draw {
namespace {

constexpr std::string_view kShapeFields[] = {
    "type",    "transform", "geometry", "style", "z", "parentId", "transformInheritance",
    "anchors", "pivot",     "deleted"};
constexpr std::string_view kFrameFields[] = {"pose", "size", "pivot", "target", "deleted"};

// The field's value when the record holds it and it is not null.
const json::Value* present(const json::Value& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_deleted(const json::Value& fields) {
  auto it = fields.find("deleted");
  return it != fields.end() && it->is_boolean() && it->get<bool>();
}

template <class T>
std::optional<T> read_as(const json::Value* v) {
  if (!v) return std::nullopt;
  auto r = json::decode_value<T>(*v);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

// Merges the operation's fields over the field list; true when anything changed.
bool merge(SceneRecord& rec, const json::Value& fields, const Stamp& stamp,
           std::span<const std::string_view> names) {
  if (!fields.is_object()) return false;
  bool changed = false;
  for (std::string_view name : names) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    auto s = rec.stamps.find(name);
    if (s != rec.stamps.end() && !is_newer(stamp, s->second)) continue;
    rec.fields[std::string(name)] = *it;
    if (s == rec.stamps.end()) {
      rec.stamps.emplace(std::string(name), stamp);
    } else {
      s->second = stamp;
    }
    changed = true;
  }
  if (changed) rec.view_built = false;
  return changed;
}

// Rewrites the fields of older writers: "line" shapes become arrows without markers, and a
// style "opacity" moves into the alpha of its colours.
void rewrite_legacy(json::Value& fields) {
  if (!fields.is_object()) return;
  auto type = fields.find("type");
  if (type != fields.end() && type->is_string() && type->get_ref<const std::string&>() == "line") {
    *type = "arrow";
    auto style = fields.find("style");
    if (style != fields.end() && style->is_object()) {
      auto markers = style->find("markers");
      if (markers == style->end() || markers->is_null()) {
        (*style)["markers"] = json::Value{{"a", "none"}, {"b", "none"}, {"mid", "none"}};
      }
    }
  }
  auto style = fields.find("style");
  if (style != fields.end() && style->is_object()) {
    auto opacity = style->find("opacity");
    if (opacity != style->end() && opacity->is_number()) {
      const double o = opacity->get<double>();
      style->erase("opacity");
      for (const char* key : {"color", "fill"}) {
        auto c = style->find(key);
        if (c != style->end() && c->is_string()) {
          *c = color_with_alpha(c->get_ref<const std::string&>(), o);
        }
      }
    }
  }
}

std::optional<Shape> build_shape(const SceneRecord& rec) {
  const json::Value& f = rec.fields;
  if (is_deleted(f)) return std::nullopt;
  Shape s;
  s.id = rec.id;
  auto type = read_as<ShapeType>(present(f, "type"));
  auto geometry = read_as<Geometry>(present(f, "geometry"));
  const json::Value* z = present(f, "z");
  if (!type || !geometry || !z || !z->is_string()) return std::nullopt;
  s.type = *type;
  s.geometry = std::move(*geometry);
  s.z = z->get<std::string>();
  if (const json::Value* t = present(f, "transform")) {
    auto m = read_as<Transform>(t);
    if (!m) return std::nullopt;
    s.transform = *m;
  }
  if (const json::Value* st = present(f, "style")) {
    auto style = read_as<Style>(st);
    if (!style) return std::nullopt;
    s.style = std::move(*style);
  } else {
    s.style = default_style();
  }
  return s;
}

std::optional<SceneFrame> build_frame(const SceneRecord& rec) {
  const json::Value& f = rec.fields;
  if (is_deleted(f)) return std::nullopt;
  auto pose = read_as<FramePose>(present(f, "pose"));
  auto size = read_as<FrameSize>(present(f, "size"));
  auto pivot = read_as<NormalizedPivot>(present(f, "pivot"));
  if (!pose || !size || !pivot) return std::nullopt;
  return SceneFrame{rec.id, *pose, *size, *pivot, read_as<FrameTarget>(present(f, "target"))};
}

// Byte order of strings; std::string compares chars, which may be signed.
bool bytes_less(std::string_view x, std::string_view y) {
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
    return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
  });
}

}  // namespace

bool is_newer(const Stamp& x, const Stamp& y) {
  if (x.c != y.c) return x.c > y.c;
  return bytes_less(y.a, x.a);
}

Transform frame_matrix(const SceneFrame& frame, const TransformInheritance& inh) {
  const double sx = inh.scale ? frame.pose.scale_x : 1;
  const double sy = inh.scale ? frame.pose.scale_y : 1;
  const double th = inh.rotation ? frame.pose.rotation : 0;
  const double cs = std::cos(th), sn = std::sin(th);
  const double px = frame.size.w * frame.pivot.x, py = frame.size.h * frame.pivot.y;
  const double x = frame.pose.x, y = frame.pose.y;
  return {sx * cs,
          sx * sn,
          -sy * sn,
          sy * cs,
          x - px * sx * cs + py * sy * sn,
          y - px * sx * sn - py * sy * cs};
}

bool SceneStore::apply_put(const PutOp& op) {
  if (op.kind && *op.kind == "frame") {
    SceneRecord& rec = frames_[op.id];
    rec.id = op.id;
    return merge(rec, op.fields, op.stamp, kFrameFields);
  }
  json::Value fields = op.fields;
  rewrite_legacy(fields);
  SceneRecord& rec = shapes_[op.id];
  rec.id = op.id;
  return merge(rec, fields, op.stamp, kShapeFields);
}

bool SceneStore::apply_batch(std::span<const PutOp> ops) {
  bool changed = false;
  for (const PutOp& op : ops) changed = apply_put(op) || changed;
  return changed;
}

std::optional<Shape> SceneStore::shape(std::string_view id) const {
  auto it = shapes_.find(id);
  if (it == shapes_.end()) return std::nullopt;
  const SceneRecord& rec = it->second;
  if (!rec.view_built) {
    rec.shape_view = build_shape(rec);
    rec.view_built = true;
  }
  return rec.shape_view;
}

std::optional<SceneFrame> SceneStore::frame(std::string_view id) const {
  auto it = frames_.find(id);
  if (it == frames_.end()) return std::nullopt;
  const SceneRecord& rec = it->second;
  if (!rec.view_built) {
    rec.frame_view = build_frame(rec);
    rec.view_built = true;
  }
  return rec.frame_view;
}

std::optional<ShapeLink> SceneStore::link_of(std::string_view id) const {
  auto it = shapes_.find(id);
  if (it == shapes_.end()) return std::nullopt;
  const json::Value& f = it->second.fields;
  ShapeLink link;
  if (const json::Value* p = present(f, "parentId");
      p && p->is_string() && !p->get_ref<const std::string&>().empty()) {
    link.parent = p->get<std::string>();
  }
  if (auto inh = read_as<TransformInheritance>(present(f, "transformInheritance"))) {
    link.inheritance = *inh;
  }
  link.anchors = read_as<EndpointAnchors>(present(f, "anchors"));
  return link;
}

std::optional<Vec2> SceneStore::anchor_point(const EndpointAnchor& anchor) const {
  auto fr = frame(anchor.frame_id);
  if (!fr) return std::nullopt;
  return apply(frame_matrix(*fr, TransformInheritance{true, true}), anchor.at.x, anchor.at.y);
}

std::optional<Shape> SceneStore::resolve_shape(const Shape& shape) const {
  auto link = link_of(shape.id);
  if (!link) return std::nullopt;
  Transform world = shape.transform;
  if (link->parent) {
    if (auto fr = frame(*link->parent))
      world = compose(frame_matrix(*fr, link->inheritance), shape.transform);
  }
  if (link->anchors && shape.type == ShapeType::arrow) {
    std::optional<Vec2> pa, pb;
    if (link->anchors->a) pa = anchor_point(*link->anchors->a);
    if (link->anchors->b) pb = anchor_point(*link->anchors->b);
    if (pa || pb) {
      auto end = [&](const std::optional<Vec2>& pinned, const std::optional<Point>& own) {
        if (pinned) return Point{pinned->x, pinned->y, std::nullopt, std::nullopt};
        const Vec2 q = own ? apply(world, own->x, own->y) : apply(world, 0, 0);
        return Point{q.x, q.y, std::nullopt, std::nullopt};
      };
      Shape out = shape;
      out.transform = kIdentity;
      out.geometry = Geometry{};
      out.geometry.a = end(pa, shape.geometry.a);
      out.geometry.b = end(pb, shape.geometry.b);
      out.geometry.curve = shape.geometry.curve;
      return out;
    }
  }
  Shape out = shape;
  out.transform = world;
  return out;
}

std::vector<Shape> SceneStore::resolved_shapes() const {
  std::vector<Shape> drawable;
  for (const auto& [id, rec] : shapes_) {
    auto s = shape(id);
    if (s && s->type != ShapeType::ruler) drawable.push_back(std::move(*s));
  }
  std::sort(drawable.begin(), drawable.end(), [](const Shape& x, const Shape& y) {
    const bool mx = x.type == ShapeType::mosaic, my = y.type == ShapeType::mosaic;
    if (mx != my) return mx;
    if (x.z != y.z) return bytes_less(x.z, y.z);
    return bytes_less(x.id, y.id);
  });
  std::vector<Shape> out;
  out.reserve(drawable.size());
  for (const Shape& s : drawable) {
    if (auto r = resolve_shape(s)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace orvane::draw
