// One-shot shell runs of a session: the checks before the run, the wait for the operator,
// the working directory, the time-out and the one answer. The run's task never holds up
// the session's other messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "server/net/host_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::dispatch {

inline constexpr std::uint64_t kShellDefaultTimeoutMs = 60'000;
inline constexpr std::uint64_t kShellMostTimeoutMs = 600'000;
inline constexpr std::chrono::seconds kShellAskWait{120};
inline constexpr std::chrono::milliseconds kShellAskStep{250};

// "timeoutMs" or 60 s, clamped to 1 ms .. 10 minutes.
std::uint64_t shell_run_timeout_ms(std::optional<std::uint64_t> asked);
// The first that exists of: the message's cwd, the directory the client's last run ended
// in, HOME (or USERPROFILE); it must be a directory. The error is the answer's text.
Result<std::filesystem::path> shell_run_directory(hub::Hub& hub, const std::string& client_id,
                                                  const std::optional<std::string>& cwd);
net::host::ShellResult shell_result_failure(std::string run_id, std::string error);

struct ShellRunJob {
  std::string client_id;
  std::string run_id;
  std::string command;  // trimmed, not empty
  std::optional<std::string> cwd;
  std::uint64_t timeout_ms = kShellDefaultTimeoutMs;
};

// Starts the run's task on the hub's runtime; its one answer is pushed on `out` (waiting
// for room; dropped once `out` is closed), then `wake` is called.
void start_shell_run(std::shared_ptr<hub::Hub> hub, ShellRunJob job,
                     std::shared_ptr<base::Queue<net::HostMessage>> out,
                     std::function<void()> wake);

}  // namespace orvane::dispatch
