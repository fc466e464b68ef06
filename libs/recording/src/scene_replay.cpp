#include "orvane/recording/scene_replay.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace orvane::recording {
namespace {

constexpr std::size_t kCheckpointFrom = 256;  // batches from which checkpoints are kept
constexpr std::size_t kCheckpointSlots = 16;
constexpr double kWindowSheetPoints = 1280;

// The `points` array of an operation's fields, when it has one.
const json::Value* points_of(const json::Value& fields) {
  const json::Value* points = find_member(find_member(&fields, "geometry"), "points");
  return points != nullptr && points->is_array() ? points : nullptr;
}

// The largest finite point time of an operation in milliseconds; 0 for a "frame" operation
// and one without timed points.
double stroke_duration_ms(const std::optional<std::string>& kind, const json::Value& fields) {
  if (kind && *kind == "frame") return 0;
  const json::Value* points = points_of(fields);
  if (points == nullptr) return 0;
  double longest = 0;
  for (const auto& p : *points) {
    const json::Value* t = nullptr;
    if (p.is_object()) {
      t = find_member(&p, "t");
    } else if (p.is_array() && p.size() >= 4) {
      t = &p[3];
    }
    if (t != nullptr && t->is_number()) {
      const double v = t->get<double>();
      if (std::isfinite(v)) longest = std::max(longest, v);
    }
  }
  return longest;
}

std::optional<std::string> kind_of(const json::Value& op) {
  const json::Value* kind = nullptr;
  if (op.is_object()) {
    kind = find_member(&op, "kind");
  } else if (op.is_array() && !op.empty()) {
    kind = &op[0];
  }
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  return kind->get<std::string>();
}

const json::Value& fields_of(const json::Value& op) {
  static const json::Value kNull;
  if (op.is_object()) {
    if (const json::Value* f = find_member(&op, "fields")) return *f;
  } else if (op.is_array() && op.size() >= 4) {
    return op[3];
  }
  return kNull;
}

void finish_playback(ScenePlayback& playback, const json::Value* logical_width,
                     const json::Value* pictures) {
  std::stable_sort(
      playback.batches.begin(), playback.batches.end(),
      [](const SceneBatch& a, const SceneBatch& b) { return a.start_secs < b.start_secs; });
  if (logical_width != nullptr && logical_width->is_number() && logical_width->get<double>() > 0) {
    playback.logical_width = logical_width->get<double>();
  }
  if (pictures != nullptr && pictures->is_object()) {
    for (auto it = pictures->begin(); it != pictures->end(); ++it) {
      if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty()) {
        playback.pictures[it.key()] = it.value().get<std::string>();
      }
    }
  }
}

bool finite_number(const json::Value* v) {
  return v != nullptr && v->is_number() && std::isfinite(v->get<double>());
}

}  // namespace

std::optional<ScenePlayback> read_scene_track(const json::Value* document) {
  const json::Value* batches = find_member(document, "batches");
  if (batches == nullptr || !batches->is_array()) return std::nullopt;
  ScenePlayback playback;
  for (const auto& b : *batches) {
    const json::Value* at = find_member(&b, "at_secs");
    const json::Value* ops = find_member(&b, "ops");
    if (!finite_number(at) || ops == nullptr || !ops->is_array() || ops->empty()) continue;
    SceneBatch batch;
    batch.at_secs = at->get<double>();
    double duration = 0;
    for (const auto& op : *ops) {
      duration = std::max(duration, stroke_duration_ms(kind_of(op), fields_of(op)));
      if (auto read = read_put_op(op); read.ok()) batch.ops.push_back(std::move(read).value());
    }
    batch.start_secs = batch.at_secs - duration / 1000;
    playback.batches.push_back(std::move(batch));
  }
  if (playback.batches.empty()) return std::nullopt;
  finish_playback(playback, find_member(document, "logical_width"),
                  find_member(document, "pictures"));
  return playback;
}

std::optional<ScenePlayback> read_scene_track_text(std::string_view text) {
  auto content = json::parse_content(text);
  if (!content.ok() || !content->is_object()) return std::nullopt;
  const json::Content* batches = content->find("batches");
  if (batches == nullptr || !batches->is_array()) return std::nullopt;
  ScenePlayback playback;
  for (const auto& b : batches->items()) {
    if (!b.is_object()) continue;
    const json::Content* at = b.find("at_secs");
    const json::Content* ops = b.find("ops");
    if (at == nullptr || !at->is_number() || !std::isfinite(at->to_double()) || ops == nullptr ||
        !ops->is_array() || ops->items().empty()) {
      continue;
    }
    SceneBatch batch;
    batch.at_secs = at->to_double();
    double duration = 0;
    for (const auto& op : ops->items()) {
      const json::Value value = json::to_value(op);
      duration = std::max(duration, stroke_duration_ms(kind_of(value), fields_of(value)));
      if (auto read = read_put_op(op); read.ok()) batch.ops.push_back(std::move(read).value());
    }
    batch.start_secs = batch.at_secs - duration / 1000;
    playback.batches.push_back(std::move(batch));
  }
  if (playback.batches.empty()) return std::nullopt;
  const json::Content* width = content->find("logical_width");
  const json::Content* pictures = content->find("pictures");
  const json::Value width_value = width ? json::to_value(*width) : json::Value();
  const json::Value pictures_value = pictures ? json::to_value(*pictures) : json::Value();
  finish_playback(playback, &width_value, &pictures_value);
  return playback;
}

