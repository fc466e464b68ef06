#include "hub/network/tailscale.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"

extern char** environ;

namespace orvane::hub {
namespace {

constexpr std::string_view kNetworkTarget = "orvane::hub::network";

using Clock = std::chrono::steady_clock;

std::optional<std::string> canonical_ip(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
    return std::string(::inet_ntop(AF_INET, buf, out, sizeof out));
  }
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    return std::string(::inet_ntop(AF_INET6, buf, out, sizeof out));
  }
  return std::nullopt;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The program's standard output, or none when it could not be started or did not finish
// its output before the deadline (it is killed then).
std::optional<std::string> run_until(const std::string& program, Clock::time_point deadline) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd reader{pipe_fds[0]};
  Fd writer{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writer.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a timeout also ends what it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::string arg0 = program;
  std::string arg1 = "status";
  std::string arg2 = "--json";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  ::close(writer.fd);
  writer.fd = -1;

  std::string out;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      log::debug(kNetworkTarget, "{} did not answer in time; stopped", program);
      kill_group(pid);
      return std::nullopt;
    }
    pollfd p{reader.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      kill_group(pid);
      return std::nullopt;
    }
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(reader.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    out.append(chunk, static_cast<std::size_t>(n));
  }
  // The output is complete; the program gets the rest of the time to exit.
  for (;;) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      kill_group(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& default_tailscale_programs() {
  static const std::vector<std::string> programs = {"/usr/local/bin/tailscale", "tailscale"};
  return programs;
}

TailscaleAnswer read_tailscale_output(std::string_view text) {
  TailscaleAnswer answer;
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return answer;
  const json::Value& root = *parsed;
  TailscaleStatus status;
  if (auto it = root.find("TailscaleIPs"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) return answer;
    for (const auto& ip : *it) {
      if (!ip.is_string()) return answer;
      auto canonical = canonical_ip(ip.get<std::string>());
      if (!canonical) return answer;
      status.ips.push_back(*canonical);
    }
  }
  if (status.ips.empty()) {
    answer.kind = TailscaleAnswer::Kind::no_addresses;
    return answer;
  }
  if (auto it = root.find("CurrentTailnet"); it != root.end() && it->is_object()) {
    if (auto name = it->find("Name"); name != it->end() && name->is_string()) {
      status.tailnet = name->get<std::string>();
    }
  }
  answer.kind = TailscaleAnswer::Kind::addresses;
  answer.status = std::move(status);
  return answer;
}

std::optional<TailscaleStatus> tailscale_status(const std::vector<std::string>& programs,
                                                std::chrono::milliseconds limit) {
  for (const auto& program : programs) {
    auto out = run_until(program, Clock::now() + limit);
    if (!out) continue;
    TailscaleAnswer answer = read_tailscale_output(*out);
    switch (answer.kind) {
      case TailscaleAnswer::Kind::unusable:
        continue;
      case TailscaleAnswer::Kind::no_addresses:
        return std::nullopt;
      case TailscaleAnswer::Kind::addresses:
        return std::move(answer.status);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::hub
