#include "orvane/base/stall_watch.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::base::stall {
namespace {

constexpr auto kScanPeriod = std::chrono::milliseconds(50);
// A job whose thread was on a core, or ready and queued for one, for less than a tenth of
// the time it was watched waited. A thread starved of a core spends the time it does not
// run in the run queue, so on a loaded machine work still reads as work.
constexpr std::int64_t kRanShare = 10;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Slot {
  std::string thread_name;
  clockid_t cpu_clock{};
  pid_t tid = 0;
  // Odd while a job runs; every start and end adds one.
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::int64_t> began_ns{0};
  std::mutex name_mu;
  std::string job;
  // The watching thread's own notes (under the registry lock).
  std::uint64_t seen_seq = 0;
  std::int64_t seen_wall = 0;
  CoreTime seen_core;
  std::uint64_t warned_seq = 0;
  // The process the thread waits on, and its figures when the job was first seen.
  pid_t peer = 0;
  std::string peer_label;
  CoreTime seen_peer;
};

struct Watch {
  std::mutex mu;
  std::vector<std::shared_ptr<Slot>> slots;
  bool started = false;
  std::atomic<bool> on{false};
  std::atomic<std::int64_t> limit_ns{
      std::chrono::duration_cast<std::chrono::nanoseconds>(kStallLimit).count()};
};

bool env_on() {
#ifndef NDEBUG
  return true;
#else
  const char* v = std::getenv("ORVANE_STALL_WATCH");
  return v != nullptr && std::string_view(v) == "1";
#endif
}

Watch& watch() {
  static Watch* w = [] {
    auto* made = new Watch();  // lives as long as the process: threads mark it to the end
    made->on.store(env_on());
    return made;
  }();
  return *w;
}

thread_local std::shared_ptr<Slot> t_slot;

std::string ms(std::int64_t ns) {
  return std::to_string(ns / 1'000'000) + " ms";
}

// The names of the system calls a waiting thread is most often in (x86-64's numbers).
const char* system_call_name(long nr) {
#if !defined(__x86_64__)
  (void)nr;
  return nullptr;
#else
  switch (nr) {
    case 0:
      return "read";
    case 1:
      return "write";
    case 7:
      return "poll";
    case 9:
      return "mmap";
    case 10:
      return "mprotect";
    case 11:
      return "munmap";
    case 23:
      return "select";
    case 25:
      return "mremap";
    case 28:
      return "madvise";
    case 35:
      return "nanosleep";
    case 44:
      return "sendto";
    case 45:
      return "recvfrom";
    case 46:
      return "sendmsg";
    case 47:
      return "recvmsg";
    case 61:
      return "wait4";
    case 74:
      return "fsync";
    case 75:
      return "fdatasync";
    case 202:
      return "futex";
    case 230:
      return "clock_nanosleep";
    case 232:
      return "epoll_wait";
    case 257:
      return "openat";
    case 262:
      return "newfstatat";
    case 271:
      return "ppoll";
    case 281:
      return "epoll_pwait";
    default:
      return nullptr;
  }
#endif
}

std::string read_small_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where a thread that waits is held, as the process may read it of its own thread: the
// system call it is in (or a fault of its memory) and the code that made it, then the
// kernel's frames (when the process may read them) or its wait channel. Read at once when a
// wait is warned about, while the job still holds the thread; empty when nothing reads.
std::string blocked_where(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
  std::string where;
  std::istringstream call(read_small_file(task + "syscall"));
  std::vector<std::string> fields;
  for (std::string f; call >> f;) fields.push_back(f);
  if (!fields.empty() && fields[0] != "running") {
    const long nr = std::strtol(fields[0].c_str(), nullptr, 10);
    if (nr < 0) {
      where = " in a fault of its memory";
    } else if (const char* name = system_call_name(nr)) {
      where = std::string(" in system call ") + name;
    } else {
      where = " in system call " + std::to_string(nr);
    }
    Dl_info info{};
    const auto pc = std::strtoull(fields.back().c_str(), nullptr, 16);
    if (pc != 0 && ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname != nullptr) {
      std::string file = info.dli_fname;
      file = file.substr(file.rfind('/') + 1);
      where += " at " + file;
      if (info.dli_sname != nullptr) where += " (" + std::string(info.dli_sname) + ")";
    }
  }
  // The kernel's frames, innermost first, without their offsets.
  std::istringstream stack(read_small_file(task + "stack"));
  std::string frames;
  int n = 0;
  for (std::string line; n < 5 && std::getline(stack, line); ++n) {
    const auto from = line.find("] ");
    if (from == std::string::npos) break;
    std::string frame = line.substr(from + 2);
    frame = frame.substr(0, frame.find('+'));
    // The kernel's entry from user space says nothing the system call does not.
    if (frame == "do_syscall_64" || frame.rfind("entry_SYSCALL", 0) == 0 ||
        frame.rfind("asm_exc_", 0) == 0) {
      break;
    }
    frames += (frames.empty() ? "" : " < ") + frame;
  }
  if (frames.empty()) {
    std::string channel = read_small_file(task + "wchan");
    if (!channel.empty() && channel != "0") frames = channel;
  }
  if (!frames.empty())
    where += (where.empty() ? " in the kernel at " : "; the kernel at ") + frames;
  return where;
}

// Whether the thread is ready to run now: on a core, or queued for one.
bool ready_to_run(pid_t tid) {
  const std::string stat = read_small_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R';
}

// `peer_ran` and `peer_queued` are the peer's figures over the window; negative when unknown.
void warn(Slot& s, std::int64_t held_ns, std::int64_t window_ns, std::int64_t ran_ns,
          std::int64_t queued_ns, std::int64_t peer_ran_ns, std::int64_t peer_queued_ns) {
  std::string job;
  {
    std::lock_guard lock(s.name_mu);
    job = s.job;
  }
  const bool waited = (ran_ns + std::max<std::int64_t>(queued_ns, 0)) * kRanShare < window_ns;
  const bool peer_known = peer_ran_ns >= 0 && peer_queued_ns >= 0;
  const bool peer_starved = waited && peer_known && peer_queued_ns * 2 >= window_ns;
  const std::string kind = peer_starved ? std::string(kWaitedForStarvedPeer) + " " + s.peer_label
                                        : std::string(waited ? kWaited : kRan);
  std::string text = "stall: " + (job.empty() ? std::string("an unnamed job") : job) +
                     " has held " + s.thread_name + " for " + ms(held_ns) + " " + kind +
                     " (on a core " + ms(ran_ns) +
                     (queued_ns >= 0 ? ", queued for one " + ms(queued_ns) + "," : std::string()) +
                     " of the last " + ms(window_ns) +
                     (peer_known ? "; the " + s.peer_label + " on a core " + ms(peer_ran_ns) +
                                       ", queued for one " + ms(peer_queued_ns)
                                 : std::string()) +
                     ")";
  if (waited) text += blocked_where(s.tid);
  log::emit(log::Level::warn, kStallLog, text);
}

void scan(Watch& w) {
  std::lock_guard lock(w.mu);
  const std::int64_t limit = w.limit_ns.load();
  for (auto& sp : w.slots) {
    Slot& s = *sp;
    const std::uint64_t seq = s.seq.load(std::memory_order_acquire);
    if ((seq & 1) == 0) continue;
    const std::int64_t now = now_ns();
    if (s.seen_seq != seq) {
      s.seen_seq = seq;
      s.seen_wall = now;
      s.seen_core = core_time_of(s.tid, s.cpu_clock);
      if (s.peer > 0) s.seen_peer = core_time_of_process(s.peer);
      continue;
    }
    if (s.warned_seq == seq) continue;
    const std::int64_t began = s.began_ns.load(std::memory_order_acquire);
    if (s.seq.load(std::memory_order_acquire) != seq) continue;
    const std::int64_t held = now - began;
    if (held < limit) continue;
    const CoreTime core = core_time_of(s.tid, s.cpu_clock);
    if (core.ran < 0 || s.seen_core.ran < 0) continue;
    s.warned_seq = seq;
    const bool queue_known = core.queued >= 0 && s.seen_core.queued >= 0;
    const std::int64_t window = now - s.seen_wall, ran = core.ran - s.seen_core.ran;
    std::int64_t queued = queue_known ? core.queued - s.seen_core.queued : -1;
    // The scheduler adds a thread's wait for a core once the thread gets one: a thread that is
    // ready to run now has waited for a core since it last ran, not for its job, so the time
    // it did not run counts as queued. (One that slept and was woken only just now is taken
    // for starved too.)
    if (queue_known && ready_to_run(s.tid)) queued = std::max(queued, window - ran);
    const CoreTime peer = s.peer > 0 ? core_time_of_process(s.peer) : CoreTime{};
    const bool peer_known = peer.ran >= 0 && s.seen_peer.ran >= 0;
    warn(s, held, window, ran, queued, peer_known ? peer.ran - s.seen_peer.ran : -1,
         peer_known ? peer.queued - s.seen_peer.queued : -1);
  }
}

void ensure_watcher(Watch& w) {
  if (w.started) return;
  try {
    std::thread t = spawn_named("stall-watch", [&w] {
      for (;;) {
        std::this_thread::sleep_for(kScanPeriod);
        if (w.on.load()) scan(w);
      }
    });
    t.detach();  // it watches for the whole life of the process
    w.started = true;
  } catch (const std::system_error&) {
    // No thread for the watch: the program runs unwatched; the next thread tries again.
  }
}

}  // namespace

