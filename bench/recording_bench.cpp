// Recording a moving 1080p display for 10 s at 30 fps: this program's recording (the
// capture stream, the frame sink and the recording pipeline) beside GStreamer's own
// ximagesrc ! x264enc ! mp4mux with the same encoder settings, in one run.
//
// Needs a display; run it on two pinned cores under the test display:
//   scripts/with-display taskset -c 0,1 build/bench/orvane_bench_recording
//
// The moving picture is a ball pattern played by a separate gst-launch-1.0 window, so its
// cost is not this process's. Counters: cpu_ms_per_s (this process's CPU time per second of
// recording) and fps_out (frames that reached the encoder per second).
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/frame_sink.hpp"
#include "recording/pipeline.hpp"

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
    const recording::RecordingSettings settings{kFps, 16000, kFps, 1000};
    auto built = recording::make_recording_pipeline(settings, dir.path() / "o.mp4", std::nullopt);
    if (!built.ok()) {
      state.SkipWithError(built.error_text().c_str());
      return;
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
    auto thread = backend->start_stream(
        sources.front().id, options,
        [sink](screen_capture::ScreenFrame f) {
          return recording::push_recording_frame(
              *sink, std::make_shared<const screen_capture::ScreenFrame>(std::move(f)));
        },
        stop);
    if (!thread.ok()) {
      state.SkipWithError(thread.error().text().c_str());
      return;
    }
    std::this_thread::sleep_for(kRecordTime);
    stop->store(true);
    thread->join();
    pipeline->finish(5s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, static_cast<double>(cells->frames.load()), process_cpu_seconds() - cpu0, seconds);
  }
}
BENCHMARK(BM_Record1080p30_Orvane)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Record1080p30_Ximagesrc(benchmark::State& state) {
  if (!ready(state)) return;
  MovingPicture moving;
  for (auto _ : state) {
    testkit::TempDir dir;
    GError* error = nullptr;
    const std::string description =
        "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=30/1 ! "
        "identity name=count ! videoconvert ! x264enc speed-preset=medium key-int-max=30 "
        "bitrate=16000 ! h264parse ! mp4mux fragment-duration=1000 ! filesink location=" +
        (dir.path() / "x.mp4").string();
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr || pipeline == nullptr) {
      if (error) g_error_free(error);
      state.SkipWithError("ximagesrc or x264enc is not available");
      return;
    }
    std::atomic<long> frames{0};
    GstElement* count = gst_bin_get_by_name(GST_BIN(pipeline), "count");
    g_signal_connect(count, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, gpointer data) {
                       static_cast<std::atomic<long>*>(data)->fetch_add(1);
                     }),
                     &frames);
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(kRecordTime);
    gst_element_send_event(pipeline, gst_event_new_eos());
    recording::wait_for_recording_eos(pipeline, 5s);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, static_cast<double>(frames.load()), process_cpu_seconds() - cpu0, seconds);
    gst_object_unref(count);
    gst_object_unref(pipeline);
  }
}
BENCHMARK(BM_Record1080p30_Ximagesrc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
