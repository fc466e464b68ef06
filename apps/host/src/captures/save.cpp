#include "captures/save.hpp"

#include <system_error>

#include "captures/library_fs.hpp"
#include "captures/staging.hpp"
#include "captures/store.hpp"
#include "captures/text.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kSaveLog = "orvane::captures::save";
// Fresh ids drawn when a staging name is taken by a save running at the same time.
constexpr int kStagingAttempts = 16;

// Flushes the staging folder and its subfolders so that the rename publishes files that
// are on disk.
void sync_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (files::kind_of(it->path()) == files::Kind::dir) files::sync_dir(it->path());
  }
  files::sync_dir(dir);
}

CaptureMeta meta_of(const FinishedCapture& finished) {
  CaptureMeta meta;
  meta.app = finished.sidecar.context.app;
  meta.window_title = finished.sidecar.context.window_title;
  meta.url = finished.sidecar.context.url;
  meta.capture_time = finished.capture_time;
  meta.kind = finished.sidecar.code ? CaptureKind::code : CaptureKind::ordinary;
  return meta;
}

CaptureRecord record_of(const CaptureStore& store, const fs::path& dir, const CaptureId& id) {
  Manifest manifest = manifest_or_default(store, dir);
  CaptureRecord record = capture_record_from_dir(dir, dir / (id.str() + ".png"), manifest);
  finish_capture_record(store, record, manifest);
  return record;
}

}  // namespace

// ---- NewCapture ----

NewCapture::NewCapture(const CaptureStore& store, CaptureId id, fs::path staging,
                       fs::path final_dir)
    : root_(store.root()),
      id_(std::move(id)),
      staging_(std::move(staging)),
      final_(std::move(final_dir)) {}

NewCapture::NewCapture(NewCapture&& other) noexcept
    : root_(std::move(other.root_)),
      id_(other.id_),
      staging_(std::move(other.staging_)),
      final_(std::move(other.final_)),
      done_(other.done_) {
  other.done_ = true;
}

NewCapture::~NewCapture() {
  if (done_) return;
  staging::remove_new_capture_sources(root_, id_);
  if (auto st = files::remove_tree(staging_); !st.ok()) {
    log::warn(kSaveLog, "captures: could not remove the unfinished save {}: {}",
              staging_.string(), st.error_text());
  }
}

Status NewCapture::commit() {
  ORVANE_TRY(files::failure_point("commit"));
  sync_tree(staging_);
  ORVANE_TRY(files::rename_no_replace(staging_, final_));
  done_ = true;
  files::sync_dir(final_.parent_path());
  files::sync_dir(staging_.parent_path());
  files::fault_point("committed");
  return {};
}

// Creates the staging folder of a given id and writes its manifest. `taken` is set when the
// staging name is in use by another save.
Result<NewCapture> stage_capture(const CaptureStore& store, const CaptureId& id,
                                 const Manifest& manifest, bool* taken) {
  fs::path staging = staging::new_capture_dir(store, id);
  ORVANE_TRY(files::create_new_dir(staging, taken));
  NewCapture draft(store, id, staging, store.root() / id.str());
  ORVANE_TRY(files::failure_point("staged"));
  ORVANE_TRY(write_capture_manifest(staging, manifest));
  files::fault_point("manifest-written");
  return draft;
}

Result<NewCapture> new_capture(const CaptureStore& store, const CaptureMeta& meta) {
  const Manifest manifest = build_manifest(store, meta);
  for (int attempt = 1;; ++attempt) {
    auto id = CaptureId::parse(new_capture_id(store, meta.capture_time));
    if (!id.ok()) return id.error();
    bool taken = false;
    auto draft = stage_capture(store, *id, manifest, &taken);
    if (draft.ok() || !taken || attempt >= kStagingAttempts) return draft;
  }
}

// ---- stills ----

Result<CaptureRecord> save_new_capture(const CaptureStore& store, const FinishedCapture& finished,
                                       const std::optional<CapturedBy>& capturer) {
  CaptureMeta meta = meta_of(finished);
  meta.captured_by = capturer;
  meta.archived_at_save = capturer && capturer->kind == CapturerKind::agent;
  ORVANE_ASSIGN(NewCapture draft, new_capture(store, meta));
  const CaptureId id = draft.id();
  const std::string short_id = short_id_or_whole(id.str());

  const fs::path artifact = draft.final_dir() / (id.str() + ".png");
  if (auto st = base::write_file_atomic(draft.dir() / (id.str() + ".png"), finished.png);
      !st.ok()) {
    return st.error().context("writing capture to " + artifact.string());
  }
  ORVANE_TRY(files::failure_point("artifact-written"));

  if (auto st =
          write_annot_sidecar(draft.dir(), id.str(), short_id, finished.sidecar, store.blob_dir());
      !st.ok()) {
    log::warn(kSaveLog, "capture {}: companions not fully written: {}", id.str(),
              st.error_text());
  }
  files::fault_point("sidecar-written");
  stamp_manifest_framing(draft.dir(), finished.sidecar.framing.has_value());
  ORVANE_TRY(draft.commit().context("writing capture to " + draft.final_dir().string()));

  if (finished.sources) {
    if (auto st = retain_for_editing(store, id, *finished.sources, finished.window_reader);
        !st.ok()) {
      log::warn(kSaveLog, "capture {}: not retained for editing: {}", id.str(), st.error_text());
    }
    files::fault_point("sources-retained");
  }
  return record_of(store, draft.final_dir(), id);
}

