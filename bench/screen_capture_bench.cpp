// Screen capture on X11 against GStreamer's ximagesrc, on the same display in one run:
// a single 1920 x 1080 grab into memory, and the CPU time of a 30 fps stream.
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_screen_capture
//
// Both read the root window through MIT-SHM. A stream of this library, asked as the
// program's shared display stream asks its viewers (padded: its receivers, the encoders,
// read no alpha; changes only), reads the rows drawn on since the segment it reads into last
// held a picture, as soon as they are drawn and at most at its rate, and hands every frame to
// its receiver in one of the stream's shared-memory segments as the server wrote it, BGRx
// (this process touches no pixel); ximagesrc reads the whole screen at every frame into its
// pooled shared-memory images and hands them out as they are. The single grab
// reports `cpu_ms` (this process's CPU time per grab) beside BM_Memcpy1080p, a plain copy
// of a frame of the same size between two warm buffers; its real time includes the
// server's composing.
//
// BM_MovingStream_* stream the display at 30 fps while another process plays a moving
// picture over all of it, and report beside their own CPU the X server's, read to the
// nanosecond from the scheduler's accounts (xserver_ms_per_s: the server's CPU milliseconds
// per second of stream, and per frame read xserver_ms_per_frame, the moving picture's
// drawing included, which is the same for both, and which BM_MovingStream_NoReader reports
// alone): what reading the picture costs the display server, this library's reads against
// ximagesrc's. BM_MovingStream_InTurns runs the three in turns over one moving picture and
// gives the medians and the ratios (see there), the figures to compare: three runs one after
// the other drift with the machine.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane/screen_capture/capture_backend.hpp"

namespace {

using namespace orvane::screen_capture;
using namespace std::chrono_literals;

constexpr auto kStreamTime = 3s;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run under scripts/with-display");
  return false;
}

std::string first_display(CaptureBackend& backend) {
  auto sources = backend.sources();
  return sources.empty() ? std::string() : sources.front().id;
}

GstElement* launch(const std::string& description) {
  static bool ready = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)ready;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return nullptr;
  }
  return pipeline;
}

// The X server's process: the peer of a connection to the display's local socket.
pid_t x_server_pid() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return -1;
  const std::string path =
      "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::strcspn(display + 1, "."));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  pid_t pid = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
  }
  ::close(fd);
  return pid;
}

// A process's CPU time in seconds, to the nanosecond: the run time the scheduler counted for
// each of its threads (/proc/PID/task/*/schedstat); negative when it cannot be read. The
// clock ticks of /proc/PID/stat are too coarse for the few milliseconds a second of a read.
double process_cpu_of(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  double total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  ::closedir(dir);
  return total;
}

