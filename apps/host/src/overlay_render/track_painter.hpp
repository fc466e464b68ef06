// The export's track painter over the recording library's track overlay painter: the bundle
// becomes one painter, whose ink, pointer and keys layers are painted frame by frame; the
// pointer history and, for framed clips, the pointer body go with the frames.
#pragma once

#include <functional>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/recording/replay_painting.hpp"
#include "orvane/recording/track_readers.hpp"
#include "overlay_render/overlay_paint.hpp"

namespace orvane::recording {
// The recording library's painter (orvane/recording/track_overlay_painter.hpp).
struct TrackOverlayPainter;
struct OverlayServices;
}  // namespace orvane::recording

namespace orvane::overlay_render {

// What the program lends the painter: the folders a capture's pictures may be read from,
// and the loader of its cursor plugins, called once per painter (none: only the built-in
// pointer kinds are drawn).
struct ReplayPainterServices {
  std::function<recording::PictureRoots(std::string_view capture_id)> picture_roots;
  recording::CursorSetLoader cursor_set;
};

// The track overlay painter of a bundle: its `job` and `play` read by their record readers
// (a failure of either fails the bundle, "reading the bundle: ..."), its catalog and sprites
// as far as they read.
Result<recording::TrackOverlayPainter> read_track_overlay_painter(
    const json::Value& bundle, recording::OverlayServices services);

TrackPainterFactory replay_track_painter(ReplayPainterServices services);

}  // namespace orvane::overlay_render
