// "manifest.json" of a capture (schema "orvane/capture@1"): its title, capture time,
// application version, archive state, what it shows, the on-device guess, its kind and who
// took it. Written with two-space indentation and no final line feed; fields that are absent
// are left out and the three flags are written only when true.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "capture_editor/records/insight.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::captures {

namespace fs = std::filesystem;
class CaptureStore;

inline constexpr std::string_view kManifestSchema = "orvane/capture@1";

enum class CapturerKind { agent, client };

// Who took the capture when it was not the operator at this machine.
struct CapturedBy {
  CapturerKind kind = CapturerKind::client;
  std::string name;
  bool operator==(const CapturedBy&) const = default;
};

// Frames of a recording that are not in its file: how many, and why.
struct DroppedFrames {
  std::uint64_t count = 0;
  std::string why;
  bool operator==(const DroppedFrames&) const = default;
};

// What the on-device model made of the picture (the editor records' one).
using Insight = capture_edit::Insight;

struct Manifest {
  std::string schema{kManifestSchema};
  std::string title;
  std::string created;
  std::string app_version;
  std::optional<std::string> archived;
  std::optional<std::string> backed_up;
  std::optional<std::string> app;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::optional<Insight> guessed;
  bool canvas = false;
  bool code = false;
  bool framed = false;
  std::optional<CapturedBy> captured_by;
  std::optional<DroppedFrames> dropped_frames;
};

enum class CaptureKind { ordinary, canvas, code };

// What a save knows of a new capture before its manifest exists.
struct CaptureMeta {
  std::optional<std::string> app;
  std::optional<std::string> window_title;
  std::optional<std::string> url;
  std::optional<CapturedBy> captured_by;
  std::optional<DroppedFrames> dropped_frames;
  base::SystemTime capture_time{};
  bool archived_at_save = false;
  CaptureKind kind = CaptureKind::ordinary;
};

json::Value to_json(const CapturedBy& v);
json::Value to_json(const Manifest& m);
Status read_json(json::Reader& r, CapturedBy& out);
Status read_json(json::Reader& r, DroppedFrames& out);
Status read_json(json::Reader& r, Manifest& out);

// The manifest of a folder; none when it is missing or unreadable (a repeated key, a value
// of the wrong type, no `schema`, not JSON).
std::optional<Manifest> read_capture_manifest(const fs::path& dir);
// Writes {dir}/manifest.json whole.
Status write_capture_manifest(const fs::path& dir, const Manifest& manifest);
Manifest build_manifest(const CaptureStore& store, const CaptureMeta& meta);
// The folder's manifest, or (not written) the default: empty title, `created` from the
// folder's creation time, the store's application version.
Manifest manifest_or_default(const CaptureStore& store, const fs::path& dir);
// Sets `framed` when it differs; a write failure is only logged.
void stamp_manifest_framing(const fs::path& dir, bool framed);
// The title without surrounding Unicode white space; empty goes back to the template name.
// A title is kept without control characters or reordering marks (base::clean_label),
// trimmed, its first kCaptureTitleChars characters.
inline constexpr std::size_t kCaptureTitleChars = 256;
Status set_capture_title(const CaptureStore& store, std::string_view id, std::string_view title);
Status set_capture_guess(const CaptureStore& store, std::string_view id,
                         const std::optional<Insight>& guess);
std::optional<Insight> read_capture_guess(const CaptureStore& store, std::string_view id);

}  // namespace orvane::captures