// A moving picture over the whole display, drawn by a process of its own while it lives.
struct MovingPicture {
  pid_t pid = -1;
  MovingPicture() {
    const char* argv[] = {"gst-launch-1.0",
                          "-q",
                          "videotestsrc",
                          "pattern=ball",
                          "is-live=true",
                          "!",
                          "video/x-raw,width=1920,height=1080,framerate=30/1",
                          "!",
                          "videoconvert",
                          "!",
                          "ximagesink",
                          nullptr};
    if (posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0)
      pid = -1;
    std::this_thread::sleep_for(2s);  // playing
  }
  ~MovingPicture() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

void stop_pipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

void BM_Memcpy1080p(benchmark::State& state) {
  const std::size_t bytes = std::size_t(1920) * 1080 * 4;
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["cpu_ms"] =
      (process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleGrab_Orvane(benchmark::State& state) {
  if (!have_display(state)) return;
  auto backend = system_capture_backend();
  const std::string id = first_display(*backend);
  std::size_t bytes = 0;
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    auto shot = backend->screenshot(id, {});
    if (!shot.ok() || !shot->has_value()) {
      state.SkipWithError("no frame");
      return;
    }
    bytes = (*shot)->data.size();
    benchmark::DoNotOptimize((*shot)->data.data());
  }
  state.counters["cpu_ms"] =
      (process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SingleGrab_Orvane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SingleGrab_Ximagesrc(benchmark::State& state) {
  if (!have_display(state)) return;
  GstElement* pipeline = launch(
      "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=1000/1 ! "
      "appsink name=sink sync=false max-buffers=1 drop=false");
  if (pipeline == nullptr) {
    state.SkipWithError("ximagesrc is not available");
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::size_t bytes = 0;
  for (auto _ : state) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) {
      state.SkipWithError("no frame");
      break;
    }
    bytes = gst_buffer_get_size(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
  gst_object_unref(sink);
  stop_pipeline(pipeline);
}
BENCHMARK(BM_SingleGrab_Ximagesrc)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports frames per second and CPU milliseconds per second of stream.
void report(benchmark::State& state, long frames, double cpu, double seconds) {
  state.counters["fps"] = static_cast<double>(frames) / seconds;
  state.counters["cpu_ms_per_s"] = cpu * 1000.0 / seconds;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / static_cast<double>(frames) : 0;
}

void BM_Stream30fps_Orvane(benchmark::State& state) {
  if (!have_display(state)) return;
  auto backend = system_capture_backend();
  const std::string id = first_display(*backend);
  for (auto _ : state) {
    std::atomic<long> frames{0};
    auto stop = make_stop_flag();
    CaptureOptions options;
    options.fps = 30;
    options.padded = true;
    double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    auto thread = backend->start_stream(
        id, options,
        [&frames](ScreenFrame f) {
          benchmark::DoNotOptimize(f.data.data());
          frames.fetch_add(1);
          return true;
        },
        stop);
    if (!thread.ok()) {
      state.SkipWithError(thread.error().text().c_str());
      return;
    }
    std::this_thread::sleep_for(kStreamTime);
    stop->store(true);
    thread->join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, frames.load(), process_cpu_seconds() - cpu0, seconds);
  }
}
BENCHMARK(BM_Stream30fps_Orvane)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Stream30fps_Ximagesrc(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    GstElement* pipeline = launch(
        "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=30/1 ! "
        "fakesink name=sink sync=false signal-handoffs=true");
    if (pipeline == nullptr) {
      state.SkipWithError("ximagesrc is not available");
      return;
    }
    std::atomic<long> frames{0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "handoff",
                     G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                       static_cast<std::atomic<long>*>(data)->fetch_add(1);
                     }),
                     &frames);
    double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(kStreamTime);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, frames.load(), process_cpu_seconds() - cpu0, seconds);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
}
BENCHMARK(BM_Stream30fps_Ximagesrc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A running stream: `stop` ends it and answers the frames it gave.
using RunningStream = std::function<long()>;

// This library's display stream at 30 fps, asked as the program's shared display stream
// asks for its viewers (padded, changes only); none (and the state's error set) when it does
// not start.
RunningStream start_orvane(benchmark::State& state) {
  auto backend = system_capture_backend();
  const std::string id = first_display(*backend);
  auto frames = std::make_shared<std::atomic<long>>(0);
  auto stop = make_stop_flag();
  CaptureOptions options;
  options.fps = 30;
  options.padded = true;
  options.changes_only = true;
  auto thread = backend->start_stream(
      id, options,
      [frames](ScreenFrame f) {
        benchmark::DoNotOptimize(f.data.data());
        frames->fetch_add(1);
        return true;
      },
      stop);
  if (!thread.ok()) {
    state.SkipWithError(thread.error().text().c_str());
    return {};
  }
  auto t = std::make_shared<std::thread>(std::move(thread.value()));
  return [frames, stop, t] {
    stop->store(true);
    t->join();
    return frames->load();
  };
}

// ximagesrc at 30 fps, reading the whole screen at every frame.
RunningStream start_ximagesrc(benchmark::State& state) {
  GstElement* pipeline = launch(
      "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=30/1 ! "
      "fakesink name=sink sync=false signal-handoffs=true");
  if (pipeline == nullptr) {
    state.SkipWithError("ximagesrc is not available");
    return {};
  }
  auto frames = std::make_shared<std::atomic<long>>(0);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_signal_connect(sink, "handoff",
                   G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                     static_cast<std::atomic<long>*>(data)->fetch_add(1);
                   }),
                   frames.get());
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  return [pipeline, sink, frames] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames->load();
  };
}

RunningStream start_nothing(benchmark::State&) {
  return [] { return 0L; };
}

// The X server's process, with the program's screen open (see below); 0 (and the state's
// error set) when it is not known.
pid_t moving_stream_server(benchmark::State& state) {
  if (!have_display(state)) return 0;
  // The program's screen keeps the windows redirected while it lives (Composite), so that
  // the server draws each window into a picture of its own and then onto the screen: every
  // case runs so, whichever runs first.
  (void)system_capture_backend()->sources();
  const pid_t server = x_server_pid();
  if (server <= 0) state.SkipWithError("the X server's process is not known");
  return server > 0 ? server : 0;
}

