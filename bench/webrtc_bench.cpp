// Streaming a display to headless chromium over loopback: the time from "select-source" to
// the page's first video frame, and this process's CPU while it streams moving 1080p
// content, beside GStreamer's own ximagesrc ! x264enc pipeline with the same encoder
// settings on the same display, in the same run: the encoder the program's stream builds (its
// text, from the program's own code, is the case's label), at the frame rate and bitrate the
// viewer's stream ran at (its tier's), which BM_StreamCpu_GstLaunchX264 reports as fps and
// kbps.
//
// Needs a display and chromium; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_webrtc
//
// Counters: first_frame_ms (measured in the page), cpu_percent (this process's CPU time
// over the measured seconds; the X server's and chromium's are not counted).
//
// BM_Viewers_Cpu/N streams the display to N chromium viewers at once (one setting), beside
// one: cpu_percent over the measured seconds while all of them play, and this process's
// resident memory before the first viewer came (rss_before_mb), while they play
// (rss_during_mb) and once they left and their peers stopped (rss_after_mb); rss_back_mb
// is rss_after_mb - rss_before_mb. The viewers share one conversion and one encoder, so ten
// should cost little more than one: compare cpu_percent of /10 with /1 in the same run.
//
// BM_Viewers_Cpu_StillScreen streams a display where nothing moves to one viewer: cpu_percent
// beside BM_Viewers_Cpu/1's of the moving one.
//
// BM_ShapedPath_BitrateSteps streams content that does not compress (snow) while the
// loopback is limited to 3 Mbit/s for a while, then freed again, and records the estimate
// the peer steps its encoder to from the viewer's receiver reports: wide_kbps before the
// limit, narrow_kbps (the lowest) and down_s (the time to fall to 3500 kbps or less)
// under it, up_kbps (the highest) and up_s (the time to reach 6000 kbps or more) after
// it, and steps (how many steps in all). The process runs in a network namespace of its
// own so that the limit touches nothing else: run it as root.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "webrtc/stream_settings.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/private_network.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/http/session_server.hpp"
#include "server/session/session.hpp"
#include "webrtc/session_peer.hpp"
#include "webrtc/stream_settings.hpp"
#include "webrtc/streaming_host_testing.hpp"
#include "wiring/slots.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

constexpr auto kMeasured = 5s;

// Entered before any thread starts, so that every thread of the benchmark is in it.
const bool kPrivateNetwork = geteuid() == 0 && testkit::enter_private_network();

double resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
                        (1024.0 * 1024.0)
                  : -1;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The estimates the peers step to, with when they were taken.
struct Steps {
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> kbps;
};
Steps& steps() {
  static Steps s;
  return s;
}

// Keeps the bitrate steps; the rest of the log is dropped.
std::atomic<int> g_stopped_peers{0};
// The frame rate and starting bitrate of the viewers' stream as its encoder last started
// (the peer pipeline encodes at the same), 30 fps and 10000 kbps until one has.
std::atomic<std::uint32_t> g_stream_fps{30};
std::atomic<std::uint32_t> g_stream_kbps{10000};

void note_stream_settings(std::string_view message) {
  constexpr std::string_view kCapture = "mirror capture: ";
  if (message.starts_with(kCapture)) {
    const auto fps = std::strtoul(std::string(message.substr(kCapture.size())).c_str(), nullptr, 10);
    if (fps > 0) g_stream_fps = static_cast<std::uint32_t>(fps);
  }
  if (message.starts_with("shared encoder started for ")) {
    for (auto tier : {webrtc::QualityTier::High, webrtc::QualityTier::Balanced,
                      webrtc::QualityTier::DataSaver}) {
      const std::string name = ", " + std::string(webrtc::tier_name(tier)) + ")";
      if (message.ends_with(name)) g_stream_kbps = webrtc::tier_row(tier).start_kbps;
    }
  }
}

