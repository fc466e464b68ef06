// Recording a track's entry in a capture's sidecar: where the track's data is, inline or in
// a file of its own.
#pragma once

#include <cstdint>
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

// Writes a track kept in a file of its own: the text goes whole to
// "tracks/<id>.<file_name>" in the capture's folder ("tracks" made when missing; failure
// "creating the tracks dir: ..."), then the sidecar's `tracks`[kind] names it with its schema
// and count. Fails, the file left unwritten, when the capture has no sidecar.
Status write_text_track(const CaptureStore& store, std::string_view id, std::string_view kind,
                        std::string_view schema, std::string_view file_name,
                        std::string_view text, std::uint64_t count);

}  // namespace orvane::captures
