// The shipped program's memory, driven from outside as its user drives it (the Settings page,
// the tray, the HUD and the player through the accessibility tree and xdotool).
//
// Three takes in a row: three 20 s 1080p30 recordings of a moving display from the Settings
// page, each with its finish (the saved capture), beside gst-launch-1.0 recording the same
// display through the pipeline the program builds for it (its encoder, preset and threads for
// the cores the bench may use, and its pinned NV12 picture; printed beside the counters) in
// the same run. Counters: before_mb (the program's resident memory before the first
// take), after1_mb..after3_mb (45 s after each finish), growth_mb (the most of the three less
// before_mb; the goal is at most 100), peak_mb (the program's highest resident memory over
// the takes), added_mb (peak_mb less before_mb: what the takes add to the program at rest),
// gst_peak_mb and peak_ratio (the goal is at most 1.5). What the figures hold, by what backs
// the memory (bench_memory.hpp): rest_anon_mb and rest_shm_mb (the program's anonymous and
// shared memory at rest), peak_anon_mb and peak_shm_mb (at its peak), gst_anon_mb and
// gst_shm_mb (the peer's at its peak), gst_start_mb (gst-launch-1.0 at its own start-up,
// GStreamer and its registry with no element of the take's), gst_added_mb (gst_peak_mb less
// gst_start_mb), added_ratio (added_mb against gst_added_mb), take_mb and gst_take_mb (the
// anonymous and shared memory the takes hold beyond the program at rest, and the peer's beyond
// its start-up), take_ratio (the two) and allowed_added_mb (what 1.5 times the peer's peak
// leaves above the program at rest; below 0 the program at rest alone is more).
//
// A webcam take: a 60 s 1080p recording of a moving display from the Settings page at the
// program's own frame rate (ORVANE_MEMORY_BENCH_WEBCAM_FPS sets another) with the webcam
// overlay on the test camera (1280 x 720, 30 frames a second), and its finish (the webcam's
// clip composited into its corner), beside gst-launch-1.0 doing the same in the same run:
// recording as many display frames through the program's pipeline for them and as many camera
// frames through its pipeline for a webcam clip, then compositing the take's own kept source
// and camera clip with the program's export encoder. Counters: take_peak_mb and
// finish_peak_mb (the program's highest resident memory during the take and from Stop until
// the capture is saved), take_pss_mb and finish_pss_mb (the same for the PSS of the program
// and its web processes; the goal is under 800), finish_s (Stop until the capture is saved;
// the goal is at most 30 on 4 cores), peak_mb (the higher resident), gst_take_peak_mb,
// gst_export_peak_mb, gst_export_s, gst_peak_mb (the higher) and peak_ratio (the goal is at
// most 1.5).
//
// Thirty minutes of use: captures of a region, a pen drawing, a recording, the recording
// opened in the player and played, and the Settings page put away and shown again, round
// after round for 30 minutes; then the proportional set size (PSS) of the program and of its
// web processes, each labelled by the page that started it (the goal: at most 1 GB in all).
// ORVANE_MEMORY_BENCH_MINUTES shortens it for a quick look.
//
// The footprint at rest: BM_AtRest (40 s after the start, the Settings window shown),
// BM_EditorOpenedAndClosed (a picture opened in the editor from the Captures panel and the
// editor closed; given_back_pct within 30 s of its closing) and BM_TrayAlone (the Settings
// window closed and the Captures panel hidden for 60 s), each printing the tree's PSS and
// private memory by process and by kind of mapping: GL (Mesa, LLVM, EGL, GLX), flite, heap
// and other.
//
// A compressed hour: BM_ACompressedHour (captures, the editor, takes, the player, drawing and
// the Captures panel, round after round), the tree's PSS by process and by mapping kind after
// each step, against the program at rest before and with every window closed after.
//
// ORVANE_MEMORY_BENCH_HEAPTRACK=<folder> runs the three takes' program under heaptrack, which
// writes what it saw of the program's allocations into <folder>/orvane.zst once the program
// has ended (read it with heaptrack_print or heaptrack_gui).
//
// Needs a display; run it by hand on two pinned cores under the test display:
//   scripts/with-display taskset -c 0,1 build/bench/orvane_bench_memory
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_memory.hpp"
#include "bench_program.hpp"
#include "bench_program_case.hpp"
#include "bench_take_peer.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "recording/camera.hpp"
#include "video_export/export.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;
using orvane::bench::check;
using orvane::bench::MovingPicture;
using orvane::bench::process_tree;
using orvane::bench::StartAs;
using orvane::bench::with_program;
using orvane::bench::take;

constexpr int kTakeSeconds = 20;
constexpr int kFps = orvane::bench::kProgramFps;

// The proportional set size of `pid` in MB, 0 when the process is gone.
double pss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1e3;
  }
  return 0;
}

// gst-launch-1.0 recording `frames` frames of the 1920 x 1080 display through the pipeline the
// program builds for such a take (bench_take_peer.hpp).
std::string gst_launch_take(long frames, const fs::path& out) {
  return orvane::bench::gst_launch_take(1920, 1080, kFps, frames, out) + " >/dev/null 2>&1";
}

