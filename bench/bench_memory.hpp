// A process's memory as the benchmarks measure it: its resident memory now and at its
// highest while a watch runs, with what backs it, and a command's highest resident memory and
// CPU time.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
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

// A process's resident memory by what backs it, in MB (10^6 bytes): anonymous (memory of
// its own that no file backs: heaps, stacks, an encoder's frames), shared memory (System V
// segments and memfd buffers, shared with the display server or other processes) and
// file-backed (code, libraries and mapped files, whose pages every process mapping them
// shares). `total` is the resident memory, the three together.
struct ResidentParts {
  double total = 0;
  double anon = 0;
  double shmem = 0;
  double file = 0;
  // What no file backs: the anonymous memory and the shared memory.
  double unbacked() const { return anon + shmem; }
};

// The parts of `pid`'s resident memory (this process when 0); all 0 when it is gone.
inline ResidentParts resident_parts(pid_t pid = 0) {
  const std::string file = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  ResidentParts p;
  if (std::FILE* f = std::fopen(file.c_str(), "r")) {
    char line[256];
    // The kernel counts kibibytes here.
    const auto mb = [&](const char* name, double& into) {
      const std::size_t n = std::strlen(name);
      if (std::strncmp(line, name, n) == 0) into = std::atof(line + n) * 1024.0 / 1e6;
    };
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      mb("VmRSS:", p.total);
      mb("RssAnon:", p.anon);
      mb("RssFile:", p.file);
      mb("RssShmem:", p.shmem);
    }
    std::fclose(f);
  }
  return p;
}

// The highest resident memory of `pid` (this process when 0) while this lives, read every
// 20 ms, and its parts at that reading. `counts`, when given, tells whether a reading counts
// (a child before it has started its command is not yet what is measured).
class PeakResident {
 public:
  explicit PeakResident(pid_t pid = 0, std::function<bool()> counts = {})
      : thread_([this, pid, counts = std::move(counts)] {
          while (!done_.load()) {
            if (!counts || counts()) {
              const ResidentParts now = resident_parts(pid);
              std::lock_guard lock(mu_);
              if (now.total > peak_.total) peak_ = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PeakResident() { stop(); }
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;
  // The highest resident memory in MB.
  double stop() { return stopped_parts().total; }
  // The parts of the highest reading.
  ResidentParts stopped_parts() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mu_;
  ResidentParts peak_;
  std::thread thread_;
};

// A command run through sh in a process of its own, and what it used.
struct CommandUse {
  int status = -1;      // its exit status; -1 when it did not exit by itself
  double peak_mb = 0;   // its highest resident memory in MB (10^6 bytes)
  double cpu_s = 0;     // its CPU time, user and system, with the processes it waited for
  // The parts of its resident memory at the highest of its readings every 20 ms, from when
  // it runs the command (peak_mb counts the child from its fork, a copy of this process).
  ResidentParts at_peak;
};
inline CommandUse run_measured(const std::string& command) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  PeakResident watch(pid, [exe, self] {
    std::error_code e;
    return std::filesystem::read_symlink(exe, e) != self;
  });
  int status = 0;
  rusage used{};
  const pid_t waited = ::wait4(pid, &status, 0, &used);
  const ResidentParts at_peak = watch.stopped_parts();
  if (waited != pid) return {};
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  // ru_maxrss counts kibibytes; MB here are 10^6 bytes, as resident_mb's are.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          static_cast<double>(used.ru_maxrss) * 1024.0 / 1e6,
          seconds(used.ru_utime) + seconds(used.ru_stime), at_peak};
}

}  // namespace orvane::bench
