// The processor time of a program and of every process below it (the web engine's), read from
// /proc, for measures of a program at rest: waiting until its work has settled, then what it
// spent over a stretch and which processes and threads ran, how long and how often.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane/testkit/wait.hpp"

namespace orvane::testkit {

// The key of the whole tree's processor time, threads that ended included.
inline const std::string kTreeTotal = "(all)";

// What a thread of the tree has run so far, as the scheduler counts it: its time on a core, in
// nanoseconds, and the number of times it was put on one (each wake-up is one).
struct Runs {
  double ns = 0;
  long long times = 0;
};

// The processor time, in seconds, that each thread of the process `root` and of every
// process below it has used so far, by "process/thread" name (threads of one name added up),
// by "process pid (the whole process)", and under kTreeTotal that of the whole tree; into
// `runs`, when given, what each thread has run by the scheduler's finer count, by "process
// pid/thread tid" (threads come and go under one name: the web engine's helpers, unnamed
// threads).
inline std::map<std::string, double> cpu_seconds_of_tree(pid_t root,
                                                         std::map<std::string, Runs>* runs = nullptr) {
  namespace fs = std::filesystem;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // A /proc stat line's name, and its fields after the name (state first).
  const auto read_stat = [](const fs::path& file, std::string& name) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
      return fields;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
  };
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    const auto fields = read_stat(it->path() / "stat", name);
    if (fields.size() < 2) continue;
    parent[static_cast<pid_t>(std::stol(id))] = static_cast<pid_t>(std::stol(fields[1]));
    names[static_cast<pid_t>(std::stol(id))] = name;
  }
  std::map<std::string, double> used;
  for (const auto& [pid, up] : parent) {
    bool ours = false;
    for (pid_t p = pid; p > 1 && !ours; p = parent.count(p) ? parent[p] : 0) ours = p == root;
    if (!ours) continue;
    // The process's own line counts its threads that have ended too.
    std::string process;
    const auto own = read_stat(fs::path("/proc") / std::to_string(pid) / "stat", process);
    if (own.size() >= 13) {
      const double seconds = (std::stod(own[11]) + std::stod(own[12])) / tick;
      used[kTreeTotal] += seconds;
      used[process + " " + std::to_string(pid) + " (the whole process)"] += seconds;
    }
    for (fs::directory_iterator task(fs::path("/proc") / std::to_string(pid) / "task", ec), end;
         !ec && task != end; task.increment(ec)) {
      std::string thread;
      const auto fields = read_stat(task->path() / "stat", thread);
      // utime and stime: the 14th and 15th fields of the line, the 12th and 13th after the name.
      if (fields.size() < 13) continue;
      used[names[pid] + "/" + thread] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
      if (runs == nullptr) continue;
      std::ifstream sched(task->path() / "schedstat");
      double ns = 0, waited = 0;
      long long times = 0;
      if (sched >> ns >> waited >> times) {
        (*runs)[names[pid] + " " + std::to_string(pid) + "/" + thread + " " +
                task->path().filename().string()] = Runs{ns, times};
      }
    }
    ec.clear();
  }
  return used;
}

inline double tree_total(const std::map<std::string, double>& used) {
  const auto total = used.find(kTreeTotal);
  return total == used.end() ? 0 : total->second;
}

// Waits until the tree of `root` has settled: the last ten seconds took under `quiet` seconds
// of processor time (0.3% of a core unless told), read every two seconds (the web engine
// collects what a page's pictures left behind seconds after the work that made them). Answers
// the seconds it waited, or a negative number when it did not settle within `limit`.
inline double wait_until_settled(pid_t root, std::chrono::milliseconds limit = std::chrono::seconds(120),
                                 double quiet = 0.03) {
  std::vector<double> readings{tree_total(cpu_seconds_of_tree(root))};
  const auto from = std::chrono::steady_clock::now();
  const bool settled = wait_for(
      [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        readings.push_back(tree_total(cpu_seconds_of_tree(root)));
        return readings.size() > 5 && readings.back() - readings[readings.size() - 6] < quiet;
      },
      limit, std::chrono::milliseconds(0));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  return settled ? waited : -waited;
}

