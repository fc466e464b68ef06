// One interactive shell on a pseudo terminal, owned by one tab of a remote client or
// agent: a reader thread drains the terminal into a 256 KiB scrollback and into the
// current subscriber's channel, a waiter thread notices the shell's end. The shell leads
// a session of its own; ending the terminal (kill_shell, or dropping the last reference)
// kills every process of that session, background jobs included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "platform/pty/pty.hpp"

namespace orvane::terminals {

inline constexpr std::size_t kScrollbackBytes = 262144;
inline constexpr std::size_t kOutputCapacity = 64;
inline constexpr std::size_t kReadChunk = 8192;

// An event of a terminal's output: a chunk of output, or the end with the shell's exit
// code (none when it could not be read).
struct TerminalOutput {
  enum class Kind : std::uint8_t { data, exit };
  Kind kind = Kind::data;
  std::string bytes;
  std::optional<std::int32_t> code;
};

struct OutputChannel {
  base::Queue<TerminalOutput> queue{kOutputCapacity};
  std::atomic<bool> receiver_gone{false};
};

// The receiving end of a terminal's output. Its channel ends (pop answers none once
// drained) when the terminal ends or another subscriber replaces it.
class OutputReceiver {
 public:
  OutputReceiver() = default;
  explicit OutputReceiver(std::shared_ptr<OutputChannel> ch) : ch_(std::move(ch)) {}
  OutputReceiver(OutputReceiver&&) noexcept = default;
  OutputReceiver& operator=(OutputReceiver&& o) noexcept;
  ~OutputReceiver() { release(); }

  std::optional<TerminalOutput> recv() { return ch_ ? ch_->queue.pop() : std::nullopt; }
  std::optional<TerminalOutput> recv_for(std::chrono::milliseconds d) {
    return ch_ ? ch_->queue.pop_for(d) : std::nullopt;
  }
  bool valid() const { return ch_ != nullptr; }
  // The channel was closed and everything in it has been taken.
  bool ended() const { return !ch_ || (ch_->queue.closed() && ch_->queue.size() == 0); }

 private:
  void release();
  std::shared_ptr<OutputChannel> ch_;
};

class Terminal;
struct Spawned {
  std::shared_ptr<Terminal> terminal;
  OutputReceiver output;
};

class Terminal {
 public:
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::pair<std::uint16_t, std::uint16_t> size() const;  // (cols, rows)
  std::string scrollback() const;
  // A new channel in place of the current one; none once the shell has ended.
  std::optional<OutputReceiver> subscribe();
  void unsubscribe();
  // The name of the program in the foreground of the terminal when it is not the shell.
  std::optional<std::string> foreground_process() const;
  std::vector<std::string> screen_tail(std::size_t max_lines) const;
  std::optional<std::string> tty_name() const;
  bool exited() const;
  std::int64_t opened_at() const { return opened_at_; }
  int shell_pid() const { return pid_; }

  struct State;

 private:
  friend Result<Spawned> spawn_pty_shell(std::uint16_t, std::uint16_t, platform::pty::Command);
  friend Status write_pty(Terminal&, std::string_view);
  friend Status resize_pty(Terminal&, std::uint16_t, std::uint16_t);
  friend Status kill_shell(Terminal&);
  Terminal() = default;

  std::shared_ptr<State> st_;
  int pid_ = 0;
  std::int64_t opened_at_ = 0;
  base::OwnedThread reader_;
  base::OwnedThread waiter_;
};

// Starts the command on a new pseudo terminal of max(cols,1) x max(rows,1), with
// TERM=xterm-256color and COLORTERM=truecolor, in HOME (USERPROFILE when HOME is unset).
// Errors name the step: "open pty", "spawn shell".
Result<Spawned> spawn_pty_shell(std::uint16_t cols, std::uint16_t rows, platform::pty::Command command);
Status write_pty(Terminal& t, std::string_view bytes);           // "write to pty"
Status resize_pty(Terminal& t, std::uint16_t cols, std::uint16_t rows);  // "resize pty"
Status kill_shell(Terminal& t);                                  // "kill shell"

}  // namespace orvane::terminals