// gst-launch-1.0 at its own start-up: GStreamer started and its registry read, running for a
// third of a second a pipeline with no element of a take's.
constexpr const char* kGstStartup =
    "gst-launch-1.0 -q videotestsrc is-live=true num-buffers=10 ! fakesink >/dev/null 2>&1";

// The parts of a resident memory, told in a line.
std::string parts_text(const orvane::bench::ResidentParts& p) {
  char text[160];
  std::snprintf(text, sizeof(text), "%.0f MB (%.0f anonymous, %.0f shared memory, %.0f file-backed)",
                p.total, p.anon, p.shmem, p.file);
  return text;
}

// The peer's pipeline after its capture, told beside the counters it is read against.
void tell_take_peer(std::uint32_t fps = kFps) {
  std::fprintf(stderr, "gst-launch-1.0 peer: ximagesrc ! %s\n",
               orvane::bench::program_take_description(1920, 1080, fps).c_str());
}

// heaptrack's recording of the program's allocations from its start, when
// ORVANE_MEMORY_BENCH_HEAPTRACK names a folder for it: its interpreter reads what the
// preloaded library writes into a pipe and writes it compressed into <folder>/orvane.zst.
struct Heaptrack {
  std::unique_ptr<orvane::testkit::Background> interpreter;
  orvane::testkit::ProgramInstance::Env env;
};
Heaptrack heaptrack_for_program() {
  Heaptrack h;
  const char* folder = std::getenv("ORVANE_MEMORY_BENCH_HEAPTRACK");
  if (folder == nullptr || *folder == '\0') return h;
  const fs::path pipe = fs::path(folder) / "pipe";
  std::error_code ec;
  fs::remove(pipe, ec);
  run_command("mkfifo " + shell_quoted(pipe.string()));
  h.interpreter = std::make_unique<orvane::testkit::Background>(
      "/usr/lib/heaptrack/libexec/heaptrack_interpret < " + shell_quoted(pipe.string()) +
          " | zstd -c > " + shell_quoted((fs::path(folder) / "orvane.zst").string()),
      fs::path(folder) / "heaptrack.log");
  h.env = {{"LD_PRELOAD", "/usr/lib/heaptrack/libheaptrack_preload.so"},
           {"DUMP_HEAPTRACK_OUTPUT", pipe.string()}};
  return h;
}

