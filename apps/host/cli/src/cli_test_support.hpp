// Runs orvane_cli as a child process for its tests: a fresh home, the environment given,
// standard input through a pipe and the two output streams collected in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

extern char** environ;

namespace orvane::cli::run_support {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// One run of a program. The environment is this process's with HOME set to `home`, the XDG
// variables removed and `env` on top (an empty value removes a variable). With `out_piped`
// standard output is a pipe the test holds unread until close_output, not the file out().
class Run {
 public:
  Run(const std::string& exe, const std::vector<std::string>& args,
      const std::filesystem::path& home, const std::map<std::string, std::string>& env = {},
      const std::filesystem::path& cwd = {}, bool out_piped = false)
      : outputs_("orvane-cli-run") {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq != nullptr) vars[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "ORVANE_BRIDGE_NO_BROWSER", "APPDATA", "USERPROFILE"}) {
      vars.erase(v);
    }
    vars["HOME"] = home.string();
    for (const auto& [k, v] : env) {
      if (v.empty() && k != "ORVANE_BRIDGE_NO_BROWSER" && k != "USER") {
        vars.erase(k);
      } else {
        vars[k] = v;
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    int out[2] = {-1, -1};
    if (out_piped && ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (out_piped) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, (outputs_ / "out").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, (outputs_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    in_ = in[1];
    if (out_piped) {
      ::close(out[1]);
      out_ = out[0];
    }
  }
  ~Run() {
    close_input();
    close_output();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void send(const std::string& text) {
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Closes the reading end of a piped standard output, as an agent that has gone does.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Sends the program the signal.
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  std::string out() const { return base::read_file(outputs_ / "out").value_or(""); }
  std::string err() const { return base::read_file(outputs_ / "err").value_or(""); }
  // Waits until standard error holds the text.
  bool err_has(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testkit::wait_for([&] { return err().find(text) != std::string::npos; }, limit);
  }
  bool out_lines(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return testkit::wait_for(
        [&] {
          const std::string o = out();
          return static_cast<std::size_t>(std::count(o.begin(), o.end(), '\n')) >= n;
        },
        limit);
  }
  // Closes standard input, waits for the end (killing the program after `limit`) and
  // answers its exit status with both outputs.
  Ran finish(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    close_input();
    if (pid_ > 0 && !status_) {
      int st = 0;
      if (!testkit::wait_for([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, limit,
                             std::chrono::milliseconds(20))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
      }
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return Ran{status_.value_or(-1), out(), err()};
  }

 private:
  testkit::TempDir outputs_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

inline Ran run(const std::string& exe, const std::vector<std::string>& args,
               const std::filesystem::path& home,
               const std::map<std::string, std::string>& env = {}, const std::string& input = "",
               const std::filesystem::path& cwd = {}) {
  Run r(exe, args, home, env, cwd);
  r.send(input);
  return r.finish();
}

}  // namespace orvane::cli::run_support
