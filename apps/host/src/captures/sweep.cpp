#include "captures/sweep.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "captures/archive.hpp"
#include "captures/library_fs.hpp"
#include "captures/manifest.hpp"
#include "captures/media.hpp"
#include "captures/store.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kSweepLog = "orvane::captures::archive";
constexpr auto kSweepPeriod = std::chrono::milliseconds(std::chrono::hours(6));

// The Hub's area holding the running sweep.
struct CaptureCleanup {
  std::mutex mu;
  runtime::Timer sweep;
};

std::chrono::nanoseconds days(std::uint32_t n) {
  return std::chrono::seconds(std::int64_t(n) * 86400);
}

// Moves one due capture of the root into ".backup".
Status back_up(const CaptureStore& store, const CaptureId& id, Manifest manifest,
               base::SystemTime now) {
  const fs::path dir = store.root() / id.str();
  const fs::path backup = store.root() / ".backup";
  const fs::path target = backup / id.str();
  if (files::exists(target)) return fail(id.str() + " is already in .backup");
  manifest.backed_up = base::rfc3339(now);
  ORVANE_TRY(write_capture_manifest(dir, manifest));
  // A recording whose export never made its artifact will not be exported any more: its
  // sources go with the move, so it reads as failed from now on.
  const bool no_artifact =
      !files::exists(dir / (id.str() + ".png")) && !files::exists(dir / (id.str() + ".mp4"));
  const fs::path marker = export_failed_marker_path(store.root(), id);
  const bool wrote_marker = no_artifact && !files::exists(marker);
  if (wrote_marker) write_source_marker(store, id);
  // The companions are purged only once the move has happened: a move that fails leaves the
  // capture in the root as it was, sources included.
  if (auto st = files::rename_no_replace(dir, target); !st.ok()) {
    if (wrote_marker) ::unlink(marker.c_str());
    return st;
  }
  files::sync_dir(backup);
  files::sync_dir(store.root());
  files::fault_point("sweep:moved");
  purge_capture_sources(store.root(), id);
  if (no_artifact) write_source_marker(store, id);
  return {};
}

}  // namespace

Due retention_due(std::optional<std::string_view> stamp, base::SystemTime now,
                  std::chrono::nanoseconds span) {
  if (!stamp) return Due::unreadable;
  auto at = base::parse_rfc3339(*stamp);
  if (!at) return Due::unreadable;
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *at);
  if (elapsed.count() < 0 || elapsed < span) return Due::not_due;
  return Due::due;
}

SweepCounts sweep_capture_archive(const CaptureStore& store) {
  return sweep_capture_archive_at(store, std::chrono::system_clock::now());
}

SweepCounts sweep_capture_archive_at(const CaptureStore& store, base::SystemTime now) {
  const RetentionDays spans = store.retention_days();
  SweepCounts counts;

  if (spans.archived_days > 0) {
    auto names = list_capture_names(store);
    for (const auto& name : names.ok() ? *names : std::vector<std::string>{}) {
      // Only folders that can be captures: the sweep moves nothing its rules do not name.
      auto id = CaptureId::parse(name);
      if (!id.ok()) continue;
      const fs::path dir = store.root() / id->str();
      auto manifest = read_capture_manifest(dir);
      if (!manifest || !manifest->archived) continue;
      switch (retention_due(*manifest->archived, now, days(spans.archived_days))) {
        case Due::unreadable:
          manifest->archived = base::rfc3339(now);
          (void)write_capture_manifest(dir, *manifest);
          break;
        case Due::not_due:
          break;
        case Due::due:
          if (auto st = back_up(store, *id, *manifest, now); st.ok()) {
            ++counts.backed_up;
          } else {
            log::warn(kSweepLog, "captures: could not back up {}: {}", id->str(), st.error_text());
          }
          break;
      }
    }
  }

  if (spans.backup_days > 0) {
    const fs::path backup = store.root() / ".backup";
    std::vector<CaptureId> ids;
    std::error_code ec;
    if (files::is_real_dir(backup)) {
      for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
        if (files::kind_of(it->path()) != files::Kind::dir) continue;
        if (auto id = CaptureId::parse(files::path_text(it->path().filename())); id.ok()) {
          ids.push_back(*id);
        }
      }
    }
    for (const auto& id : ids) {
      const fs::path dir = backup / id.str();
      Manifest manifest = manifest_or_default(store, dir);
      std::optional<std::string_view> stamp;
      if (manifest.backed_up) stamp = *manifest.backed_up;
      switch (retention_due(stamp, now, days(spans.backup_days))) {
        case Due::unreadable:
          manifest.backed_up = base::rfc3339(now);
          (void)write_capture_manifest(dir, manifest);
          break;
        case Due::not_due:
          break;
        case Due::due:
          purge_capture_sources(store.root(), id);
          if (auto st = files::remove_tree(dir); st.ok()) {
            ++counts.deleted;
          } else {
            log::warn(kSweepLog, "captures: could not delete backed-up {}: {}", id.str(),
                      st.error_text());
          }
          break;
      }
    }
  }

  if (counts.backed_up > 0 || counts.deleted > 0) {
    log::info(kSweepLog, "captures: swept the archive \u2014 {} backed up, {} deleted",
              counts.backed_up, counts.deleted);
  }
  return counts;
}

void start_capture_cleanup(hub::Hub& hub, const CaptureStore& store) {
  // The sweep reads and deletes folders: each run goes to the blocking pool, and a run
  // still going when the next is due is not doubled.
  auto in_flight = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<runtime::Runtime> weak_runtime = hub.runtime();
  runtime::Timer sweep = runtime::Timer::every(
      hub.runtime(), std::chrono::milliseconds(0), kSweepPeriod, [store, in_flight, weak_runtime] {
        auto rt = weak_runtime.lock();
        if (!rt || in_flight->exchange(true)) return;
        rt->blocking().submit(
            "captures: the archive sweep", [store] { (void)sweep_capture_archive(store); },
            [in_flight](Status) { in_flight->store(false); });
      });
  CaptureCleanup& cleanup = hub.area<CaptureCleanup>();
  runtime::Timer replaced;  // let go of (and waited for) after the lock
  std::lock_guard lock(cleanup.mu);
  replaced = std::exchange(cleanup.sweep, std::move(sweep));
}

}  // namespace orvane::captures
