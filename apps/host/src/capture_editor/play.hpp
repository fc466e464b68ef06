// The play document of a recording: how it is shown (channels, click marks, pointer skin,
// crop, trim, framing, webcam corner, fast stretches, withheld derived tracks). Kept in
// ".sources" as the final document ("<id>.play.json") and a parked draft
// ("<id>.play-draft.json"). A final save also moves the derived tracks the operator
// switched off out of the sidecar into "<id>.withheld-<track>.json", and back when switched
// on again; track files are only touched under a plain relative name inside the capture's
// folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "captures/media.hpp"
#include "orvane/base/result.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_edit {

struct PointerSkin {
  bool off = false;
  std::string texture = "captured";
  double size = 1.0;
  double opacity = 1.0;
  bool operator==(const PointerSkin&) const = default;
};
struct Trim {
  double start_secs = 0, end_secs = 0;
  bool operator==(const Trim&) const = default;
};
struct CameraSpot {
  std::string corner;  // "top-left", "top-right", "bottom-left", "bottom-right"
  float size = 0;
  bool operator==(const CameraSpot&) const = default;
};

struct PlaybackEdit {
  ChannelMap channels;
  bool marks_on = true;
  std::optional<PointerSkin> pointer;
  std::optional<Region> crop;
  std::optional<Trim> trim;
  std::optional<Framing> framing;
  std::optional<CameraSpot> camera;
  std::optional<std::vector<SpeedSpan>> speeds;
  bool text_off = false;
  bool ui_off = false;
  bool speech_off = false;
  std::string saved_at;
};

// Reads a play document from JSON: an object by key, or an array in key order.
Result<PlaybackEdit> read_playback_edit(const Value& value);
// All twelve keys, absent values as null, channels in name order.
Value to_json(const PlaybackEdit& edit);
// {"off", "texture", "size", "opacity"}: the pointer style of a play document and of the
// overlay job of its export.
Value to_json(const PointerSkin& skin);

// A text that is a relative path of plain names: not empty, no leading "/", no backslash,
// no "." or ".." component.
std::optional<std::string> safe_relative_path(std::string_view text);

// The trim rule: a trim covering the whole of a recording of `duration` seconds (known and
// above 0) is no trim.
void drop_whole_trim(PlaybackEdit& edit, std::optional<double> duration);

// Whether a saved change must be exported again (speeds, the track switches and the time
// stamp never need it).
bool edit_needs_export(const PlaybackEdit& before, const PlaybackEdit& after);

// The final document (the default one when absent or unreadable), trim rule applied.
PlaybackEdit read_play_document(const captures::CaptureStore& store, std::string_view id);
// Parks an edit as the draft. Errors: the id's, "writing <path>: ...".
Status save_play_draft(const captures::CaptureStore& store, std::string_view id, PlaybackEdit edit);
// Saves the final document, removes the draft and moves the derived tracks in or out of
// the sidecar; answers whether the recording must be exported again. Errors: "no such
// capture: <id>", "capture <id> is not a recording", "writing <path>: ...".
Result<bool> save_play_document(const captures::CaptureStore& store, std::string_view id,
                                PlaybackEdit edit);
// Removes a recording's elements track for good.
Status forget_ui_track(const captures::CaptureStore& store, std::string_view id);

// What the recording player opens: the file to play and whether it shows the whole
// recorded source, the poster, the source's size and scales, the duration, source and start,
// the recorded crop and time map, the tracks (with switched-off derived tracks offered
// back) and their data, the retained audio channels with their peaks and webcam clips, and
// the edit (the draft when one is parked, with "draft" true). None when the capture is not
// a recording or has no video to play. Errors: the id's and get_capture's.
Result<std::optional<Value>> load_recording_document(const captures::CaptureStore& store,
                                                     std::string_view id);

// Readies a recording for a new export after an edit: the whole-frame material in
// ".sources" (the top-level video moved there when it is the only copy), the failure marker
// and the old video removed (the capture reads as processing until the export writes a new
// one), and the export order built from the sidecar, the material and the play document.
// None when there is no video to export. Errors: the id's, creating ".sources", "moving
// <artifact> into <material>: ...".
Result<std::optional<captures::RecordingExport>> stage_recording_reexport(
    const captures::CaptureStore& store, std::string_view id);

namespace slots {
// Stages a recording's files for a new export after an edit, starts the export and tells
// the captures HUD; the recording export area fills it.
extern wiring::Slot<std::function<void(const std::string& id)>> rerender_recording;
}  // namespace slots

// The player's save: the final document, then a new export when the edit needs one (asked
// of the export area, not waited for; without one the recording keeps its video and a
// warning says so). Errors: save_play_document's.
Status save_playback(const captures::CaptureStore& store, const std::string& id, PlaybackEdit edit);

}  // namespace orvane::capture_edit
