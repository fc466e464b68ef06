// Processes of terminals and one-shot commands: a program started on its own pseudo
// terminal (a session of its own with the terminal as its controlling terminal), or with
// its standard output and error on pipes. Each started program leads a group that ends
// as a whole: `end_session` kills every process of the session, whatever process group
// it moved to, and `end_group` every process of one group.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform::pty {

// A file descriptor owned by its holder, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Gives up the descriptor without closing it, for a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What to start: the program (looked up on PATH when it has no "/"), its arguments after
// the program name, changes to the inherited environment and the working folder.
struct Command {
  std::string program;
  std::vector<std::string> args;
  // (name, value) sets, (name, none) removes; applied in order.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> cwd;

  void arg(std::string a) { args.push_back(std::move(a)); }
  void set_env(std::string name, std::string value) { env.emplace_back(std::move(name), std::move(value)); }
  void unset_env(std::string name) { env.emplace_back(std::move(name), std::nullopt); }
};

// A program running on a pseudo terminal.
struct PtyProcess {
  Fd master;       // the controlling side, non-blocking off, close-on-exec
  int pid = 0;     // the program, leader of its own session and process group
  std::string tty; // the name of the terminal device (/dev/pts/N)
};

// Opens a pseudo terminal of rows x cols ("open pty" on failure) and starts the command
// on it ("spawn shell" on failure, also when the program cannot be executed). The child
// makes its own session with the terminal as controlling terminal, keeps no descriptor
// but the terminal's three, and is killed when the thread that started it ends (the
// parent-death signal).
Result<PtyProcess> spawn_on_pty(const Command& command, std::uint16_t rows, std::uint16_t cols);

// Reads what is there, waiting until something is; 0 at the end of output (every holder
// of the terminal's other side is gone) or after `wake` became readable (pass -1 for
// none). A read error other than the end is an error.
Result<std::size_t> read_some(int fd, char* buf, std::size_t size, int wake_fd = -1);
Status write_all(int fd, std::string_view bytes);
Status set_window_size(int master, std::uint16_t rows, std::uint16_t cols);
// The process group in the foreground of the terminal, when there is one.
std::optional<int> foreground_group(int master);
// The command name of a process (/proc/<pid>/comm), when it still exists.
std::optional<std::string> process_name(int pid);

// How a process ended: its exit code, or 128 plus the signal that ended it (as shells
// report it).
using ExitCode = int;
enum class PollState : std::uint8_t { running, exited, failed };
struct Poll {
  PollState state = PollState::failed;
  ExitCode code = 0;
};
// Non-blocking: whether the process ended; reaps it when it did.
Poll poll_exit(int pid);
// Blocks until the process ends and reaps it.
Result<ExitCode> wait_exit(int pid);
// Blocks until the process ends, without reaping it.
void wait_ended(int pid);

// Kills the process group `pgid` and every process whose session is `sid` (pass 0 to
// skip either).
void end_group(int pgid);
void end_session(int sid);
// SIGKILL to one process; an error when it cannot be sent (a process already gone is no
// error).
Status kill_process(int pid);

// A program with standard input from /dev/null and standard output and error on pipes,
// in a process group of its own and keeping no other descriptor.
struct PipedProcess {
  int pid = 0;
  Fd out;
  Fd err;
};
Result<PipedProcess> spawn_piped(const Command& command);
// A program with standard input from /dev/null and both outputs going there, in a process
// group of its own and keeping no other descriptor (an opener that the caller only reaps).
// Started with posix_spawn: no pipe of its start is open while other threads start
// processes of their own, which may inherit every descriptor not closed on exec.
Result<int> spawn_unattended(const Command& command);
// The same as spawn_piped with standard input on a pipe (written by the caller).
struct DuplexProcess {
  int pid = 0;
  Fd in;
  Fd out;
};
Result<DuplexProcess> spawn_duplex(const Command& command);

// Runs a program to its end, reading both its outputs whole (the caller's thread waits; a
// task of the runtime awaits the program instead). At `deadline`, when one is given, the
// program's group is killed and what it wrote until then is answered.
struct Captured {
  ExitCode code = -1;
  std::string out;
  std::string err;
  // The deadline came first: the program was killed.
  bool past_deadline = false;
  bool success() const { return code == 0 && !past_deadline; }
};
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
Result<Captured> run_captured(const Command& command, Deadline deadline = std::nullopt);

// Reads two pipes to their ends without one blocking the other; `on_data(index, bytes)`.
// False when `deadline` came first (the pipes are then left unread).
template <class F>
bool drain_both(int fd0, int fd1, F&& on_data, Deadline deadline = std::nullopt);
bool drain_pipes(int fd0, int fd1, void (*sink)(void*, int, std::string_view), void* ctx,
                 Deadline deadline);
template <class F>
bool drain_both(int fd0, int fd1, F&& on_data, Deadline deadline) {
  return drain_pipes(
      fd0, fd1, [](void* c, int i, std::string_view b) { (*static_cast<F*>(c))(i, b); }, &on_data,
      deadline);
}

// A pipe whose read end becomes readable once `signal` is called (for waking readers).
class Waker {
 public:
  Waker();
  int read_fd() const { return r_.get(); }
  void signal();

 private:
  Fd r_;
  Fd w_;
};

}  // namespace orvane::platform::pty
