// Pseudo terminals and child processes on Linux: openpty and fork for terminals,
// posix_spawn for programs on pipes, /proc for names and sessions.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "orvane/base/environment.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "platform/pty/pty.hpp"

namespace orvane::platform::pty {
namespace {

Error os_error(std::string_view what, int err) {
  return Error(std::string(what) + ": " + std::strerror(err));
}

// The environment the command gets: the user's (without what the program set for its own
// web processes) with the command's changes.
std::vector<std::string> command_environment(const Command& c) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (const std::string& entry : base::user_environment()) {
    std::string_view kv(entry);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string k(kv.substr(0, eq));
    if (vars.emplace(k, std::string(kv.substr(eq + 1))).second) order.push_back(k);
  }
  for (const auto& [name, value] : c.env) {
    if (value) {
      if (vars.insert_or_assign(name, *value).second) order.push_back(name);
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& k : order) {
    if (auto it = vars.find(k); it != vars.end()) out.push_back(k + "=" + it->second);
  }
  return out;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 && kv[name.size()] == '=') {
      return kv.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The program's file: as given when it names a path, else the first executable file of
// that name on the command's PATH.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return os_error("no program", ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return os_error(program, ENOENT);
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

ExitCode code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Terminals are forked from one thread that lives as long as the program: the children's
// parent-death signal follows the thread that forked them, so a caller's short-lived
// thread must not be their parent.
class Spawner {
 public:
  Spawner() : thread_(base::spawn_named("orvane-pty-spawn", [this] {
                while (auto job = jobs_.pop()) (*job)();
              })) {}
  ~Spawner() {
    jobs_.close();
    if (thread_.joinable()) thread_.join();
  }
  template <class F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto done = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    if (!jobs_.push([shared] { (*shared)(); })) (*shared)();
    return done.get();
  }

 private:
  base::Queue<std::function<void()>> jobs_;
  std::thread thread_;
};

Spawner& spawner() {
  static Spawner s;
  return s;
}

Result<PtyProcess> spawn_on_pty_here(const Command& command, std::uint16_t rows, std::uint16_t cols);

}  // namespace

Result<PtyProcess> spawn_on_pty(const Command& command, std::uint16_t rows, std::uint16_t cols) {
  return spawner().run([&] { return spawn_on_pty_here(command, rows, cols); });
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
Result<PtyProcess> spawn_on_pty_here(const Command& command, std::uint16_t rows, std::uint16_t cols) {
  int master = -1;
  int slave = -1;
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return os_error("open pty", errno);
  Fd m(master), s(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  char name[128] = {0};
  std::string tty;
  if (::ttyname_r(slave, name, sizeof name) == 0) tty = name;

  std::vector<std::string> env = command_environment(command);
  auto program = resolve_program(command.program, env);
  if (!program) return program.error().context("spawn shell");
  std::vector<std::string> argv_s{command.program};
  argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env);
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();

  int errpipe[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0) return os_error("spawn shell", errno);
  Fd err_r(errpipe[0]), err_w(errpipe[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return os_error("spawn shell", errno);
  if (pid == 0) {
    // The child: only async-signal-safe calls from here to exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    base::close_on_exec_from_3();  // the error pipe included
    if (!cwd.empty()) (void)::chdir(cwd.c_str());
    ::execve(program->c_str(), argv.data(), envp.data());
    const int e = errno;
    (void)::write(errpipe[1], &e, sizeof e);
    ::_exit(127);
  }
  err_w.reset();
  s.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(err_r.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    ::waitpid(pid, &st, 0);
    return os_error("spawn shell", child_errno);
  }
  PtyProcess out;
  out.master = std::move(m);
  out.pid = pid;
  out.tty = std::move(tty);
  return out;
}
}  // namespace

Result<std::size_t> read_some(int fd, char* buf, std::size_t size, int wake_fd) {
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(p, wake_fd >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_error("poll", errno);
    }
    if (wake_fd >= 0 && (p[1].revents & POLLIN) != 0) return std::size_t{0};
    if (p[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EIO) return std::size_t{0};  // the terminal's other side is closed
    return os_error("read", errno);
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p {fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return os_error("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status set_window_size(int master, std::uint16_t rows, std::uint16_t cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return os_error("resize", errno);
  return {};
}

std::optional<int> foreground_group(int master) {
  const pid_t g = ::tcgetpgrp(master);
  if (g <= 0) return std::nullopt;
  return g;
}

std::optional<std::string> process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name) || name.empty()) return std::nullopt;
  return name;
}

Poll poll_exit(int pid) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return {PollState::running, 0};
  if (r == pid) return {PollState::exited, code_of(st)};
  return {PollState::failed, 0};
}

Result<ExitCode> wait_exit(int pid) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return os_error("wait", errno);
  return code_of(st);
}

void wait_ended(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void end_group(int pgid) {
  if (pgid > 0) ::killpg(pgid, SIGKILL);
}

void end_session(int sid) {
  if (sid <= 0) return;
  ::killpg(sid, SIGKILL);
  // Processes that moved to process groups of their own keep the session: find them.
  for (int pass = 0; pass < 2; ++pass) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0, pgrp = 0, session = 0;
      rest >> state >> ppid >> pgrp >> session;
      if (session == sid) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(d);
  }
}

Status kill_process(int pid) {
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return os_error("kill", errno);
  return {};
}

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

Result<int> spawn_with(const Command& command, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> env = command_environment(command);
  ORVANE_ASSIGN(auto program, resolve_program(command.program, env));
  std::vector<std::string> argv_s{command.program};
  argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env);
  SpawnSetup s;
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&s.actions, command.cwd->c_str());
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return os_error(command.program, rc);
  return static_cast<int>(pid);
}

}  // namespace