// Streams for kStreamTime through `start`, over a moving picture, with the X server's CPU.
template <class Start>
void moving_stream(benchmark::State& state, Start start) {
  const pid_t server = moving_stream_server(state);
  if (server == 0) return;
  MovingPicture moving;
  if (moving.pid <= 0) {
    state.SkipWithError("gst-launch-1.0 did not start");
    return;
  }
  for (auto _ : state) {
    const double cpu0 = process_cpu_seconds();
    const double server0 = process_cpu_of(server);
    const auto t0 = std::chrono::steady_clock::now();
    auto stop = start(state);
    if (!stop) return;
    std::this_thread::sleep_for(kStreamTime);
    const long frames = stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, frames, process_cpu_seconds() - cpu0, seconds);
    const double server_ms = (process_cpu_of(server) - server0) * 1000.0;
    state.counters["xserver_ms_per_s"] = server_ms / seconds;
    state.counters["xserver_ms_per_frame"] =
        frames > 0 ? server_ms / static_cast<double>(frames) : 0;
  }
}

// The moving picture alone: what the server spends on drawing it, in both runs above.
void BM_MovingStream_NoReader(benchmark::State& state) {
  moving_stream(state, start_nothing);
}
BENCHMARK(BM_MovingStream_NoReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MovingStream_Orvane(benchmark::State& state) {
  moving_stream(state, start_orvane);
}
BENCHMARK(BM_MovingStream_Orvane)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MovingStream_Ximagesrc(benchmark::State& state) {
  moving_stream(state, start_ximagesrc);
}
BENCHMARK(BM_MovingStream_Ximagesrc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The three cases above in turns over one moving picture, kTurns times 2 s each, so that a
// drift of the machine's speed touches all three alike: the medians of the server's CPU
// milliseconds per second with no reader (xserver_none_ms_per_s), with this library's stream
// (xserver_orvane_ms_per_s) and with ximagesrc's (xserver_ximagesrc_ms_per_s), the server's
// share of the reads alone, ours against ximagesrc's (xserver_reads_ratio: the no-reader
// figure taken off each), and the processes' own CPU (cpu_orvane_ms_per_s,
// cpu_ximagesrc_ms_per_s, cpu_ratio).
void BM_MovingStream_InTurns(benchmark::State& state) {
  constexpr int kTurns = 5;
  constexpr auto kTurn = 2s;
  const pid_t server = moving_stream_server(state);
  if (server == 0) return;
  MovingPicture moving;
  if (moving.pid <= 0) {
    state.SkipWithError("gst-launch-1.0 did not start");
    return;
  }
  struct Case {
    RunningStream (*start)(benchmark::State&);
    std::vector<double> server, own;
  };
  Case cases[] = {{start_nothing, {}, {}}, {start_orvane, {}, {}}, {start_ximagesrc, {}, {}}};
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      for (auto& c : cases) {
        auto stop = c.start(state);
        if (!stop) return;
        std::this_thread::sleep_for(300ms);  // started
        const double cpu0 = process_cpu_seconds();
        const double server0 = process_cpu_of(server);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kTurn);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        c.server.push_back((process_cpu_of(server) - server0) * 1000.0 / seconds);
        c.own.push_back((process_cpu_seconds() - cpu0) * 1000.0 / seconds);
        (void)stop();
      }
    }
  }
  const double none = median(cases[0].server);
  const double ours = median(cases[1].server), peer = median(cases[2].server);
  state.counters["xserver_none_ms_per_s"] = none;
  state.counters["xserver_orvane_ms_per_s"] = ours;
  state.counters["xserver_ximagesrc_ms_per_s"] = peer;
  state.counters["xserver_reads_ratio"] = peer > none ? (ours - none) / (peer - none) : 0;
  const double own = median(cases[1].own), peer_own = median(cases[2].own);
  state.counters["cpu_orvane_ms_per_s"] = own;
  state.counters["cpu_ximagesrc_ms_per_s"] = peer_own;
  state.counters["cpu_ratio"] = peer_own > 0 ? own / peer_own : 0;
}
BENCHMARK(BM_MovingStream_InTurns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