void BM_ThreeTakesInARow(benchmark::State& state) {
  MovingPicture moving;
  Heaptrack heaptrack = heaptrack_for_program();
  with_program(state, StartAs::recording, heaptrack.env, [&](Journey& j) {
    // Start-up's own work (first paints, the pages' first readings) is left out.
    std::this_thread::sleep_for(15s);
    const pid_t pid = j.pid();
    const double before = orvane::bench::resident_mb(pid);
    const orvane::bench::ResidentParts rest = orvane::bench::resident_parts(pid);
    std::vector<double> after;
    orvane::bench::PeakResident peak(pid);
    for (int i = 0; i < 3; ++i) {
      take(j, kTakeSeconds);
      std::this_thread::sleep_for(45s);
      after.push_back(orvane::bench::resident_mb(pid));
      std::fprintf(stderr, "take %d: %.0f MB 45 s after its finish (%.0f MB before the first)\n",
                   i + 1, after.back(), before);
    }
    const orvane::bench::ResidentParts at_peak = peak.stopped_parts();
    const double program_peak = at_peak.total;
    if (heaptrack.interpreter) {
      // heaptrack's interpreter writes out what it read once the program has ended.
      j.stop();
      (void)wait_for([&] { return heaptrack.interpreter->done(); }, 300s);
    }
    orvane::testkit::TempDir dir;
    const orvane::bench::CommandUse gst = orvane::bench::run_measured(
        gst_launch_take(long(kFps) * kTakeSeconds, dir.path() / "x.mp4"));
    const double gst_peak = gst.peak_mb;
    check(gst.status == 0 && gst_peak > 0, "gst-launch-1.0 with ximagesrc and x264enc failed");
    const orvane::bench::CommandUse gst_start = orvane::bench::run_measured(kGstStartup);
    check(gst_start.status == 0 && gst_start.at_peak.total > 0,
          "gst-launch-1.0 with videotestsrc and fakesink failed");
    tell_take_peer();
    const double growth = *std::max_element(after.begin(), after.end()) - before;
    state.counters["before_mb"] = before;
    for (std::size_t i = 0; i < after.size(); ++i)
      state.counters["after" + std::to_string(i + 1) + "_mb"] = after[i];
    state.counters["growth_mb"] = growth;
    state.counters["peak_mb"] = program_peak;
    // What of the peak is the program at rest and what its takes add, beside the peer's whole
    // and what of it is the peer's own start-up.
    const double added = program_peak - before;
    const double gst_added = gst_peak - gst_start.at_peak.total;
    const double take = at_peak.unbacked() - rest.unbacked();
    const double gst_take = gst.at_peak.unbacked() - gst_start.at_peak.unbacked();
    const double allowed = 1.5 * gst_peak - before;
    std::fprintf(stderr, "the program at rest: %s; at its peak: %s\n", parts_text(rest).c_str(),
                 parts_text(at_peak).c_str());
    std::fprintf(stderr, "gst-launch-1.0 at its peak: %s; at its own start-up: %s\n",
                 parts_text(gst.at_peak).c_str(), parts_text(gst_start.at_peak).c_str());
    std::fprintf(stderr,
                 "the takes add %.0f MB to the program at rest, the peer's take %.0f MB to its "
                 "start-up: %.2fx; of anonymous and shared memory %.0f MB against %.0f MB: "
                 "%.2fx\n",
                 added, gst_added, added / gst_added, take, gst_take, take / gst_take);
    if (allowed < 0) {
      std::fprintf(stderr,
                   "1.5 times the peer's peak is %.0f MB: the program at rest alone is %.0f MB "
                   "more\n",
                   1.5 * gst_peak, -allowed);
    } else {
      std::fprintf(stderr,
                   "1.5 times the peer's peak is %.0f MB: %.0f MB above the program at rest, "
                   "where its takes add %.0f MB\n",
                   1.5 * gst_peak, allowed, added);
    }
    state.counters["added_mb"] = added;
    state.counters["rest_anon_mb"] = rest.anon;
    state.counters["rest_shm_mb"] = rest.shmem;
    state.counters["peak_anon_mb"] = at_peak.anon;
    state.counters["peak_shm_mb"] = at_peak.shmem;
    state.counters["gst_anon_mb"] = gst.at_peak.anon;
    state.counters["gst_shm_mb"] = gst.at_peak.shmem;
    state.counters["gst_start_mb"] = gst_start.at_peak.total;
    state.counters["gst_added_mb"] = gst_added;
    state.counters["added_ratio"] = added / gst_added;
    state.counters["take_mb"] = take;
    state.counters["gst_take_mb"] = gst_take;
    state.counters["take_ratio"] = take / gst_take;
    state.counters["allowed_added_mb"] = allowed;
    state.counters["gst_peak_mb"] = gst_peak;
    state.counters["peak_ratio"] = program_peak / gst_peak;
    state.SetLabel(growth <= 100 && program_peak <= 1.5 * gst_peak ? "within the goals"
                                                                   : "OUTSIDE the goals");
  });
}
BENCHMARK(BM_ThreeTakesInARow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a webcam take ----

constexpr int kWebcamTakeSeconds = 60;

// The webcam take's frame rate: the program's own default, or ORVANE_MEMORY_BENCH_WEBCAM_FPS.
std::uint32_t webcam_take_fps() {
  if (const char* v = std::getenv("ORVANE_MEMORY_BENCH_WEBCAM_FPS"); v && std::atoi(v) > 0)
    return static_cast<std::uint32_t>(std::atoi(v));
  ::unsetenv("ORVANE_RECORD_FPS");
  return orvane::recording::recording_settings_from_env().fps;
}

// A pipeline description whose elements' names carry `suffix`, so that a second pipeline of
// the same names runs beside the first in one gst-launch-1.0.
std::string names_with(std::string description, const std::string& suffix) {
  for (std::size_t at = description.find(" name="); at != std::string::npos;
       at = description.find(" name=", at + 1))
    description.insert(std::min(description.find(' ', at + 1), description.size()), suffix);
  return description;
}

// gst-launch-1.0 recording `seconds` of the display through the program's pipeline for it,
// and as many seconds of a camera like the test camera (1280 x 720 BGRA, 30 frames a second)
// through the program's pipeline for a webcam clip.
std::string gst_launch_webcam_take(std::uint32_t fps, int seconds, const fs::path& dir) {
  const long camera_frames = 30L * seconds;
  return orvane::bench::gst_launch_take(1920, 1080, fps, long(fps) * seconds, dir / "x.mp4") +
         " videotestsrc is-live=true pattern=ball num-buffers=" + std::to_string(camera_frames) +
         " ! video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! " +
         names_with(orvane::recording::webcam_clip_pipeline_description(
                        orvane::bench::program_take_settings(fps)),
                    "_camera") +
         " location=" + shell_quoted((dir / "cam.mp4").string()) + " >/dev/null 2>&1";
}

// gst-launch-1.0 laying the camera clip into the bottom right corner of the take (22% of its
// width) and encoding it with the program's export encoder.
std::string gst_launch_webcam_export(std::uint32_t fps, const fs::path& take, const fs::path& clip,
                                     const fs::path& out) {
  return "gst-launch-1.0 -q compositor name=comp background=black sink_1::xpos=1474 "
         "sink_1::ypos=815 sink_1::width=422 sink_1::height=237 ! "
         "video/x-raw,width=1920,height=1080,framerate=" +
         std::to_string(fps) + "/1 ! " + orvane::video_export::choose_export_encoder(fps) +
         " ! h264parse ! mp4mux ! filesink location=" + shell_quoted(out.string()) +
         " filesrc location=" + shell_quoted(take.string()) +
         " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! comp.sink_0 filesrc location=" +
         shell_quoted(clip.string()) +
         " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRA ! "
         "comp.sink_1 >/dev/null 2>&1";
}

// The kept material of the program's one take: the take's video and its webcam clip.
std::pair<fs::path, fs::path> kept_take_and_clip(Journey& j) {
  fs::path take, clip;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(j.app().data(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.parent_path().filename() != ".sources") continue;
    const std::string name = p.filename().string();
    if (name.size() > 9 && name.ends_with(".cam0.mp4"))
      clip = p;
    else if (p.extension() == ".mp4" && name.find(".cam") == std::string::npos)
      take = p;
  }
  return {take, clip};
}

// The proportional set size of `root` and every process below it (the program with its web
// processes), in MB.
double tree_pss_mb(pid_t root) {
  double total = 0;
  for (pid_t p : process_tree(root)) total += pss_mb(p);
  return total;
}

// The highest tree_pss_mb of `root` while this lives, read every 200 ms (a reading walks every
// mapping of each process: more often would cost the program's cores).
class PeakTreePss : public orvane::bench::PeakReading {
 public:
  explicit PeakTreePss(pid_t root) : PeakReading([root] { return tree_pss_mb(root); }, 200ms) {}
};

void BM_AWebcamTake(benchmark::State& state) {
  const std::uint32_t fps = webcam_take_fps();
  MovingPicture moving;
  with_program(
      state, StartAs::recording,
      {{"ORVANE_RECORD_CAM_TESTSRC", "Bench Camera"}, {"ORVANE_RECORD_FPS", std::to_string(fps)}},
      [&](Journey& j) {
        const std::string box = "check box:Show the webcam in recordings";
        check(j.press(box).ok(), "the webcam overlay's switch");
        check(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s),
              "the webcam overlay stayed off");
        // Start-up's own work (first paints, the pages' first readings) is left out.
        std::this_thread::sleep_for(15s);
        const pid_t pid = j.pid();
        const double before = orvane::bench::resident_mb(pid);
        const double before_pss = tree_pss_mb(pid);
        const std::size_t saved = orvane::bench::saved_count(j);
        double take_peak = 0, finish_peak = 0, take_pss = 0, finish_pss = 0, finish_s = 0;
        {
          orvane::bench::PeakResident peak(pid);
          PeakTreePss pss(pid);
          orvane::bench::start_take(j);
          std::this_thread::sleep_for(std::chrono::seconds(kWebcamTakeSeconds));
          take_peak = peak.stop();
          take_pss = pss.stop();
        }
        {
          orvane::bench::PeakResident peak(pid);
          PeakTreePss pss(pid);
          const auto stopped = std::chrono::steady_clock::now();
          orvane::bench::press_stop(j);
          orvane::bench::wait_finished(j, saved);
          finish_s =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
          finish_peak = peak.stop();
          finish_pss = pss.stop();
        }
        std::fprintf(stderr,
                     "webcam take of %d s at %u fps: %.0f MB before (%.0f MB PSS with the web "
                     "processes), peak %.0f MB during the take (%.0f MB PSS) and %.0f MB in its "
                     "finish (%.0f MB PSS), which took %.1f s from Stop\n",
                     kWebcamTakeSeconds, fps, before, before_pss, take_peak, take_pss, finish_peak,
                     finish_pss, finish_s);
        const auto [take, clip] = kept_take_and_clip(j);
        check(!take.empty() && !clip.empty(), "the take kept no webcam clip beside its video");
        orvane::testkit::TempDir dir;
        const std::string recording_peer =
            gst_launch_webcam_take(fps, kWebcamTakeSeconds, dir.path());
        const orvane::bench::CommandUse recorded = orvane::bench::run_measured(recording_peer);
        check(recorded.status == 0 && recorded.peak_mb > 0,
              "gst-launch-1.0 recording the display and the camera failed: " + recording_peer);
        const auto exported_from = std::chrono::steady_clock::now();
        const orvane::bench::CommandUse exported = orvane::bench::run_measured(
            gst_launch_webcam_export(fps, take, clip, dir.path() / "e.mp4"));
        const double gst_export_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - exported_from).count();
        check(exported.status == 0 && exported.peak_mb > 0,
              "gst-launch-1.0 compositing the take and its clip failed");
        const double program_peak = std::max(take_peak, finish_peak);
        const double gst_peak = std::max(recorded.peak_mb, exported.peak_mb);
        std::fprintf(stderr, "gst-launch-1.0: %.0f MB recording, %.0f MB compositing in %.1f s\n",
                     recorded.peak_mb, exported.peak_mb, gst_export_s);
        tell_take_peer(fps);
        std::fprintf(stderr, "gst-launch-1.0 compositing peer's encoder: %s\n",
                     orvane::video_export::choose_export_encoder(fps).c_str());
        state.counters["fps"] = fps;
        state.counters["before_mb"] = before;
        state.counters["before_pss_mb"] = before_pss;
        state.counters["take_peak_mb"] = take_peak;
        state.counters["take_pss_mb"] = take_pss;
        state.counters["finish_peak_mb"] = finish_peak;
        state.counters["finish_pss_mb"] = finish_pss;
        state.counters["finish_s"] = finish_s;
        state.counters["peak_mb"] = program_peak;
        state.counters["gst_take_peak_mb"] = recorded.peak_mb;
        state.counters["gst_export_peak_mb"] = exported.peak_mb;
        state.counters["gst_export_s"] = gst_export_s;
        state.counters["gst_peak_mb"] = gst_peak;
        state.counters["peak_ratio"] = program_peak / gst_peak;
        const bool met = program_peak <= 1.5 * gst_peak && finish_s <= 30 &&
                         std::max(take_pss, finish_pss) < 800;
        state.SetLabel(met ? "within the goals" : "OUTSIDE the goals");
      });
}
BENCHMARK(BM_AWebcamTake)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- thirty minutes of use ----