Result<PipedProcess> spawn_piped(const Command& command) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Fd err_r(err[0]), err_w(err[1]);
  ORVANE_ASSIGN(auto pid, spawn_with(command, -1, out_w.get(), err_w.get()));
  PipedProcess p;
  p.pid = pid;
  p.out = std::move(out_r);
  p.err = std::move(err_r);
  return p;
}

Result<int> spawn_unattended(const Command& command) {
  const Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null.valid()) return os_error("/dev/null", errno);
  return spawn_with(command, -1, null.get(), -1);
}

Result<DuplexProcess> spawn_duplex(const Command& command) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Fd in_r(in[0]), in_w(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Fd out_r(out[0]), out_w(out[1]);
  ORVANE_ASSIGN(auto pid, spawn_with(command, in_r.get(), out_w.get(), -1));
  DuplexProcess p;
  p.pid = pid;
  p.in = std::move(in_w);
  p.out = std::move(out_r);
  return p;
}

bool drain_pipes(int fd0, int fd1, void (*sink)(void*, int, std::string_view), void* ctx,
                 Deadline deadline) {
  bool open[2] = {fd0 >= 0, fd1 >= 0};
  const int fds[2] = {fd0, fd1};
  char buf[8192];
  while (open[0] || open[1]) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    struct pollfd p[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || p[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        sink(ctx, i, std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;
      }
    }
  }
  return true;
}

Result<Captured> run_captured(const Command& command, Deadline deadline) {
  ORVANE_ASSIGN(auto p, spawn_piped(command));
  Captured c;
  const bool ended =
      drain_both(p.out.get(), p.err.get(),
                 [&](int i, std::string_view b) { (i == 0 ? c.out : c.err).append(b); }, deadline);
  // Outputs ended, the program is about to exit; it gets the rest of the time for it.
  c.past_deadline = !ended;
  if (ended && deadline) {
    // Its exit is watched on a process descriptor (or looked at every 2 ms without one).
    const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0)));
    for (;;) {
      const Poll state = poll_exit(p.pid);
      if (state.state == PollState::exited) {
        c.code = state.code;
        return c;
      }
      if (state.state == PollState::failed) return c;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        c.past_deadline = true;
        break;
      }
      if (exited.valid()) {
        struct pollfd w = {exited.get(), POLLIN, 0};
        (void)::poll(&w, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  // Past the deadline the program's group goes, with whatever it started.
  if (c.past_deadline) {
    end_group(p.pid);
    (void)::kill(p.pid, SIGKILL);
  }
  auto code = wait_exit(p.pid);
  c.code = code ? *code : -1;
  return c;
}

Waker::Waker() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    r_ = Fd(p[0]);
    w_ = Fd(p[1]);
  }
}

void Waker::signal() {
  if (!w_.valid()) return;
  const char c = 1;
  (void)::write(w_.get(), &c, 1);
}

}  // namespace orvane::platform::pty
