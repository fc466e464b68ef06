// Recordings in the library: the recording's companions (poster, track files, the sidecar
// with its `media` and `tracks` blocks), the library entries built from them, saving a
// finished take as a capture and stamping the artifact once the export has made it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "captures/listing.hpp"
#include "captures/manifest.hpp"
#include "captures/media.hpp"
#include "captures/sidecar.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;
class CaptureStore;

struct AudioChannelFile {
  fs::path path;  // the channel's WAV file
  double start_secs = 0;
  AudioChannelKind kind = AudioChannelKind::system;
};

struct CameraClipFile {
  fs::path path;  // the clip's MP4 file
  double start_secs = 0;
  double duration_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A track kept in a file of its own: "tracks/<stem>.<suffix>".
struct TrackFile {
  std::string key;
  std::string schema;
  std::optional<std::uint64_t> count;
  std::string suffix;
  std::string bytes;
};

// A value of the sidecar's `tracks`: inline with its events, or kept in a file (the
// records' one entry, with its writer).
using TrackEntry = capture_edit::TrackEntry;

// The finished take, as the recorder hands it over.
struct RecordingSummary {
  std::optional<std::string> app;
  std::optional<std::string> window_title;
  std::optional<CapturedBy> captured_by;
  std::optional<DroppedFrames> dropped_frames;
  base::SystemTime started_at{};
  std::optional<NormRect> crop;
  std::uint32_t width = 0;  // the whole source frame
  std::uint32_t height = 0;
  std::string source_id;
  double duration_secs = 0;
  double scale = 1.0;
  double points_scale = 0;
  std::vector<AudioChannelFile> audio_channels;
  std::vector<CameraClipFile> camera_clips;
  std::vector<TimeSegment> time_map;
  std::vector<TrackFile> track_files;
  std::map<std::string, TrackEntry> inline_tracks;  // ordered by key
  // The poster scaled down to what a card of the captures panel shows (JPEG), so that the
  // panel need not decode the whole frame for it.
  std::optional<std::string> card_picture;
};

// Writes base/<stem>.png (with poster bytes), base/<stem>.card.jpg (with the summary's card
// picture), the track files and, last, <stem>.annot.json.
Status write_video_sidecar(const fs::path& dir, std::string_view stem,
                           const std::optional<std::string>& poster,
                           const RecordingSummary& summary,
                           const std::optional<fs::path>& blob_dir);
std::optional<std::string> recording_poster_path(const fs::path& dir, std::string_view stem);
std::optional<std::string> recording_card_picture_path(const fs::path& dir, std::string_view stem);
std::optional<json::Value> read_sidecar_value(const fs::path& dir, std::string_view stem);
CaptureRecord recording_entry_finished(const fs::path& dir, const fs::path& mp4,
                                       const Manifest& manifest);
CaptureRecord recording_entry_pending(const fs::path& dir, std::string_view stem,
                                      CaptureStatus status, const Manifest& manifest);

// Pictures that a scene track refers to by blob hash, copied into "assets"; the scene gains a
// `pictures` list of the files written. Without a blob folder nothing happens.
Status write_scene_track_pictures(json::Value& scene, const fs::path& assets_dir,
                                  const std::optional<fs::path>& blob_dir);

struct SavedRecording {
  CaptureRecord record;
  std::optional<RecordingExport> export_order;
  // The export only takes the take's pauses out of its times (a copy of its video, quick):
  // the stop waits for it, so the capture has its file when the stop answers.
  bool export_before_answer = false;
};

// Turns a finished take into a capture: its channels and clips go under ".sources", the video
// to the capture folder (or, when an export is owed, to .sources/{id}.mp4 with an export
// order returned). `summary` is narrowed to the channels and clips kept. On failure nothing
// of the take has moved: the video, channels and clips stay where they were.
Result<SavedRecording> save_recording_capture(const CaptureStore& store,
                                              const fs::path& pending_video,
                                              const std::optional<std::string>& poster,
                                              RecordingSummary& summary);

using capture_edit::ExportedArtifact;
// Records the exported artifact in the sidecar's `media.artifact` and the framing (or its
// absence) in the sidecar and manifest.
Status stamp_exported_artifact(const CaptureStore& store, std::string_view id,
                               const ExportedArtifact& artifact,
                               const std::optional<Framing>& framing);

}  // namespace orvane::captures
