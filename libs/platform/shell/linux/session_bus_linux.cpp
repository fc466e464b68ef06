#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/shell/session_bus.hpp"

extern char** environ;

namespace orvane::platform {

namespace {

// The bus prints its address, then a line break, once it listens.
std::string read_address(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.resize(out.find('\n'));
  return out;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The full path of `name` on PATH, or empty.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) end_child(pid_);
}

std::unique_ptr<PrivateSessionBus> start_session_bus_if_missing() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given != nullptr && *given != '\0') return nullptr;
  // Everything the child needs is made before the fork: after it only async-signal-safe
  // calls are made.
  const std::string daemon = program_on_path("dbus-daemon");
  if (daemon.empty()) return nullptr;
  char arg0[] = "dbus-daemon", arg1[] = "--session", arg2[] = "--nofork", arg3[] = "--nopidfile",
       arg4[] = "--print-address=3";
  char* argv[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
  // What the bus starts (the accessibility bus among them) must not announce itself on the
  // display: the display's accessibility address would then name a bus that ends with this
  // program, and the other programs on the display would lose their accessibility. The
  // program finds its accessibility bus through this bus all the same.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The bus ends when the program does, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::close(pipe_fds[0]);
    // The address goes to descriptor 3, which the bus inherits.
    if (pipe_fds[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (::dup2(pipe_fds[1], 3) < 0) {
      ::_exit(127);
    }
    // Nothing of it reaches the program's output, as of a bus the toolkit would autolaunch:
    // neither the bus's messages (run as root without the right to raise its file limit, it
    // says so at every start) nor those of what it starts (the accessibility bus says the
    // same, and the file system daemon says it lost the bus when the program ends).
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execve(daemon.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  const std::string address = read_address(pipe_fds[0], std::chrono::seconds(5));
  ::close(pipe_fds[0]);
  if (address.empty()) {
    end_child(pid);
    return nullptr;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return std::make_unique<PrivateSessionBus>(pid, address);
}

bool flush_session_bus(std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The flush waits on the connection's own thread; a bus that stops reading would hold it
  // for good, so it runs on a thread of its own that the wait may leave behind.
  auto flushed = std::make_shared<std::promise<bool>>();
  std::future<bool> result = flushed->get_future();
  try {
    std::thread([bus, flushed] {
      const bool ok = g_dbus_connection_flush_sync(bus, nullptr, nullptr) != FALSE;
      g_object_unref(bus);
      flushed->set_value(ok);
    }).detach();
  } catch (const std::system_error&) {
    g_object_unref(bus);
    return false;
  }
  return result.wait_for(limit) == std::future_status::ready && result.get();
}

}  // namespace orvane::platform
