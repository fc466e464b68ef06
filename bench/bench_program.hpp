// The shipped program driven from outside as its user drives it, for the benchmarks that
// measure it beside a peer in the same run: a moving display, the program started in a
// fresh home with screen recording on, takes from the Settings page, the live drawing, the
// captures it saved, and the CPU time of its whole process tree.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace orvane::bench {

using namespace std::chrono_literals;

// The frame rate the program records at here.
inline constexpr int kProgramFps = 30;

// A failed step: its text, for SkipWithError.
struct Failed {
  std::string what;
};
// The program a bench drives: `built` (the build's), or another build's named by
// ORVANE_BENCH_EXE, to interleave runs of two builds.
inline std::string program_under_test(const char* built) {
  const char* other = std::getenv("ORVANE_BENCH_EXE");
  return other != nullptr && *other != 0 ? other : built;
}

inline void check(bool ok, const std::string& what) {
  if (!ok) throw Failed{what};
}

// A window of 1920 x 1080 moving pictures, played by a process of its own.
struct MovingPicture {
  testkit::Background player{
      "exec gst-launch-1.0 -q videotestsrc pattern=ball is-live=true ! "
      "video/x-raw,width=1920,height=1080,framerate=30/1 ! ximagesink sync=false 2>&1",
      std::filesystem::temp_directory_path() /
          ("orvane-bench-player-" + std::to_string(::getpid()) + ".log")};
  MovingPicture() { std::this_thread::sleep_for(1s); }
};

// The program as its user starts it, with screen recording turned on at 30 frames a second
// (unless `env` gives ORVANE_RECORD_FPS).
inline void start_program(testkit::Journey& j, testkit::ProgramInstance::Env env = {}) {
  if (std::none_of(env.begin(), env.end(),
                   [](const auto& kv) { return kv.first == "ORVANE_RECORD_FPS"; }))
    env.emplace_back("ORVANE_RECORD_FPS", std::to_string(kProgramFps));
  env.emplace_back("ORVANE_STALL_WATCH", "0");
  j.start({}, env);
  check(testkit::wait_for(
            [&] {
              return testkit::chomp(j.enabled("check box:Screen recording experiment").out) == "on";
            },
            90s),
        "the Settings page showed no recording switch");
  check(j.press("check box:Screen recording experiment").ok(), "the recording switch");
  check(testkit::wait_for(
            [&] {
              return testkit::chomp(j.checked("check box:Screen recording experiment").out) == "on";
            },
            20s),
        "screen recording stayed off");
}

// The recordings saved in the program's library: each capture's own MP4 (<id>/<id>.mp4),
// which an export writes only once it has finished.
inline std::vector<std::filesystem::path> saved_videos(testkit::Journey& j) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(j.app().data(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".mp4" && p.string().find("/captures/") != std::string::npos &&
        p.stem() == p.parent_path().filename())
      out.push_back(p);
  }
  return out;
}
inline std::size_t saved_count(testkit::Journey& j) {
  return saved_videos(j).size();
}

// What the Settings page's recording status says while a take runs: "Recording <source>:
// <s> s, <n> frames[, <w>×<h>][, <d> dropped (<why>)]".
struct TakeStatus {
  double seconds = 0;
  long frames = 0;
  long dropped = 0;
  std::string text;
};
inline std::optional<TakeStatus> take_status(testkit::Journey& j) {
  const auto seen = j.matching(R"((Recording|Paused) .+: [0-9.]+ s, \d+ frames.*)");
  if (!seen.ok()) return std::nullopt;
  static const std::regex parts(R"(: ([0-9.]+) s, (\d+) frames(.*, (\d+) dropped)?)");
  std::smatch m;
  const std::string text = testkit::chomp(seen.out);
  if (!std::regex_search(text, m, parts)) return std::nullopt;
  TakeStatus s;
  s.seconds = std::atof(m[1].str().c_str());
  s.frames = std::atol(m[2].str().c_str());
  if (m[4].matched) s.dropped = std::atol(m[4].str().c_str());
  s.text = text;
  return s;
}

// Start on the Settings page, until the status counts frames.
inline void start_take(testkit::Journey& j) {
  check(testkit::wait_for(
            [&] { return testkit::chomp(j.enabled("push button:Start recording").out) == "on"; },
            60s),
        "Start recording stayed disabled");
  check(j.press("push button:Start recording").ok(), "Start recording");
  check(testkit::wait_for([&] { return take_status(j).has_value(); }, 60s, 0ms),
        "the recording did not start");
}

// Stop on the Settings page.
inline void press_stop(testkit::Journey& j) {
  check(j.press("push button:Stop recording").ok(), "Stop recording");
}

// The finish of a take stopped when `before` recordings were saved: the capture's MP4 in
// the library, then Start offered again.
inline void wait_finished(testkit::Journey& j, std::size_t before) {
  check(testkit::wait_for([&] { return saved_count(j) > before; }, 300s), "the take was not saved");
  check(testkit::wait_for(
            [&] { return testkit::chomp(j.enabled("push button:Start recording").out) == "on"; },
            300s),
        "the take did not finish");
}

