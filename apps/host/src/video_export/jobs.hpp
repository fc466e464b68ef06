// The export job of a recording capture: the body that the Hub's export table runs on its
// own thread, and the re-render after an edit of the play document.
#pragma once

#include <memory>
#include <string>

#include "recording/export_jobs.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::video_export {

// Runs one export job to its end: the export, its outcome on disk and in the sidecar, the
// captures HUD told; then ends the capture's entry and stages it again when superseded.
void run_recording_export_job(hub::Hub& hub, const recording::ExportJob& job);

// Stages a capture whose play document changed and starts its export; a running export
// of it is superseded instead and comes back here when it ends.
void rerender_recording_export(hub::Hub& hub, const std::string& capture_id);

// Fills the recording export slots with the two above.
void install_recording_export(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::video_export
