// A pipe whose read end becomes readable once poked: lets a thread that polls a display
// connection sleep until an event or a wake comes, never on a clock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform::x11 {

class WakePipe {
 public:
  WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  void poke() {
    const char byte = 1;
    (void)!::write(fds_[1], &byte, 1);
  }
  // Empties the pipe after a wake.
  void drain() {
    char bytes[16];
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace orvane::platform::x11