// The program's processes, each labelled by what the user was doing when it first showed.
class ProcessLabels {
 public:
  explicit ProcessLabels(pid_t root) : root_(root) {}
  void note(const std::string& doing) {
    for (pid_t p : process_tree(root_)) {
      if (labels_.count(p) != 0) continue;
      labels_[p] = p == root_ ? "the program" : orvane::bench::comm_name(std::to_string(p)) + " (" + doing + ")";
    }
  }
  // PSS per live process, and their sum.
  double report(benchmark::State& state) {
    note("later");
    double total = 0;
    int n = 0;
    for (pid_t p : process_tree(root_)) {
      const double mb = pss_mb(p);
      total += mb;
      std::fprintf(stderr, "  %7.1f MB PSS  pid %d  %s\n", mb, p, labels_[p].c_str());
      const std::string name = p == root_ ? "program_pss_mb" : "p" + std::to_string(++n) + "_pss_mb";
      state.counters[name] = mb;
    }
    std::fprintf(stderr, "  %7.1f MB PSS in all\n", total);
    return total;
  }

 private:
  pid_t root_;
  std::map<pid_t, std::string> labels_;
};

// Captures of a region with the crop window, brought up by its shortcut.
void capture_region(Journey& j, int n) {
  for (int i = 0; i < n; ++i) {
    const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    if (orvane::testkit::bring_crop_window_up().empty()) return;
    if (!orvane::testkit::act_on_crop_window(
            Journey::drag_motion(100 + 40 * i, 150, 700 + 40 * i, 550)))
      return;
    (void)wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before; },
        30s);
  }
}

