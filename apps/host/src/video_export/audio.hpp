// The audio channels of an export and the compositor's pads: each channel WAV is pushed by
// a feeder thread of its own into the application source "ch{i}" of the mixer; the
// recording and the webcam clips are placed on the compositor "comp".
#pragma once

#include <cstddef>
#include <cstdint>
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

// Places the recording on "comp.sink_0" and each webcam clip's source and pad in time.
Status place_export_pads(GstElement* pipeline, const ExportSpec& spec, const CropMargins& crop);

}  // namespace orvane::video_export
