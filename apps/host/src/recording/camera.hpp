// Webcam clips of a recording: every stretch during which a webcam is attached becomes its own
// MP4 beside the recording's material file (<stem>.cam0.mp4, <stem>.cam1.mp4, ...), recorded
// from the webcam's BGRA frames at the camera's own size, stamped in capture seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "recording/clock.hpp"
#include "recording/frame_sink.hpp"
#include "recording/pipeline.hpp"
#include "recording/webcam.hpp"

namespace orvane::recording {

struct CameraClip {
  double start_secs = 0;
  double duration_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FinishedClip {
  std::filesystem::path path;
  CameraClip clip;
};

// What a webcam clip's pipeline runs after its source and queue: the recording's own, with no
// pinned size, its x264 encoder at its lightest preset (the clip is encoded beside the screen's
// own encoder, on the same cores, and is shown at most half the display wide over it).
std::string webcam_clip_pipeline_description(const RecordingSettings& settings);

// <stem>.cam<index>.mp4 beside the recording's material file.
std::filesystem::path camera_clip_path(const std::filesystem::path& recording, std::uint64_t index);

class CameraClipRecorder {
 public:
  CameraClipRecorder(std::filesystem::path recording_path, RecordingSettings settings,
                     std::shared_ptr<RecordingClock> clock, std::shared_ptr<RecordingCells> cells);
  ~CameraClipRecorder();
  CameraClipRecorder(const CameraClipRecorder&) = delete;
  CameraClipRecorder& operator=(const CameraClipRecorder&) = delete;

  // Closes the open clip, then opens the next one; failures are logged.
  void start_clip();
  // Finishes the open clip, if any: a clip without frames is deleted and left out.
  void close_clip();
  // Closes the open clip and hands over every finished one, in closing order.
  std::vector<FinishedClip> take_clips();

  // One webcam frame (the webcam's streaming thread).
  void push_frame(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra);

 private:
  struct OpenClip {
    std::filesystem::path path;
    std::unique_ptr<RecordingPipeline> pipeline;
    std::shared_ptr<std::atomic<std::uint64_t>> first_frame;
    std::optional<double> start;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    bool warned = false;
  };

  std::filesystem::path recording_path_;
  RecordingSettings settings_;
  std::shared_ptr<RecordingClock> clock_;
  std::shared_ptr<RecordingCells> cells_;  // paused and got_frame
  std::mutex mu_;
  std::optional<OpenClip> open_;
  std::vector<FinishedClip> finished_;
  std::uint64_t next_index_ = 0;
};

// Asks the webcam for a BGRA branch up to 1920 wide and subscribes `clips` to its frames,
// beside any other subscriber. The session keeps the subscription to recognise the webcam.
WebcamSubscription attach_webcam_to_clips(std::shared_ptr<CameraClipRecorder> clips,
                                          Webcam& webcam);
// Ends the subscription, so no more of its frames reach a clip.
void detach_webcam_from_clips(const WebcamSubscription& sub);

// The per-frame rule of an attachment: frames are dropped until the webcam has applied the
// width request (at most 30 of them), then handed to the clips.
struct WebcamClipFeed {
  Webcam* webcam = nullptr;
  std::shared_ptr<CameraClipRecorder> clips;
  std::uint32_t settle = 0;
};
void push_webcam_clip_frame(WebcamClipFeed& feed, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra);

}  // namespace orvane::recording
