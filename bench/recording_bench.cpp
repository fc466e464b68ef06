// Recording a moving 1080p display for 10 s at 30 fps: this program's recording (the
// capture stream, the frame sink and the recording pipeline, its size pinned to the
// source's as a recording pins it) beside gst-launch-1.0 running ximagesrc ! x264enc !
// mp4mux with the same encoder settings and the same pinned 4:2:0 picture, in one run.
// Each file's profile and chroma, as ffprobe reads them, label its line ("High yuv420p").
//
// Editing a recording: a 60 s 1080p30 take exported cropped and composited with a webcam
// clip in its corner, beside GStreamer's own filesrc ! qtdemux ! h264parse ! avdec_h264 !
// videocrop ! x264enc ! mp4mux with the same crop and encoder settings; and the player's
// preview (clip_preview's painter and its take reader) scrubbing and playing.
//
// The finish of a take: its save without sound, its export with sound and with a drawing,
// beside gst-launch-1.0's decode and encode of the same take.
//
// Memory: a 20 s 1080p30 take's peak beside gst-launch-1.0's, and what the process keeps
// once the take is over.
//
// Needs a display; run it on two pinned cores under the test display:
//   scripts/with-display taskset -c 0,1 build/bench/orvane_bench_recording
//
// The moving picture is a ball pattern played by a separate gst-launch-1.0 window, so its
// cost is not this process's. Counters: cpu_ms_per_s (this process's CPU time per second of
// recording) and fps_out (frames that reached the encoder per second).
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bench_memory.hpp"
#include "bench_take_peer.hpp"
#include "capture_play/preview/preview.hpp"
#include "captures/store.hpp"
#include "captures/video.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "overlay_render/track_painter.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/camera.hpp"
#include "recording/frame_sink.hpp"
#include "recording/pipeline.hpp"
#include "video_export/export.hpp"
#include "video_export/test_overlay.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

constexpr auto kRecordTime = 10s;
constexpr std::uint32_t kFps = 30;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool ready(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run under scripts/with-display");
    return false;
  }
  if (!platform::ensure_gstreamer().ok()) {
    state.SkipWithError("GStreamer is not available");
    return false;
  }
  return true;
}

// A window of 1920 x 1080 moving pictures, played by a process of its own.
struct MovingPicture {
  testkit::Background player{
      "exec gst-launch-1.0 -q videotestsrc pattern=ball is-live=true ! "
      "video/x-raw,width=1920,height=1080,framerate=30/1 ! ximagesink sync=false 2>&1",
      std::filesystem::temp_directory_path() / "orvane-recording-bench-player.log"};
  MovingPicture() { std::this_thread::sleep_for(1s); }
};

void report(benchmark::State& state, double frames, double cpu, double seconds) {
  state.counters["cpu_ms_per_s"] = cpu * 1000.0 / seconds;
  state.counters["fps_out"] = frames / seconds;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The video stream's profile and pixel format as ffprobe reads them ("High yuv420p"); an
// error on the benchmark when the file is not High profile 4:2:0.
void label_with_profile(benchmark::State& state, const std::filesystem::path& file) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=profile,pix_fmt -of default=nw=1:nk=1 '" +
                              file.string() + "' 2>/dev/null";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  state.SetLabel(out.empty() ? "ffprobe read nothing" : out);
  if (out != "High yuv420p") state.SkipWithError(("not High 4:2:0: " + out).c_str());
}

// The video frames the file holds, as ffprobe counts its packets; -1 when it reads none.
double frames_in_file(const std::filesystem::path& file) {
  const std::string command = "ffprobe -v error -select_streams v:0 -count_packets "
                              "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                              file.string() + "' 2>/dev/null";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out.empty() ? -1 : std::atof(out.c_str());
}

