#include "runtime/time_slice.hpp"

#include <linux/sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvane::runtime {

namespace {

// The kernel's scheduling attributes of a thread (sched_setattr(2)); the C library has no
// wrapper for them.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t policy = SCHED_NORMAL;
  std::uint64_t flags = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  std::uint64_t runtime = 0;  // for a normal thread: its turn, 0 for the usual one
  std::uint64_t deadline = 0;
  std::uint64_t period = 0;
};

// Sets the calling thread's turn (0: the usual one), keeping its policy and niceness. A
// thread that is not a normal one (a real-time one, say) is left alone. A short turn is
// not handed on: threads and processes the thread starts begin with the usual one.
void set_time_slice(std::uint64_t ns) {
  SchedAttr now;
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof(now), 0u) != 0) return;
  if (now.policy != SCHED_NORMAL && now.policy != SCHED_BATCH) return;
  SchedAttr attr;
  attr.policy = now.policy;
  attr.nice = now.nice;
  attr.runtime = ns;
  // Once set, the thread keeps it (only a privileged one may clear it).
  attr.flags = (now.flags | (ns != 0 ? SCHED_FLAG_RESET_ON_FORK : 0)) & SCHED_FLAG_RESET_ON_FORK;
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

}  // namespace

void use_short_time_slices() {
  set_time_slice(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkerTimeSlice).count()));
}

void use_usual_time_slices() { set_time_slice(0); }

std::optional<std::chrono::nanoseconds> time_slice_of_this_thread() {
  SchedAttr now;
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof(now), 0u) != 0) return std::nullopt;
  if (now.runtime == 0) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(now.runtime));
}

}  // namespace orvane::runtime