SceneReplay::SceneReplay(ScenePlayback playback) : playback_(std::move(playback)) {
  const std::size_t n = playback_.batches.size();
  checkpoint_every_ = n >= kCheckpointFrom ? (n + kCheckpointSlots - 1) / kCheckpointSlots : 0;
}

SceneReplay::SceneReplay(ScenePlayback playback, std::size_t checkpoint_every)
    : playback_(std::move(playback)), checkpoint_every_(checkpoint_every) {}

bool SceneReplay::drawing_at(double t) const {
  for (const auto& [id, s] : strokes_) {
    const double elapsed = (t - s.start_secs) * 1000;
    if (0 <= elapsed && elapsed < s.duration_ms) return true;
  }
  return false;
}

bool SceneReplay::seek(double t) {
  const auto& batches = playback_.batches;
  const double lo = std::min(last_secs_, t), hi = std::max(last_secs_, t);
  bool drawing = false;
  for (const auto& [id, s] : strokes_) {
    if (s.start_secs < hi && s.start_secs + s.duration_ms / 1000 > lo) {
      drawing = true;
      break;
    }
  }

  bool rewound = false;
  if (t < last_secs_ && applied_ > 0 && batches[applied_ - 1].start_secs > t) {
    rewound = true;
    const SceneCheckpoint* from = nullptr;
    for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it) {
      if (*it && batches[(*it)->applied - 1].start_secs <= t) {
        from = &**it;
        break;
      }
    }
    if (from != nullptr) {
      scene_ = from->scene;
      strokes_ = from->strokes;
      applied_ = from->applied;
    } else {
      scene_ = draw::SceneStore();
      strokes_.clear();
      applied_ = 0;
    }
  }

  if (applied_ == batches.size() || batches[applied_].start_secs > t) {
    last_secs_ = t;
    return drawing || rewound || drawing_at(t);
  }

  while (applied_ < batches.size() && batches[applied_].start_secs <= t) {
    const SceneBatch& batch = batches[applied_];
    for (const auto& op : batch.ops) scene_.apply_put(op);
    for (const auto& op : batch.ops) {
      if (op.kind && *op.kind == "frame") continue;
      const double duration = stroke_duration_ms(op.kind, op.fields);
      if (duration > 0) {
        strokes_[op.id] = StrokeDrawing{batch.at_secs - duration / 1000, duration};
      } else if (points_of(op.fields) != nullptr) {
        strokes_.erase(op.id);
      }
    }
    ++applied_;
    ++applied_total_;
    if (checkpoint_every_ > 0 && applied_ % checkpoint_every_ == 0) {
      const std::size_t slot = applied_ / checkpoint_every_ - 1;
      if (checkpoints_.size() <= slot) checkpoints_.resize(slot + 1);
      if (!checkpoints_[slot]) checkpoints_[slot] = SceneCheckpoint{strokes_, applied_, scene_};
    }
  }
  last_secs_ = t;
  return true;
}

std::vector<draw::Shape> SceneReplay::shapes() const {
  std::vector<draw::Shape> out;
  for (auto& shape : scene_.resolved_shapes()) {
    auto it = strokes_.find(shape.id);
    if (it != strokes_.end()) {
      // A hair of slack: a stroke is whole at its batch's own time whatever the rounding of
      // start = at - duration.
      const double elapsed = (last_secs_ - it->second.start_secs) * 1000 + 1e-6;
      auto& points = shape.geometry.points;
      if (!(it->second.duration_ms <= elapsed) && !points.empty()) {
        std::erase_if(points, [&](const draw::Point& p) { return p.t.value_or(0) > elapsed; });
        if (points.empty()) continue;
      }
    }
    out.push_back(std::move(shape));
  }
  return out;
}

bool seek_scene_replay(SceneReplay& replay, double t) {
  return replay.seek(t);
}

std::vector<draw::Shape> scene_replay_shapes(const SceneReplay& replay) {
  return replay.shapes();
}

