#include "video_export/jobs.hpp"

#include <system_error>

#include <cmath>

#include "capture_editor/play.hpp"
#include "capture_editor/recording_document.hpp"
#include "captures/store.hpp"
#include "captures/video.hpp"
#include "framing/clip_framing.hpp"
#include "framing/still_painter.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "overlay_render/bundle.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/shared_rules.hpp"
#include "video_export/export.hpp"
#include "video_export/framed_frame.hpp"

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

std::vector<video_rows::ZoomEvent> zoom_events_of(const captures::RecordingExport& req,
                                                  const capture_edit::PlaybackEdit& edit) {
  json::Value sidecar = json::Value::object();
  sidecar["tracks"] = req.tracks.is_object() ? req.tracks : json::Value::object();
  if (!json::member_or_null(sidecar["tracks"], "zoom").is_object() && req.zoom_events.is_array())
    sidecar["tracks"]["zoom"] = json::Value{{"storage", "inline"}, {"events", req.zoom_events}};
  std::vector<video_rows::ZoomEvent> out;
  for (const auto& z : capture_edit::zoom_shots_of_document(sidecar, edit))
    out.push_back({z.at_secs, z.x, z.y, z.width, z.height});
  return out;
}

// (start, length) in capture seconds of what the overlays are painted over; none when the
// take has nothing to paint.
std::optional<std::pair<double, double>> paint_span_of(const captures::RecordingExport& req,
                                                       const capture_edit::PlaybackEdit& edit) {
  json::Value sidecar = json::Value::object();
  sidecar["tracks"] = req.tracks;
  sidecar["media"] = json::Value{{"time_map", req.time_map}};
  auto span = capture_edit::overlay_paint_span(sidecar, edit);
  if (!span && req.paint && !edit.trim && req.paint->to_secs > req.paint->from_secs)
    span = std::make_pair(req.paint->from_secs, req.paint->to_secs - req.paint->from_secs);
  return span;
}

std::uint32_t overlay_frame_count(double duration, std::uint32_t fps) {
  const double n = std::ceil(duration * fps);
  const double clamped = std::isnan(n) ? 0 : std::clamp(n, 0.0, 4294967295.0);
  const auto frames = static_cast<std::uint32_t>(clamped);
  return frames == 4294967295u ? frames : frames + 1;
}

struct PaintedOverlay {
  fs::path path;
  std::uint32_t records = 0;  // the mosaic records over all frames: a fallback would show them
};
enum class PaintAttempt { nothing, painted, retry };

// One attempt at painting the overlays into `path`.
PaintAttempt paint_export_overlays(const captures::CaptureStore& store,
                                   const overlay_render::TrackPainterFactory& painter,
                                   const json::Value& job, const fs::path& path,
                                   const recording::CancelFlag& cancel, const std::string& id,
                                   PaintedOverlay& out) {
  const json::Value copy = job;
  if (copy["frames"] == 0 || copy["width"] == 0 || copy["height"] == 0)
    return PaintAttempt::nothing;
  overlay_render::BundleParts parts = overlay_render::program_bundle_parts();
  parts.recording_document = [&store](std::string_view capture_id) {
    return capture_edit::load_recording_document(store, capture_id);
  };
  auto rendered = overlay_render::run_overlay_bundle_render(copy, path, cancel, parts, painter);
  if (!rendered.ok()) {
    log::warn(kJobLog, "recording {}: painting the overlays failed: {}", id,
              rendered.error().text());
    return PaintAttempt::retry;
  }
  if (!*rendered) return PaintAttempt::nothing;
  std::error_code ec;
  if (!fs::is_regular_file((*rendered)->path, ec)) {
    log::warn(kJobLog, "recording {}: the painted overlay is missing from {}", id,
              (*rendered)->path.string());
    return PaintAttempt::retry;
  }
  out.path = (*rendered)->path;
  out.records = (*rendered)->redactions;
  return PaintAttempt::painted;
}