// One take of the display by this program's recording, into `file`.
struct TakeRun {
  double frames = 0, seconds = 0, cpu = 0;
  double dropped = 0;  // frames counted that the recording reports it could not keep
  std::string error;   // empty when the take was made
};
TakeRun record_take(screen_capture::CaptureBackend& backend,
                    const screen_capture::MediaSource& source, std::chrono::seconds length,
                    const std::filesystem::path& file) {
  TakeRun out;
  const recording::RecordingSettings settings{kFps, 16000, kFps, 1000};
  // A recording pins the encoder's picture to the source's size (from its poster frame).
  const recording::PinnedSize pinned{source.width, source.height};
  auto built = recording::make_recording_pipeline(settings, file, pinned);
  if (!built.ok()) {
    out.error = built.error_text();
    return out;
  }
  auto pipeline = std::move(*built);
  auto cells = std::make_shared<recording::RecordingCells>();
  recording::install_encoder_start_probe(pipeline->pipeline(), cells);
  auto sink = std::make_shared<recording::FrameSinkState>(
      pipeline->appsrc(), kFps, false, cells, std::make_shared<recording::RecordingClock>());
  (void)pipeline->play();
  screen_capture::CaptureOptions options;
  options.fps = kFps;
  options.nv12 = recording::capture_prefers_nv12();
  auto stop = screen_capture::make_stop_flag();
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto thread = backend.start_stream(
      source.id, options,
      [sink](screen_capture::ScreenFrame f) {
        return recording::push_recording_frame(
            *sink, std::make_shared<const screen_capture::ScreenFrame>(std::move(f)));
      },
      stop);
  if (!thread.ok()) {
    out.error = thread.error().text();
    return out;
  }
  std::this_thread::sleep_for(length);
  stop->store(true);
  thread->join();
  pipeline->finish(5s);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.frames = static_cast<double>(cells->frames.load());
  out.dropped = static_cast<double>(cells->frames.load() - cells->encoded.load());
  out.cpu = process_cpu_seconds() - cpu0;
  return out;
}

