// Saving captures. A new capture is built whole in a staging folder under ".pending"
// (manifest, artifact, companions) and renamed into the root as the last step, so the root
// only ever holds complete captures: a save that fails or is cut short leaves nothing
// behind in the root, and its staging folder is removed (at the latest when the store opens
// next). A rewrite builds the new version beside the old one and swaps the two in one step.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "captures/ids.hpp"
#include "captures/listing.hpp"
#include "captures/manifest.hpp"
#include "captures/sidecar.hpp"
#include "captures/sources.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;
class CaptureStore;

// A capture being built: a fresh id and its staging folder holding the manifest. Files go
// into `dir()`; `commit()` renames the folder to `final_dir()`. Dropped without a commit, it
// removes the staging folder and whatever it placed under ".sources".
class NewCapture {
 public:
  NewCapture(NewCapture&& other) noexcept;
  NewCapture& operator=(NewCapture&&) = delete;
  ~NewCapture();

  const CaptureId& id() const { return id_; }
  const fs::path& dir() const { return staging_; }
  const fs::path& final_dir() const { return final_; }
  Status commit();

 private:
  friend Result<NewCapture> new_capture(const CaptureStore&, const CaptureMeta&);
  friend Result<NewCapture> stage_capture(const CaptureStore&, const CaptureId&, const Manifest&,
                                          bool*);
  NewCapture(const CaptureStore& store, CaptureId id, fs::path staging, fs::path final_dir);
  fs::path root_;
  CaptureId id_;
  fs::path staging_;
  fs::path final_;
  bool done_ = false;
};

// Allocates a fresh id and stages its folder with the manifest built from `meta`.
Result<NewCapture> new_capture(const CaptureStore& store, const CaptureMeta& meta);

// A finished still capture as the capture pipeline hands it over.
struct FinishedCapture {
  std::string png;  // the flattened picture: the artifact
  base::SystemTime capture_time{};
  SidecarContent sidecar;  // also the app, window title and url of the manifest
  std::optional<EditingSources> sources;
  std::shared_ptr<WindowReaderHandle> window_reader;
};

// Saves a new still capture and answers its library record. Captures of an agent are
// archived at once.
Result<CaptureRecord> save_new_capture(const CaptureStore& store, const FinishedCapture& finished,
                                       const std::optional<CapturedBy>& capturer);
// Saves a canvas under the id it was given when it was opened ("capture <id> already exists").
Result<CaptureRecord> save_canvas_capture(const CaptureStore& store, std::string_view id,
                                          std::string_view title, const FinishedCapture& finished);
// Replaces an existing capture's picture and companions after an edit. The capture holds the
// old version or the new one at every moment.
Status rewrite_capture(const CaptureStore& store, std::string_view id,
                       const FinishedCapture& finished);

}  // namespace orvane::captures
