// One-shot commands: a command text run by bash without a terminal, its standard output
// and error captured apart in bounded memory, a live tail for previews, a time-out, a stop
// from outside, and the folder the command ended in. The command runs in a process group
// of its own that ends with the run, background jobs included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::terminals {

inline constexpr std::size_t kCaptureHalf = 16384;
inline constexpr std::size_t kLiveTailBytes = 32768;

struct CommandRun {
  std::string command;
  std::string cwd;
  std::int64_t started_at = 0;
  int pid = 0;

  mutable std::mutex tail_mu;
  std::string live_tail;
  std::mutex process_mu;
  bool reaped = false;
  std::optional<int> code;
  std::atomic<bool> stopped{false};

  // The live output rendered as at most `max_lines` screen lines.
  std::vector<std::string> screen_tail(std::size_t max_lines) const;
};

// The first 16 KiB and the last 16 KiB of one stream, and how much it produced.
struct OutputCapture {
  std::string head;
  std::string tail;
  std::uint64_t total = 0;
  void write(std::string_view bytes);
  bool truncated() const { return head.size() + tail.size() < total; }
  // The captured text; a notice of the bytes dropped from the middle between the halves.
  std::string text() const;
};

struct RunningCommand {
  std::shared_ptr<CommandRun> run;
  std::filesystem::path cwd_file;
  std::shared_ptr<OutputCapture> out;
  std::shared_ptr<OutputCapture> err;
  base::OwnedThread out_reader;
  base::OwnedThread err_reader;
};

struct CommandOutcome {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> cwd;
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool timed_out = false;
  bool stopped = false;
};

// Starts `bash --noprofile --norc -c <wrapper> orvane <cwd file>` in `cwd`, with standard
// input from /dev/null and TERM=dumb; the wrapper runs the command text, writes the final
// folder into the cwd file and exits with the command's status. "spawn command" on failure.
Result<RunningCommand> run_shell_command(const std::string& command, const std::filesystem::path& cwd);
// Waits for the end or the time-out, then ends the run's process group whatever happened.
CommandOutcome wait_command(RunningCommand running, std::chrono::milliseconds timeout);
// Stops a run from another thread ("kill command" when the kill fails).
Status stop_command(CommandRun& run);

}  // namespace orvane::terminals