void quiet_log(const log::Record& r) {
  if (r.message.starts_with("webrtc session stopped for display:")) g_stopped_peers++;
  note_stream_settings(r.message);
  if (std::getenv("ORVANE_BENCH_LOG") && r.level >= log::Level::warn)
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(r.target.size()), r.target.data(),
                 static_cast<int>(r.message.size()), r.message.data());
  if (r.message != "adaptive bitrate step" || !r.fields) return;
  for (const auto& f : *r.fields) {
    if (f.name != "estimate_kbps") continue;
    std::lock_guard lock(steps().mu);
    steps().kbps.emplace_back(std::chrono::steady_clock::now(),
                              static_cast<std::uint32_t>(std::stoul(f.value)));
  }
}

// The session server with the dispatcher and WebRTC peers, sharing the first display.
struct Streaming {
  webrtc::test_support::StreamingHost host{"bench"};
  std::unique_ptr<wiring::ScopedFill<access::slots::SourceCheck>> shared;
  std::unique_ptr<testkit::LineChild> moving;
  std::deque<std::chrono::steady_clock::time_point> paired;  // when the last codes were used

  Streaming() {
    log::install_sink(&quiet_log);
    log::set_filter(*log::Filter::parse("info,orvane::webrtc=debug"));
    gst_init(nullptr, nullptr);
    (void)host.open(ORVANE_VIEWER_PAGE);
    // A viewer that leaves is not awaited back for long: its session ends and its peer
    // stops two seconds after it went.
    session::set_resume_grace(*host.hub, 2s);
    shared = std::make_unique<wiring::ScopedFill<access::slots::SourceCheck>>(
        access::slots::is_shared_source,
        [d = host.display](std::string_view id) { return id == d; });
    start_moving();
  }

  // Moving content over the whole display, 30 frames a second.
  void start_moving() {
    moving = std::make_unique<testkit::LineChild>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec gst-launch-1.0 -q videotestsrc pattern=ball is-live=true ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! ximagesink "
        "2>/dev/null"});
    std::this_thread::sleep_for(1s);
  }
  ~Streaming() { webrtc::test_support::end_child(moving); }

  // At the process's end, which never destroys the host: the moving picture's player goes,
  // and so do the host's temporary folders.
  void leave() {
    webrtc::test_support::end_child(moving);
    std::error_code ec;
    for (const auto* dir : {&host.home, &host.client, &host.profile})
      std::filesystem::remove_all(dir->path(), ec);
    std::filesystem::remove_all(host.harness.data_dir(), ec);
  }

  // Chromium playing the display; answers the page's first-frame time (negative when it
  // never played). The browser stays in `browser` until reset.
  double play(std::unique_ptr<testkit::LineChild>& browser, int run,
              const std::string& mode = "bench") {
    // The host takes 10 pairing codes a minute from one address: an eleventh waits.
    const auto now = std::chrono::steady_clock::now();
    if (paired.size() >= 10 && now - paired.front() < 61s)
      std::this_thread::sleep_until(paired.front() + 61s);
    if (paired.size() >= 10) paired.pop_front();
    paired.push_back(std::chrono::steady_clock::now());
    browser = host.chromium(host.viewer_url(mode, 0.5, 0.5), std::to_string(run));
    const auto text =
        webrtc::test_support::read_viewer_result(*browser, 60s, [](const std::string& line) {
          if (std::getenv("ORVANE_BENCH_LOG")) std::fprintf(stderr, "viewer: %s\n", line.c_str());
        });
    if (!text) return -1;
    const auto key = text->find("\"firstFrameMs\":");
    if (key == std::string::npos) return -1;
    return std::stod(text->substr(key + 15));
  }
  static void stop(std::unique_ptr<testkit::LineChild>& browser) {
    webrtc::test_support::end_child(browser);
  }
};

Streaming& streaming() {
  static Streaming* s = [] {
    auto* made = new Streaming();  // lives to the end of the process
    std::atexit([] { streaming().leave(); });
    return made;
  }();
  return *s;
}

