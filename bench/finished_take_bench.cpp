// The finished take of the shipped program, driven from outside in a fresh home as its user
// drives it (the Settings page's Start and Stop, the tray's Draw and the pen's toolbar).
//
// A take with a drawing: a 10 s 1080p30 recording of a moving display during which the user
// turns drawing on from the tray, draws two pen strokes over the display with the pen and
// turns drawing off, so that its capture is exported with the drawing painted in.
// The CPU the program's whole process tree spends from the end of the take (its file whole:
// the frames its live encoder still held at Stop are encoded, as any recorder's are) until
// the capture's MP4 is in the library, beside gst-launch-1.0 decoding the same take (the
// capture's kept source) and encoding it with the program's own export encoder, in the same
// run. Counters: finish_cpu_s, finish_wall_s, gst_cpu_s and cpu_ratio (the goal is at most
// 1.2); take_end_cpu_s and take_end_wall_s, from Stop until the take's file is whole.
//
// A desktop take on two cores: a 10 s recording of a desktop (the window manager, a moving
// picture and windows moving over it) with the program and everything it starts pinned to two
// cores. The frames the Settings page's status counted last before Stop (and the dropped ones
// it reports), beside the frames ffprobe decodes from the saved file and the capture
// manifest's dropped_frames. Counters: status_frames, status_dropped, file_frames,
// manifest_dropped, cores. The goal: the file holds every frame the status counted, but for
// those the status or the manifest reports dropped.
//
// Needs a display; run it by hand under the test display, pinned to two cores for the
// second (the program, the peer and what they start inherit the pinning):
//   scripts/with-display taskset -c 0,1 build/bench/orvane_bench_finished_take
// --benchmark_repetitions=N runs each N times, each with a fresh program and its peer.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bench_memory.hpp"
#include "bench_program.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "video_export/export.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::bench::check;
using orvane::bench::Failed;
using orvane::bench::kProgramFps;
using orvane::bench::occurrences;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

constexpr auto kTakeTime = 10s;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run under scripts/with-display");
  return false;
}

// The newest of the program's saved recordings that was not among `before`.
fs::path new_video(Journey& j, const std::vector<fs::path>& before) {
  for (const auto& v : orvane::bench::saved_videos(j))
    if (std::find(before.begin(), before.end(), v) == before.end()) return v;
  return {};
}

// The take a capture's export read: the library's kept source of the capture.
fs::path kept_source(Journey& j, const fs::path& video) {
  const std::string name = video.stem().string() + ".mp4";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(j.app().data(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename() == name && p.parent_path().filename() == ".sources") return p;
  }
  return {};
}

// The frames ffprobe decodes from the first video stream of `file`; 0 when none.
long decoded_frames(const fs::path& file) {
  const auto r = run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      shell_quoted(file.string()) + " 2>/dev/null");
  return std::atol(r.out.c_str());
}

// ---- a take with a drawing ----

// The lines of the program's log that tell of a take's finish: its stop, its save, the
// painting of its overlay and its export.
std::string finish_log_lines(const std::string& log) {
  static const std::regex finish(R"(recording stopped|overlay|export|painting|painted|saved)",
                                 std::regex::icase);
  std::string out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, finish)) out += "  " + line.substr(0, 240) + "\n";
  return out;
}