// One take from the Settings page: Start, `seconds` of recording, Stop, and its finish.
inline void take(testkit::Journey& j, int seconds) {
  const std::size_t before = saved_count(j);
  start_take(j);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  press_stop(j);
  wait_finished(j, before);
}

// Drawing over the display turned on from the tray, with the pen chosen on its toolbar.
inline bool drawing_on_with_pen(testkit::Journey& j) {
  if (!j.tray_click("Draw").ok()) return false;
  if (!testkit::wait_for([&] { return j.tray_state("Draw") == "on"; }, 20s)) return false;
  return testkit::wait_for(
      [&] {
        (void)j.press("toggle button:Pen");
        return testkit::chomp(j.checked("toggle button:Pen").out) == "on";
      },
      20s);
}

// Two pen strokes across the screen, crossing.
inline bool pen_strokes(testkit::Journey& j) {
  const bool ok = j.drag(300, 300, 1500, 800, 40).ok() && j.drag(300, 800, 1500, 300, 40).ok();
  std::this_thread::sleep_for(1s);
  return ok;
}

// Drawing turned off again from the tray.
inline bool drawing_off(testkit::Journey& j) {
  if (!j.tray_click("Draw").ok()) return false;
  return testkit::wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s);
}

// How many times `what` occurs in `text` (a line of the program's log, say).
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of /proc/<path>; "" when it cannot be read (a process ends while it is read).
inline std::string proc_text(const std::string& path) {
  std::string out;
  const int fd = ::open(("/proc/" + path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The threads of process `pid` by their ids; none once it is gone.
inline std::vector<std::string> thread_ids(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
       !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

// `pid` and every process below it.
inline std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> out, todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    out.push_back(p);
    for (const auto& tid : thread_ids(p)) {
      std::istringstream list(proc_text(std::to_string(p) + "/task/" + tid + "/children"));
      for (pid_t child; list >> child;) todo.push_back(child);
    }
  }
  return out;
}

// The CPU time (user and system) in seconds that /proc/<path>/stat counts: a process's (all
// its threads) or one thread's ("<pid>/task/<tid>"); none when it is gone.
inline std::optional<double> stat_cpu_seconds(const std::string& path) {
  const std::string text = proc_text(path + "/stat");
  // The command name in parentheses may hold spaces: the fields are counted after it.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt,
  // majflt, cmajflt, then utime and stime.
  for (int i = 0; i < 11; ++i) fields >> field;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The name /proc/<path>/comm gives a process or a thread.
inline std::string comm_name(const std::string& path) {
  std::string name = proc_text(path + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The CPU time that `root` and every process below it use while this lives: the tree is
// read every 50 ms, so that a process or thread that starts and ends between the start and
// the stop counts with what it used up to its last reading.
class TreeCpu {
 public:
  explicit TreeCpu(pid_t root) : root_(root) {
    read(true);
    thread_ = std::thread([this] {
      while (!done_) {
        std::this_thread::sleep_for(50ms);
        read(false);
      }
    });
  }
  ~TreeCpu() { stop(); }
  TreeCpu(const TreeCpu&) = delete;
  TreeCpu& operator=(const TreeCpu&) = delete;
  // Seconds of CPU of the tree since the start.
  double stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
      read(false);
    }
    std::lock_guard lock(mu_);
    return spent(processes_);
  }
  // The threads that used the most, "<process> <thread>: <seconds>" a line.
  std::string busiest(std::size_t n) {
    std::lock_guard lock(mu_);
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [key, use] : threads_) rows.emplace_back(use.last - use.first, use.name);
    std::sort(rows.rbegin(), rows.rend());
    std::string out;
    for (std::size_t i = 0; i < rows.size() && i < n; ++i) {
      char line[160];
      std::snprintf(line, sizeof(line), "  %7.2f s  %s\n", rows[i].first, rows[i].second.c_str());
      out += line;
    }
    return out;
  }

 private:
  struct Use {
    double first = 0, last = 0;
    std::string name;
  };
  static double spent(const std::map<std::string, Use>& uses) {
    double total = 0;
    for (const auto& [key, use] : uses) total += use.last - use.first;
    return total;
  }
  // `first`: what is there at the start is counted from its reading now; what shows later
  // started later, and counts from 0.
  void read(bool first) {
    std::lock_guard lock(mu_);
    for (pid_t p : process_tree(root_)) {
      const std::string path = std::to_string(p);
      note(processes_, path, first, {});
      for (const auto& tid : thread_ids(p))
        note(threads_, path + "/task/" + tid, first, comm_name(path));
    }
  }
  static void note(std::map<std::string, Use>& uses, const std::string& path, bool first,
                   const std::string& process) {
    const auto s = stat_cpu_seconds(path);
    if (!s) return;
    auto [it, fresh] = uses.try_emplace(path);
    if (fresh) {
      it->second.first = first ? *s : 0.0;
      if (!process.empty()) it->second.name = process + " " + comm_name(path);
    }
    it->second.last = *s;
  }
  pid_t root_;
  std::mutex mu_;
  std::map<std::string, Use> processes_, threads_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace orvane::bench
