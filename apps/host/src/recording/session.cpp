#include "recording/session.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "audio_capture/audio_level.hpp"
#include "audio_capture/host_audio.hpp"
#include "audio_capture/microphone.hpp"
#include "capture_shot/frames.hpp"
#include "capture_shot/source_preview.hpp"
#include "captures/recover.hpp"
#include "drawings/oplog.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/audio_settings.hpp"
#include "shared_source/hub_sources.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::recording {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionLog = "orvane::recording::session";
// The longer side of a take's card picture: a card of the captures panel shows at most
// 320 × 140 points, twice that on a doubled display.
constexpr std::uint32_t kCardPictureSide = 640;
constexpr auto kEosTimeout = std::chrono::seconds(5);

std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::string shortest(double v) {
  return fmt::format("{}", v);
}

json::Value region_json(const Region& r) {
  json::Value v = json::Value::object();
  v["x"] = r.x;
  v["y"] = r.y;
  v["width"] = r.width;
  v["height"] = r.height;
  return v;
}

}  // namespace

json::Value to_json(const RecordingStatus& s) {
  json::Value v = json::Value::object();
  v["sourceId"] = s.source_id;
  v["startedAt"] = s.started_at;
  v["durationSecs"] = s.duration_secs;
  v["bytes"] = s.bytes;
  v["frames"] = s.frames;
  v["width"] = s.width;
  v["height"] = s.height;
  v["paused"] = s.paused;
  v["timelapse"] = s.timelapse ? json::Value(*s.timelapse) : json::Value(nullptr);
  v["crop"] = s.crop ? region_json(*s.crop) : json::Value(nullptr);
  v["droppedFrames"] = s.dropped_frames;
  v["droppedWhy"] = s.dropped_frames > 0 ? json::Value(s.dropped_why) : json::Value(nullptr);
  return v;
}

namespace {

// Why frames were dropped, from the two counters of the frame sink and the feed queue.
std::string dropped_frames_why(std::uint64_t behind, std::uint64_t early) {
  std::string why;
  if (behind > 0) why = "the encoder fell behind";
  if (early > 0) {
    if (!why.empty()) why += "; ";
    why += "the capture delivered frames faster than the frame rate";
  }
  return why;
}

}  // namespace

std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
poster_crop_rect(const Region& c, std::uint32_t w, std::uint32_t h) {
  const auto at = [](double f, std::uint32_t n) {
    return saturate_u32(std::round(std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0) * n));
  };
  const std::uint32_t left = at(c.x, w), right = at(c.x + c.width, w);
  const std::uint32_t top = at(c.y, h), bottom = at(c.y + c.height, h);
  if (left >= right || top >= bottom) return std::nullopt;
  return std::tuple{left, top, right - left, bottom - top};
}