void BM_Record1080p30_Orvane(benchmark::State& state) {
  if (!ready(state)) return;
  MovingPicture moving;
  auto backend = screen_capture::system_capture_backend();
  const auto sources = backend->sources();
  if (sources.empty()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    testkit::TempDir dir;
    const TakeRun run = record_take(*backend, sources.front(), kRecordTime, dir.path() / "o.mp4");
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    report(state, run.frames, run.cpu, run.seconds);
    // Every frame counted is in the file, or reported dropped.
    const double in_file = frames_in_file(dir.path() / "o.mp4");
    state.counters["frames_counted"] = run.frames;
    state.counters["frames_in_file"] = in_file;
    state.counters["frames_reported_dropped"] = run.dropped;
    label_with_profile(state, dir.path() / "o.mp4");
    if (in_file + run.dropped != run.frames)
      state.SkipWithError("the file misses frames the recording counted and did not report");
  }
}
BENCHMARK(BM_Record1080p30_Orvane)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// gst-launch-1.0 recording the display for as many frames as the program's recording
// lasts, through the pipeline the program builds for the take (bench_take_peer.hpp). Its
// label names the peer's pipeline after the file's profile.
void BM_Record1080p30_GstLaunch(benchmark::State& state) {
  if (!ready(state)) return;
  MovingPicture moving;
  auto backend = screen_capture::system_capture_backend();
  const auto sources = backend->sources();
  if (sources.empty()) {
    state.SkipWithError("no display");
    return;
  }
  const std::uint32_t w = sources.front().width, h = sources.front().height;
  const auto frames = static_cast<long>(kFps * std::chrono::seconds(kRecordTime).count());
  for (auto _ : state) {
    testkit::TempDir dir;
    const std::filesystem::path out = dir.path() / "x.mp4";
    const std::string command = bench::gst_launch_take(w, h, kFps, frames, out) + " >/dev/null 2>&1";
    const double cpu0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gst-launch-1.0 with ximagesrc and x264enc failed");
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, static_cast<double>(frames), children_cpu_seconds() - cpu0, seconds);
    state.counters["frames_in_file"] = frames_in_file(out);
    label_with_profile(state, out);
    std::fprintf(stderr, "gst-launch-1.0 peer: %s\n", bench::program_take_description(w, h, kFps).c_str());
  }
}
BENCHMARK(BM_Record1080p30_GstLaunch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- the finish of a take ----

// What a take costs after Stop, beside what it cost to record: a 10 s take of the moving
// display, then (1) its save into the library without sound (the take becomes the capture's
// video), (2) its export with a sound channel (the passthrough: the take's H.264 muxed with
// the mixed sound), (3) its export with a drawing painted on every frame, beside (4)
// gst-launch-1.0 decoding the same take and encoding it with the same encoder text.
// Counters: take_cpu_s; plain_finish_ratio and sound_finish_ratio (the finish's CPU over the
// take's; the goal is at most 0.05); drawing_cpu_s, gst_encode_cpu_s and drawing_ratio (the
// goal is at most 1.2).
void BM_Finish1080p30Take(benchmark::State& state) {
  if (!ready(state)) return;
  MovingPicture moving;
  auto backend = screen_capture::system_capture_backend();
  const auto sources = backend->sources();
  if (sources.empty()) {
    state.SkipWithError("no display");
    return;
  }
  const auto& source = sources.front();
  for (auto _ : state) {
    testkit::TempDir dir;
    const std::filesystem::path take = dir.path() / "take.mp4";
    const TakeRun run = record_take(*backend, source, kRecordTime, take);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.counters["take_cpu_s"] = run.cpu;

    // (1) The save of a take without sound, as Stop runs it.
    {
      auto store = captures::CaptureStore::open(dir.path() / "library", "bench");
      if (!store.ok()) {
        state.SkipWithError(store.error_text().c_str());
        return;
      }
      const auto pending = store->root() / ".pending" / "recording-20260704-171225-a.mp4";
      std::error_code ec;
      std::filesystem::create_directories(pending.parent_path(), ec);
      std::filesystem::copy_file(take, pending, ec);
      captures::RecordingSummary s;
      s.started_at = std::chrono::system_clock::now();
      s.width = source.width;
      s.height = source.height;
      s.source_id = source.id;
      s.duration_secs = run.seconds;
      const double cpu0 = process_cpu_seconds();
      auto saved = captures::save_recording_capture(*store, pending, std::nullopt, s);
      const double cpu = process_cpu_seconds() - cpu0;
      if (!saved.ok() || saved->export_order) {
        state.SkipWithError("the take without sound was not saved as its capture's video");
        return;
      }
      state.counters["plain_finish_ratio"] = cpu / run.cpu;
    }

    // (2) The export of the take with a sound channel.
    const std::filesystem::path wav = dir.path() / "sound.wav";
    if (!run_quietly("gst-launch-1.0 -q audiotestsrc num-buffers=" +
                     std::to_string(static_cast<int>(run.seconds * 100)) +
                     " samplesperbuffer=480 ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
                     "wavenc ! filesink location=" + wav.string())) {
      state.SkipWithError("the sound channel could not be made with gst-launch-1.0");
      return;
    }
    {
      video_export::ExportSpec spec;
      spec.frame_width = source.width;
      spec.frame_height = source.height;
      spec.audio_channels.push_back({std::nullopt, wav, 0, 1.0});
      const double cpu0 = process_cpu_seconds();
      auto done = video_export::export_recording(take, dir.path() / "sound.mp4", spec);
      const double cpu = process_cpu_seconds() - cpu0;
      if (!done.ok()) {
        state.SkipWithError(done.error_text().c_str());
        return;
      }
      state.counters["sound_finish_ratio"] = cpu / run.cpu;
    }

    // (3) The export of the take with a drawing: a 400 × 300 band over every frame.
    {
      const auto frames = static_cast<std::uint32_t>(frames_in_file(take)) + 1;
      video_export::fixtures::OverlayFixture overlay(source.width, source.height, kFps);
      for (std::uint32_t i = 0; i < frames; ++i)
        overlay.band(static_cast<std::int32_t>(100 + i % 200), 100, 400, 300, 160);
      const std::filesystem::path painted = dir.path() / "take.overlay.bin";
      overlay.write(painted);
      video_export::ExportSpec spec;
      spec.frame_width = source.width;
      spec.frame_height = source.height;
      spec.overlay_path = painted;
      const double cpu0 = process_cpu_seconds();
      auto done = video_export::export_recording(take, dir.path() / "drawing.mp4", spec);
      const double cpu = process_cpu_seconds() - cpu0;
      if (!done.ok()) {
        state.SkipWithError(done.error_text().c_str());
        return;
      }
      state.counters["drawing_cpu_s"] = cpu;
    }

    // (4) gst-launch-1.0's decode and encode of the same take.
    {
      const std::string command =
          "gst-launch-1.0 -q filesrc location=" + take.string() +
          " ! qtdemux ! h264parse ! avdec_h264 ! " + video_export::choose_export_encoder(kFps) +
          " ! h264parse ! mp4mux ! filesink location=" + (dir.path() / "gst.mp4").string();
      const double cpu0 = children_cpu_seconds();
      if (!run_quietly(command)) {
        state.SkipWithError("gst-launch-1.0 failed");
        return;
      }
      const double gst = children_cpu_seconds() - cpu0;
      state.counters["gst_encode_cpu_s"] = gst;
      state.counters["drawing_ratio"] = state.counters["drawing_cpu_s"] / gst;
    }
  }
}
BENCHMARK(BM_Finish1080p30Take)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the memory of a take ----

constexpr auto kMemoryTake = 20s;

using bench::PeakResident;
using bench::resident_mb;
using bench::run_measured;

// A 20 s 1080p30 take by this program's recording beside the same take by gst-launch-1.0
// (ximagesrc ! videoconvert ! x264enc ! mp4mux, the program's encoder settings), in one run.
// Counters: peak_mb (this process's highest resident memory during its take), gst_peak_mb
// (gst-launch-1.0's), peak_ratio (the two; the goal is at most 1.5), idle_growth_mb (this
// process's resident memory 2 s after the take less before it; the goal is at most 100).
void BM_Record20s1080p30Memory(benchmark::State& state) {
  if (!ready(state)) return;
  MovingPicture moving;
  auto backend = screen_capture::system_capture_backend();
  const auto sources = backend->sources();
  if (sources.empty()) {
    state.SkipWithError("no display");
    return;
  }
  const auto& source = sources.front();
  const auto frames = static_cast<long>(kFps * std::chrono::seconds(kMemoryTake).count());
  for (auto _ : state) {
    testkit::TempDir dir;
    const double idle_before = resident_mb();
    double peak = 0;
    {
      PeakResident watch;
      const TakeRun run = record_take(*backend, source, kMemoryTake, dir.path() / "o.mp4");
      peak = watch.stop();
      if (!run.error.empty()) {
        state.SkipWithError(run.error.c_str());
        return;
      }
      state.counters["fps_out"] = run.frames / run.seconds;
    }
    std::this_thread::sleep_for(2s);
    const double idle_after = resident_mb();
    const bench::CommandUse gst = run_measured(
        bench::gst_launch_take(source.width, source.height, kFps, frames, dir.path() / "x.mp4") +
        " >/dev/null 2>&1");
    const double gst_peak = gst.peak_mb;
    if (gst.status != 0 || !(gst_peak > 0)) {
      state.SkipWithError("gst-launch-1.0 with ximagesrc and x264enc failed");
      return;
    }
    state.counters["peak_mb"] = peak;
    state.counters["gst_peak_mb"] = gst_peak;
    state.counters["peak_ratio"] = peak / gst_peak;
    state.counters["idle_growth_mb"] = idle_after - idle_before;
    const bool met = peak <= 1.5 * gst_peak && idle_after - idle_before <= 100;
    state.SetLabel(met ? "within the goals" : "OUTSIDE the goals");
  }
}
BENCHMARK(BM_Record20s1080p30Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- editing and exporting a recording ----

constexpr std::uint32_t kTakeFrames = 60 * kFps;
// The crop both exports apply: (0.1, 0.1, 0.8, 0.8) of 1920 x 1080.
const captures::NormRect kCrop{0.1, 0.1, 0.8, 0.8};


// The 60 s 1080p30 take and a 60 s webcam clip, made once for the run.
struct Take {
  testkit::TempDir dir;
  std::filesystem::path video = dir.path() / "take.mp4";
  std::filesystem::path camera = dir.path() / "camera.mp4";
  bool ok = false;
  Take() {
    ok = run_quietly("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=" +
                     std::to_string(kTakeFrames) +
                     " ! video/x-raw,format=NV12,width=1920,height=1080,framerate=30/1 ! x264enc "
                     "speed-preset=ultrafast key-int-max=30 bitrate=8000 ! h264parse ! mp4mux ! "
                     "filesink location=" +
                     video.string()) &&
         run_quietly("gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" +
                     std::to_string(kTakeFrames) +
                     " ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! x264enc "
                     "speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux ! filesink "
                     "location=" +
                     camera.string());
  }
};

const Take* take(benchmark::State& state) {
  if (!platform::ensure_gstreamer().ok()) {
    state.SkipWithError("GStreamer is not available");
    return nullptr;
  }
  static const Take made;
  if (!made.ok) {
    state.SkipWithError("the 60 s take could not be made with gst-launch-1.0");
    return nullptr;
  }
  return &made;
}

void report_export(benchmark::State& state, double cpu, double seconds) {
  state.counters["cpu_ms_per_s_of_take"] = cpu * 1000.0 / 60.0;
  state.counters["fps"] = kTakeFrames / seconds;
  state.counters["x_realtime"] = 60.0 / seconds;
}

void BM_Export60s1080p30CroppedComposited_Orvane(benchmark::State& state) {
  const Take* t = take(state);
  if (!t) return;
  for (auto _ : state) {
    testkit::TempDir out;
    video_export::ExportSpec spec;
    spec.crop = kCrop;
    spec.frame_width = 1920;
    spec.frame_height = 1080;
    video_export::ExportCameraClip clip;
    clip.path = t->camera;
    clip.width = 640;
    clip.height = 480;
    recording::CameraPlacement placement;
    placement.config.enabled = true;
    placement.config.corner = "bottom-right";
    placement.config.shape = "circle";
    clip.placements.push_back(placement);
    spec.camera_placements.push_back(clip);
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto done = video_export::export_recording(t->video, out.path() / "out.mp4", spec);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!done.ok()) {
      state.SkipWithError(done.error_text().c_str());
      return;
    }
    report_export(state, process_cpu_seconds() - cpu0, seconds);
  }
}
BENCHMARK(BM_Export60s1080p30CroppedComposited_Orvane)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Export60s1080p30Cropped_GstLaunch(benchmark::State& state) {
  const Take* t = take(state);
  if (!t) return;
  const video_export::CropMargins m = video_export::crop_margins(kCrop, 1920, 1080);
  for (auto _ : state) {
    testkit::TempDir out;
    const std::string command =
        "gst-launch-1.0 -q filesrc location=" + t->video.string() +
        " ! qtdemux ! h264parse ! avdec_h264 ! videocrop left=" + std::to_string(m.left) +
        " top=" + std::to_string(m.top) + " right=" + std::to_string(m.right) +
        " bottom=" + std::to_string(m.bottom) + " ! " + video_export::choose_export_encoder(kFps) +
        " ! h264parse ! mp4mux ! filesink location=" + (out.path() / "out.mp4").string();
    const double cpu0 = children_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = run_quietly(command);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError("gst-launch-1.0 failed");
      return;
    }
    report_export(state, children_cpu_seconds() - cpu0, seconds);
  }
}
BENCHMARK(BM_Export60s1080p30Cropped_GstLaunch)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- exporting a webcam take ----

