// A run of socket writes that were all waiting before the first of them: while it lasts,
// the TCP socket keeps its part-filled last segment back (TCP_CORK), so that each
// message's last bytes leave with the next message's first instead of as a packet of their
// own. A transfer's chunk frame is 65,546 bytes on the wire, one full loopback segment and
// 63 bytes more: written one by one with TCP_NODELAY, every chunk costs two packets on both
// ends. Ended, the socket sends what it held at once.
//
// A run delays nothing that was not already queued behind it: a writer holds only while it
// writes frames that were waiting, one after the other, and ends the run before it does
// anything else (an await on something other than these writes, a write of its own
// messages), when the queue is empty, or after kMostBytes.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>

namespace orvane::runtime {

class HeldSegments {
 public:
  // A run is cut after this many bytes, so that a writer with a queue that never empties
  // still looks at what else waits for it between runs.
  static constexpr std::size_t kMostBytes = 1 << 20;

  HeldSegments() = default;
  ~HeldSegments() { release(); }
  HeldSegments(const HeldSegments&) = delete;
  HeldSegments& operator=(const HeldSegments&) = delete;

  // Before a write with more queued behind it: the socket `fd` holds from now on (once).
  void hold(int fd) {
    if (fd_ >= 0) return;
    set(fd, 1);
    fd_ = fd;
  }
  // Ends the run: what the socket held leaves now. Nothing when it held nothing.
  void release() {
    if (fd_ < 0) return;
    set(fd_, 0);
    fd_ = -1;
  }
  bool holding() const { return fd_ >= 0; }

 private:
  // A socket that is not TCP (or is gone) takes no cork: its writes leave as they came.
  static void set(int fd, int on) { (void)::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
  int fd_ = -1;
};

}  // namespace orvane::runtime
