// The recording exports in flight: one entry per capture whose export runs, the cancel flag
// that a later edit raises, and the jobs themselves, run by the recording export area through
// the slot below on threads this table owns (cancelled and joined when the Hub goes).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "captures/media.hpp"
#include "orvane/base/result.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ExportJob {
  std::string capture_id;
  captures::RecordingExport request;
  bool open_when_done = false;
  CancelFlag cancel;
  // The pointer style of the capture settings when the job was started.
  std::string pointer_style;
};

// Runs one export to its end (or its cancel); the job itself ends its entry with
// end_recording_export.
using RecordingExportRunner = std::function<void(hub::Hub& hub, const ExportJob& job)>;
namespace slots {
extern wiring::Slot<RecordingExportRunner> recording_export;  // recording.export_job
}  // namespace slots

struct ExportInFlight {
  CancelFlag cancel;
  bool superseded = false;
};

// The Hub area of the exports.
class ExportJobs {
 public:
  ExportJobs() = default;
  ~ExportJobs();  // cancels every job and joins its thread
  ExportJobs(const ExportJobs&) = delete;
  ExportJobs& operator=(const ExportJobs&) = delete;

  std::optional<CancelFlag> begin(std::string_view capture_id);
  // Takes the entry out; answers whether a later edit superseded the job.
  bool end(std::string_view capture_id);
  // The same for the job of `mine` (its cancel flag) only: the entry of a later job stays.
  bool end(std::string_view capture_id, const CancelFlag& mine);
  // Runs `place` (which puts the job's finished export in place) and takes the job's entry
  // out, in one step against a later edit's begin: an edit either comes before and the
  // export is not placed (false; the job stages the edit when it ends), or it comes after and
  // finds no export running, so that it stages the capture itself. A place that fails leaves
  // the entry for the job's end.
  Result<bool> publish(std::string_view capture_id, const CancelFlag& mine,
                       const std::function<Status()>& place);
  bool in_flight(std::string_view capture_id) const;
  // Runs `body` on a thread of this table; false when no thread could be started.
  bool run(std::function<void()> body);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mu_;
  std::map<std::string, ExportInFlight, std::less<>> entries_;
  std::mutex workers_mu_;
  std::vector<Worker> workers_;
  bool closing_ = false;
};

// Registers an export of the capture: its cancel flag, or none when one already runs (that
// one is cancelled and marked superseded, so it starts again when it ends).
std::optional<CancelFlag> begin_recording_export(hub::Hub& hub, std::string_view capture_id);
// Starts the job; one that cannot start (no capture library, no export in this build, no
// thread) ends its entry at once.
void spawn_recording_export(hub::Hub& hub, captures::RecordingExport request, bool open_when_done,
                            CancelFlag cancel);
// Runs the job on the calling thread (a blocking worker's) and answers once it ended; false
// when there is no export to run it (its entry is ended).
bool run_recording_export_here(hub::Hub& hub, captures::RecordingExport request,
                               bool open_when_done, CancelFlag cancel);
// Ends the capture's entry; answers whether it was superseded.
bool end_recording_export(hub::Hub& hub, std::string_view capture_id);
// Ends the entry of the job of `mine` (its cancel flag), if it still stands.
bool end_recording_export(hub::Hub& hub, std::string_view capture_id, const CancelFlag& mine);
// Puts a job's finished export in place unless a later edit superseded it (ExportJobs::publish).
Result<bool> publish_recording_export(hub::Hub& hub, std::string_view capture_id,
                                      const CancelFlag& mine, const std::function<Status()>& place);
// Starts the exports the library still owes (once, at start-up).
void resume_recording_exports(hub::Hub& hub);

}  // namespace orvane::recording