void BM_FinishOfATakeWithADrawing(benchmark::State& state) {
  if (!have_display(state)) return;
  orvane::bench::MovingPicture moving;
  for (auto _ : state) {
    try {
      Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
      orvane::bench::start_program(j);
      check(wait_for([&] { return j.tray_shown(); }, 30s), "no tray icon");
      // Start-up's own work (first paints, the pages' first readings) is left out.
      std::this_thread::sleep_for(10s);
      check(orvane::bench::drawing_on_with_pen(j), "drawing did not turn on with the pen");
      const auto before = orvane::bench::saved_videos(j);
      const auto started = std::chrono::steady_clock::now();
      orvane::bench::start_take(j);
      std::this_thread::sleep_for(1s);
      check(orvane::bench::pen_strokes(j), "the pen strokes");
      // Drawing goes off before Stop: while it is on, its surfaces (the cursor grid over the
      // moving display) keep a core busy of their own, which is no part of the finish.
      check(orvane::bench::drawing_off(j), "drawing did not turn off");
      std::this_thread::sleep_until(started + kTakeTime);

      // From Stop until the take's file is whole, the take's own encode ends: the frames
      // its encoder still held at Stop are encoded and the file is closed. Then, until the
      // capture's MP4 is in the library, the finish. The library and the log are only looked
      // at, so that the measure asks nothing of the program.
      const auto stopped_takes = [&] {
        return occurrences(j.app().log(), "recording stopped for");
      };
      const std::size_t takes_before = stopped_takes();
      orvane::bench::TreeCpu tail(j.pid());
      const auto stopped = std::chrono::steady_clock::now();
      orvane::bench::press_stop(j);
      check(wait_for([&] { return stopped_takes() > takes_before; }, 120s, 10ms),
            "the take did not stop");
      orvane::bench::TreeCpu cpu(j.pid());
      const auto take_whole = std::chrono::steady_clock::now();
      const double tail_cpu = tail.stop();
      fs::path video;
      check(wait_for([&] { return !(video = new_video(j, before)).empty(); }, 300s),
            "the take was not saved");
      const auto saved = std::chrono::steady_clock::now();
      const double wall = std::chrono::duration<double>(saved - take_whole).count();
      const double tail_wall = std::chrono::duration<double>(take_whole - stopped).count();
      const double finish_cpu = cpu.stop();
      std::fprintf(stderr,
                   "the take's end, from Stop: %.2f s CPU in %.2f s; its busiest threads:\n%s",
                   tail_cpu, tail_wall, tail.busiest(8).c_str());
      std::fprintf(stderr, "the finish's busiest threads:\n%s", cpu.busiest(24).c_str());
      std::fprintf(stderr, "the finish as the program logged it:\n%s",
                   finish_log_lines(j.app().log()).c_str());

      const fs::path source = kept_source(j, video);
      check(!source.empty(), "the capture was saved without an export: no drawing reached it");
      const long frames = decoded_frames(source);
      orvane::testkit::TempDir dir;
      const orvane::bench::CommandUse gst = orvane::bench::run_measured(
          "gst-launch-1.0 -q filesrc location=" + shell_quoted(source.string()) +
          " ! qtdemux ! h264parse ! avdec_h264 ! " +
          orvane::video_export::choose_export_encoder(kProgramFps) +
          " ! h264parse ! mp4mux ! filesink location=" +
          shell_quoted((dir.path() / "gst.mp4").string()) + " >/dev/null 2>&1");
      check(gst.status == 0 && gst.cpu_s > 0, "gst-launch-1.0's decode and encode failed");
      const double ratio = finish_cpu / gst.cpu_s;
      std::fprintf(stderr,
                   "take of %ld frames: finish %.2f s CPU in %.2f s, gst-launch-1.0 %.2f s CPU: "
                   "%.2fx (from Stop, with the take's end: %.2fx)\n",
                   frames, finish_cpu, wall, gst.cpu_s, ratio,
                   (tail_cpu + finish_cpu) / gst.cpu_s);
      state.counters["take_end_cpu_s"] = tail_cpu;
      state.counters["take_end_wall_s"] = tail_wall;
      state.counters["take_frames"] = static_cast<double>(frames);
      state.counters["finish_cpu_s"] = finish_cpu;
      state.counters["finish_wall_s"] = wall;
      state.counters["gst_cpu_s"] = gst.cpu_s;
      state.counters["cpu_ratio"] = ratio;
      state.SetLabel(ratio <= 1.2 ? "within the goal" : "OUTSIDE the goal");
    } catch (const Failed& f) {
      state.SkipWithError(f.what.c_str());
      return;
    }
  }
}
BENCHMARK(BM_FinishOfATakeWithADrawing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a desktop take on two cores ----

// Two terminal windows running top, moved across the display by the window manager every
// 50 ms.
struct MovingWindows {
  orvane::testkit::Background windows{
      "xterm -T orvane-bench-moving -geometry 90x25+100+100 -e top -d 0.3 & "
      "xterm -T orvane-bench-moving -geometry 70x20+900+500 -e top -d 0.5 & "
      "sleep 2; i=0; while :; do i=$(( (i + 16) % 800 )); n=0; "
      "for w in $(xdotool search --name '^orvane-bench-moving$'); do n=$((n + 1)); "
      "xdotool windowmove $w $((100 + i * n)) $((80 + i / 2)); done; sleep 0.05; done",
      fs::temp_directory_path() / ("orvane-bench-windows-" + std::to_string(::getpid()) + ".log")};
  MovingWindows() { std::this_thread::sleep_for(2s); }
};

// The dropped frames a capture's manifest reports; 0 when it reports none.
long manifest_dropped(const fs::path& video) {
  const std::string text = orvane::testkit::file_text(video.parent_path() / "manifest.json");
  static const std::regex count(R"re("dropped_frames"\s*:\s*\{[^}]*"count"\s*:\s*(\d+))re");
  std::smatch m;
  return std::regex_search(text, m, count) ? std::atol(m[1].str().c_str()) : 0;
}

void BM_DesktopTakeOnTwoCores(benchmark::State& state) {
  if (!have_display(state)) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  orvane::bench::MovingPicture moving;
  MovingWindows windows;
  for (auto _ : state) {
    try {
      Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
      orvane::bench::start_program(j);
      std::this_thread::sleep_for(10s);
      const auto before = orvane::bench::saved_videos(j);
      const auto started = std::chrono::steady_clock::now();
      orvane::bench::start_take(j);
      // The status as the page shows it, read once a second as the page reads it.
      orvane::bench::TakeStatus last;
      while (std::chrono::steady_clock::now() < started + kTakeTime) {
        if (auto s = orvane::bench::take_status(j)) last = *s;
        std::this_thread::sleep_for(1s);
      }
      if (auto s = orvane::bench::take_status(j)) last = *s;
      orvane::bench::press_stop(j);
      // What the status showed before it gave way to the saved take.
      const auto pressed = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() < pressed + 60s) {
        const auto s = orvane::bench::take_status(j);
        if (!s) break;
        if (s->frames >= last.frames) last = *s;
      }
      fs::path video;
      check(wait_for([&] { return !(video = new_video(j, before)).empty(); }, 300s),
            "the take was not saved");
      const long file_frames = decoded_frames(video);
      const long dropped = manifest_dropped(video);
      const bool met = file_frames + std::max(last.dropped, dropped) >= last.frames;
      std::fprintf(stderr,
                   "status \"%s\": %ld frames, %ld dropped; the file %ld frames; the manifest "
                   "%ld dropped (%d cores)\n",
                   last.text.c_str(), last.frames, last.dropped, file_frames, dropped, cores);
      state.counters["cores"] = cores;
      state.counters["status_seconds"] = last.seconds;
      state.counters["status_frames"] = static_cast<double>(last.frames);
      state.counters["status_dropped"] = static_cast<double>(last.dropped);
      state.counters["file_frames"] = static_cast<double>(file_frames);
      state.counters["manifest_dropped"] = static_cast<double>(dropped);
      state.SetLabel(std::string(met ? "within the goal" : "OUTSIDE the goal") +
                     (cores == 2 ? "" : " (not on 2 cores)"));
    } catch (const Failed& f) {
      state.SkipWithError(f.what.c_str());
      return;
    }
  }
}
BENCHMARK(BM_DesktopTakeOnTwoCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