std::vector<draw::ShapeMosaicRegion> scene_mosaic_regions(const std::vector<draw::Shape>& shapes) {
  std::vector<draw::ShapeMosaicRegion> out;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].type != draw::ShapeType::mosaic) continue;
    if (auto region = draw::mosaic_region_of_shape(shapes[i], "m" + std::to_string(i + 1))) {
      out.push_back(std::move(*region));
    }
  }
  return out;
}

draw::LogicalMosaic logical_mosaic_of(const draw::ShapeMosaicRegion& region) {
  draw::LogicalMosaic m;
  m.id = region.id;
  for (const auto& c : region.corners) m.quad.push_back({c.x, c.y});
  m.cell = region.base;
  switch (region.effect) {
    case 1:
      m.effect = draw::MosaicEffect::blur;
      break;
    case 2:
      m.effect = draw::MosaicEffect::honeycomb;
      break;
    default:
      m.effect = draw::MosaicEffect::mosaic;
      break;
  }
  if (region.scrim_present) m.scrim = region.scrim_alpha;
  m.color = region.scrim_color;
  return m;
}

ViewGeometry view_geometry(const FrameView& v) {
  ViewGeometry g;
  if (v.crop && v.crop->width > 0 && v.crop->height > 0) {
    g.whole_width = v.frame_width / v.crop->width;
    g.whole_height = v.frame_height / v.crop->height;
    g.offset_x = -(v.crop->x * g.whole_width);
    g.offset_y = -(v.crop->y * g.whole_height);
  } else {
    g.whole_width = v.frame_width;
    g.whole_height = v.frame_height;
  }
  g.px_per_source_x = v.source_width > 0 ? g.whole_width / v.source_width : 0;
  g.px_per_source_y = v.source_height > 0 ? g.whole_height / v.source_height : 0;
  if (v.source_width > 0) {
    double s = v.points_scale ? *v.points_scale : v.pixel_scale;
    if (!(s > 0)) s = 1;
    g.px_per_point = g.whole_width / v.source_width * s;
  } else {
    g.px_per_point = 1;
  }
  return g;
}

draw::Transform scene_view_transform(const FrameView& view, double logical_width) {
  const ViewGeometry g = view_geometry(view);
  const double l = logical_width > 0 ? logical_width : 1000;
  double scale = g.whole_width / l;
  if (view.window_source) {
    double points_width = view.pixel_scale > 0 ? view.source_width / view.pixel_scale : 0;
    if (!(points_width > 0)) points_width = g.whole_width;
    scale = (g.whole_width / points_width) * (kWindowSheetPoints / l);
  }
  return draw::Transform{scale, 0, 0, scale, g.offset_x, g.offset_y};
}

std::vector<std::array<std::int64_t, 4>> scene_mosaic_boxes(const ScenePlayback& playback,
                                                            const FrameView& view) {
  std::vector<double> times;
  times.reserve(playback.batches.size());
  for (const auto& b : playback.batches) times.push_back(b.at_secs);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const draw::Transform m = scene_view_transform(view, playback.logical_width);
  SceneReplay replay(playback, 0);
  std::vector<std::array<std::int64_t, 4>> out;
  for (double t : times) {
    replay.seek(t);
    for (const auto& region : scene_mosaic_regions(replay.shapes())) {
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (const auto& c : region.corners) {
        const double x = m[0] * c.x + m[2] * c.y + m[4], y = m[1] * c.x + m[3] * c.y + m[5];
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        continue;
      constexpr double kLimit = 1e15;  // far past any frame; keeps the casts defined
      const auto left = std::int64_t(std::clamp(std::floor(x0), -kLimit, kLimit));
      const auto top = std::int64_t(std::clamp(std::floor(y0), -kLimit, kLimit));
      const auto right = std::int64_t(std::clamp(std::ceil(x1), -kLimit, kLimit));
      const auto bottom = std::int64_t(std::clamp(std::ceil(y1), -kLimit, kLimit));
      if (right <= left || bottom <= top) continue;
      const std::array<std::int64_t, 4> box{left, top, right - left, bottom - top};
      if (std::find(out.begin(), out.end(), box) == out.end()) out.push_back(box);
    }
  }
  return out;
}

void paint_replayed_ink(canvas::Canvas2d& canvas, const std::vector<draw::Shape>& shapes,
                        ScenePictureSource& pictures, const draw::Transform& transform) {
  draw::MosaicSource mosaic;
  mosaic.mode = draw::MosaicSource::kHolesOnly;
  draw::render_draw_scene(
      canvas, transform, shapes,
      [&](const draw::Shape& shape) { return pictures.picture_for(shape); }, mosaic,
      draw::ClipSource(), nullptr);
}

}  // namespace orvane::recording
