#include "recording/export_jobs.hpp"

#include <exception>

#include "captures/store.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "recording/shared_rules.hpp"

namespace orvane::recording {

namespace slots {
wiring::Slot<RecordingExportRunner> recording_export{"recording.export_job"};
}  // namespace slots

namespace {

constexpr std::string_view kExportLog = "orvane::hub::recording";

// One export job's run; a job that throws ends its entry.
void run_job(hub::Hub& hub, const RecordingExportRunner& runner, const ExportJob& job) {
  try {
    runner(hub, job);
  } catch (...) {
    log::error(kExportLog, "export for {} failed: {}", job.capture_id,
               panic_message(std::current_exception()));
    end_recording_export(hub, job.capture_id, job.cancel);
  }
}

}  // namespace

ExportJobs::~ExportJobs() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : entries_) entry.cancel->store(true);
  }
  {
    std::lock_guard lock(workers_mu_);
    closing_ = true;
    workers.swap(workers_);
  }
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

std::optional<CancelFlag> ExportJobs::begin(std::string_view capture_id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(capture_id); it != entries_.end()) {
    it->second.cancel->store(true);
    it->second.superseded = true;
    log::info(kExportLog, "export for {} superseded by a later edit", capture_id);
    return std::nullopt;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(std::string(capture_id), ExportInFlight{cancel, false});
  return cancel;
}

bool ExportJobs::end(std::string_view capture_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(capture_id);
  if (it == entries_.end()) return false;
  const bool superseded = it->second.superseded;
  entries_.erase(it);
  return superseded;
}

bool ExportJobs::end(std::string_view capture_id, const CancelFlag& mine) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(capture_id);
  if (it == entries_.end() || it->second.cancel != mine) return false;
  const bool superseded = it->second.superseded;
  entries_.erase(it);
  return superseded;
}

Result<bool> ExportJobs::publish(std::string_view capture_id, const CancelFlag& mine,
                                 const std::function<Status()>& place) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(capture_id);
  const bool own = it != entries_.end() && it->second.cancel == mine;
  if (own && it->second.superseded) return false;
  Status placed = place();
  if (own && placed.ok()) entries_.erase(it);
  if (!placed.ok()) return placed.error();
  return true;
}

bool ExportJobs::in_flight(std::string_view capture_id) const {
  std::lock_guard lock(mu_);
  return entries_.find(capture_id) != entries_.end();
}

bool ExportJobs::run(std::function<void()> body) {
  std::vector<Worker> finished;
  std::lock_guard lock(workers_mu_);
  if (closing_) return false;
  // Threads of jobs that have ended are joined here, so the list stays short.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& w : finished)
    if (w.thread.joinable()) w.thread.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread t = base::spawn_named("orvane-export-job", [body = std::move(body), done] {
      body();
      done->store(true);
    });
    workers_.push_back(Worker{std::move(t), done});
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::optional<CancelFlag> begin_recording_export(hub::Hub& hub, std::string_view capture_id) {
  return hub.area<ExportJobs>().begin(capture_id);
}

bool end_recording_export(hub::Hub& hub, std::string_view capture_id) {
  return hub.area<ExportJobs>().end(capture_id);
}

bool end_recording_export(hub::Hub& hub, std::string_view capture_id, const CancelFlag& mine) {
  return hub.area<ExportJobs>().end(capture_id, mine);
}

Result<bool> publish_recording_export(hub::Hub& hub, std::string_view capture_id,
                                      const CancelFlag& mine,
                                      const std::function<Status()>& place) {
  return hub.area<ExportJobs>().publish(capture_id, mine, place);
}

void spawn_recording_export(hub::Hub& hub, captures::RecordingExport request, bool open_when_done,
                            CancelFlag cancel) {
  const std::string id = request.capture_id;
  auto cannot_start = [&](std::string_view why) {
    log::warn(kExportLog, "export for {} could not start: {}", id, why);
    end_recording_export(hub, id);
    hub.effects().push_capture_hud();
  };
  if (!captures::library_of(hub)) return cannot_start("captures store not initialized");
  RecordingExportRunner runner = slots::recording_export.get();
  if (!runner) return cannot_start("recording export is not available in this build");
  ExportJob job{id, std::move(request), open_when_done, std::move(cancel), {}};
  // The Hub outlives the job: its export table cancels and joins every job as it goes.
  hub::Hub* h = &hub;
  const bool started = hub.area<ExportJobs>().run(
      [h, runner, job = std::move(job)] { run_job(*h, runner, job); });
  if (!started) cannot_start("no thread for the export");
}

bool run_recording_export_here(hub::Hub& hub, captures::RecordingExport request,
                               bool open_when_done, CancelFlag cancel) {
  RecordingExportRunner runner = slots::recording_export.get();
  if (!runner || !captures::library_of(hub)) {
    log::warn(kExportLog, "export for {} could not run: no export in this build",
              request.capture_id);
    end_recording_export(hub, request.capture_id);
    return false;
  }
  const std::string id = request.capture_id;
  run_job(hub, runner, ExportJob{id, std::move(request), open_when_done, std::move(cancel), {}});
  return true;
}

void resume_recording_exports(hub::Hub& hub) {
  const captures::CaptureStore* store = captures::library_of(hub);
  if (!store) return;
  if (!slots::recording_export.filled()) return;
  for (captures::RecordingExport& request : captures::pending_recording_exports(*store)) {
    const std::string id = request.capture_id;
    log::info(kExportLog, "resuming export for {}", id);
    if (auto cancel = begin_recording_export(hub, id))
      spawn_recording_export(hub, std::move(request), false, std::move(*cancel));
  }
}

}  // namespace orvane::recording
