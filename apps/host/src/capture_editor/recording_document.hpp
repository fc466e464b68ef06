// What the capture library and the export read of a recording's documents beyond the
// records themselves: whether an export has anything to paint over the frames and over
// which stretch of capture time, and the zoom shots the play document lets through.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "capture_editor/play.hpp"
#include "capture_editor/records/records.hpp"

namespace orvane::capture_edit {

// (start, length) in capture seconds, present only when the length is above 0: when the
// scene, mouse or keys track has content and its channel is not off, or the clip is
// framed; over the capture length (the time map's end, else `duration_secs`) cut to the
// trim.
std::optional<std::pair<double, double>> overlay_paint_span(const Value& sidecar,
                                                            const PlaybackEdit& play);

// The sidecar's zoom shots; none when the play document switches the zoom channel off.
std::vector<ZoomShot> zoom_shots_of_document(const Value& sidecar, const PlaybackEdit& play);

}  // namespace orvane::capture_edit
