#include "recording/hub_recording.hpp"
#include "recording/webcam_overlay.hpp"

#include <cmath>

#include "captures/listing.hpp"
#include "captures/recover.hpp"
#include "captures/store.hpp"
#include "captures/video.hpp"
#include "hub/channels.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "recording/export_jobs.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace orvane::recording {

namespace {

// An agent's duration_secs ends its recording; the tools' log tells of it.
constexpr std::string_view kAutoStopLog = "orvane::mcp::tools";

RecordingState& state_of(hub::Hub& hub) {
  return hub.area<RecordingState>();
}

constexpr std::string_view kHubRecordingLog = "orvane::hub::recording";

void announce(hub::Hub& hub, bool recording) {
  hub::notify(hub.channels().recording);
  hub.emit_if_ready("recording:changed", json::Value{{"recording", recording}});
}

captures::RecordingSummary summary_of(FinishedRecording& f) {
  captures::RecordingSummary s;
  s.started_at = f.started;
  if (!f.started_at.empty())
    if (auto t = base::parse_rfc3339(f.started_at)) s.started_at = *t;
  s.app = f.app;
  s.window_title = f.window_title;
  s.crop = f.crop;
  s.width = f.width;
  s.height = f.height;
  s.source_id = f.source_id;
  s.duration_secs = f.duration_secs;
  s.scale = f.scale;
  s.points_scale = f.points_scale;
  for (const Segment& seg : f.time_map) {
    captures::TimeSegment t;
    t.from_secs = seg.from_secs;
    t.to_secs = seg.to_secs;
    t.span.kind = seg.span.kind == SpanKind::play    ? capture_edit::Span::Kind::play
                  : seg.span.kind == SpanKind::pause ? capture_edit::Span::Kind::pause
                                                     : capture_edit::Span::Kind::timelapse;
    t.span.speed = seg.span.kind == SpanKind::timelapse ? seg.span.speed : 0;
    s.time_map.push_back(t);
  }
  s.inline_tracks = std::move(f.tracks);
  s.card_picture = std::move(f.card_picture);
  s.track_files = std::move(f.file_tracks);
  for (const FinishedClip& c : f.camera_clips)
    s.camera_clips.push_back(captures::CameraClipFile{
        c.path, c.clip.start_secs, c.clip.duration_secs, c.clip.width, c.clip.height});
  s.audio_channels = std::move(f.audio_channels);
  s.dropped_frames = std::move(f.dropped_frames);
  return s;
}

}  // namespace