// The overlay render job of an export: the crop, the play document, the pointer style, the
// painted stretch, the picture size and the frame count.
json::Value overlay_job_of(const captures::RecordingExport& req,
                           const capture_edit::PlaybackEdit& edit, const recording::ExportJob& ej,
                           double start, double duration, std::uint32_t fps) {
  std::optional<captures::NormRect> crop;
  if (req.crop_present) crop = req.crop;
  const auto [cw, ch] = recording::cropped_frame_size(crop, req.width, req.height);
  json::Value edit_json = capture_edit::to_json(edit);
  place_overlay_framing_at_origin(edit_json);
  json::Value job = json::Value::object();
  job["crop"] = crop ? captures::to_json(*crop) : json::Value(nullptr);
  job["edit"] = edit_json;
  job["captureId"] = req.capture_id;
  // The play document's pointer style; without one, a style the settings gave as a record,
  // else the default style.
  json::Value pointer = capture_edit::to_json(edit.pointer.value_or(capture_edit::PointerSkin{}));
  if (!edit.pointer && !ej.pointer_style.empty()) {
    if (auto parsed = json::parse(ej.pointer_style); parsed.ok() && parsed->is_object())
      pointer = std::move(parsed).value();
  }
  job["pointer"] = pointer;
  job["startSecs"] = start;
  job["width"] = std::max<std::uint32_t>(cw, 1);
  job["height"] = std::max<std::uint32_t>(ch, 1);
  job["pictureWidth"] = cw;
  job["pictureHeight"] = ch;
  job["fps"] = fps;
  job["frames"] = overlay_frame_count(duration, fps);
  return job;
}

// Lays the framing out around the cropped picture (even sizes, as video needs them) and hands
// the export the clip framing that frames every frame; a framing that leaves the picture bare
// changes nothing.
void frame_export(const captures::CaptureStore& store, const captures::RecordingExport& req,
                  const capture_edit::Framing& framing, ExportSpec& spec) {
  std::optional<captures::NormRect> crop;
  if (req.crop_present) crop = req.crop;
  const auto [cw, ch] = recording::cropped_frame_size(crop, req.width, req.height);
  const std::uint32_t pw = std::max<std::uint32_t>(cw, 1), ph = std::max<std::uint32_t>(ch, 1);
  const framing::Placement placed = framing::layout_framing_or_bare(framing.spec, pw, ph, 1.0, 2);
  if (placed == framing::bare_placement(pw, ph)) return;
  spec.layout = ExportLayout{static_cast<std::int32_t>(placed.x),
                             static_cast<std::int32_t>(placed.y), placed.width, placed.height};
  auto job = std::make_shared<framing::ClipFramingJob>();
  job->spec = framing.spec;
  job->picture_width = pw;
  job->picture_height = ph;
  job->frame_width = placed.width;
  job->frame_height = placed.height;
  job->plugin_folders = framing::default_plugin_folders();
  job->desktop_picture = framing::desktop_ground_picture();
  // The recorded pointer that framing plugins read: the recording's mouse track and events.
  auto pointer = std::make_shared<framing::ClipPointerSource>();
  if (auto play = capture_edit::load_recording_document(store, req.capture_id); play.ok() && *play)
    *pointer = framing::pointer_source_of_recording(**play);
  if (crop) {
    pointer->cropped = true;
    pointer->crop_x = crop->x;
    pointer->crop_y = crop->y;
    pointer->crop_width = crop->width;
    pointer->crop_height = crop->height;
  }
  pointer->fps = probe_recording_fps(req.source_path);
  if (spec.trim) pointer->clip_start = spec.trim->first;
  pointer->zoom_events = spec.zoom_events;
  job->moment_source = [pointer](std::uint32_t frame, double span,
                                 const framing::PictureRect& rect) {
    return framing::framed_pointer_at(*pointer, frame, span, rect);
  };
  spec.framing_job = std::move(job);
  spec.framing_painter = true;
}