// A 60 s 1080p60 take (the program's own frame rate) and its 60 s webcam clip as the test
// camera's are kept (1280 x 720, 30 frames a second), each encoded through the program's own
// pipeline for it, made once for the run.
struct WebcamTake {
  testkit::TempDir dir;
  std::filesystem::path video = dir.path() / "take.mp4";
  std::filesystem::path camera = dir.path() / "camera.mp4";
  bool ok = false;
  WebcamTake() {
    ok = run_quietly("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=3600 ! "
                     "video/x-raw,format=BGRx,width=1920,height=1080,framerate=60/1 ! " +
                     bench::program_take_description(1920, 1080, 60) + " location=" +
                     video.string()) &&
         run_quietly("gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=1800 ! "
                     "video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! " +
                     recording::webcam_clip_pipeline_description(bench::program_take_settings(60)) +
                     " location=" + camera.string());
  }
};

const WebcamTake* webcam_take(benchmark::State& state) {
  if (!platform::ensure_gstreamer().ok()) {
    state.SkipWithError("GStreamer is not available");
    return nullptr;
  }
  static const WebcamTake made;
  if (!made.ok) {
    state.SkipWithError("the 60 s webcam take could not be made with gst-launch-1.0");
    return nullptr;
  }
  return &made;
}

// The export of the webcam take as a take with the overlay's defaults is exported: the clip
// in the bottom right corner, rounded, 22% of the picture's width. Counters: x_realtime (60 s
// over the export's time; the goal is at least 1 on 4 cores, and at most 30 s), fps,
// cpu_ms_per_s_of_take, peak_growth_mb (this process's highest resident memory during the
// export less before it).
void BM_Export60s1080p60Webcam_Orvane(benchmark::State& state) {
  const WebcamTake* t = webcam_take(state);
  if (!t) return;
  for (auto _ : state) {
    testkit::TempDir out;
    video_export::ExportSpec spec;
    spec.frame_width = 1920;
    spec.frame_height = 1080;
    video_export::ExportCameraClip clip;
    clip.path = t->camera;
    clip.width = 1280;
    clip.height = 720;
    recording::CameraPlacement placement;
    placement.config.enabled = true;
    placement.config.corner = "bottom-right";
    placement.config.shape = "rounded";
    placement.config.size = 0.22f;
    clip.placements.push_back(placement);
    spec.camera_placements.push_back(clip);
    const double before = resident_mb();
    double peak = 0;
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    Result<video_export::ExportOutcome> done = fail("not run");
    {
      PeakResident watch;
      done = video_export::export_recording(t->video, out.path() / "out.mp4", spec);
      peak = watch.stop();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!done.ok()) {
      state.SkipWithError(done.error_text().c_str());
      return;
    }
    state.counters["cpu_ms_per_s_of_take"] = (process_cpu_seconds() - cpu0) * 1000.0 / 60.0;
    state.counters["fps"] = 3600 / seconds;
    state.counters["x_realtime"] = 60.0 / seconds;
    state.counters["peak_growth_mb"] = peak - before;
    state.counters["frames_in_file"] = frames_in_file(out.path() / "out.mp4");
  }
}
BENCHMARK(BM_Export60s1080p60Webcam_Orvane)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// gst-launch-1.0 compositing the same clip into the same corner with the program's export
// encoder. Counters as above, peak_mb its highest resident memory.
void BM_Export60s1080p60Webcam_GstLaunch(benchmark::State& state) {
  const WebcamTake* t = webcam_take(state);
  if (!t) return;
  for (auto _ : state) {
    testkit::TempDir out;
    const std::string command =
        "gst-launch-1.0 -q compositor name=comp background=black sink_1::xpos=1474 "
        "sink_1::ypos=815 sink_1::width=422 sink_1::height=237 ! "
        "video/x-raw,width=1920,height=1080,framerate=60/1 ! " +
        video_export::choose_export_encoder(60) + " ! h264parse ! mp4mux ! filesink location=" +
        (out.path() / "out.mp4").string() + " filesrc location=" + t->video.string() +
        " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! comp.sink_0 filesrc location=" +
        t->camera.string() +
        " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRA ! "
        "comp.sink_1 >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const bench::CommandUse used = run_measured(command);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (used.status != 0) {
      state.SkipWithError("gst-launch-1.0 failed");
      return;
    }
    state.counters["cpu_ms_per_s_of_take"] = used.cpu_s * 1000.0 / 60.0;
    state.counters["fps"] = 3600 / seconds;
    state.counters["x_realtime"] = 60.0 / seconds;
    state.counters["peak_mb"] = used.peak_mb;
    std::fprintf(stderr, "gst-launch-1.0 peer's encoder: %s\n",
                 video_export::choose_export_encoder(60).c_str());
  }
}
BENCHMARK(BM_Export60s1080p60Webcam_GstLaunch)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The take saved into a library of its own, for the preview to open as the command does.
struct Library {
  testkit::TempDir dir;
  std::optional<captures::CaptureStore> store;
  std::string id;
  explicit Library(const Take& t) {
    auto opened = captures::CaptureStore::open(dir.path(), "bench");
    if (!opened.ok()) return;
    store.emplace(std::move(opened).value());
    const auto pending = store->root() / ".pending" / "recording-20260704-171225-a.mp4";
    std::error_code ec;
    std::filesystem::create_directories(pending.parent_path(), ec);
    std::filesystem::copy_file(t.video, pending, ec);
    if (ec) return;
    captures::RecordingSummary s;
    s.started_at = std::chrono::system_clock::now();
    s.width = 1920;
    s.height = 1080;
    s.source_id = "display:1";
    s.duration_secs = 60;
    auto saved = captures::save_recording_capture(*store, pending, std::nullopt, s);
    if (saved.ok()) id = saved->record.id;
  }
};