Result<RecordingStatus> hub_start_recording(hub::Hub& hub, const std::string& source_id,
                                            const std::optional<Region>& area,
                                            std::optional<AgentMediaRequest> media,
                                            std::optional<captures::CapturedBy> requester) {
  if (media && !media->microphone && !media->system_audio && !media->webcam) media.reset();
  if (!hub.settings().screen_recording_experiment_on()) return fail(std::string(kRecordingOff));
  const captures::CaptureStore* store = captures::library_of(hub);
  if (!store) return fail("captures store not initialized");
  SessionStart args;
  args.source_id = source_id;
  args.crop = area;
  args.material_path = captures::pending_recording_path(*store);

  auto& st = state_of(hub);
  RecordingStatus status;
  {
    std::lock_guard one_start(st.start_mu);
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(st.mu);
      if (st.session) return fail("a recording is already in progress");
      st.starting = true;
      generation = st.generation + 1;
    }
    // Whatever way the start ends, the state says no start is under way.
    struct Started {
      RecordingState& st;
      ~Started() {
        std::lock_guard lock(st.mu);
        st.starting = false;
      }
    } started_marker{st};
    // A write failure ends the take at once: its stop runs on the blocking pool, for this
    // recording only.
    args.on_fault = [weak = hub.weak_from_this(), generation](
                        const std::string& fault) {
      auto h = weak.lock();
      if (!h) return;
      log::warn(kHubRecordingLog, "recording stopped: {}", fault);
      h->runtime()->blocking().submit(
          "record",
          [weak, generation, fault] {
            if (auto h = weak.lock()) {
              if (auto saved = stop_faulted_recording(*h, generation, fault); !saved.ok())
                log::warn(kHubRecordingLog, "the stopped recording was not saved: {}",
                          saved.error_text());
            }
          },
          [](const Status&) {});
    };
    // A source that ends by itself (its window closed) ends the take as Stop would, on the
    // blocking pool, for this recording only.
    args.on_source_ended = [weak = hub.weak_from_this(), generation] {
      auto h = weak.lock();
      if (!h) return;
      h->runtime()->blocking().submit(
          "record",
          [weak, generation] {
            if (auto h = weak.lock()) {
              if (auto saved = stop_recording_of_ended_source(*h, generation); !saved.ok())
                log::warn(kHubRecordingLog, "the ended recording was not saved: {}",
                          saved.error_text());
            }
          },
          [](const Status&) {});
    };
    {
      std::lock_guard tl(st.timelapse_mu);
      if (st.timelapse_on) args.timelapse = st.timelapse_speed;
    }
    // The session reads the effective sound choices, the agent's request included.
    set_agent_media_request(hub, media);
    args.settings = recording_settings_from_env();
    auto started = RecordingSession::start(hub, std::move(args));
    if (auto* failure = std::get_if<StartFailure>(&started)) {
      set_agent_media_request(hub, std::nullopt);
      return fail(
          (failure->pipeline ? "recording pipeline failed: " : "recording capture failed: ") +
          failure->text);
    }
    auto session = std::move(std::get<std::unique_ptr<RecordingSession>>(started));
    st.open_when_done.store(false);
    // The recording holds the computer's sound now, if it records it.
    end_system_audio_warm_up(hub);
    {
      std::lock_guard tl(st.timelapse_mu);
      if (st.timelapse_on) session->set_timelapse(true, st.timelapse_speed);
    }
    status = session->status();
    std::lock_guard lock(st.mu);
    st.stopped_because.reset();
    st.saving = false;
    st.saved_capture_id.reset();
    st.session = std::move(session);
    st.requester = std::move(requester);
    st.generation = generation;
  }
  // Whether the program's own windows are cut out of the picture, noted from the start.
  hub.effects().update_unseen_state();
  // The webcam overlay's capture starts now that a recording needs it, and its clip begins.
  if (webcam_overlay_effective(hub).enabled && !webcam_handles(hub)) {
    refresh_webcam(hub);
    std::lock_guard lock(st.mu);
    if (st.session)
      st.session->begin_camera_clip(webcam_overlay_effective(hub), webcam_handles(hub));
  }
  announce(hub, true);
  if (media) {
    hub.emit_if_ready("webcam:changed", to_json(webcam_overlay_effective(hub)));
    hub.emit_if_ready("recording-audio:changed", to_json(recording_audio(hub)));
  }
  // An area of the source is outlined on screen while it is recorded.
  if (area) {
    if (auto outline = slots::record_outline.get())
      outline(std::pair{source_id, captures::to_json(*area)});
  }
  return status;
}

namespace {

// Stops the recording: any, or only the one of `generation`, which `fault` ended.
// Runs the take's export on this thread and answers its capture's record as it then stands;
// none when the export could not be run here (another export of it runs, or none is built).
std::optional<json::Value> export_before_answer(hub::Hub& hub, const captures::CaptureStore& store,
                                                captures::RecordingExport order,
                                                bool open_when_done) {
  const std::string id = order.capture_id;
  auto cancel = begin_recording_export(hub, id);
  if (!cancel || !run_recording_export_here(hub, std::move(order), open_when_done,
                                            std::move(*cancel))) {
    log::warn(kHubRecordingLog, "recording {}: its export could not run before the answer", id);
    return std::nullopt;
  }
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return std::nullopt;
  return captures::to_json(*record);
}

// Why a take ends: Stop (or an agent's stop), a fault that ended it, or its source that went.
struct TakeEnd {
  std::optional<std::uint64_t> generation;  // only that start's take; any when none
  std::optional<std::string> fault;
  bool source_ended = false;
};

// Once the take whose source ended is saved, the status says so (while no other has started).
void tell_source_ended(hub::Hub& hub, std::uint64_t generation, const std::string& source_id,
                       double duration_secs) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.mu);
    if (st.session || st.generation != generation) return;
    st.stopped_because = source_ended_text(source_id, duration_secs);
  }
  log::info(kHubRecordingLog, "{}", source_ended_text(source_id, duration_secs));
  announce(hub, false);
}

