// A network of the process's own for tests and benchmarks that shape their loopback path:
// a new network namespace with its loopback interface up, so that a rate limit put on
// "lo" there touches nobody else. Entering it needs root (or CAP_SYS_ADMIN); call it
// before the process starts any thread (a thread keeps the namespace it was started in),
// for example from a static object's constructor. X11 and the session bus keep working
// through their socket files.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane::testkit {

// True once this thread is in a new network namespace whose loopback is up.
inline bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  ::close(fd);
  return up;
}

// Limits what leaves "lo" to `rate` (a tc rate such as "3mbit"): a token bucket whose
// queue holds at most `queue_ms` of traffic and drops the rest, as a narrow link does.
// False when tc refused.
inline bool shape_loopback(const std::string& rate, int queue_ms = 60) {
  const std::string cmd = "tc qdisc replace dev lo root tbf rate " + rate +
                          " burst 32kbit latency " + std::to_string(queue_ms) +
                          "ms >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Takes the limit off "lo" again.
inline bool unshape_loopback() {
  return std::system("tc qdisc del dev lo root >/dev/null 2>&1") == 0;
}

}  // namespace orvane::testkit