// Pen strokes across the screen with drawing on, undone, then drawing off again.
void draw(Journey& j) {
  if (!orvane::bench::drawing_on_with_pen(j)) return;
  (void)orvane::bench::pen_strokes(j);
  run_command("xdotool key ctrl+z ctrl+z");
  (void)orvane::bench::drawing_off(j);
}

// A window closed as its user closes it: through the window manager (Alt+F4), which asks
// the program to close it.
void close_window(const std::string& id) {
  run_command("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4 2>/dev/null");
}

// The newest recording opened from the captures HUD into its player, played, and its
// window closed.
void play_in_player(Journey& j) {
  if (!wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 30s)) return;
  std::string title;
  if (!wait_for(
          [&] {
            const std::string group = chomp(j.names("Actions for ").out);
            title = group.substr(0, group.find('\n'));
            return !title.empty();
          },
          30s))
    return;
  title = title.substr(std::string("Actions for ").size());
  const auto shown_before = j.app().windows(".*", true);
  if (!j.press("push button:Open " + title).ok()) return;
  if (!wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s)) return;
  if (const auto play = j.extents("push button:Play"))
    (void)j.click_at(play->x + play->width / 2, play->y + play->height / 2);
  std::this_thread::sleep_for(8s);
  for (const auto& id : j.app().windows(".*", true)) {
    if (std::find(shown_before.begin(), shown_before.end(), id) == shown_before.end())
      close_window(id);
  }
  std::this_thread::sleep_for(2s);
}

// The Settings page put away (its window closed) and shown again from the tray.
void settings_round(Journey& j) {
  for (const auto& id : j.app().windows("Orvane Settings", true)) close_window(id);
  std::this_thread::sleep_for(2s);
  (void)j.tray_click("Settings");
  (void)wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 30s);
  std::this_thread::sleep_for(2s);
}

