#include "captures/track_entry.hpp"

#include <nlohmann/json.hpp>

#include "captures/record_lock.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"

namespace orvane::captures {

Status put_track_entry(const CaptureStore& store, std::string_view id, std::string_view track,
                       const capture_edit::TrackEntry& entry) {
  auto guard = lock_capture_records(store.root(), id);
  auto path = annot_sidecar_path(store, id);
  if (!path) return fail(ErrorKind::not_found, "no sidecar for " + std::string(id));
  ORVANE_ASSIGN(std::string text, base::with_reading_context(base::read_file(*path), *path));
  ORVANE_ASSIGN(json::Value doc, base::with_parsing_context(json::parse(text), *path));
  if (!doc.is_object()) return fail(path->string() + " is not an object");
  auto tracks = doc.find("tracks");
  if (tracks == doc.end()) {
    doc["tracks"] = json::Value::object();
    tracks = doc.find("tracks");
  } else if (!tracks->is_object()) {
    return fail(path->string() + " has a non-object `tracks`");
  }
  (*tracks)[std::string(track)] = capture_edit::to_json(entry);
  return base::write_file_atomic(*path, json::write_pretty(doc));
}

}  // namespace orvane::captures