// What the tree of a program at rest spent over a stretch.
struct IdleUse {
  double used_s = 0;  // processor seconds of the whole tree, less the left-out threads'
  double left_out_s = 0;  // the left-out threads' processor seconds
  double wall_s = 0;
  // The scheduler's finer count of the same, in ms on a core, of the threads that lived from
  // the start to the end of the stretch (the clock's ticks above round each thread's time).
  double ran_ms = 0;
  double share() const { return wall_s > 0 ? used_s / wall_s : 0; }
  // Per process and per thread, the busiest first: the clock's ticks of each, then the
  // scheduler's finer count of each thread that ran (ms on a core, times woken).
  std::string report;
};

// The tree of `root` over `stretch`, leaving out the threads named "process/thread" in
// `left_out` (a test's own instruments that live in the program, such as its stall watch).
inline IdleUse measure_idle(pid_t root, std::chrono::milliseconds stretch,
                            const std::vector<std::string>& left_out = {}) {
  std::map<std::string, Runs> runs_before, runs_after;
  const auto before = cpu_seconds_of_tree(root, &runs_before);
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(stretch);
  const auto after = cpu_seconds_of_tree(root, &runs_after);
  IdleUse use;
  use.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const auto of = [](const std::map<std::string, double>& m, const std::string& key) {
    const auto at = m.find(key);
    return at == m.end() ? 0.0 : at->second;
  };
  use.used_s = tree_total(after) - tree_total(before);
  for (const auto& name : left_out) use.left_out_s += of(after, name) - of(before, name);
  use.used_s -= use.left_out_s;
  // The processes and threads that used any by the clock's ticks, the busiest first.
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [name, seconds] : after) {
    if (name == kTreeTotal) continue;
    const double spent = seconds - of(before, name);
    if (spent > 0) busy.emplace_back(spent, name);
  }
  for (const auto& [name, seconds] : before) {
    if (name != kTreeTotal && after.find(name) == after.end()) busy.emplace_back(0, name + " (ended)");
  }
  std::sort(busy.rbegin(), busy.rend());
  char line[320];
  for (const auto& [spent, name] : busy) {
    std::snprintf(line, sizeof(line), "\n  %s: %.3f s", name.c_str(), spent);
    use.report += line;
  }
  // The scheduler's finer count of the threads that ran, and how often each woke, and the sum
  // of each process's threads (a thread that ended in the meantime is left out; its process's
  // whole time above counts it).
  std::vector<std::tuple<double, long long, std::string>> ran;
  std::map<std::string, std::pair<double, long long>> per_process;
  for (const auto& [name, r] : runs_after) {
    const auto was = runs_before.find(name);
    const Runs then = was == runs_before.end() ? Runs{} : was->second;
    if (r.times <= then.times) continue;
    const double ms = (r.ns - then.ns) / 1e6;
    const long long times = r.times - then.times;
    ran.emplace_back(ms, times, name);
    use.ran_ms += ms;
    auto& process = per_process[name.substr(0, name.find('/'))];
    process.first += ms;
    process.second += times;
  }
  std::vector<std::tuple<double, long long, std::string>> processes;
  for (const auto& [name, sum] : per_process) processes.emplace_back(sum.first, sum.second, name);
  std::sort(processes.rbegin(), processes.rend());
  std::sort(ran.rbegin(), ran.rend());
  use.report += "\n the processes whose threads ran (ms on a core, times woken):";
  for (const auto& [ms, times, name] : processes) {
    std::snprintf(line, sizeof(line), "\n  %s: %.3f ms, %lld", name.c_str(), ms, times);
    use.report += line;
  }
  use.report += "\n the threads that ran (ms on a core, times woken):";
  for (const auto& [ms, times, name] : ran) {
    std::snprintf(line, sizeof(line), "\n  %s: %.3f ms, %lld", name.c_str(), ms, times);
    use.report += line;
  }
  return use;
}

}  // namespace orvane::testkit
