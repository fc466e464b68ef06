#include "orvane/base/thread.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

namespace orvane::base {
namespace {

std::mutex g_panic_mu;
PanicHandler g_panic_handler;

thread_local std::string t_thread_name;

}  // namespace

std::string exception_message(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string();
  } catch (...) {
  }
  return {};
}

CoreTime core_time_of(pid_t tid, clockid_t cpu_clock) {
  CoreTime t;
  // The CPU clock counts the turn the thread is in; the scheduler's own figure for its time
  // on a core lags by up to a tick while it runs.
  timespec ts{};
  if (::clock_gettime(cpu_clock, &ts) == 0) {
    t.ran = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  if (tid > 0) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    if (std::FILE* f = std::fopen(path.c_str(), "re")) {
      long long ran = 0, queued = 0;
      if (std::fscanf(f, "%lld %lld", &ran, &queued) == 2 && queued >= 0) t.queued = queued;
      std::fclose(f);
    }
  }
  return t;
}

namespace {

// The calling thread's own scheduler figures, kept open: a thread that reads them at every
// job it runs reads one file at a known place instead of opening it each time.
struct OwnSchedstat {
  int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  ~OwnSchedstat() {
    if (fd >= 0) ::close(fd);
  }
  // The time queued for a core, -1 when it cannot be read.
  std::int64_t queued() const {
    if (fd < 0) return -1;
    char text[96];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* end = nullptr;
    (void)std::strtoll(text, &end, 10);  // the time on a core, which the CPU clock tells
    if (end == text) return -1;
    char* after = nullptr;
    const long long queued = std::strtoll(end, &after, 10);
    return after == end || queued < 0 ? -1 : queued;
  }
};

}  // namespace

CoreTime core_time_of_process(pid_t pid) {
  CoreTime t;
  if (pid <= 0) return t;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return t;
  std::int64_t ran = 0, queued = 0;
  bool any = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + e->d_name + "/schedstat";
    if (std::FILE* f = std::fopen(path.c_str(), "re")) {
      long long r = 0, q = 0;
      if (std::fscanf(f, "%lld %lld", &r, &q) == 2 && r >= 0 && q >= 0) {
        ran += r;
        queued += q;
        any = true;
      }
      std::fclose(f);
    }
  }
  ::closedir(dir);
  if (any) {
    t.ran = ran;
    t.queued = queued;
  }
  return t;
}

CoreTime core_time_of_this_thread() {
  thread_local const OwnSchedstat own;
  CoreTime t;
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) {
    t.ran = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  t.queued = own.queued();
  return t;
}

namespace {

struct StartArgs {
  std::string name;
  std::function<void()> body;
};

void* native_entry(void* raw) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
  set_thread_name(args->name);
  run_contained(args->body);
  return nullptr;
}

}  // namespace

PanicHandler set_panic_handler(PanicHandler handler) {
  std::lock_guard lock(g_panic_mu);
  std::swap(g_panic_handler, handler);
  return handler;
}

std::string panic_text(const PanicInfo& info) {
  std::string name = info.thread_name.empty() ? "<unnamed>" : info.thread_name;
  std::string message = info.message.empty() ? "a panic carrying no message" : info.message;
  if (info.location.empty()) return "thread '" + name + "' panicked:\n" + message;
  return "thread '" + name + "' panicked at " + info.location + ":\n" + message;
}

void report_panic(const PanicInfo& info) {
  PanicHandler handler;
  {
    std::lock_guard lock(g_panic_mu);
    handler = g_panic_handler;
  }
  if (handler) {
    handler(info);
  } else {
    std::string text = panic_text(info);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
  }
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

const std::string& current_thread_name() {
  return t_thread_name;
}

void set_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

bool run_contained(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (...) {
    PanicInfo info;
    info.thread_name = t_thread_name.empty() ? "<unnamed>" : t_thread_name;
    info.message = exception_message(std::current_exception());
    report_panic(info);
    return false;
  }
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    run_contained(body);
  });
}

OwnedThread::OwnedThread(std::string name, std::function<void(const CancelToken&)> body) {
  thread_ = spawn_named(std::move(name), [stop = stop_, body = std::move(body)] { body(stop); });
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

OwnedThread::~OwnedThread() {
  stop();
}

void OwnedThread::stop() {
  if (!thread_.joinable()) return;  // never started, stopped, or moved from
  stop_.cancel();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Stopped from its own body (the last owner let go on this thread): it cannot wait
    // for itself; it ends when the body returns and the reaper joins it then.
    join_when_ended(std::move(thread_));
    return;
  }
  thread_.join();
}

void OwnedThread::let_go() {
  if (!thread_.joinable()) return;
  stop_.cancel();
  join_when_ended(std::move(thread_));
}

namespace {

// Joins the threads handed to it, one after the other, as they end.
struct Reaper {
  Queue<std::thread> ended;
  bool running = false;
};

Reaper& reaper() {
  // Made once and never destroyed: a thread may hand itself over at any time, also while
  // the process's statics are being destroyed.
  static Reaper* r = [] {
    auto* made = new Reaper();
    try {
      // The reaper is the one process-long worker nobody waits for: it lives as long as
      // the process, blocked on its queue, and whatever it still holds ends with the process.
      spawn_named("orvane-reaper", [made] {
        while (auto t = made->ended.pop()) t->join();
      }).detach();
      made->running = true;
    } catch (const std::system_error&) {
      made->ended.close();
    }
    return made;
  }();
  return *r;
}

}  // namespace

void join_when_ended(std::thread thread) {
  if (!thread.joinable()) return;
  Reaper& r = reaper();
  if (r.running) {
    (void)r.ended.push(std::move(thread));  // never closed while it runs
    return;
  }
  // No reaper could start (the system gave no thread): another thread is waited for here;
  // this one, as the last resort, is left to end on its own.
  if (thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else {
    thread.detach();
  }
}

JobThreads::~JobThreads() {
  join_all();
}

void JobThreads::start(std::string name, std::function<void()> body) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->ended->load()) {
        finished.push_back(std::move(it->thread));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.join();  // their jobs have returned: these end at once
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  std::thread thread = spawn_named(std::move(name), [ended, body = std::move(body)] {
    run_contained(body);
    ended->store(true);
  });
  jobs_.push_back(Job{std::move(ended), std::move(thread)});
}

void JobThreads::join_all() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) {
    if (job.thread.get_id() == std::this_thread::get_id()) {
      join_when_ended(std::move(job.thread));
    } else {
      job.thread.join();
    }
  }
}

std::size_t JobThreads::held() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

NativeThread spawn_named_with_stack(std::string name, std::size_t stack_bytes,
                                    std::function<void()> body) {
  NativeThread out;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto* args = new StartArgs{std::move(name), std::move(body)};
  pthread_t tid;
  if (pthread_create(&tid, &attr, native_entry, args) != 0) {
    pthread_attr_destroy(&attr);
    // Run where we are rather than lose the job.
    std::unique_ptr<StartArgs> owned(args);
    run_contained(owned->body);
    return out;
  }
  pthread_attr_destroy(&attr);
  out.handle = static_cast<unsigned long>(tid);
  out.joinable = true;
  return out;
}

void join_thread(NativeThread& thread) {
  if (!thread.joinable) return;
  pthread_join(static_cast<pthread_t>(thread.handle), nullptr);
  thread.joinable = false;
}

}  // namespace orvane::base
