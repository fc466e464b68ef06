// The end of a started program awaited by a task, holding no thread: its standard output
// and error are read to their ends through the runtime's reactor, then its exit is awaited
// on a process descriptor and the program reaped. The synchronous runner
// (platform/pty run_captured) blocks a thread for the same.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace orvane::runtime {

struct ProgramEnd {
  // The exit code, or 128 plus the signal that ended it; -1 when it could not be reaped.
  int code = -1;
  std::string out;
  std::string err;
  // The deadline came first: the program's group was killed and its outputs let go of.
  bool past_deadline = false;
};

// Awaits the program `pid` (the leader of its own process group, a child of this process)
// and the read ends of its outputs, which it takes over and closes (either may be -1).
// At `deadline` the program's group is killed and what was read so far is answered.
// The awaiting task resumes on its own executor.
boost::asio::awaitable<ProgramEnd> await_program(int pid, int out_fd, int err_fd,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::runtime