bool enabled() {
  return watch().on.load(std::memory_order_relaxed);
}

void configure_for_tests(bool on, std::chrono::milliseconds limit) {
  Watch& w = watch();
  w.limit_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count());
  w.on.store(on);
}

void watch_this_thread(std::string_view label) {
  Watch& w = watch();
  if (!w.on.load() || t_slot) return;
  auto slot = std::make_shared<Slot>();
  slot->thread_name = !label.empty()                  ? std::string(label)
                      : current_thread_name().empty() ? std::string("<unnamed>")
                                                      : current_thread_name();
  if (::pthread_getcpuclockid(::pthread_self(), &slot->cpu_clock) != 0) return;
  slot->tid = ::gettid();
  std::lock_guard lock(w.mu);
  ensure_watcher(w);
  w.slots.push_back(slot);
  t_slot = std::move(slot);
}

void waits_on_process(pid_t pid, std::string_view label) {
  if (!t_slot || pid <= 0) return;
  Watch& w = watch();
  std::lock_guard lock(w.mu);
  t_slot->peer = pid;
  t_slot->peer_label.assign(label);
}

void unwatch_this_thread() {
  if (!t_slot) return;
  Watch& w = watch();
  {
    std::lock_guard lock(w.mu);
    std::erase(w.slots, t_slot);
  }
  t_slot.reset();
}

