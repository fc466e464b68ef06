// The GStreamer pipeline that encodes a recording's video (the screen recording and each
// webcam clip): frames pushed into the application source "src" are converted, optionally
// scaled to a pinned size, encoded as H.264 and written as a fragmented MP4 by the file
// sink "sink". GStreamer must be initialised (platform::ensure_gstreamer) before use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "orvane/base/result.hpp"

typedef struct _GstElement GstElement;

namespace orvane::recording {

struct RecordingSettings {
  std::uint32_t fps = 60;
  std::uint32_t bitrate_kbps = 16000;
  std::uint32_t keyframe_interval = 60;
  std::uint32_t fragment_ms = 1000;
};

using PinnedSize = std::pair<std::uint32_t, std::uint32_t>;

// The size the encoder is given for a picture of this size (platform::h264_frame_size).
PinnedSize encoded_frame_size(PinnedSize size);

// An unsigned decimal read from the environment: trimmed, an optional single "+", digits
// only, fitting 32 bits; anything else (or an absent variable) gives the default.
std::uint32_t read_env_u32(const char* name, std::uint32_t fallback);
// The encoder settings from ORVANE_RECORD_FPS, _BITRATE_KBPS, _KEYFRAME_INTERVAL and
// _FRAGMENT_MS, read in that order with their bounds.
RecordingSettings recording_settings_from_env();

// Whether GStreamer's registry has an element factory of this name.
using HasFactory = std::function<bool(std::string_view)>;
bool registry_has_factory(std::string_view name);

// The description without the application source and queue head; picks the first of
// mfh264enc, x264enc, openh264enc that `has` finds (mfh264enc when none). Frames are
// scaled to the pinned size (keeping their shape), which is then padded with black to the
// encoder's size (encoded_frame_size).
// x264 encodes at the speed preset that `live_x264_preset` picks for the picture, the frame
// rate and the cores this thread may use (`cores`, 0 for base::usable_cores()).
std::string build_recording_pipeline_description(const RecordingSettings& settings,
                                                 const std::optional<PinnedSize>& pinned,
                                                 const HasFactory& has = registry_has_factory,
                                                 unsigned cores = 0);

// The x264 speed preset at which a take of `pixels_per_second` (width x height x frame rate)
// keeps up on `cores` cores beside the capture and the rest of the program: "medium" while
// each core has at most 1080p at 7.5 frames a second to encode (1080p60 on 8 cores),
// "veryfast" up to twice that (1080p60 on 4), "superfast" beyond (1080p60 on 2). A take that
// falls behind loses frames, which a faster preset does not: it only spends more of the
// same bitrate on the same picture.
std::string_view live_x264_preset(std::uint64_t pixels_per_second, unsigned cores);
// x264's frame threads on `cores` cores: its own one and a half a core, at most eight. Each
// holds a frame until it is encoded, and those are what a Stop still has to encode.
unsigned x264_frame_threads(unsigned cores);
// The feed queue holds up to 16 frames for an encoder that falls behind (the queue's own
// default byte and time limits would hold three 1080p frames), within 64 MiB (sixteen 1080p
// NV12 frames; fewer of a larger picture), then lets go of the oldest.
inline constexpr std::string_view kRecordingPipelineHead =
    "appsrc name=src is-live=true do-timestamp=true format=time ! queue name=feed "
    "max-size-buffers=16 max-size-bytes=67108864 max-size-time=0 leaky=downstream ! ";

// A parsed pipeline and its application source; one reference to each, released on
// destruction (the pipeline is set to NULL first).
class RecordingPipeline {
 public:
  RecordingPipeline(GstElement* pipeline, GstElement* appsrc);
  ~RecordingPipeline();
  RecordingPipeline(const RecordingPipeline&) = delete;
  RecordingPipeline& operator=(const RecordingPipeline&) = delete;

  GstElement* pipeline() const { return pipeline_; }
  GstElement* appsrc() const { return appsrc_; }
  // Sets PLAYING; the error text when GStreamer refuses.
  Status play();
  // Signals end of stream into the source, waits for it up to `timeout`, then sets NULL.
  bool finish(std::chrono::milliseconds timeout);
  void set_null();

 private:
  GstElement* pipeline_;
  GstElement* appsrc_;
};

Result<std::unique_ptr<RecordingPipeline>> parse_recording_pipeline(
    const std::string& description, const std::filesystem::path& output);
Result<std::unique_ptr<RecordingPipeline>> make_recording_pipeline(
    const RecordingSettings& settings, const std::filesystem::path& output,
    const std::optional<PinnedSize>& pinned);

// What a pipeline error means for the take, in the words the status shows after
// "Recording stopped: ": a file system that is full, a file that may grow no more, a write
// that failed otherwise, or another pipeline error.
std::string recording_fault_text(std::uint32_t domain, int code, const std::string& message);
// Called once, on the watch's thread, with the first error's fault text.
using RecordingFaultHandler = std::function<void(const std::string& fault)>;

// The thread "orvane-recording-bus": logs the pipeline's errors and warnings until `stop`
// is set (checked every 200 ms), and hands the first error to `on_fault`. None when the
// pipeline has no bus or no thread starts.
std::optional<std::thread> spawn_recording_bus_watch(GstElement* pipeline,
                                                     std::shared_ptr<std::atomic<bool>> stop,
                                                     std::string label,
                                                     RecordingFaultHandler on_fault = {});

// At most this long is waited for an encoder that keeps handing on frames after the end of
// the stream was signalled.
inline constexpr std::chrono::seconds kEosDrainBound{60};

// Waits on the bus for end of stream: true when it came, false on an error, a time-out or
// no bus. The time-out counts from the last buffer the element named "enc" handed on, so a
// drain still under way is waited for, up to `bound` in all (never less than the time-out).
bool wait_for_recording_eos(GstElement* pipeline, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds bound = kEosDrainBound);

}  // namespace orvane::recording