Result<json::Value> stop_recording_of(hub::Hub& hub, const TakeEnd& end) {
  const std::optional<std::uint64_t>& generation = end.generation;
  const std::optional<std::string>& fault = end.fault;
  auto& st = state_of(hub);
  std::unique_ptr<RecordingSession> session;
  std::optional<captures::CapturedBy> requester;
  std::uint64_t stopped_generation = 0;
  {
    // A start under way is waited for: a Stop pressed as it starts ends that take.
    std::lock_guard started(st.start_mu);
    std::lock_guard lock(st.mu);
    stopped_generation = st.generation;
    if (!generation || *generation == st.generation) {
      session = std::move(st.session);
      requester = std::exchange(st.requester, std::nullopt);
      if (session && fault) st.stopped_because = "Recording stopped: " + *fault;
      if (session) {
        st.saving = true;
        st.saved_capture_id.reset();
      }
    }
  }
  if (!session) return fail(std::string(kNoRecording));
  // However this ends, the take is no longer being saved then; pages hear of it.
  struct Settled {
    hub::Hub& hub;
    std::uint64_t generation;
    std::optional<std::string> capture_id;
    ~Settled() {
      auto& st = state_of(hub);
      {
        std::lock_guard lock(st.mu);
        if (st.session || st.generation != generation) return;
        st.saving = false;
        st.saved_capture_id = capture_id;
      }
      announce(hub, false);
    }
  } settled{hub, stopped_generation, std::nullopt};
  const bool had_request = take_agent_media_request(hub).has_value();
  announce(hub, false);
  if (had_request) {
    hub.emit_if_ready("webcam:changed", to_json(webcam_overlay_effective(hub)));
    hub.emit_if_ready("recording-audio:changed", to_json(recording_audio(hub)));
  }
  if (auto outline = slots::record_outline.get()) outline(std::nullopt);
  FinishedRecording finished = session->finish();
  session.reset();
  // Without a recording the overlay's capture runs only while armed or previewed.
  refresh_webcam(hub);
  const bool open_when_done = st.open_when_done.exchange(false);
  // The next recording's system channel finds the capture already open.
  if (recording_audio(hub).system_audio) warm_up_system_audio(hub);
  // A take that failed before any picture reached its file leaves no capture behind: the
  // reason stays where it was started ("Recording stopped: ...").
  if (finished.fault && !captures::read_mp4_facts(finished.material_path)) {
    log::warn(kHubRecordingLog, "recording {} held no picture; nothing is saved",
              finished.material_path.string());
    std::error_code ec;
    std::filesystem::remove(finished.material_path, ec);
    for (const auto& c : finished.audio_channels) std::filesystem::remove(c.path, ec);
    for (const auto& c : finished.camera_clips) std::filesystem::remove(c.path, ec);
    hub.effects().push_capture_hud();
    return fail("Recording stopped: " + *finished.fault);
  }
  const captures::CaptureStore* store = captures::library_of(hub);
  if (!store) return fail("captures store not initialized");
  captures::RecordingSummary summary = summary_of(finished);
  summary.captured_by = std::move(requester);
  auto saved =
      captures::save_recording_capture(*store, finished.material_path, finished.poster, summary);
  if (!saved.ok()) return saved.error();
  settled.capture_id = saved->record.id;
  if (end.source_ended)
    tell_source_ended(hub, stopped_generation, finished.source_id, finished.duration_secs);
  if (open_when_done && !saved->export_order) {
    hub.effects().open_capture_in_hud(saved->record.id);
  } else {
    hub.effects().push_capture_hud();
  }
  // A take whose export only takes its pauses out is exported before the stop answers (on
  // the stop's own worker, as the end of the file was waited for): the answer names a file
  // that plays as the take is shown.
  if (saved->export_order && saved->export_before_answer) {
    if (auto answer = export_before_answer(hub, *store, std::move(*saved->export_order),
                                           open_when_done))
      return *answer;
    return captures::to_json(saved->record);
  }
  if (saved->export_order) {
    if (auto cancel = begin_recording_export(hub, saved->export_order->capture_id))
      spawn_recording_export(hub, std::move(*saved->export_order), open_when_done,
                             std::move(*cancel));
  }
  return captures::to_json(saved->record);
}

}  // namespace

