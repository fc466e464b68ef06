// The recorded pointer of a framed video: for one frame of a clip, its time and the pointer
// object that framing plugin layers read (where the pointer is now, the path it took, the
// presses and scroll steps of the last seconds), in pixels of the framed frame, after the
// clip's crop and the recording's zoom. Nothing is kept between frames: a seek or an export
// gives the same answer for the same frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/framing/workspace.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "orvane/recording/replay_models.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::framing {

// Where the laid-out framing puts the recorded picture, in pixels of the framed frame.
struct PictureRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A clip's pointer, built once per clip by the player or the export.
struct ClipPointerSource {
  double recorded_width = 0, recorded_height = 0;  // units of the recorded positions
  bool cropped = false;
  double crop_x = 0, crop_y = 0, crop_width = 1, crop_height = 1;  // fractions of the frame
  double source_width = 0, source_height = 0;  // ≤ 0: positions collapse on the origin
  double clip_start = 0;                       // seconds into the recording
  double fps = 30;
  std::optional<recording::MouseTrack> mouse;
  std::vector<video_rows::ZoomEvent> zoom_events;  // in time order
  pointer::PointerHistory history;
};

// The pointer of a recording's document (its "play" record: the mouse track and the mouse
// events of its track data, the recorded size); crop, clip start, frame rate and zoom are
// left for the clip to set.
ClipPointerSource pointer_source_of_recording(const json::Value& play);

// The part of the recorded frame that fills the picture, as fractions of the frame.
struct VisiblePart {
  double x = 0, y = 0, width = 1, height = 1;
  bool cropped = false;
  double recorded_width = 0, recorded_height = 0;
  double source_width = 0, source_height = 0;
};

// The visible part at recording time `now`: the crop (when set and not empty), narrowed by
// the zoom view at that time.
VisiblePart visible_part_at(const ClipPointerSource& source, double now);
// A recorded position in pixels of the framed frame.
std::pair<double, double> map_recorded_point(const VisiblePart& part, const PictureRect& rect,
                                             double x, double y);

// The pointer object for the window [max(now − span, 0), now]; `pointer` is the recorded
// pointer now, when there is one.
json::Value framed_pointer_input(const VisiblePart& part, double now, double span,
                                 const std::optional<std::pair<double, double>>& pointer,
                                 const pointer::PointerHistory& history, const PictureRect& rect);

// The moment of a frame: its time from the clip's start and, unless `span` is below 0, the
// pointer object.
FrameMoment framed_pointer_at(const ClipPointerSource& source, std::uint32_t frame, double span,
                              const PictureRect& rect);

}  // namespace orvane::framing