// Asks the preview for 300 positions at 1280 x 720, as the page asks while scrubbing (jumps)
// or playing (one frame after the other), then reads the same frames from the take as whole
// answers (those a mosaic or a pointer asks for) read them.
void preview_run(benchmark::State& state, bool scrubbing) {
  const Take* t = take(state);
  if (!t) return;
  Library library(*t);
  if (library.id.empty()) {
    state.SkipWithError("the take could not be saved into a library");
    return;
  }
  const auto painter = overlay_render::replay_track_painter({});
  constexpr std::uint32_t kAsks = 300;
  auto position = [&](std::uint32_t i) {
    return scrubbing ? static_cast<double>((i * 7919u) % kTakeFrames) / kFps
                     : static_cast<double>(i) / kFps;
  };
  for (auto _ : state) {
    capture_play::PreviewPainter preview;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < kAsks; ++i) {
      capture_play::PreviewRequest r;
      r.capture = library.id;
      r.width = 1280;
      r.height = 720;
      r.lane = "player";
      r.at = position(i);
      r.opener = [&] {
        return capture_play::open_recording_for_preview(*library.store, library.id, {}, 1280,
                                                        painter);
      };
      auto answer = preview.answer(r);
      if (!answer.ok()) {
        state.SkipWithError(answer.error_text().c_str());
        return;
      }
      if (!scrubbing) preview.paint_ahead();
    }
    const double answers =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The take's frames as whole answers read them.
    auto opened =
        capture_play::open_recording_for_preview(*library.store, library.id, {}, 1280, painter);
    if (!opened.ok() || !opened->take) {
      state.SkipWithError("the take would not open for the preview");
      return;
    }
    auto reader = opened->take();
    if (!reader.ok()) {
      state.SkipWithError(reader.error_text().c_str());
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < kAsks; ++i) {
      const auto n = static_cast<std::uint32_t>(std::lround(position(i) * kFps));
      if (auto frame = reader->read(n); !frame.ok()) {
        state.SkipWithError(frame.error_text().c_str());
        return;
      }
    }
    const double frames =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    state.counters["answers_per_s"] = kAsks / answers;
    state.counters["whole_frames_per_s"] = kAsks / frames;
  }
}

void BM_ClipPreview1080p_Scrubbing(benchmark::State& state) {
  preview_run(state, true);
}
BENCHMARK(BM_ClipPreview1080p_Scrubbing)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ClipPreview1080p_Playing(benchmark::State& state) {
  preview_run(state, false);
}
BENCHMARK(BM_ClipPreview1080p_Playing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