// Prepares and runs one export and records its outcome; answers whether the capture has
// its video now.
bool export_recording_capture(hub::Hub& hub, const captures::CaptureStore& store,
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
  spec.zoom_events = zoom_events_of(req, edit);
  spec.cancel = job.cancel;
  spec.frame_width = req.width;
  spec.frame_height = req.height;
  if (auto map = capture_edit::read_time_map(req.time_map); map.ok())
    spec.time_map = std::move(map->segments);

  // The overlays, painted beside the source video; only in the program (a track painter).
  std::optional<PaintedOverlay> painted;
  const overlay_render::TrackPainterFactory painter = overlay_render::slots::track_painter.get();
  const auto span = paint_span_of(req, edit);
  if (painter && span) {
    const std::uint32_t fps = probe_recording_fps(req.source_path);
    const json::Value overlay_job = overlay_job_of(req, edit, job, span->first, span->second, fps);
    fs::path overlay_path = req.source_path;
    overlay_path.replace_extension("overlay.bin");
    PaintedOverlay out;
    PaintAttempt attempt =
        paint_export_overlays(store, painter, overlay_job, overlay_path, job.cancel, id, out);
    if (attempt == PaintAttempt::retry && !(job.cancel && job.cancel->load())) {
      log::info(kJobLog, "recording {}: painting the overlays again", id);
      attempt =
          paint_export_overlays(store, painter, overlay_job, overlay_path, job.cancel, id, out);
    }
    if (job.cancel && job.cancel->load()) {
      if (attempt == PaintAttempt::painted) {
        std::error_code ec;
        fs::remove(out.path, ec);
      }
      return false;
    }
    if (attempt == PaintAttempt::retry) {
      mark_failed(store, id);
      return false;
    }
    if (attempt == PaintAttempt::painted) {
      painted = out;
      spec.overlay_path = out.path;
    }
  }
  if (job.cancel && job.cancel->load()) return false;

  if (edit.framing) frame_export(store, req, *edit.framing, spec);
  recording::ExportFacts facts;
  facts.crop = spec.crop;
  facts.width = req.width;
  facts.height = req.height;
  if (spec.trim) facts.trim_start = spec.trim->first;
  // The painted overlays go once the export is made: the next edit's job paints its own at
  // the same path.
  const auto drop_painted = [&] {
    if (!painted) return;
    std::error_code ec;
    fs::remove(painted->path, ec);
    painted->path.clear();
  };
  // The file and its facts are put in place with the job's end, unless an edit came in
  // meanwhile: a capture reads as ready only with the video of its latest edit, and an edit
  // saved after that finds no export running and stages the capture before it answers.
  spec.publish = [&](const std::function<Status()>& place) {
    return recording::publish_recording_export(hub, id, job.cancel, [&]() -> Status {
      drop_painted();
      ORVANE_TRY(place());
      stamp(store, id, recording::artifact_of_export(facts));
      return {};
    });
  };
  Result<ExportOutcome> outcome = export_recording(req.source_path, req.artifact_path, spec);
  if (painted && !painted->path.empty()) drop_painted();
  if (outcome.ok() && outcome.value() == ExportOutcome::finished) {
    log::info(kJobLog, "recording export finished: {}", req.artifact_path.string());
    return true;
  }
  if (outcome.ok()) {
    log::info(kJobLog, "recording export for {} abandoned", id);
    return false;
  }
  const std::string why = outcome.error().text();
  if (!spec.crop && !spec.trim && (!painted || painted->records == 0)) {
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

void finish_job(hub::Hub& hub, const recording::ExportJob& job) {
  const std::string& id = job.capture_id;
  if (!recording::end_recording_export(hub, id, job.cancel)) return;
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
      const bool has_video = export_recording_capture(hub, *store, job);
      if (!cancelled_before) hub.effects().push_capture_hud();
      // Only the stop of a recording asks for its capture to be opened once exported.
      if (has_video && job.open_when_done) hub.effects().open_capture_in_hud(id);
    } catch (...) {
      log::error(kJobLog, "recording export for {} panicked: {}", id,
                 recording::panic_message(std::current_exception()));
      mark_failed(*store, id);
      hub.effects().push_capture_hud();
    }
  }
  finish_job(hub, job);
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