void BM_FirstFrame_SelectSourceToChromium(benchmark::State& state) {
  auto& s = streaming();
  double total = 0;
  int runs = 0, failed = 0;
  for (auto _ : state) {
    std::unique_ptr<testkit::LineChild> browser;
    const double ms = s.play(browser, runs + failed);
    Streaming::stop(browser);
    if (ms < 0) {
      ++failed;
      continue;
    }
    total += ms;
    ++runs;
  }
  state.counters["first_frame_ms"] = runs > 0 ? total / runs : -1;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_FirstFrame_SelectSourceToChromium)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StreamCpu_Orvane(benchmark::State& state) {
  auto& s = streaming();
  for (auto _ : state) {
    std::unique_ptr<testkit::LineChild> browser;
    if (s.play(browser, 100) < 0) {
      state.SkipWithError("chromium never played the stream");
      Streaming::stop(browser);
      break;
    }
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = process_cpu_seconds() - before;
    Streaming::stop(browser);
    state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(kMeasured).count();
  }
}
BENCHMARK(BM_StreamCpu_Orvane)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Viewers_Cpu(benchmark::State& state) {
  auto& s = streaming();
  const int viewers = static_cast<int>(state.range(0));
  static int run = 300;
  // Waits until `count` more peers than at `from` have stopped (30 s at most).
  auto wait_stopped = [](int from, int count) {
    for (int i = 0; i < 300 && g_stopped_peers.load() < from + count; ++i)
      std::this_thread::sleep_for(100ms);
  };
  static const bool warmed = [&] {
    // What the first peer of the process loads (plugins, the encoder's tables) stays.
    std::unique_ptr<testkit::LineChild> browser;
    const int stopped = g_stopped_peers.load();
    const bool ok = s.play(browser, run++) >= 0;
    Streaming::stop(browser);
    if (ok) wait_stopped(stopped, 1);
    return ok;
  }();
  (void)warmed;
  for (auto _ : state) {
    const int stopped = g_stopped_peers.load();
    const double before_mb = resident_mb();
    std::vector<std::unique_ptr<testkit::LineChild>> browsers(viewers);
    int played = 0;
    for (auto& b : browsers) {
      if (s.play(b, run++) < 0) break;
      ++played;
    }
    if (played < viewers) {
      for (auto& b : browsers) Streaming::stop(b);
      const std::string text = "chromium never played the stream (viewer " +
                               std::to_string(played + 1) + " of " + std::to_string(viewers) + ")";
      state.SkipWithError(text.c_str());
      break;
    }
    std::this_thread::sleep_for(2s);  // settled
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = process_cpu_seconds() - before;
    const double during_mb = resident_mb();
    for (auto& b : browsers) Streaming::stop(b);
    wait_stopped(stopped, viewers);  // the sessions saw their viewers go and stopped
    std::this_thread::sleep_for(1s);
    const double after_mb = resident_mb();
    state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(kMeasured).count();
    state.counters["rss_before_mb"] = before_mb;
    state.counters["rss_during_mb"] = during_mb;
    state.counters["rss_after_mb"] = after_mb;
    state.counters["rss_back_mb"] = after_mb - before_mb;
  }
}
BENCHMARK(BM_Viewers_Cpu)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One viewer of a display where nothing moves, beside BM_Viewers_Cpu/1 of a moving one: the
// host reads and encodes what changes, and refreshes a still picture now and then, so a still
// screen costs it next to nothing. The moving picture is stopped for it and played again
// after.
void BM_Viewers_Cpu_StillScreen(benchmark::State& state) {
  auto& s = streaming();
  webrtc::test_support::end_child(s.moving);
  std::this_thread::sleep_for(1s);  // its window has gone
  static int run = 400;
  for (auto _ : state) {
    std::unique_ptr<testkit::LineChild> browser;
    if (s.play(browser, run++) < 0) {
      state.SkipWithError("chromium never played the stream");
      Streaming::stop(browser);
      break;
    }
    std::this_thread::sleep_for(3s);  // settled: the first picture's refreshes are over
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = process_cpu_seconds() - before;
    Streaming::stop(browser);
    state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(kMeasured).count();
  }
  s.start_moving();
}
BENCHMARK(BM_Viewers_Cpu_StillScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StreamCpu_GstLaunchX264(benchmark::State& state) {
  (void)streaming();  // the same moving content
  for (auto _ : state) {
    GError* err = nullptr;
    // At the frame rate and bitrate the viewer's stream ran at above, with the encoder the
    // program's stream builds (its own text, key frame interval included).
    const std::string encoder = orvane::webrtc::h264_encoder_text(
        "enc", g_stream_kbps, orvane::webrtc::keyframe_interval(),
        [](const char* factory) {
          GstElementFactory* f = gst_element_factory_find(factory);
          if (f != nullptr) gst_object_unref(f);
          return f != nullptr;
        });
    const std::string line = "ximagesrc use-damage=false ! video/x-raw,framerate=" +
                             std::to_string(g_stream_fps) +
                             "/1 ! videoconvert ! video/x-raw,format=I420 ! " + encoder +
                             " ! fakesink";
    state.SetLabel(encoder);
    GstElement* p = gst_parse_launch(line.c_str(), &err);
    if (!p) {
      state.SkipWithError(err ? err->message : "no pipeline");
      if (err) g_error_free(err);
      break;
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::this_thread::sleep_for(1s);  // settled, as the stream above is
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = process_cpu_seconds() - before;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(kMeasured).count();
    state.counters["fps"] = g_stream_fps.load();
    state.counters["kbps"] = g_stream_kbps.load();
  }
}
BENCHMARK(BM_StreamCpu_GstLaunchX264)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ShapedPath_BitrateSteps(benchmark::State& state) {
  auto& s = streaming();
  if (!kPrivateNetwork) {
    state.SkipWithError("needs a network namespace of its own (run as root)");
    return;
  }
  for (auto _ : state) {
    testkit::LineChild snow{{"/bin/sh", "-c",
                             "exec gst-launch-1.0 -q videotestsrc pattern=snow is-live=true ! "
                             "video/x-raw,width=960,height=540,framerate=30/1 ! videoconvert ! "
                             "ximagesink 2>/dev/null"}};
    std::unique_ptr<testkit::LineChild> browser;
    if (s.play(browser, 200, "shaped") < 0) {
      state.SkipWithError("chromium never played the stream");
      Streaming::stop(browser);
      break;
    }
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point from) {
      std::lock_guard lock(steps().mu);
      std::vector<std::pair<Clock::time_point, std::uint32_t>> out;
      for (const auto& st : steps().kbps) {
        if (st.first >= from) out.push_back(st);
      }
      return out;
    };
    // Reads the page's lines (so that its pipe never fills) until `done` or the limit.
    auto watch = [&](Clock::time_point from, const std::function<bool(std::uint32_t)>& done,
                     std::chrono::seconds limit) -> std::optional<double> {
      const auto deadline = Clock::now() + limit;
      while (Clock::now() < deadline) {
        for (const auto& [at, kbps] : since(from)) {
          if (done(kbps)) return std::chrono::duration<double>(at - from).count();
        }
        (void)browser->read_line(500ms);
      }
      return std::nullopt;
    };
    const auto start = Clock::now();
    (void)watch(
        start, [](std::uint32_t) { return false; }, 10s);
    std::uint32_t wide = 0;
    for (const auto& st : since(start)) wide = st.second;
    testkit::shape_loopback("3mbit");
    const auto narrowed = Clock::now();
    const auto down = watch(
        narrowed, [](std::uint32_t k) { return k <= 3500; }, 60s);
    (void)watch(
        Clock::now(), [](std::uint32_t) { return false; }, 10s);
    std::uint32_t narrow = ~0u;
    for (const auto& st : since(narrowed)) narrow = std::min(narrow, st.second);
    testkit::unshape_loopback();
    const auto widened = Clock::now();
    const auto up = watch(
        widened, [](std::uint32_t k) { return k >= 6000; }, 90s);
    std::uint32_t highest = 0;
    for (const auto& st : since(widened)) highest = std::max(highest, st.second);
    Streaming::stop(browser);
    if (snow.pid() > 0) ::kill(snow.pid(), SIGTERM);
    state.counters["wide_kbps"] = wide;
    state.counters["narrow_kbps"] = narrow == ~0u ? -1 : narrow;
    state.counters["down_s"] = down.value_or(-1);
    state.counters["up_kbps"] = highest;
    state.counters["up_s"] = up.value_or(-1);
    state.counters["steps"] = static_cast<double>(since(start).size());
  }
}
BENCHMARK(BM_ShapedPath_BitrateSteps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
