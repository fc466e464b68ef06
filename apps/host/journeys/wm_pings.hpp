// The window manager's pings to the Settings window while a recording starts and stops on
// the Settings page, measured as a window manager sends them beside a plain window of another
// program on the same display: the plain window's answers are what the display and the
// machine allowed. Shared by the journey that holds the window to answering every ping and
// the benchmark that gives the figure beside its peer.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_idle.hpp"

namespace orvane::journeys {

inline double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The rounds of a wm_ping.py run over the Settings window and a plain window sent within
// [from, to] (monotonic milliseconds) in which the Settings window answered `late_ms` or more
// after the plain window did, or did not answer at all, one a line; and how many rounds of the
// span were answered.
struct PingSpan {
  std::string slow;
  int answered = 0;
  double worst = 0;        // the most the Settings window answered after the plain window, ms
  double plain_worst = 0;  // the plain window's slowest answer, ms
};
inline PingSpan pings_between(const std::string& probe, double from, double to, double late_ms) {
  PingSpan out;
  std::set<std::string> answered;                             // the rounds' sent times
  std::vector<std::pair<std::string, std::string>> waiting;  // late Settings pings, by round
  std::istringstream in(probe);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    const bool late = line.rfind("late ", 0) == 0;
    std::string sent;
    if (late) words >> sent;
    words >> sent;
    const double at = std::atof(sent.c_str());
    if (at < from || at > to) continue;
    if (late) {
      int index = -1;
      if (words >> index && index == 0) waiting.emplace_back(sent, line);
      continue;
    }
    double program = 0, plain = 0;
    if (!(words >> program >> plain)) continue;
    ++out.answered;
    answered.insert(sent);
    out.worst = std::max(out.worst, program - plain);
    out.plain_worst = std::max(out.plain_worst, plain);
    if (program - plain >= late_ms) out.slow += line + "\n";
  }
  for (const auto& [sent, line] : waiting) {
    if (answered.count(sent) == 0) out.slow += line + " (never answered)\n";
  }
  return out;
}

// What ran on the cores this process may use, as /proc/stat counts it (in clock ticks), and
// what the program's tree spent: taken before and after a span, the load beside a figure.
struct CoreLoad {
  long long busy = 0, all = 0;
  double program_s = 0;
};
inline CoreLoad core_load(pid_t program) {
  CoreLoad load;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return load;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice,
                    &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
        cpu < 0 || !CPU_ISSET(cpu, &mine)) {
      continue;
    }
    const long long busy = user + nice + system + irq + softirq + steal;
    load.busy += busy;
    load.all += busy + idle + iowait;
  }
  load.program_s = testkit::tree_total(testkit::cpu_seconds_of_tree(program));
  return load;
}

// The share of the span's processor time that was busy, 0 to 1.
inline double busy_share(const CoreLoad& before, const CoreLoad& after) {
  const long long all = after.all - before.all;
  return all > 0 ? static_cast<double>(after.busy - before.busy) / static_cast<double>(all) : 0.0;
}

// "worst 12 ms after the plain window (its slowest answer 3 ms) in 40 rounds; the 2 cores
// 71% busy, the program 1.10 of their 2.60 busy processor seconds"
inline std::string ping_figures(const PingSpan& span, const CoreLoad& before,
                                const CoreLoad& after, int cores) {
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double busy_s = static_cast<double>(after.busy - before.busy) / ticks;
  char text[320];
  std::snprintf(text, sizeof text,
                "worst %.0f ms after the plain window (its slowest answer %.0f ms) in %d rounds; "
                "the %d cores %.0f%% busy, the program %.2f of their %.2f busy processor seconds",
                span.worst, span.plain_worst, span.answered, cores,
                100.0 * busy_share(before, after), after.program_s - before.program_s, busy_s);
  return text;
}

