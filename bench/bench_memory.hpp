// A process's memory as the benchmarks measure it: its resident memory now and at its
// highest while a watch runs, and a command's highest resident memory and CPU time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace orvane::bench {

// The resident memory of `pid` (this process when 0), in MB (10^6 bytes); 0 when it is gone.
inline double resident_mb(pid_t pid = 0) {
  const std::string file = pid == 0 ? "/proc/self/statm" : "/proc/" + std::to_string(pid) + "/statm";
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The highest of a reading (in MB) while this lives, read every `every`.
class PeakReading {
 public:
  PeakReading(std::function<double()> read, std::chrono::milliseconds every)
      : thread_([this, read = std::move(read), every] {
          while (!done_.load()) {
            peak_.store(std::max(peak_.load(), read()));
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~PeakReading() { stop(); }
  PeakReading(const PeakReading&) = delete;
  PeakReading& operator=(const PeakReading&) = delete;
  double stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// The highest resident memory of `pid` (this process when 0) while this lives, read every
// 20 ms.
class PeakResident : public PeakReading {
 public:
  explicit PeakResident(pid_t pid = 0)
      : PeakReading([pid] { return resident_mb(pid); }, std::chrono::milliseconds(20)) {}
};

// A command run through sh in a process of its own, and what it used.
struct CommandUse {
  int status = -1;      // its exit status; -1 when it did not exit by itself
  double peak_mb = 0;   // its highest resident memory in MB (10^6 bytes)
  double cpu_s = 0;     // its CPU time, user and system, with the processes it waited for
};
inline CommandUse run_measured(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return {};
  int status = 0;
  rusage used{};
  if (::wait4(pid, &status, 0, &used) != pid) return {};
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  // ru_maxrss counts kibibytes; MB here are 10^6 bytes, as resident_mb's are.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          static_cast<double>(used.ru_maxrss) * 1024.0 / 1e6,
          seconds(used.ru_utime) + seconds(used.ru_stime)};
}

}  // namespace orvane::bench
