// Recording a track's entry in a capture's sidecar: where the track's data is, inline or in
// a file of its own.
#pragma once

#include <string_view>

#include "capture_editor/records/records.hpp"
#include "orvane/base/result.hpp"

namespace orvane::captures {

class CaptureStore;

// Sets `tracks`[track] of the capture's sidecar to the entry (a new name after the others,
// an existing one in its place) and writes the sidecar again, under the capture's record
// lock. Fails with "no sidecar for <id>", "reading <path>: ...", "parsing <path>: ...",
// "<path> is not an object", "<path> has a non-object `tracks`" or "writing ...".
Status put_track_entry(const CaptureStore& store, std::string_view id, std::string_view track,
                       const capture_edit::TrackEntry& entry);

}  // namespace orvane::captures