std::variant<std::unique_ptr<RecordingSession>, StartFailure> RecordingSession::start(
    hub::Hub& hub, SessionStart args) {
  if (auto ready = platform::ensure_gstreamer(); !ready.ok())
    return StartFailure{true, ready.error_text()};

  const RecordingAudioConfig audio = recording_audio(hub);
  const bool microphone = audio.microphone && audio_capture::microphone_access_granted();
  // Subscribed now so that the system channel holds sound from before the first frame.
  std::unique_ptr<audio_capture::HostAudioSubscription> early_sound;
  if (audio.system_audio) early_sound = audio_capture::start_host_audio_capture(hub);
  std::unique_ptr<RecordingSession> s(new RecordingSession());
  s->audio_switches_ =
      std::make_shared<AudioSwitches>(audio.mic_device_id, audio.system_audio, microphone);
  s->source_id_ = args.source_id;
  s->crop_ = args.crop;
  // The pointer the host drawing shows now; later changes arrive as notes.
  s->pointer_kind_ = hub.area<surface::HostDrawing>().pointer_style();
  s->material_path_ = args.material_path;
  // Room for the save that ends the take if the disk fills while it records.
  if (FILE* reserve = std::fopen(captures::take_reserve_path(args.material_path).c_str(), "wb")) {
    (void)::posix_fallocate(::fileno(reserve), 0, static_cast<off_t>(captures::kTakeReserveBytes));
    std::fclose(reserve);
  }

  // The poster: one frame of the source, which also tells the frame size.
  std::optional<PinnedSize> known;
  {
    screen_capture::CaptureOptions options;
    auto frame = capture_shot::grab_frame(hub, args.source_id, options);
    if (!frame.ok()) {
      log::warn(kSessionLog, "recording poster grab failed: {}", frame.error().text());
    } else {
      known = PinnedSize{static_cast<std::uint32_t>(frame->width),
                         static_cast<std::uint32_t>(frame->height)};
      std::optional<base::PixelRect> cut;
      if (args.crop) {
        if (auto r = poster_crop_rect(*args.crop, known->first, known->second))
          cut = base::PixelRect{std::get<0>(*r), std::get<1>(*r), std::get<2>(*r), std::get<3>(*r)};
      }
      auto png = capture_shot::screenshot_to_png(*frame, cut);
      if (png.ok()) {
        s->poster_ = std::move(*png);
        // Made now from the frame at hand, so that the captures panel shows the new take's
        // card without decoding the whole poster after Stop.
        if (auto card = capture_shot::source_preview_image(*frame, kCardPictureSide, 85, cut))
          s->card_picture_ = std::move(card->jpeg);
      } else {
        log::warn(kSessionLog, "recording poster encode failed: {}", png.error_text());
      }
    }
  }

  if (auto read = slots::source_title_and_app.get())
    std::tie(s->app_, s->window_title_) = read(args.source_id);
  s->settings_ = args.settings;
  // A take that starts at a timelapse is at it from its first frame: its time map holds no
  // moment at the normal pace, whose sound would stand alone in the file.
  if (args.timelapse) s->clock_->set_timelapse(true, *args.timelapse, 0);

  auto built = make_recording_pipeline(args.settings, args.material_path, known);
  if (!built.ok()) {
    log::error(kSessionLog, "failed to build recording pipeline: {}", built.error_text());
    return StartFailure{true, built.error_text()};
  }
  s->pipeline_ = std::move(*built);
  // The file's size, which the manifest gives: the encoder's even one.
  if (known) {
    const auto [w, h] = encoded_frame_size(*known);
    s->cells_->set_size(w, h);
  }
  s->tracks_ = declared_inline_tracks();

  install_encoder_start_probe(s->pipeline_->pipeline(), s->cells_);

  screen_capture::CaptureOptions request;
  request.fps = args.settings.fps;
  request.nv12 = capture_prefers_nv12();
  // The source's rectangle for the pointer; without a grabbed frame it stays unknown.
  std::optional<screen_capture::SourceRect> rect;
  if (known)
    if (auto lookup = slots::source_rect.get()) rect = lookup(args.source_id);
  if (auto make = slots::side_tracks.get()) {
    SideTrackContext context;
    context.hub = &hub;
    context.source_id = args.source_id;
    context.crop = args.crop;
    context.source_rect = rect;
    context.clock = s->clock_;
    context.cells = s->cells_;
    context.pointer_kind = s->pointer_kind_;
    context.has_app = hub.can_emit();
    context.append_cursor_row = [session = s.get()](double at, json::Value row) {
      std::lock_guard lock(session->tracks_mu_);
      append_track_event(session->tracks_, "cursor", kCursorSchema, at, std::move(row));
    };
    s->side_ = make(context);
    // The ink already drawn over the source opens the scene at capture second 0.
    if (s->side_)
      s->side_->append_scene_batch(
          0, hub.area<drawings::DrawOpLogs>().source_draw_ops(args.source_id));
  }
  auto sink = std::make_shared<FrameSinkState>(s->pipeline_->appsrc(), args.settings.fps,
                                               known.has_value(), s->cells_, s->clock_);
  if (s->side_) {
    sink->after_push = [side = s->side_, clock = s->clock_] { side->sample_pointer(clock->now()); };
  }
  auto feed = shared_source::subscribe_for_recording(
      hub, args.source_id, request, make_frame_sink(std::move(sink)),
      [source = args.source_id, told = std::move(args.on_source_ended)] {
        log::info(kSessionLog, "recording: {} ended by itself; the take ends with it", source);
        if (told) told();
      });
  if (!feed.ok()) {
    s->pipeline_->set_null();
    return StartFailure{false, feed.error().text()};
  }
  s->feed_ = std::move(feed.value());

  if (auto played = s->pipeline_->play(); !played.ok()) {
    log::error(kSessionLog, "failed to start recording pipeline: {}", played.error_text());
    s->feed_.reset();
    s->pipeline_->set_null();
    return StartFailure{true, played.error_text()};
  }

  {
    std::lock_guard lock(s->tracks_mu_);
    append_audio_track_event(s->tracks_, 0,
                             AudioState{microphone, audio.system_audio, audio.mic_device_id});
  }
  if (s->side_ && s->side_->start_mouse_tap()) {
    s->mouse_tap_ = true;
    std::lock_guard lock(s->tracks_mu_);
    s->tracks_.emplace(
        std::string(kMouseEventsTrack),
        captures::TrackEntry{std::string(kMouseEventsSchema), true, json::Value::array(), {}, {}});
  }
  if (s->side_ && hub.can_emit()) {
    s->side_->start_ui_sampler();
    s->ui_sampler_ = true;
  }
  s->bus_thread_ = spawn_recording_bus_watch(
      s->pipeline_->pipeline(), s->feed_stop_, s->source_id_,
      [fault = s->fault_, told = std::move(args.on_fault)](const std::string& text) {
        {
          std::lock_guard lock(fault->first);
          fault->second = text;
        }
        if (told) told(text);
      });
  // The webcam: clip 0 when the overlay is on and a webcam runs; the first camera event.
  s->camera_clips_ =
      std::make_shared<CameraClipRecorder>(args.material_path, args.settings, s->clock_, s->cells_);
  {
    WebcamOverlayState overlay;
    if (auto read = slots::webcam_overlay.get()) overlay = read();
    bool on = false;
    if (overlay.config.enabled && overlay.running) {
      s->camera_clips_->start_clip();
      s->current_clip_ = attach_webcam_to_clips(s->camera_clips_, *overlay.running);
      on = true;
    }
    std::lock_guard lock(s->tracks_mu_);
    append_camera_track_event(s->tracks_, 0, camera_state_of(overlay.config, on));
  }
  s->start_audio_channels(hub, std::move(early_sound));
  log::info(kSessionLog, "recording started for {} -> {}", s->source_id_,
            s->material_path_.string());
  s->started_ = std::chrono::system_clock::now();
  s->started_at_ = base::rfc3339(s->started_);
  s->apply_recording_keys_config(recording_keys(hub));
  return s;
}

