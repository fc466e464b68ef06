// Helpers of the terminal tests: a private HOME, reading a terminal's output up to a text,
// and whether a process still runs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/pty/pty.hpp"
#include "terminals/terminal.hpp"

namespace orvane::terminals::testing {

using namespace std::chrono_literals;

// HOME, SHELL and the tmux variables pointed at a folder of the test.
struct PrivateHome {
  testkit::TempDir dir{"orvane-term"};
  testkit::EnvScope env;
  PrivateHome() {
    env.set("HOME", dir.path().string());
    env.set("SHELL", "/bin/bash");
    env.unset("TMUX");
    std::filesystem::create_directory(dir.path() / "tmux", ec_);
    env.set("TMUX_TMPDIR", (dir.path() / "tmux").string());
  }
  std::error_code ec_;
};

// Output read from a receiver, kept whole.
struct Reader {
  explicit Reader(OutputReceiver* receiver) : rx(receiver) {}
  OutputReceiver* rx;
  std::string text;
  bool exited = false;
  std::optional<std::int32_t> code;
  bool ended = false;  // the channel ended

  // Reads until `want` has been seen (or the exit), for at most `limit`.
  bool until(const std::string& want, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(want) == std::string::npos) {
      if (ended || std::chrono::steady_clock::now() > end) return false;
      step();
    }
    return true;
  }
  // Reads until `want` has been seen after the first `mark` (which has been seen), for at
  // most `limit`.
  bool until_after(const std::string& mark, const std::string& want,
                   std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto at = text.find(mark);
      if (at != std::string::npos && text.find(want, at + mark.size()) != std::string::npos) {
        return true;
      }
      if (ended || std::chrono::steady_clock::now() > end) return false;
      step();
    }
  }
  bool until_exit(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < end) step();
    return ended;
  }
  void step() {
    auto ev = rx->recv_for(100ms);
    if (!ev) {
      ended = rx->ended();
      return;
    }
    if (ev->kind == TerminalOutput::Kind::data) {
      text += ev->bytes;
    } else {
      exited = true;
      code = ev->code;
    }
  }
};

// Whether the process runs (a zombie counts as ended).
inline bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline platform::pty::Command plain_bash() {
  platform::pty::Command c;
  c.program = "/bin/bash";
  c.args = {"--noprofile", "--norc", "-i"};
  c.set_env("PS1", "$ ");
  return c;
}

}  // namespace orvane::terminals::testing

#include "terminals/tmux.hpp"

namespace orvane::terminals::testing {

// tmux on a server of the test's own (a private TMUX_TMPDIR), ended with the test.
struct PrivateTmux : PrivateHome {
  PrivateTmux() { reset_tmux_probe(); }
  ~PrivateTmux() {
    (void)tmux({"kill-server"});
    reset_tmux_probe();
  }
  // Runs tmux with these arguments; its standard output, or none when it failed.
  std::optional<std::string> tmux(const std::vector<std::string>& args) {
    auto host = probe_tmux();
    if (!host) return std::nullopt;
    auto c = tmux_command(*host);
    c.args.insert(c.args.end(), args.begin(), args.end());
    auto r = platform::pty::run_captured(c);
    if (!r || !r->success()) return std::nullopt;
    return r->out;
  }
  bool has(const std::string& name) {
    for (const auto& s : tmux_list_sessions()) {
      if (s.name == name) return true;
    }
    return false;
  }
};

}  // namespace orvane::terminals::testing