Result<json::Value> stop_recording(hub::Hub& hub) {
  return stop_recording_of(hub, TakeEnd{});
}

Result<json::Value> stop_faulted_recording(hub::Hub& hub, std::uint64_t generation,
                                           const std::string& fault) {
  return stop_recording_of(hub, TakeEnd{generation, fault, false});
}

Result<json::Value> stop_recording_of_ended_source(hub::Hub& hub, std::uint64_t generation) {
  return stop_recording_of(hub, TakeEnd{generation, std::nullopt, true});
}

std::string source_ended_text(const std::string& source_id, double duration_secs) {
  const auto whole = static_cast<std::uint64_t>(std::isfinite(duration_secs) && duration_secs > 0
                                                    ? std::floor(duration_secs)
                                                    : 0.0);
  const std::string what = source_id.rfind("window:", 0) == 0 ? "The window was closed"
                                                              : "The display went away";
  return fmt::format("{}, so the recording ended at {}:{:02} and was saved.", what, whole / 60,
                     whole % 60);
}

std::optional<std::string> recording_stopped_because(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) return std::nullopt;
  return st.stopped_because;
}

LastTake recording_last_take(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) return {};
  return {st.saving, st.saved_capture_id};
}

void apply_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config,
                           bool microphone_resolved) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->apply_audio(config, microphone_resolved);
  if (!config.system_audio)
    end_system_audio_warm_up(hub);
  else if (!st.session)
    warm_up_system_audio(hub);
}

Status pause_recording(hub::Hub& hub) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.mu);
    if (!st.session) return fail(std::string(kNoRecording));
    st.session->pause();
  }
  hub::notify(hub.channels().recording);
  return {};
}

Status resume_recording(hub::Hub& hub) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.mu);
    if (!st.session) return fail(std::string(kNoRecording));
    st.session->resume();
  }
  hub::notify(hub.channels().recording);
  return {};
}

void open_editor_on_stop(hub::Hub& hub) {
  state_of(hub).open_when_done.store(true);
}

bool is_recording(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  return st.session != nullptr || st.starting;
}

std::optional<RecordingStatus> recording_status(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (!st.session) return std::nullopt;
  return st.session->status();
}

std::optional<std::pair<std::string, std::optional<Region>>> recording_area(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (!st.session) return std::nullopt;
  return std::pair{st.session->source_id(), st.session->crop()};
}

std::optional<RecordingElapsed> recording_elapsed(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (!st.session) return std::nullopt;
  return RecordingElapsed{st.session->source_id(), presentation_seconds(st.session->time_map()),
                          st.session->paused()};
}

std::optional<double> recording_timelapse(hub::Hub& hub) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.timelapse_mu);
  return st.timelapse_on ? std::optional<double>(st.timelapse_speed) : std::nullopt;
}