void RecordingSession::start_audio_channels(
    hub::Hub& hub, std::unique_ptr<audio_capture::HostAudioSubscription> early) {
  ChannelThreadArgs args;
  args.switches = audio_switches_;
  args.paused = std::shared_ptr<std::atomic<bool>>(cells_, &cells_->paused);
  args.stop = audio_stop_;
  args.levels = &hub.area<audio_capture::AudioLevels>();
  const RunningTime running = pipeline_running_time(pipeline_->pipeline());
  auto system =
      spawn_system_audio_channel(AudioChannel(running, AudioChannelKind::system, material_path_),
                                 audio_capture::host_audio(hub), args, std::move(early));
  if (system.ok()) {
    channel_workers_.push_back(std::move(*system));
  } else {
    log::warn(kSessionLog, "recording: {}", system.error_text());
  }
  auto mic = spawn_microphone_channel(
      AudioChannel(running, AudioChannelKind::microphone, material_path_), args);
  if (mic.ok()) {
    channel_workers_.push_back(std::move(*mic));
  } else {
    log::warn(kSessionLog, "recording: {}", mic.error_text());
  }
}

std::vector<ChannelRecording> RecordingSession::stop_audio_channels() {
  audio_stop_->store(true);
  std::vector<ChannelRecording> out;
  for (auto& worker : channel_workers_)
    if (auto channel = worker.join()) out.push_back(std::move(*channel));
  channel_workers_.clear();
  return out;
}

void RecordingSession::apply_audio(const RecordingAudioConfig& config, bool microphone_resolved) {
  audio_switches_->apply(config, microphone_resolved);
  const double at = clock_->now();
  std::lock_guard lock(tracks_mu_);
  append_audio_track_event(
      tracks_, at, AudioState{microphone_resolved, config.system_audio, config.mic_device_id});
}

void RecordingSession::stop_feed_and_watch() {
  feed_stop_->store(true);
  if (bus_thread_ && bus_thread_->joinable()) bus_thread_->join();
  bus_thread_.reset();
  feed_.reset();
}