void BM_ThirtyMinutesOfUse(benchmark::State& state) {
  double minutes = 30;
  if (const char* m = std::getenv("ORVANE_MEMORY_BENCH_MINUTES")) minutes = std::atof(m);
  MovingPicture moving;
  with_program(state, StartAs::recording, {}, [&](Journey& j) {
    ProcessLabels labels(j.pid());
    labels.note("start-up: the Settings page and the surfaces kept loaded");
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double, std::ratio<60>>(minutes));
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until) {
      capture_region(j, 2);
      labels.note("a capture");
      draw(j);
      labels.note("drawing");
      take(j, 10);
      labels.note("a recording");
      play_in_player(j);
      labels.note("the player");
      settings_round(j);
      labels.note("the Settings page again");
      ++rounds;
      std::fprintf(stderr, "round %d: program %.0f MB RSS\n", rounds,
                   orvane::bench::resident_mb(j.pid()));
    }
    std::this_thread::sleep_for(10s);
    std::fprintf(stderr, "after %d rounds (%.0f minutes):\n", rounds, minutes);
    const double total = labels.report(state);
    state.counters["rounds"] = rounds;
    state.counters["total_pss_mb"] = total;
    state.SetLabel(total <= 1000 ? "within the goal" : "OUTSIDE the goal");
  });
}
BENCHMARK(BM_ThirtyMinutesOfUse)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the footprint at rest ----

// What a process's PSS is spent on, by the kind of mapping that holds it: the OpenGL stack
// (Mesa's software renderer, LLVM, EGL, GLX), the speech engine's voices (flite), its heap
// (the heap and memory no file backs) and the rest (code, libraries, mapped files), in MB;
// with its private memory (what no other process shares) for each.
struct Footprint {
  double gl = 0, flite = 0, heap = 0, other = 0;
  double gl_private = 0, flite_private = 0, heap_private = 0, other_private = 0;
  double total() const { return gl + flite + heap + other; }
  double total_private() const { return gl_private + flite_private + heap_private + other_private; }
  void add(const Footprint& f) {
    gl += f.gl, flite += f.flite, heap += f.heap, other += f.other;
    gl_private += f.gl_private, flite_private += f.flite_private;
    heap_private += f.heap_private, other_private += f.other_private;
  }
};

Footprint footprint(pid_t pid) {
  Footprint f;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  double* pss = &f.heap;
  double* priv = &f.heap_private;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path": the path is the sixth field.
      std::istringstream fields(line);
      std::string skip, path;
      for (int i = 0; i < 5; ++i) fields >> skip;
      fields >> path;
      const auto has = [&](const char* part) { return path.find(part) != std::string::npos; };
      if (has("libLLVM") || has("_dri.so") || has("libgallium") || has("libEGL") || has("libGLX") ||
          has("libglapi") || has("libGL.so")) {
        pss = &f.gl, priv = &f.gl_private;
      } else if (has("libflite")) {
        pss = &f.flite, priv = &f.flite_private;
      } else if (path.empty() || path == "[heap]" || path.rfind("[anon", 0) == 0) {
        pss = &f.heap, priv = &f.heap_private;
      } else {
        pss = &f.other, priv = &f.other_private;
      }
    } else if (line.rfind("Pss:", 0) == 0) {
      *pss += std::atof(line.c_str() + 4) / 1e3;
    } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      *priv += std::atof(line.c_str() + line.find(':') + 1) / 1e3;
    }
  }
  return f;
}

// The tree's footprint, told by process and by mapping kind, with counters named
// <step>_pss_mb, <step>_private_mb, <step>_web_processes and <step>_<kind>_mb.
struct TreeFootprint {
  Footprint all;
  Footprint program;
  int web_processes = 0;
};
TreeFootprint tell_footprint(benchmark::State& state, pid_t root, const std::string& step,
                             bool counted = true) {
  TreeFootprint t;
  std::fprintf(stderr, "%s:\n", step.c_str());
  for (pid_t p : process_tree(root)) {
    const Footprint f = footprint(p);
    const std::string name = orvane::bench::comm_name(std::to_string(p));
    if (name.rfind("WebKitWebProces", 0) == 0) ++t.web_processes;
    if (p == root) t.program = f;
    t.all.add(f);
    std::fprintf(stderr,
                 "  %-16s %6.1f MB PSS (%5.1f private): GL %.1f, flite %.1f, heap %.1f, other "
                 "%.1f\n",
                 name.c_str(), f.total(), f.total_private(), f.gl, f.flite, f.heap, f.other);
  }
  const Footprint& a = t.all;
  std::fprintf(stderr,
               "  %-16s %6.1f MB PSS (%5.1f private): GL %.1f, flite %.1f, heap %.1f, other "
               "%.1f; %d web processes\n",
               "in all", a.total(), a.total_private(), a.gl, a.flite, a.heap, a.other,
               t.web_processes);
  if (!counted) return t;
  state.counters[step + "_pss_mb"] = a.total();
  state.counters[step + "_private_mb"] = a.total_private();
  state.counters[step + "_program_pss_mb"] = t.program.total();
  state.counters[step + "_web_processes"] = t.web_processes;
  state.counters[step + "_gl_mb"] = a.gl;
  state.counters[step + "_flite_mb"] = a.flite;
  state.counters[step + "_heap_mb"] = a.heap;
  state.counters[step + "_other_mb"] = a.other;
  return t;
}