void set_recording_timelapse(hub::Hub& hub, std::optional<double> speed) {
  auto& st = state_of(hub);
  {
    std::lock_guard lock(st.timelapse_mu);
    st.timelapse_on = speed.has_value();
    if (speed) st.timelapse_speed = *speed;
  }
  bool present = false;
  {
    std::lock_guard lock(st.mu);
    if (st.session) {
      present = true;
      st.session->set_timelapse(speed.has_value(), speed.value_or(0));
    }
  }
  announce(hub, present);
}

std::optional<double> toggle_recording_timelapse(hub::Hub& hub, double speed) {
  auto& st = state_of(hub);
  bool on = false;
  {
    std::lock_guard lock(st.timelapse_mu);
    on = st.timelapse_on;
    // The speed is kept even when the switch goes off.
    st.timelapse_speed = speed;
  }
  set_recording_timelapse(hub, on ? std::nullopt : std::optional<double>(speed));
  return recording_timelapse(hub);
}

namespace {

// The auto-stop's one check, on the blocking pool: the recording running now, when it
// records the task's source, is stopped.
void auto_stop_recording(hub::Hub& hub, const std::string& source_id, double secs) {
  const auto status = recording_status(hub);
  if (!status || status->source_id != source_id) return;
  if (auto saved = stop_recording(hub); saved.ok()) {
    log::info(kAutoStopLog, "recording auto-stopped after {}s (duration_secs): {}", secs,
              saved->value("fileName", saved->value("id", std::string())));
  } else {
    log::warn(kAutoStopLog, "recording auto-stop after {}s failed: {}", secs, saved.error_text());
  }
}

}  // namespace

void stop_recording_after(hub::Hub& hub, const std::string& source_id, double secs) {
  auto& st = state_of(hub);
  std::weak_ptr<hub::Hub> weak = hub.weak_from_this();
  const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(secs * 1000.0));
  runtime::Timer timer = runtime::Timer::after(hub.runtime(), delay, [weak, source_id, secs] {
    auto h = weak.lock();
    if (!h) return;
    h->runtime()->blocking().submit(
        "record",
        [weak, source_id, secs] {
          if (auto h = weak.lock()) auto_stop_recording(*h, source_id, secs);
        },
        [secs](const Status& ran) {
          if (!ran.ok()) {
            log::warn(kAutoStopLog, "recording auto-stop after {}s failed: {}", secs,
                      ran.error_text());
          }
        });
  });
  // The timers that have fired are let go outside the lock: their end may wait for a run.
  std::vector<runtime::Timer> spent;
  {
    std::lock_guard lock(st.auto_stop_mu);
    for (auto it = st.auto_stops.begin(); it != st.auto_stops.end();) {
      if (it->active()) {
        ++it;
      } else {
        spent.push_back(std::move(*it));
        it = st.auto_stops.erase(it);
      }
    }
    st.auto_stops.push_back(std::move(timer));
  }
}

bool zoom_recording_to(hub::Hub& hub, const ZoomEvent& zoom, std::optional<double> client_secs) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (!st.session) return false;
  st.session->note_zoom(zoom, client_secs);
  return true;
}

void append_recording_scene_ops(hub::Hub& hub, const std::string& source, const json::Value& ops) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->append_scene_ops(source, ops);
}

void note_recording_pointer_style(hub::Hub& hub, const std::string& style) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->set_pointer_kind(style);
}

void apply_recording_keys(hub::Hub& hub, bool on) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->apply_recording_keys_config(on);
}

void refresh_recording_camera(hub::Hub& hub) {
  auto read = slots::webcam_overlay.get();
  const WebcamOverlayState overlay = read ? read() : WebcamOverlayState{};
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->begin_camera_clip(overlay.config, overlay.running);
}

bool own_windows_unseen(const UnseenInputs& in) {
  return in.hud_window_up && in.pointer_taken && !in.surfaces_may_be_captured;
}

void note_recording_unseen(hub::Hub& hub, bool unseen) {
  auto& st = state_of(hub);
  std::lock_guard lock(st.mu);
  if (st.session) st.session->note_unseen(unseen);
}

}  // namespace orvane::recording