RecordingSession::~RecordingSession() {
  if (finished_) return;
  {
    std::error_code ec;
    fs::remove(captures::take_reserve_path(material_path_), ec);
  }
  end_camera_clip();
  stop_side_tracks();
  stop_feed_and_watch();
  stop_audio_channels();
  if (pipeline_) pipeline_->set_null();
}

void RecordingSession::pause() {
  if (cells_->paused.exchange(true)) return;
  clock_->set_paused(true, clock_->now());
  log::info(kSessionLog, "recording paused for {}", source_id_);
}

void RecordingSession::resume() {
  if (!cells_->paused.exchange(false)) return;
  clock_->set_paused(false, clock_->now());
  log::info(kSessionLog, "recording resumed for {}", source_id_);
}

void RecordingSession::set_timelapse(bool on, double speed) {
  const auto held = clock_->held_timelapse();
  if (held) {
    if (!on) {
      clock_->set_timelapse(false, speed, clock_->now());
      log::info(kSessionLog, "recording timelapse ended for {}", source_id_);
      return;
    }
    if (*held == speed) return;
  } else if (!on) {
    return;
  }
  clock_->set_timelapse(true, speed, clock_->now());
  log::info(kSessionLog, "recording timelapse {}x for {}", shortest(speed), source_id_);
}

RecordingStatus RecordingSession::status() const {
  RecordingStatus st;
  st.source_id = source_id_;
  st.started_at = started_at_;
  st.duration_secs = presentation_seconds(read_recording_clock(*clock_));
  std::error_code ec;
  const auto bytes = fs::file_size(material_path_, ec);
  st.bytes = ec ? 0 : bytes;
  st.frames = cells_->frames.load();
  std::tie(st.width, st.height) = cells_->size();
  st.paused = cells_->paused.load();
  st.timelapse = clock_->held_timelapse();
  st.crop = crop_;
  st.dropped_frames = cells_->dropped();
  st.dropped_why =
      dropped_frames_why(cells_->dropped_behind.load(), cells_->dropped_early.load());
  return st;
}

void RecordingSession::note_unseen(bool unseen) {
  std::lock_guard lock(tracks_mu_);
  if (unseen == unseen_) return;
  unseen_ = unseen;
  append_unseen_track_event(
      tracks_, clock_->now(),
      UnseenState{unseen, unseen ? std::optional<std::string>("orvane") : std::nullopt});
}

void RecordingSession::note_zoom(const ZoomEvent& zoom, std::optional<double> client_secs) {
  const double t = clock_->now();
  if (client_secs && std::fabs(*client_secs - t) > 1.0) {
    log::debug(kSessionLog, "recording zoom: client said {:.2f}s, host clock says {:.2f}s",
               *client_secs, t);
  }
  std::lock_guard lock(tracks_mu_);
  append_zoom_track_event(tracks_, t, zoom);
}

void RecordingSession::stop_side_tracks() {
  if (!side_) return;
  if (mouse_tap_) side_->stop_mouse_tap();
  mouse_tap_ = false;
  apply_recording_keys_config(false);
  if (ui_sampler_) side_->stop_ui_sampler();
  ui_sampler_ = false;
}

