#include "captures/archive.hpp"

#include <unistd.h>

#include "captures/library_fs.hpp"
#include "captures/listing.hpp"
#include "captures/manifest.hpp"
#include "captures/staging.hpp"
#include "captures/store.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {

Result<fs::path> archive_capture(const CaptureStore& store, std::string_view id) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id));
  ORVANE_TRY(require_capture_artifact(store, id));
  Manifest manifest = manifest_or_default(store, dir);
  if (!manifest.archived) {
    manifest.archived = base::now_rfc3339();
    ORVANE_TRY(write_capture_manifest(dir, manifest).context("archiving " + std::string(id)));
  }
  return dir;
}

Status unarchive_capture(const CaptureStore& store, std::string_view id_text) {
  ORVANE_ASSIGN(fs::path found, find_capture_dir(store, id_text));
  ORVANE_ASSIGN(CaptureId id, CaptureId::parse(id_text));
  const fs::path live = store.root() / id.str();
  const fs::path backed_up = store.root() / ".backup" / id.str();
  if (found == live && files::is_real_dir(backed_up) &&
      !require_capture_artifact(store, id.str()).ok()) {
    // A folder of that name that is no capture stands in the way of the backed-up capture.
    return fail(id.str() + " is already in the capture root");
  }
  if (found == live) {
    Manifest manifest = manifest_or_default(store, live);
    manifest.archived.reset();
    manifest.backed_up.reset();
    return write_capture_manifest(live, manifest).context("unarchiving " + id.str());
  }
  if (files::exists(live)) return fail(id.str() + " is already in the capture root");
  // The stamps go first, while the capture is still in ".backup": if the move then fails,
  // the capture has no `backed_up` and the sweep gives it a full backup span from its next
  // run instead of deleting it on its old schedule; it is never left in the root still
  // stamped for the sweep to send back.
  Manifest manifest = manifest_or_default(store, found);
  manifest.archived.reset();
  manifest.backed_up.reset();
  ORVANE_TRY(write_capture_manifest(found, manifest).context("unarchiving " + id.str()));
  files::fault_point("unarchive:unstamped");
  ORVANE_TRY(files::rename_no_replace(found, live).context("restoring " + id.str()));
  files::sync_dir(store.root());
  return {};
}

namespace {

// Moves the capture's folder out of the library into ".pending", then removes it and its
// sources: a crash on the way leaves a staging folder that the next opening clears, never
// part of a capture in the library.
Status remove_for_good(const CaptureStore& store, const fs::path& dir, const CaptureId& id) {
  const fs::path doomed = staging::doomed_dir(store, id);
  ORVANE_TRY(files::rename_no_replace(dir, doomed).context("deleting " + id.str()));
  files::sync_dir(dir.parent_path());
  files::fault_point("delete:moved-out");
  purge_capture_sources(store.root(), id);
  return files::remove_tree(doomed).context("deleting " + id.str());
}

}  // namespace

Status delete_capture(const CaptureStore& store, std::string_view id_text) {
  ORVANE_ASSIGN(fs::path dir, find_capture_dir(store, id_text));
  ORVANE_ASSIGN(CaptureId id, CaptureId::parse(id_text));
  return remove_for_good(store, dir, id);
}

Status delete_all_archived_captures(const CaptureStore& store) {
  ORVANE_ASSIGN(auto records, list_archived_captures(store));
  for (const auto& record : records) {
    ORVANE_ASSIGN(CaptureId id, CaptureId::parse(record.id));
    ORVANE_TRY(remove_for_good(store, fs::path(record.dir), id));
  }
  return {};
}

void purge_capture_sources(const fs::path& root, const CaptureId& id) {
  const std::string prefix = id.str() + ".";
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root / ".sources", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = files::path_text(it->path().filename());
    if (!name.starts_with(prefix)) continue;
    if (files::kind_of(it->path()) == files::Kind::dir) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) ::unlink(path.c_str());
}

}  // namespace orvane::captures
