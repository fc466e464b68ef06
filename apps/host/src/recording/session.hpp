// One running screen recording of one capture source: its pipeline and the frame sink
// subscribed to the source's shared capture worker, its clock, the inline tracks and the
// bus watcher. A start leaves a running session or nothing; finish ends every producer,
// waits up to 5 s for the end of the stream and hands back what was recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captures/media.hpp"
#include "captures/video.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"
#include "orvane/json/value.hpp"
#include "recording/audio_channels.hpp"
#include "recording/camera.hpp"
#include "recording/clock.hpp"
#include "recording/frame_sink.hpp"
#include "recording/pipeline.hpp"
#include "recording/side_tracks.hpp"
#include "recording/source_facts.hpp"
#include "recording/tracks.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

using Region = captures::NormRect;

struct RecordingStatus {
  std::string source_id;
  std::string started_at;
  double duration_secs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool paused = false;
  std::optional<double> timelapse;
  std::optional<Region> crop;
  // Frames counted in `frames` that the file will not hold, and why (empty when none).
  std::uint64_t dropped_frames = 0;
  std::string dropped_why;
};
// {sourceId, startedAt, durationSecs, bytes, frames, width, height, paused, timelapse, crop,
//  droppedFrames, droppedWhy (null when none was dropped)}
json::Value to_json(const RecordingStatus& status);

struct FinishedRecording {
  std::string source_id;
  std::string started_at;
  base::SystemTime started{};
  std::optional<Region> crop;
  std::optional<std::string> window_title;
  std::optional<std::string> app;
  double duration_secs = 0;
  std::vector<Segment> time_map;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  double points_scale = 1.0;
  TrackMap tracks;
  // mouse, scene, keys, ui: each only when its recorder made one
  std::vector<captures::TrackFile> file_tracks;
  std::filesystem::path material_path;
  // In the order the clips were closed.
  std::vector<FinishedClip> camera_clips;
  std::optional<std::string> poster;                       // PNG
  std::optional<std::string> card_picture;                 // JPEG, the poster made small
  std::vector<captures::AudioChannelFile> audio_channels;  // start_secs on the capture clock
  std::optional<captures::DroppedFrames> dropped_frames;   // frames counted but not in the file
  std::optional<std::string> fault;  // what ended the take early (a full disk), if anything
};

struct SessionStart {
  std::string source_id;
  std::optional<Region> crop;
  RecordingSettings settings;
  std::filesystem::path material_path;
  // Told once, from the pipeline's watch, when an error (a full disk) ends the take.
  RecordingFaultHandler on_fault;
  // Told once, from the capture's delivery thread, when the source ends by itself (its window
  // was closed, its display went away): no more pictures will come.
  std::function<void()> on_source_ended;
  // The timelapse speed the take starts at, if any: its time map opens with it.
  std::optional<double> timelapse;
};

// A failed start: whether the pipeline (GStreamer, building, playing) failed, and why.
struct StartFailure {
  bool pipeline = false;
  std::string text;
};

class RecordingSession {
 public:
  static std::variant<std::unique_ptr<RecordingSession>, StartFailure> start(hub::Hub& hub,
                                                                             SessionStart args);
  // Released without finish: the feed and the bus watcher end, the pipeline goes to NULL; the
  // files stay where they were written.
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  void pause();
  void resume();
  void set_timelapse(bool on, double speed);
  RecordingStatus status() const;
  double capture_seconds() const { return clock_->now(); }
  // Ends the recording; never fails. The session is spent afterwards.
  FinishedRecording finish();

  const std::string& source_id() const { return source_id_; }
  const std::optional<Region>& crop() const { return crop_; }
  bool paused() const { return cells_->paused.load(); }
  std::vector<Segment> time_map() const { return read_recording_clock(*clock_); }
  // The unseen state noted while recording; an event only when it changes.
  void note_unseen(bool unseen);
  // A zoom stamped at this session's own capture second; a client's time more than a second
  // away from it is only told to the debug log.
  void note_zoom(const ZoomEvent& zoom, std::optional<double> client_secs);
  // New sound switches (the microphone as resolved: on and access granted); the channel
  // threads follow them and an audio event is stamped.
  void apply_audio(const RecordingAudioConfig& config, bool microphone_resolved);

  // ---- live track hooks (the hub calls them with its recording field locked) ----
  // Ink ops committed over `source`: a scene batch at the capture second now, when they are
  // a JSON array drawn over this recording's source.
  void append_scene_ops(const std::string& source, const json::Value& ops);
  // Starts, keeps or ends the webcam clip for the overlay configuration and the running
  // webcam, and notes the camera state.
  void begin_camera_clip(const WebcamOverlayConfig& config, std::shared_ptr<Webcam> running);
  // Takes the frame callback out of the webcam being recorded, if any.
  void end_camera_clip();
  // Starts or stops the key tap and opens or closes a keys span.
  void apply_recording_keys_config(bool on);
  void set_pointer_kind(const std::string& kind);
  std::string pointer_kind() const;

 private:
  RecordingSession() = default;
  void stop_feed_and_watch();
  void stop_side_tracks();
  void start_audio_channels(hub::Hub& hub,
                            std::unique_ptr<audio_capture::HostAudioSubscription> early);
  std::vector<ChannelRecording> stop_audio_channels();

  std::string source_id_;
  std::optional<Region> crop_;
  std::string started_at_;
  base::SystemTime started_{};
  std::filesystem::path material_path_;
  std::optional<std::string> window_title_, app_;
  std::optional<std::string> poster_;
  std::optional<std::string> card_picture_;
  std::unique_ptr<RecordingPipeline> pipeline_;
  std::unique_ptr<shared_source::SharedSubscription> feed_;
  std::shared_ptr<std::atomic<bool>> feed_stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::thread> bus_thread_;
  // The first pipeline error's fault text; written by the watch, read by the finish.
  std::shared_ptr<std::pair<std::mutex, std::optional<std::string>>> fault_ =
      std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
  std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
  std::shared_ptr<RecordingCells> cells_ = std::make_shared<RecordingCells>();
  mutable std::mutex tracks_mu_;
  TrackMap tracks_;
  bool unseen_ = false;
  bool finished_ = false;

  RecordingSettings settings_;
  std::shared_ptr<CameraClipRecorder> camera_clips_;
  std::mutex clip_mu_;
  WebcamSubscription current_clip_;  // the webcam whose clip is recorded
  // The side-track recorders; none when that area is not in this build.
  std::shared_ptr<SideTrackRecorders> side_;
  bool mouse_tap_ = false;
  bool ui_sampler_ = false;
  std::mutex key_tap_mu_;
  bool key_tap_ = false;
  mutable std::mutex pointer_kind_mu_;
  std::string pointer_kind_ = "os";
  std::shared_ptr<AudioSwitches> audio_switches_;
  std::shared_ptr<std::atomic<bool>> audio_stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<ChannelWorker> channel_workers_;  // system first
};

// The camera event of a configuration: on with its placement, or off without one.
CameraState camera_state_of(const WebcamOverlayConfig& config, bool on);

// The poster's cut: the crop over a W × H frame, or none when it is empty.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>>
poster_crop_rect(const Region& crop, std::uint32_t width, std::uint32_t height);

}  // namespace orvane::recording
