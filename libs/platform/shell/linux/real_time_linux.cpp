#include "platform/shell/real_time.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::platform {

bool keep_off_real_time() {
  bool could = false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != 0) {
    could = true;
    limit.rlim_cur = 0;
    (void)::setrlimit(RLIMIT_RTPRIO, &limit);
  }
  // The C library has no wrapper for the capability calls.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &head, sets) != 0) return could;
  auto& word = sets[CAP_TO_INDEX(CAP_SYS_NICE)];
  const __u32 bit = CAP_TO_MASK(CAP_SYS_NICE);
  if (((word.effective | word.permitted | word.inheritable) & bit) == 0) return could;
  could = could || (word.effective & bit) != 0;
  // Out of the bounding set first, while this thread may still change it: a program a root
  // process starts gets every capability of that set. Refused without the right to, where
  // the programs started get none of it anyway.
  (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  (void)::syscall(SYS_capset, &head, sets);
  return could;
}

}  // namespace orvane::platform