// `body` run on the program started in a fresh home as a new user starts it (the Settings page
// shown), once its tray icon is there.
template <class Body>
void with_program_at_rest(benchmark::State& state, Body body) {
  with_program(state, StartAs::installed, {}, std::move(body));
}

// The program at rest 40 s after its start, with the Settings window shown: the tree's PSS
// by process and by mapping kind (the goal: at most 100 MB in all).
void BM_AtRest(benchmark::State& state) {
  with_program_at_rest(state, [&](Journey& j) {
    std::this_thread::sleep_for(40s);
    const TreeFootprint rest = tell_footprint(state, j.pid(), "rest");
    state.SetLabel(rest.all.total() <= 100 ? "within the goal" : "OUTSIDE the goal");
  });
}
BENCHMARK(BM_AtRest)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A picture captured, opened in the editor from the Captures panel and the editor closed:
// the tree before it opened, while it is shown, and 30 s after it closed. given_back_pct is
// what the closing gave back of what the opening added (the goal: at least 80).
// reopen_s is how long the editor, opened again, takes to be on the screen.
// The Captures panel on the screen (asked for from the tray when it is not), and the title of
// the newest capture it lists.
std::string panel_newest_capture(Journey& j) {
  check(wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 30s) ||
            (j.tray_click("Show Captures"),
             wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 30s)),
        "the Captures panel did not show");
  std::string title;
  check(wait_for(
            [&] {
              const std::string group = chomp(j.names("Actions for ").out);
              title = group.substr(0, group.find('\n'));
              return !title.empty();
            },
            30s),
        "the Captures panel listed no capture");
  return title.substr(std::string("Actions for ").size());
}

