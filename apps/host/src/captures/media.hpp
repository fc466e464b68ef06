// The `media` block of a recording's sidecar, the export order built from it, and the
// export-failed marker .sources/{id}.failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "capture_editor/records/records.hpp"
#include "captures/ids.hpp"
#include "captures/store.hpp"

#include "orvane/json/value.hpp"
#include "orvane/recording/camera_placement.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;

// A rectangle in fractions 0..1 of the source frame, origin top left.
struct NormRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const NormRect&) const = default;
};

// A stretch of capture time: played, paused or sped up by its speed (the time map's one
// record).
using TimeSegment = capture_edit::Segment;

struct MediaAudioChannel {
  AudioChannelKind kind = AudioChannelKind::system;
  double start_secs = 0;
};

struct MediaCameraClip {
  double start_secs = 0;
  double duration_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a recording's sidecar says of the take (type "video", codec "h264").
struct Media {
  std::string file;
  double duration_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string source_id;
  std::string started_at;
  std::optional<NormRect> crop;
  std::vector<TimeSegment> time_map;
  std::vector<MediaAudioChannel> audio_channels;
  std::vector<MediaCameraClip> camera_clips;
};

json::Value to_json(const NormRect& v);
json::Value to_json(const Media& v);
std::string_view audio_kind_text(AudioChannelKind kind);      // "system", "microphone"
std::string_view audio_kind_log_name(AudioChannelKind kind);  // "System", "Microphone"

struct ExportAudioInput {
  fs::path path;
  double start_secs = 0;
  double level = 1.0;
};

struct ExportCameraClip {
  fs::path path;
  double start_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Where the webcam picture sits over time, from the camera track and the play document.
  std::vector<recording::CameraPlacement> placements;
};

// Capture seconds over which pointer, keys and scene are painted into the export.
struct PaintSpan {
  double from_secs = 0;
  double to_secs = 0;
};

// Everything the recording export needs, handed over whole.
struct RecordingExport {
  bool crop_present = false;
  NormRect crop;
  std::string capture_id;
  fs::path source_path;
  fs::path artifact_path;
  json::Value play_document = json::Value::object();
  std::optional<PaintSpan> paint;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<ExportAudioInput> audio;
  std::vector<ExportCameraClip> camera_clips;
  json::Value zoom_events = json::Value::array();
  json::Value time_map = json::Value::object();
  json::Value artifact;  // null until an export has produced one
  json::Value tracks = json::Value::object();
  double points_scale = 1.0;
};

// The saved play document .sources/{id}.play.json, or an empty document.
json::Value read_play_document(const CaptureStore& store, const CaptureId& id);
// (on, level) of a channel in the play document's `channels`; a channel it does not name
// is on at level 1.0.
std::pair<bool, double> find_audio_channel(const json::Value& play, AudioChannelKind kind);

// The display scale at the centre of a source's current bounds, when known. The screen
// source provides the lookup; without one a source's points scale is its pixel scale.
using DisplayScaleLookup = std::function<std::optional<double>(std::string_view source_id)>;
namespace slots {
extern wiring::Slot<DisplayScaleLookup> display_scale_lookup;
}  // namespace slots
double source_points_scale(double scale, std::optional<double> points_scale,
                           std::string_view source_id);

// The export order of a recording whose artifact is still owed, or none when there is
// nothing (or nothing possible) to export.
std::optional<RecordingExport> build_recording_export(const CaptureStore& store,
                                                      std::string_view id,
                                                      const fs::path& source_path);
// Export orders of every retained recording source without an artifact or a failed marker.
std::vector<RecordingExport> pending_recording_exports(const CaptureStore& store);
// Writes the empty marker .sources/{id}.failed; a failure is only logged.
void write_source_marker(const CaptureStore& store, const CaptureId& id);

}  // namespace orvane::captures
