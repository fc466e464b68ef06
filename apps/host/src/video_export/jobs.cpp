#include "video_export/jobs.hpp"

#include <system_error>

#include "capture_editor/play.hpp"
#include "captures/store.hpp"
#include "captures/video.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/shared_rules.hpp"
#include "video_export/export.hpp"

namespace orvane::video_export {

namespace {

constexpr std::string_view kJobLog = "orvane::hub::recording";

void mark_failed(const captures::CaptureStore& store, const std::string& id) {
  if (auto cid = captures::CaptureId::parse(id); cid.ok())
    captures::write_source_marker(store, *cid);
}

void stamp(const captures::CaptureStore& store, const std::string& id,
           const capture_edit::ExportedArtifact& artifact) {
  if (auto st = captures::stamp_exported_artifact(store, id, artifact, std::nullopt); !st.ok())
    log::warn(kJobLog, "recording {}: its sidecar still describes the take: {}", id,
              st.error().text());
}

// Prepares and runs one export and records its outcome; answers whether the capture has
// its video now.
bool export_recording_capture(const captures::CaptureStore& store,
                              const recording::ExportJob& job) {
  const captures::RecordingExport& req = job.request;
  const std::string& id = req.capture_id;
  if (auto st = platform::ensure_gstreamer(); !st.ok()) {
    log::warn(kJobLog, "recording export failed for {}: {}", id, st.error().text());
    mark_failed(store, id);
    return false;
  }
  capture_edit::PlaybackEdit edit;
  if (auto read = capture_edit::read_playback_edit(req.play_document); read.ok()) edit = *read;
  if (job.cancel && job.cancel->load()) return false;

  ExportSpec spec;
  if (req.crop_present) spec.crop = req.crop;
  if (edit.trim) spec.trim = std::make_pair(edit.trim->start_secs, edit.trim->end_secs);
  for (const auto& a : req.audio)
    spec.audio_channels.push_back({std::nullopt, a.path, a.start_secs, a.level});
  for (const auto& c : req.camera_clips)
    spec.camera_placements.push_back({c.path, c.placements, c.start_secs, c.width, c.height});
  spec.zoom_events = req.zoom_events.is_array() ? req.zoom_events.size() : 0;
  spec.cancel = job.cancel;
  spec.frame_width = req.width;
  spec.frame_height = req.height;
  if (req.paint) log::info(kJobLog, "recording {}: its overlays are not painted in this build", id);

  Result<ExportOutcome> outcome =
      edit.framing ? Result<ExportOutcome>(fail("framing is not available in this build"))
                   : export_recording(req.source_path, req.artifact_path, spec);
  if (outcome.ok() && outcome.value() == ExportOutcome::finished) {
    log::info(kJobLog, "recording export finished: {}", req.artifact_path.string());
    recording::ExportFacts facts;
    facts.crop = spec.crop;
    facts.width = req.width;
    facts.height = req.height;
    if (spec.trim) facts.trim_start = spec.trim->first;
    stamp(store, id, recording::artifact_of_export(facts));
    return true;
  }
  if (outcome.ok()) {
    log::info(kJobLog, "recording export for {} abandoned", id);
    return false;
  }
  const std::string why = outcome.error().text();
  if (!spec.crop && !spec.trim) {
    log::warn(kJobLog,
              "recording export failed for {} \u2014 keeping the video without its audio or "
              "overlays: {}",
              id, why);
    std::error_code ec;
    fs::rename(req.source_path, req.artifact_path, ec);
    if (!ec) {
      stamp(store, id, capture_edit::ExportedArtifact{req.width, req.height, 0});
      return true;
    }
    log::warn(kJobLog, "recording fallback failed for {}: {}", id, ec.message());
  } else {
    log::warn(kJobLog, "recording export failed for {}: {}", id, why);
  }
  mark_failed(store, id);
  return false;
}

void finish_job(hub::Hub& hub, const std::string& id) {
  if (!recording::end_recording_export(hub, id)) return;
  log::info(kJobLog, "staging {} again for the edit that superseded its export", id);
  hub.effects().push_capture_hud();
  rerender_recording_export(hub, id);
}

}  // namespace

void run_recording_export_job(hub::Hub& hub, const recording::ExportJob& job) {
  const std::string& id = job.capture_id;
  if (const captures::CaptureStore* store = captures::library_of(hub)) {
    try {
      const bool cancelled_before = job.cancel && job.cancel->load();
      export_recording_capture(*store, job);
      if (!cancelled_before) hub.effects().push_capture_hud();
    } catch (...) {
      log::error(kJobLog, "recording export for {} panicked: {}", id,
                 recording::panic_message(std::current_exception()));
      mark_failed(*store, id);
      hub.effects().push_capture_hud();
    }
  }
  finish_job(hub, id);
}

void rerender_recording_export(hub::Hub& hub, const std::string& id) {
  const captures::CaptureStore* store = captures::library_of(hub);
  if (!store) return;
  auto cancel = recording::begin_recording_export(hub, id);
  if (cancel) {
    std::optional<captures::RecordingExport> request;
    auto staged = capture_edit::stage_recording_reexport(*store, id);
    if (staged.ok()) {
      request = std::move(*staged);
    } else {
      log::warn(kJobLog, "re-render of {} could not be staged: {}", id, staged.error().text());
    }
    if (request) {
      log::info(kJobLog, "re-rendering {} after an edit", id);
      recording::spawn_recording_export(hub, std::move(*request), false, std::move(*cancel));
    } else {
      recording::end_recording_export(hub, id);
    }
  }
  hub.effects().push_capture_hud();
}

void install_recording_export(const std::shared_ptr<hub::Hub>& hub) {
  recording::slots::recording_export.fill(&run_recording_export_job);
  capture_edit::slots::rerender_recording.fill(
      [weak = std::weak_ptr<hub::Hub>(hub)](const std::string& id) {
        if (auto h = weak.lock()) rerender_recording_export(*h, id);
      });
}

}  // namespace orvane::video_export
