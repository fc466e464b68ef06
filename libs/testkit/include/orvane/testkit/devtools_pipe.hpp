// Headless chromium driven through its DevTools protocol on a socket it takes as its pipe
// (--remote-debugging-pipe: commands read from descriptor 3, answers and events written to
// descriptor 4, each message ended by a NUL), so that a test decides when a page has run long
// enough instead of chromium's own command line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

extern char** environ;

namespace orvane::testkit {

class DevtoolsPipe {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `argv` (chromium and its switches, --remote-debugging-pipe among them) in a process
  // group of its own, its error output into `errors`; running() is false when it could not.
  DevtoolsPipe(std::vector<std::string> argv, const std::filesystem::path& errors) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      open_ = false;
      return;
    }
    // Above the descriptors the child gets, so that none is put over another.
    const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    fd_ = pair[0];
    const std::string errors_path = errors.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, theirs, 3);
    posix_spawn_file_actions_adddup2(&actions, theirs, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) {
      pid_ = -1;
      open_ = false;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
  }
  // Asks chromium to close, gives it a few seconds and then ends its whole group.
  ~DevtoolsPipe() {
    if (pid_ > 0 && open_) send("Browser.close", json::Value::object());
    if (fd_ >= 0) ::close(fd_);
    if (pid_ <= 0) return;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, WNOHANG);
  }
  DevtoolsPipe(const DevtoolsPipe&) = delete;
  DevtoolsPipe& operator=(const DevtoolsPipe&) = delete;

  bool running() const { return pid_ > 0 && fd_ >= 0 && open_; }

  // Sends a command (to the page of `session`, or to the browser); its number.
  int send(const std::string& method, const json::Value& params, const std::string& session = "") {
    json::Value m = {{"id", ++last_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) m["sessionId"] = session;
    std::string text = json::write(m);
    text.push_back('\0');
    for (std::size_t sent = 0; sent < text.size() && open_;) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        open_ = false;
      else
        sent += static_cast<std::size_t>(n);
    }
    return last_id_;
  }

  // The answer to command `id` before `deadline`: its "result", or nothing when chromium
  // answered with an error, ended, or took too long (`error()` says which).
  std::optional<json::Value> answer(int id, Clock::time_point deadline) {
    for (;;) {
      auto m = next(deadline);
      if (!m) return std::nullopt;
      if (!m->contains("id")) {
        events_.push_back(std::move(*m));
        continue;
      }
      if ((*m)["id"] != id) continue;
      if (m->contains("error")) {
        error_ = json::write((*m)["error"]);
        return std::nullopt;
      }
      return (*m)["result"];
    }
  }

  // Sends a command and waits for its answer.
  std::optional<json::Value> call(const std::string& method, const json::Value& params,
                                  const std::string& session, Clock::time_point deadline) {
    const auto result = answer(send(method, params, session), deadline);
    if (!result && error_.rfind(method, 0) != 0) error_ = method + ": " + error_;
    return result;
  }

  // The first event `method` for which `holds` is true, before `deadline`; events that came
  // with answers are looked at first.
  std::optional<json::Value> event(const std::string& method, Clock::time_point deadline,
                                   const std::function<bool(const json::Value&)>& holds) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["method"] == method && holds(*it)) {
        json::Value e = std::move(*it);
        events_.erase(it);
        return e;
      }
    }
    for (;;) {
      auto m = next(deadline);
      if (!m) return std::nullopt;
      if (m->contains("id")) continue;
      if ((*m)["method"] == method && holds(*m)) return m;
      events_.push_back(std::move(*m));
      if (events_.size() > 1000) events_.pop_front();
    }
  }

  // Why the last wait gave nothing.
  const std::string& error() const { return error_; }

 private:
  std::optional<json::Value> next(Clock::time_point deadline) {
    for (;;) {
      if (const auto end = buffer_.find('\0'); end != std::string::npos) {
        auto m = json::parse(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 1);
        if (m.ok() && m->is_object()) return std::move(*m);
        continue;
      }
      if (!open_) {
        error_ = "chromium closed its pipe";
        return std::nullopt;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error_ = "chromium gave no answer in time";
        return std::nullopt;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        open_ = false;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool open_ = true;
  int last_id_ = 0;
  std::string buffer_;
  std::deque<json::Value> events_;
  std::string error_;
};

}  // namespace orvane::testkit
