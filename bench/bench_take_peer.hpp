// The peer of a take in the benchmarks: gst-launch-1.0 recording a display through the very
// pipeline the program builds for a take (recording::build_recording_pipeline_description),
// with ximagesrc in place of the program's capture. The settings come from the program's own
// reading of the environment (ORVANE_RECORD_FPS and the others), so the peer runs the encoder,
// the preset and the threads the program picks for the cores this process may use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/testkit/program.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/pipeline.hpp"

namespace orvane::bench {

// The program's settings for a take at `fps` frames a second, read as the program reads them;
// GStreamer set up as the program sets it up (the pipelines' encoder choice asks its registry).
inline recording::RecordingSettings program_take_settings(std::uint32_t fps) {
  (void)platform::ensure_gstreamer();
  ::setenv("ORVANE_RECORD_FPS", std::to_string(fps).c_str(), 1);
  return recording::recording_settings_from_env();
}

// What the program builds after its capture for a take of a w × h display at `fps`.
inline std::string program_take_description(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  return recording::build_recording_pipeline_description(program_take_settings(fps),
                                                         recording::PinnedSize{w, h});
}

// The gst-launch-1.0 command that records `frames` frames of the w × h display into `out`
// through the program's own pipeline for it (its output is left to the caller).
inline std::string gst_launch_take(std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                   long frames, const std::filesystem::path& out) {
  return "gst-launch-1.0 -q ximagesrc use-damage=false show-pointer=false num-buffers=" +
         std::to_string(frames) + " ! video/x-raw,framerate=" + std::to_string(fps) + "/1 ! " +
         program_take_description(w, h, fps) + " location=" +
         testkit::shell_quoted(out.string());
}

}  // namespace orvane::bench