// The capture of `title` opened in the editor from the Captures panel: how long it took to be
// on the screen, in seconds.
double open_editor(Journey& j, const std::string& title) {
  const auto started = std::chrono::steady_clock::now();
  check(j.press("push button:Open " + title).ok(), "Open in the Captures panel");
  check(wait_for([&] { return !j.app().windows("^Orvane Editor", true).empty(); }, 30s),
        "the editor did not show");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void close_editor(Journey& j) {
  for (const auto& id : j.app().windows("^Orvane Editor", true)) close_window(id);
  check(wait_for([&] { return j.app().windows("^Orvane Editor", true).empty(); }, 20s),
        "the editor did not close");
}

void BM_EditorOpenedAndClosed(benchmark::State& state) {
  with_program_at_rest(state, [&](Journey& j) {
    capture_region(j, 1);
    const std::string title = panel_newest_capture(j);
    std::this_thread::sleep_for(35s);
    const TreeFootprint before = tell_footprint(state, j.pid(), "before");
    const double open_s = open_editor(j, title);
    std::this_thread::sleep_for(10s);
    const TreeFootprint shown = tell_footprint(state, j.pid(), "editor");
    close_editor(j);
    std::this_thread::sleep_for(30s);
    const TreeFootprint closed = tell_footprint(state, j.pid(), "closed");
    const double added = shown.all.total() - before.all.total();
    const double given_back = shown.all.total() - closed.all.total();
    const double reopen_s = open_editor(j, title);
    std::fprintf(stderr,
                 "the editor added %.1f MB PSS; closed, it gave back %.1f MB within 30 s; "
                 "it showed in %.2f s, opened again in %.2f s\n",
                 added, given_back, open_s, reopen_s);
    state.counters["added_mb"] = added;
    state.counters["given_back_pct"] = added > 0 ? 100 * given_back / added : 0;
    state.counters["open_s"] = open_s;
    state.counters["reopen_s"] = reopen_s;
    state.SetLabel(given_back >= 0.8 * added ? "within the goal" : "OUTSIDE the goal");
  });
}
BENCHMARK(BM_EditorOpenedAndClosed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The tray icon alone: a picture captured, then the Settings window closed and the Captures
// panel hidden for 60 s.
// The goals: no web process of ours left and the program at most 60 MB PSS. shown_s and
// panel_s are how long the Settings page and the Captures panel, asked for again from the
// tray, take to be on the screen.
void BM_TrayAlone(benchmark::State& state) {
  with_program_at_rest(state, [&](Journey& j) {
    check(wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 60s),
          "the Settings window did not show");
    // A capture, so that the panel has something to show.
    capture_region(j, 1);
    check(wait_for([&] { return j.tray_state("Show Captures") == "on"; }, 30s) ||
              (j.tray_click("Show Captures"), j.tray_state("Show Captures") == "on"),
          "the Captures panel did not show");
    std::this_thread::sleep_for(5s);
    for (const auto& id : j.app().windows("Orvane Settings", true)) close_window(id);
    check(j.tray_click("Show Captures").ok() &&
              wait_for([&] { return j.app().windows("Orvane HUD", true).empty(); }, 20s),
          "the Captures panel did not hide");
    std::this_thread::sleep_for(60s);
    const TreeFootprint alone = tell_footprint(state, j.pid(), "alone");
    const auto started = std::chrono::steady_clock::now();
    check(j.tray_click("Settings").ok(), "Settings in the tray menu");
    check(wait_for([&] { return j.enabled("check box:Screen recording experiment").ok(); }, 30s),
          "the Settings page did not show again");
    const double shown_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto asked = std::chrono::steady_clock::now();
    check(j.tray_click("Show Captures").ok(), "Show Captures in the tray menu");
    check(wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 30s),
          "the Captures panel did not show again");
    const double panel_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::fprintf(stderr,
                 "asked for again, the Settings page showed in %.2f s, the Captures panel in "
                 "%.2f s\n",
                 shown_s, panel_s);
    state.counters["shown_s"] = shown_s;
    state.counters["panel_s"] = panel_s;
    state.SetLabel(alone.web_processes == 0 && alone.program.total() <= 60 ? "within the goals"
                                                                           : "OUTSIDE the goals");
  });
}
BENCHMARK(BM_TrayAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a compressed hour ----

// The whole display captured with the crop window, brought up by its shortcut: Enter over it
// with nothing chosen.
void capture_display(Journey& j) {
  const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  if (orvane::testkit::bring_crop_window_up().empty()) return;
  if (!orvane::testkit::act_on_crop_window("key Return")) return;
  (void)wait_for(
      [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() > before; }, 30s);
}

// The Captures panel shown or hidden from the tray.
void panel_shown(Journey& j, bool shown) {
  if ((j.tray_state("Show Captures") == "on") != shown) (void)j.tray_click("Show Captures");
  (void)wait_for([&] { return j.app().windows("Orvane HUD", true).empty() != shown; }, 20s);
}

// An hour of use compressed into minutes, round after round (ORVANE_MEMORY_BENCH_ROUNDS, 3 by
// default): a region and the whole display captured, the newest capture opened in the editor
// and the editor closed, a 10 s take of a moving display, the recording played in the player
// and the player closed, drawing on with pen strokes and off, and the Captures panel shown and
// hidden from the tray. First the program at rest 40 s after its start (the Settings window
// shown); after each step the tree's PSS by process and by mapping kind (stderr); at the end,
// the Settings window closed and the panel hidden, the tree 60 s later. Counters: rest_*,
// end_* (tell_footprint), over_rest_mb (end less rest; the goal: at most 40), highest_mb (the
// highest PSS after a step, the take's own left out; the goal: at most 400), editor_back_pct
// (the least share, over the rounds, of what opening the editor added that its closing gave
// back within 30 s; the goal: at least 80).
void BM_ACompressedHour(benchmark::State& state) {
  int rounds = 3;
  if (const char* r = std::getenv("ORVANE_MEMORY_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
  MovingPicture moving;
  with_program(state, StartAs::recording, {}, [&](Journey& j) {
    std::this_thread::sleep_for(40s);
    const double rest = tell_footprint(state, j.pid(), "rest").all.total();
    double highest = rest, editor_back = 100;
    const auto step = [&](int round, const char* what, bool counts = true) {
      const double mb =
          tell_footprint(state, j.pid(), "round " + std::to_string(round) + ": " + what, false)
              .all.total();
      if (counts) highest = std::max(highest, mb);
      return mb;
    };
    for (int round = 1; round <= rounds; ++round) {
      capture_region(j, 1);
      step(round, "a region captured");
      capture_display(j);
      step(round, "the display captured");
      const std::string title = panel_newest_capture(j);
      const double before_editor = step(round, "the Captures panel shown");
      // An editor that does not come up is told, and the round goes on without it.
      try {
        (void)open_editor(j, title);
        std::this_thread::sleep_for(10s);
        const double with_editor = step(round, "the editor open");
        close_editor(j);
        std::this_thread::sleep_for(30s);
        const double closed = step(round, "the editor closed 30 s ago");
        if (with_editor > before_editor)
          editor_back =
              std::min(editor_back, 100 * (with_editor - closed) / (with_editor - before_editor));
      } catch (const orvane::bench::Failed& f) {
        std::fprintf(stderr, "round %d: %s\n", round, f.what.c_str());
        editor_back = 0;
      }
      take(j, 10);
      step(round, "a take finished", false);
      play_in_player(j);
      step(round, "the player played and closed");
      draw(j);
      step(round, "drawing on and off");
      panel_shown(j, false);
      step(round, "the Captures panel hidden");
      panel_shown(j, true);
      step(round, "the Captures panel shown again");
    }
    for (const auto& id : j.app().windows("Orvane Settings", true)) close_window(id);
    panel_shown(j, false);
    std::this_thread::sleep_for(60s);
    const double end = tell_footprint(state, j.pid(), "end").all.total();
    state.counters["rounds"] = rounds;
    state.counters["over_rest_mb"] = end - rest;
    state.counters["highest_mb"] = highest;
    state.counters["editor_back_pct"] = editor_back;
    state.SetLabel(end - rest <= 40 && highest <= 400 && editor_back >= 80 ? "within the goals"
                                                                           : "OUTSIDE the goals");
  });
}
BENCHMARK(BM_ACompressedHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
