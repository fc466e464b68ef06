// The capture store: where the capture library lives ({app data}/captures) and the few
// settings it needs. Every capture is one folder named by its id; the root also holds the
// reserved folders ".pending" (staging), ".sources" (what captures were made from) and
// ".backup" (captures archived long enough). The store keeps no index: every operation
// looks at the disk again.
//
// Copies of a store share its settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "captures/ids.hpp"
#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
class CaptureStoreLink;
}  // namespace orvane::hub

namespace orvane::captures {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultNamingTemplate = "{app} - {window}";

struct RetentionDays {
  std::uint32_t archived_days = 14;
  std::uint32_t backup_days = 30;
};

class CaptureStore {
 public:
  // Opens (and creates) the capture root under the application data folder. Fails with
  // "creating the capture root at <path>" when the root cannot be made, and when a reserved
  // folder is a link or a file. Leftovers of saves that never finished are removed, unless
  // another opening of the library (another process) is still open: its saves are left alone.
  static Result<CaptureStore> open(const fs::path& app_data, std::string app_version);

  const fs::path& root() const { return root_; }
  const std::string& app_version() const { return app_version_; }

  // The settings are shared by every copy of the store.
  void set_naming_template(std::string_view text) const;
  std::string naming_template() const;
  // Each value is clamped to at most 3650.
  void set_retention_days(std::uint32_t archived_days, std::uint32_t backup_days) const;
  RetentionDays retention_days() const;
  void set_blob_dir(fs::path dir) const;
  std::optional<fs::path> blob_dir() const;
  void set_capture_reading(bool on) const;
  bool capture_reading() const;

  // The files (not staging folders) that an earlier run left in ".pending", found when this
  // opening was the only one of the library: takes a crash interrupted. Answered once; later
  // calls and copies answer nothing.
  std::vector<fs::path> take_crash_leftovers() const;

 private:
  struct Shared;
  CaptureStore(fs::path root, std::string app_version);
  fs::path root_;
  std::string app_version_;
  std::shared_ptr<Shared> shared_;
};

// ---- resolving ids ----

// Names of the real folders of the root (links and files skipped, names taken lossily),
// without the reserved ones, in the order the file system gives.
Result<std::vector<std::string>> list_capture_names(const CaptureStore& store);
// {root}/{id} when it is a real folder. "invalid capture id: " / "no such capture: " + id.
Result<fs::path> capture_dir_path(const CaptureStore& store, std::string_view id);
// {root}/{id}, else {root}/.backup/{id}, each only as a real folder.
Result<fs::path> find_capture_dir(const CaptureStore& store, std::string_view id);
// Success when the root holds the capture's artifact ({id}.png, {id}.mp4) or, for a recording
// still being exported, a video sidecar of that id.
Status require_capture_artifact(const CaptureStore& store, std::string_view id);
// {root}/{id}/{id}.annot.json when it exists.
std::optional<fs::path> annot_sidecar_path(const CaptureStore& store, std::string_view id);
// The stem of a "<stem>.annot.json" whose `media.type` is "video".
std::optional<std::string> video_sidecar_stem(const fs::path& sidecar);

struct SidecarFrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};
std::optional<SidecarFrameSize> read_sidecar_frame(const CaptureStore& store, std::string_view id);
// Removes the named top-level keys from a capture's sidecar (root or .backup); a capture
// without a sidecar is left as it is.
Status strip_sidecar_blocks(const CaptureStore& store, std::string_view id,
                            const std::vector<std::string>& keys);
// Whether .sources/{id}.failed exists as a file.
bool has_export_failed_marker(const fs::path& root, const CaptureId& id);

// ---- companion paths (built from checked ids only) ----

enum class AudioChannelKind { system, microphone };

fs::path source_video_path(const CaptureStore& store, const CaptureId& id);
fs::path source_frame_path(const CaptureStore& store, const CaptureId& id);
fs::path source_assets_dir(const CaptureStore& store);
fs::path edit_record_path(const CaptureStore& store, const CaptureId& id);
fs::path play_document_path(const CaptureStore& store, const CaptureId& id);
fs::path play_draft_path(const CaptureStore& store, const CaptureId& id);
fs::path camera_clip_path(const CaptureStore& store, const CaptureId& id, std::size_t index);
fs::path audio_channel_path(const CaptureStore& store, const CaptureId& id, AudioChannelKind kind);
fs::path export_failed_marker_path(const fs::path& root, const CaptureId& id);
// .pending/capture-{YYYYMMDD-HHMMSS-mmm}-{tag}.png and
// .pending/recording-{YYYYMMDD-HHMMSS}-{tag}.mp4
fs::path pending_capture_path(const CaptureStore& store);
fs::path pending_recording_path(const CaptureStore& store);

// ---- the Hub ----

// Gives the store the Hub's capture settings (naming template, retention, capture reading),
// lets later setting changes reach it, and keeps it where commands find it
// (`library_of`). A second call keeps the first store.
void attach_to_hub(hub::Hub& hub, const CaptureStore& store);
// The store attached to the Hub, or null before start-up attached one.
const CaptureStore* library_of(hub::Hub& hub);

}  // namespace orvane::captures
