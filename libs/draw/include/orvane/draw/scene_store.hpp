// The scene store: a drawing kept as the put operations that built it. Operations may arrive
// in any order; each field of each record keeps the value of the newest stamp that wrote it
// (last writer wins, field by field). From the merged records the store builds the typed
// shapes in drawing order, each resolved through the frame it hangs on, with the ends of
// pinned arrows moved to their frames.
//
// A store is a plain value: copies are independent. It has no locks; its owner serialises
// every use of it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

// The stamp of one change: the author's counter and the author's id.
struct Stamp {
  double c = 0;
  std::string a;
  bool operator==(const Stamp&) const = default;
};

// x is newer than y when its counter is greater or, with equal counters, its author id is
// greater comparing bytes (a proper prefix being the smaller).
bool is_newer(const Stamp& x, const Stamp& y);

// One operation: set some fields of one shape ("kind" anything but "frame") or of one frame.
struct PutOp {
  std::optional<std::string> kind;
  std::string id;
  Stamp stamp;
  json::Value fields;  // an object; null is a value like any other
};

// How a shape hangs on frames.
struct ShapeLink {
  std::optional<std::string> parent;
  TransformInheritance inheritance;
  std::optional<EndpointAnchors> anchors;
  bool operator==(const ShapeLink&) const = default;
};

// One shape or frame as merged so far, with its typed view cached until it changes.
struct SceneRecord {
  std::string id;
  json::Value fields = json::Value::object();
  std::map<std::string, Stamp, std::less<>> stamps;

  // The cached view: unbuilt, none (the fields make no view) or built.
  mutable bool view_built = false;
  mutable std::optional<Shape> shape_view;
  mutable std::optional<SceneFrame> frame_view;
};

// Frame matrix: the base-box point (size.w·pivot.x, size.h·pivot.y) goes to (pose.x, pose.y)
// and the box turns and scales about it, each only when inherited.
Transform frame_matrix(const SceneFrame& frame, const TransformInheritance& inheritance);

class SceneStore {
 public:
  // True when any field of any record changed.
  bool apply_put(const PutOp& op);
  bool apply_batch(std::span<const PutOp> ops);

  std::optional<Shape> shape(std::string_view id) const;
  std::optional<SceneFrame> frame(std::string_view id) const;
  // None only when the store has no shape record of that id.
  std::optional<ShapeLink> link_of(std::string_view id) const;
  // The page point of an anchor, or none when its frame has no view.
  std::optional<Vec2> anchor_point(const EndpointAnchor& anchor) const;
  // The shape as drawn: world transform, anchored ends. None when the store has no record.
  std::optional<Shape> resolve_shape(const Shape& shape) const;
  // Every drawable shape (rulers left out), resolved, mosaics first, then by z, then by id.
  std::vector<Shape> resolved_shapes() const;

  const std::map<std::string, SceneRecord, std::less<>>& shape_records() const { return shapes_; }
  const std::map<std::string, SceneRecord, std::less<>>& frame_records() const { return frames_; }

 private:
  std::map<std::string, SceneRecord, std::less<>> shapes_;
  std::map<std::string, SceneRecord, std::less<>> frames_;
};

}  // namespace orvane::draw
