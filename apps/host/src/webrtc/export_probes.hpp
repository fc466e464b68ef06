// Small probes of the recording export pipeline: time stamps restored after parsing, the
// trim window of a clip, and whether a source MP4 carries sound.
#pragma once

#include <chrono>
#include <filesystem>

#include "orvane/base/result.hpp"

typedef struct _GstElement GstElement;

namespace orvane::webrtc {

// Puts a buffer's decoding time as its presentation time where it has none, on the "src"
// pad of the pipeline's "vparse". False (with a warning) when there is no such element.
bool attach_timestamp_repair(GstElement* pipeline);

enum class TrimDecision { pass, drop, drop_at_end };
// t and d in seconds, t already less the clip's offset.
TrimDecision trim_decision(double t, double d, double start, double end);
// Keeps the buffers of [start, end) on the "src" pad of the pipeline's "rate" and ends the
// stream once at the end.
Status attach_trim_window(GstElement* pipeline, double offset_s, double start_s, double end_s);

// Whether the MP4's demuxer exposes an "audio_" pad; waits up to `limit`.
bool source_has_audio(const std::filesystem::path& mp4,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
// The passthrough branch of a source's own sound.
inline constexpr const char* kSourceAudioBranch =
    "d.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! aacparse ! "
    "mux. ";

}  // namespace orvane::webrtc