FinishedRecording RecordingSession::finish() {
  end_camera_clip();
  std::vector<FinishedClip> clips = camera_clips_->take_clips();
  resume();
  if (side_ && mouse_tap_) {
    side_->stop_mouse_tap();
    mouse_tap_ = false;
    auto rows = side_->take_mouse_event_rows();
    std::lock_guard lock(tracks_mu_);
    for (auto& [at, row] : rows)
      append_track_event(tracks_, kMouseEventsTrack, kMouseEventsSchema, at, std::move(row));
  }
  stop_side_tracks();
  // The take ends here, its pictures with it: the feed is wound down only after the sound
  // channels and the bus watcher (which looks for its stop every fifth of a second), and the
  // frames it delivered meanwhile would have the file play on past its sound.
  cells_->ended.store(true);
  const std::vector<Segment> map = read_recording_clock(*clock_);
  // The sound ends with the time map, before the feed and the bus watcher are wound down.
  const std::uint64_t first_ns = cells_->first_frame_ns.load();
  const double first_secs = first_ns == kNoFirstFrame ? 0.0 : static_cast<double>(first_ns) / 1e9;
  std::vector<captures::AudioChannelFile> channels;
  for (auto& c : stop_audio_channels())
    channels.push_back({std::move(c.path), c.start_secs - first_secs, c.kind});
  stop_feed_and_watch();
  std::optional<std::string> fault;
  {
    std::lock_guard lock(fault_->first);
    fault = fault_->second;
  }
  {
    std::error_code ec;
    fs::remove(captures::take_reserve_path(material_path_), ec);
  }
  if (!fault) {
    pipeline_->finish(kEosTimeout);
  } else {
    // The file can take no more (a full disk): no end of stream will come. What is in it up
    // to its last whole piece plays; a piece the failure cut short is cut off, which also
    // gives the capture's own small files room on a full disk.
    pipeline_->set_null();
    std::error_code ec;
    if (auto facts = captures::read_mp4_facts(material_path_);
        facts && fs::file_size(material_path_, ec) > facts->complete_bytes && !ec) {
      (void)::truncate(material_path_.c_str(), static_cast<off_t>(facts->complete_bytes));
    }
  }
  finished_ = true;
  log::info(kSessionLog, "recording stopped for {} -> {}", source_id_, material_path_.string());
  // Every frame counted reached the encoder, or the take says how many did not and why.
  std::optional<captures::DroppedFrames> dropped;
  {
    const std::uint64_t counted = cells_->frames.load();
    const std::uint64_t encoded = cells_->encoded.load();
    log::info(kSessionLog, "recording {}: {} frames counted, {} of them encoded", source_id_,
              counted, encoded);
    if (counted > encoded && !fault) {
      std::string why =
          dropped_frames_why(cells_->dropped_behind.load(), cells_->dropped_early.load());
      if (why.empty()) why = "the recording ended before the encoder took them";
      dropped = captures::DroppedFrames{counted - encoded, why};
      log::warn(kSessionLog, "recording {}: {} of {} frames dropped: {}", source_id_,
                counted - encoded, counted, why);
    }
  }

  FinishedRecording f;
  f.source_id = source_id_;
  f.started_at = started_at_;
  f.started = started_;
  f.crop = crop_;
  f.window_title = window_title_;
  f.app = app_;
  // The take is what its file holds: a file cut short (a full disk, an encoder that failed)
  // ends the time map where its pictures end, and so does one whose last frames the frame
  // rate's grid placed past the stop.
  std::vector<Segment> held = map;
  if (auto facts = captures::read_mp4_facts(material_path_); facts && !map.empty()) {
    const double end = map.back().to_secs;
    if (facts->duration_secs > 0 && std::abs(facts->duration_secs - end) > 1e-3) {
      log::info(kSessionLog,
                "recording {}: the material's pictures end at {:.3f} s of capture time, pauses "
                "included, where {:.3f} s were counted",
                source_id_, facts->duration_secs, end);
      held = time_map_until(map, facts->duration_secs);
    }
  }
  f.duration_secs = presentation_seconds(held);
  // What the take's file plays: its pauses left out, its fast stretches at their speed.
  log::info(kSessionLog, "recording {}: the take plays {:.3f} s of {:.3f} s of capture time",
            source_id_, f.duration_secs, held.empty() ? 0.0 : held.back().to_secs);
  f.time_map = held;
  std::tie(f.width, f.height) = cells_->size();
  {
    std::optional<screen_capture::SourceRect> rect;
    if (auto lookup = slots::source_rect.get()) rect = lookup(source_id_);
    std::optional<double> display_scale;
    if (rect)
      if (auto lookup = captures::slots::display_scale_lookup.get())
        display_scale = lookup(source_id_);
    std::tie(f.scale, f.points_scale) = recording_scales(f.width, rect, display_scale);
  }
  if (side_) f.file_tracks = side_->file_tracks(f.width, f.height);
  f.camera_clips = std::move(clips);
  {
    std::lock_guard lock(tracks_mu_);
    f.tracks = std::move(tracks_);
    tracks_.clear();
  }
  f.material_path = material_path_;
  f.poster = std::move(poster_);
  f.card_picture = std::move(card_picture_);
  f.audio_channels = std::move(channels);
  f.dropped_frames = std::move(dropped);
  f.fault = std::move(fault);
  return f;
}

}  // namespace orvane::recording