// The pings of one take: the probe's output, and the spans of Start and Stop (from the press
// to the status that shows it, monotonic milliseconds) with the load around each.
struct PingsAroundATake {
  std::string failed;  // what did not happen, "" when the take ran whole
  std::string pings;
  double started_from = 0, started_to = 0, stopped_from = 0, stopped_to = 0;
  CoreLoad start_load[2], stop_load[2];
};

// With screen recording on, the window manager's pings to the Settings window and, at the
// same moments, to a plain window of another program, while the operator starts a recording
// of the display on the Settings page until it counts frames, and stops it until its capture
// is saved. `tools` is the journeys' tools folder; `side` names the files of the helpers'
// output.
inline PingsAroundATake pings_around_a_take(testkit::Journey& j, const std::string& tools,
                                            const std::filesystem::path& side) {
  using namespace std::chrono_literals;
  PingsAroundATake out;
  std::vector<std::string> settings;
  if (!testkit::wait_for([&] { return !(settings = j.app().windows("Orvane Settings", true)).empty(); },
                         30s)) {
    out.failed = "the Settings window did not show";
    return out;
  }
  testkit::Background plain(
      j.on_display("exec /usr/bin/python3 " + testkit::shell_quoted(tools + "/plain_window.py") +
                   " 'Ping reference'"),
      side.string() + "-plain.txt");
  std::string reference;
  if (!testkit::wait_for(
          [&] {
            reference = testkit::chomp(
                testkit::run_command(
                    j.on_display("xdotool search --onlyvisible --name '^Ping reference$' 2>/dev/null"))
                    .out);
            reference = reference.substr(0, reference.find('\n'));
            return !reference.empty();
          },
          30s)) {
    out.failed = "the plain window did not show";
    return out;
  }
  testkit::Background probe(
      j.on_display("exec /usr/bin/python3 " + testkit::shell_quoted(tools + "/wm_ping.py") + " " +
                   settings.front() + " " + reference),
      side.string() + ".txt");
  if (!testkit::wait_for([&] { return !probe.out().empty(); }, 30s)) {
    out.failed = "the windows never answered";
    return out;
  }
  if (!testkit::wait_for(
          [&] { return testkit::chomp(j.enabled("push button:Start recording").out) == "on"; }, 30s)) {
    out.failed = "Start recording stayed disabled\n" + j.accessible_tree();
    return out;
  }
  // The recording's status line is watched from before the press, as a screen reader
  // follows one line. Reading the whole page again and again through the screen reader's
  // interface until the line shows would load the program's main thread and its page
  // process with the reading in the very moments the pings measure.
  const auto status =
      j.watch_text(R"(Recording Display \d+[^:]*: [0-9.]+ s, ([3-9]\d|\d{3,}) frames.*)",
                   R"(Not recording|Recording Display .*)");
  if (status->read_line(60s) != "ready") {
    out.failed = "the status line was not found\n" + j.accessible_tree();
    return out;
  }
  out.start_load[0] = core_load(j.pid());
  out.started_from = monotonic_ms();
  if (!j.press("push button:Start recording").ok()) {
    out.failed = "Start recording could not be pressed\n" + j.accessible_tree();
    return out;
  }
  const std::string seen = status->read_line(60s);
  if (!seen.starts_with("seen ")) {
    out.failed = "the recording did not count frames: " + seen + "\n" + j.accessible_tree();
    return out;
  }
  out.started_to = monotonic_ms();
  out.start_load[1] = core_load(j.pid());

  out.stop_load[0] = core_load(j.pid());
  out.stopped_from = monotonic_ms();
  if (!j.press("push button:Stop recording").ok()) {
    out.failed = "Stop recording could not be pressed\n" + j.accessible_tree();
    return out;
  }
  const auto saved = recording_saved(j);
  if (!saved.ok()) {
    out.failed = "the capture was not saved: " + saved.out + "\n" + j.accessible_tree();
    return out;
  }
  out.stopped_to = monotonic_ms();
  out.stop_load[1] = core_load(j.pid());
  out.pings = probe.out();
  return out;
}

}  // namespace orvane::journeys
