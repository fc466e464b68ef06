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

Status write_text_track(const CaptureStore& store, std::string_view id, std::string_view kind,
                        std::string_view schema, std::string_view file_name, std::string_view text,
                        std::uint64_t count) {
  ORVANE_ASSIGN(const fs::path dir, capture_dir_path(store, id));
  if (!annot_sidecar_path(store, id))
    return fail(ErrorKind::not_found, "no sidecar for " + std::string(id));
  const std::string relative = "tracks/" + std::string(id) + "." + std::string(file_name);
  ORVANE_TRY(base::ensure_dir(dir / "tracks").context("creating the tracks dir"));
  ORVANE_TRY(base::write_file_atomically(dir / relative, text));
  capture_edit::TrackEntry entry;
  entry.schema = std::string(schema);
  entry.file = relative;
  entry.count = count;
  return put_track_entry(store, id, kind, entry);
}

}  // namespace orvane::captures