Result<CaptureRecord> save_canvas_capture(const CaptureStore& store, std::string_view id_text,
                                          std::string_view title, const FinishedCapture& finished) {
  if (!is_valid_capture_id(id_text)) return fail("invalid capture id: " + std::string(id_text));
  ORVANE_ASSIGN(CaptureId id, CaptureId::parse(id_text));
  const std::string exists = "capture " + id.str() + " already exists";
  if (files::exists(store.root() / id.str())) return fail(exists);

  CaptureMeta meta;
  meta.capture_time = finished.capture_time;
  meta.kind = CaptureKind::canvas;
  Manifest manifest = build_manifest(store, meta);
  manifest.title = text::trim_unicode_space(title);
  bool taken = false;
  auto staged = stage_capture(store, id, manifest, &taken);
  if (!staged.ok()) return taken ? fail(exists) : staged.error();
  NewCapture draft = std::move(staged).value();

  const fs::path artifact = draft.final_dir() / (id.str() + ".png");
  if (auto st = base::write_file_atomic(draft.dir() / (id.str() + ".png"), finished.png);
      !st.ok()) {
    return st.error().context("writing canvas to " + artifact.string());
  }
  if (auto st = write_annot_sidecar(draft.dir(), id.str(), short_id_or_whole(id.str()),
                                    finished.sidecar, store.blob_dir());
      !st.ok()) {
    log::warn(kSaveLog, "canvas {}: companions not fully written: {}", id.str(), st.error_text());
  }
  stamp_manifest_framing(draft.dir(), finished.sidecar.framing.has_value());
  if (auto st = draft.commit(); !st.ok()) {
    if (files::exists(draft.final_dir())) return fail(exists);
    return st.error().context("writing canvas to " + artifact.string());
  }
  return record_of(store, draft.final_dir(), id);
}

// ---- rewrite ----

namespace {

// Copies the capture folder's entries into `to`, leaving out the pasted-picture sources (the
// new version brings its own). Files get a second name where the file system allows it,
// which is safe because every file of a capture is replaced by rename, never changed in place.
Status copy_capture_tree(const fs::path& from, const fs::path& to, bool top) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    if (top && name == "assets") continue;
    switch (files::kind_of(entry)) {
      case files::Kind::dir:
        ORVANE_TRY(files::create_new_dir(to / name));
        ORVANE_TRY(copy_capture_tree(entry, to / name, false));
        break;
      case files::Kind::file:
        ORVANE_TRY(files::link_or_copy(entry, to / name));
        break;
      default:  // links and anything else are not carried over
        break;
    }
  }
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

Status rewrite_capture(const CaptureStore& store, std::string_view id_text,
                       const FinishedCapture& finished) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id_text));
  ORVANE_TRY(require_capture_artifact(store, id_text));
  ORVANE_ASSIGN(CaptureId id, CaptureId::parse(id_text));
  const std::string context = "rewriting capture " + id.str();

  const fs::path staging = staging::rewrite_dir(store, id);
  ORVANE_TRY(files::create_new_dir(staging).context(context));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (!path.empty()) (void)files::remove_tree(path);
    }
  } cleanup{staging};

  ORVANE_TRY(copy_capture_tree(dir, staging, true).context(context));
  files::fault_point("rewrite:copied");
  ORVANE_TRY(base::write_file_atomic(staging / (id.str() + ".png"), finished.png).context(context));
  ORVANE_TRY(files::failure_point("rewrite:artifact-written"));
  ORVANE_TRY(write_annot_sidecar(staging, id.str(), short_id_or_whole(id.str()), finished.sidecar,
                                 store.blob_dir()));
  // The manifest is taken again from the live folder just before the swap: an archive stamp,
  // a title or a guess written while the new version was being built is kept, not undone.
  if (auto live = files::read(dir / "manifest.json"); live.ok()) {
    ORVANE_TRY(base::write_file_atomic(staging / "manifest.json", *live).context(context));
  }
  stamp_manifest_framing(staging, finished.sidecar.framing.has_value());
  sync_tree(staging);
  files::fault_point("rewrite:before-swap");

  // One step where the file system can swap two folders; else two renames, the old version
  // kept aside until the new one is in place.
  ORVANE_ASSIGN(bool swapped, files::rename_exchange(staging, dir));
  if (!swapped) {
    const fs::path aside = staging::aside_dir(store, id);
    ORVANE_TRY(files::rename_no_replace(dir, aside).context(context));
    if (auto st = files::rename_no_replace(staging, dir); !st.ok()) {
      (void)files::rename_no_replace(aside, dir);
      return st.error().context(context);
    }
    cleanup.path = aside;
  }
  files::sync_dir(dir.parent_path());
  files::fault_point("rewrite:swapped");
  return {};
}

}  // namespace orvane::captures
