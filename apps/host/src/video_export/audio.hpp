// The audio channels of an export and the compositor's pads: each channel WAV is pushed by
// a feeder thread of its own into the application source "ch{i}" of the mixer; the
// recording and the webcam clips are placed on the compositor "comp".
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "video_export/export.hpp"

typedef struct _GstElement GstElement;

namespace orvane::video_export {

// Looks up "ch0" … "ch{n-1}" and sets their caps (F32LE, 48 kHz, stereo, interleaved).
Status prepare_channel_sources(GstElement* pipeline, std::size_t channels);

// Pushes whole sample frames as one buffer at `running_ns`, which advances by its length;
// false when the source refused it.
bool push_pcm_buffer(GstElement* appsrc, std::uint64_t& running_ns,
                     std::vector<std::uint8_t> bytes);

// Feeds one channel: lead-in silence, then the samples from its offset, cut at its limit.
Status feed_export_channel(GstElement* appsrc, const ExportAudioChannel& channel,
                           std::uint64_t& running_ns);

// The body of one feeder thread; never fails, always ends the source's stream.
void run_export_channel_feeder(const ExportAudioChannel& channel, GstElement* appsrc);

// Places the recording on "comp.sink_0" at (x, y) and w × h and each webcam clip's source
// and pad, in time and on the canvas (scale k of the recorded frame's pixels).
Status place_export_pads(GstElement* pipeline, const ExportSpec& spec, std::int32_t x,
                         std::int32_t y, std::uint32_t w, std::uint32_t h, double k);

// The part of an o × d clip frame its shape shows, centred (as the camera mask cuts it).
std::pair<std::uint32_t, std::uint32_t> visible_camera_part(const recording::WebcamOverlayConfig& c,
                                                            std::uint32_t o, std::uint32_t d);
// The pad rectangle of a clip frame on the canvas for one placement.
struct PadRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PadRect&) const = default;
};
PadRect camera_pad_rect(const ExportCameraClip& clip, const recording::WebcamOverlayConfig& config,
                        std::uint32_t frame_w, std::uint32_t frame_h,
                        const std::optional<captures::NormRect>& crop, double k, std::int32_t px,
                        std::int32_t py);
// The placement in force at recording time m (the first before the first).
const recording::CameraPlacement* active_placement(const ExportCameraClip& clip, double m);

}  // namespace orvane::video_export
