// A helper program of a test (a test window, say) run as a child process and driven through
// its standard input and output, one line at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::testkit {

// Has GTK programs started from here on, and GTK in this process, put their widgets on the
// accessibility bus.
inline void expose_gtk_on_accessibility_bus() {
  ::unsetenv("NO_AT_BRIDGE");
  ::setenv("GTK_A11Y", "atspi", 1);
}

// Ends every child process of this one that is still there (the helper processes a web
// view leaves when its test ends, say): each is asked with SIGTERM, given `grace` to end
// and then killed; all are reaped.
inline void end_child_processes(std::chrono::milliseconds grace = std::chrono::seconds(3)) {
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and brackets, so read after
    // its last closing bracket.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == self) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  for (pid_t child : children) ::kill(child, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  for (pid_t child : children) {
    while (::waitpid(child, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (pid_t child : children) {
    if (::waitpid(child, nullptr, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
}

class LineChild {
 public:
  // Starts `argv[0]` with the arguments `argv` and this process's environment; pid() is -1
  // when it could not be started. Ending it, the child is told "quit", its input is closed
  // and it has `grace` to end by itself before it is killed.
  explicit LineChild(std::vector<std::string> argv,
                     std::chrono::milliseconds grace = std::chrono::seconds(1))
      : grace_(grace) {
    int in[2], out[2];
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~LineChild() {
    send("quit");
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + grace_;
    do {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  pid_t pid() const { return pid_; }

  // A child that has ended already is told nothing, and this process is not ended by the
  // broken pipe.
  void send(const std::string& line) {
    if (to_ < 0) return;
    const std::string l = line + "\n";
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    if (::write(to_, l.data(), l.size()) < 0 && errno == EPIPE) {
      const timespec now{};
      (void)sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  // The next line the child prints (without its line feed), or "" when none comes within
  // `limit` or its output ends.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || from_ < 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::chrono::milliseconds grace_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace orvane::testkit
