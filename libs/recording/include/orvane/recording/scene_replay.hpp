// Scene replay: the ink of a recording (the `scene` track's batches of drawing operations)
// as it stood at any capture second, with freehand strokes drawing themselves point by point
// over the time they took. Seeking forward applies the batches in between; seeking back
// restarts from the latest checkpoint (a stored copy of the scene) that is early enough.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/renderer.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/draw/scene_store.hpp"
#include "orvane/json/value.hpp"
#include "orvane/recording/track_readers.hpp"

namespace orvane::recording {

struct SceneBatch {
  std::vector<draw::PutOp> ops;
  double at_secs = 0;
  double start_secs = 0;  // at_secs less the batch's longest stroke
};

struct ScenePlayback {
  std::vector<SceneBatch> batches;  // sorted by start_secs, never empty
  double logical_width = 1000;
  std::map<std::string, std::string> pictures;  // picture id to source text
};

// None unless the document is an object with at least one batch that reads.
std::optional<ScenePlayback> read_scene_track(const json::Value* document);
// The same from the file's text; an operation with a repeated key is skipped.
std::optional<ScenePlayback> read_scene_track_text(std::string_view text);

struct StrokeDrawing {
  double start_secs = 0;
  double duration_ms = 0;
};

struct SceneCheckpoint {
  std::unordered_map<std::string, StrokeDrawing> strokes;
  std::size_t applied = 0;
  draw::SceneStore scene;
};

class SceneReplay {
 public:
  explicit SceneReplay(ScenePlayback playback);
  // With a checkpoint every `checkpoint_every` batches (0: none), whatever the track's length.
  SceneReplay(ScenePlayback playback, std::size_t checkpoint_every);

  // Moves to `t`; whether the picture may have changed since the previous seek.
  bool seek(double t);
  // The shapes at the last seek in drawing order, strokes cut to the points drawn by then.
  std::vector<draw::Shape> shapes() const;

  const ScenePlayback& playback() const { return playback_; }
  std::size_t applied() const { return applied_; }
  std::size_t checkpoint_every() const { return checkpoint_every_; }
  // Batches applied in all, rewinds included (for measuring seeks).
  std::size_t batches_applied_total() const { return applied_total_; }

 private:
  bool drawing_at(double t) const;

  ScenePlayback playback_;
  std::vector<std::optional<SceneCheckpoint>> checkpoints_;
  draw::SceneStore scene_;
  std::unordered_map<std::string, StrokeDrawing> strokes_;
  std::size_t applied_ = 0;
  double last_secs_ = -std::numeric_limits<double>::infinity();
  std::size_t checkpoint_every_ = 0;
  std::size_t applied_total_ = 0;
};

bool seek_scene_replay(SceneReplay& replay, double t);
std::vector<draw::Shape> scene_replay_shapes(const SceneReplay& replay);

// The mosaic regions of the shapes, named "m" and the shape's number counted from 1.
std::vector<draw::ShapeMosaicRegion> scene_mosaic_regions(const std::vector<draw::Shape>& shapes);
// The same as the overlay render writes them (logical units).
draw::LogicalMosaic logical_mosaic_of(const draw::ShapeMosaicRegion& region);

struct CropRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

// The recorded source as the frame shows it.
struct FrameView {
  std::optional<double> points_scale;
  double source_width = 0, source_height = 0;  // pixels
  double pixel_scale = 1;
  bool window_source = false;
  std::optional<CropRect> crop;  // fractions of the source
  double frame_width = 0, frame_height = 0;
};

// Derived quantities of a view: the whole source in frame pixels, the crop offset, frame
// pixels per source pixel and per point.
struct ViewGeometry {
  double whole_width = 0, whole_height = 0;
  double offset_x = 0, offset_y = 0;
  double px_per_source_x = 0, px_per_source_y = 0;
  double px_per_point = 1;
};
ViewGeometry view_geometry(const FrameView& view);

// Scene units to frame pixels: 0 to logical_width across the source's width (a window
// source's ink lies on a sheet 1280 points wide).
draw::Transform scene_view_transform(const FrameView& view, double logical_width);

// The boxes [x, y, width, height] in frame pixels, bounded outward, of every place a mosaic
// of the scene ever covered: each mosaic at the time of every batch, each box once, in the
// order first shown.
std::vector<std::array<std::int64_t, 4>> scene_mosaic_boxes(const ScenePlayback& playback,
                                                            const FrameView& view);

// Clears the canvas and draws the shapes; mosaic shapes leave holes.
void paint_replayed_ink(canvas::Canvas2d& canvas, const std::vector<draw::Shape>& shapes,
                        ScenePictureSource& pictures, const draw::Transform& transform);

}  // namespace orvane::recording