void busy(std::string_view job) {
  Slot* s = t_slot.get();
  if (s == nullptr) return;
  {
    std::lock_guard lock(s->name_mu);
    s->job.assign(job);
  }
  s->began_ns.store(now_ns(), std::memory_order_relaxed);
  s->seq.fetch_add(1, std::memory_order_acq_rel);
}

void idle() {
  Slot* s = t_slot.get();
  if (s == nullptr) return;
  if ((s->seq.load(std::memory_order_relaxed) & 1) != 0) {
    s->seq.fetch_add(1, std::memory_order_acq_rel);
  }
}

JobScope::JobScope(std::string_view job) {
  Slot* s = t_slot.get();
  if (s == nullptr) return;
  if ((s->seq.load(std::memory_order_relaxed) & 1) != 0) {
    std::lock_guard lock(s->name_mu);
    previous_ = std::move(s->job);
    s->job.assign(job);
    renamed_ = true;
  } else {
    busy(job);
    opened_ = true;
  }
}

JobScope::~JobScope() {
  Slot* s = t_slot.get();
  if (s == nullptr) return;
  if (renamed_) {
    std::lock_guard lock(s->name_mu);
    s->job = std::move(previous_);
  } else if (opened_) {
    idle();
  }
}

}  // namespace orvane::base::stall
