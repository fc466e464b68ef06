// The export's track painter over the recording library's track overlay painter: the bundle
// becomes one painter, whose ink, pointer and keys layers are painted frame by frame; the
// pointer history and, for framed clips, the pointer body go with the frames.
#pragma once

#include <functional>
#include <string_view>

#include "orvane/recording/replay_painting.hpp"
#include "orvane/recording/track_readers.hpp"
#include "overlay_render/overlay_paint.hpp"

namespace orvane::overlay_render {

// What the program lends the painter: the folders a capture's pictures may be read from,
// and the renderer of pointer styles (none: only the system pointer's picture is drawn).
struct ReplayPainterServices {
  std::function<recording::PictureRoots(std::string_view capture_id)> picture_roots;
  recording::PointerSpriteRenderer pointer_renderer;
};

TrackPainterFactory replay_track_painter(ReplayPainterServices services);

}  // namespace orvane::overlay_render
