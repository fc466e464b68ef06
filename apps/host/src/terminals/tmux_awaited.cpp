#include "terminals/tmux_awaited.hpp"

#include <exception>
#include <utility>

#include "orvane/base/log.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "terminals/tmux.hpp"

namespace orvane::terminals {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kAwaitedTmuxLog = "orvane::tmux";
constexpr std::string_view kEndJob = "ending a tmux session";
constexpr auto kEndLimit = std::chrono::seconds(10);

// Kept out of line: an inlined coroutine ramp misleads g++ 12 about the frame's allocator.
[[gnu::noinline]] asio::awaitable<void> end_awaited(std::string name,
                                                    std::shared_ptr<runtime::BlockingPool> pool) {
  auto ended = await_tmux({"kill-session", "-t", exact_target(name)}, std::move(pool),
                          std::chrono::duration_cast<std::chrono::milliseconds>(kEndLimit));
  const std::optional<runtime::ProgramEnd> end = co_await std::move(ended);
  if (end && end->code != 0 && !end->past_deadline) {
    log::emit(log::Level::debug, kAwaitedTmuxLog, "tmux session was already gone",
              {{"session", name}, {"stderr", end->err}});
  }
}

}  // namespace

[[gnu::noinline]] asio::awaitable<std::optional<runtime::ProgramEnd>> await_tmux(
    std::vector<std::string> args, std::shared_ptr<runtime::BlockingPool> pool,
    std::chrono::milliseconds limit) {
  std::optional<TmuxHost> host;
  if (tmux_probed() || !pool) {
    host = probe_tmux();
  } else {
    auto probed =
        co_await runtime::run_blocking(*pool, "the tmux probe", [] { return probe_tmux(); });
    if (probed.ok()) host = std::move(*probed);
  }
  if (!host) co_return std::nullopt;
  auto command = tmux_command(*host);
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto child = platform::pty::spawn_piped(command);
  if (!child.ok()) co_return std::nullopt;
  const int pid = child->pid;
  const int out = child->out.release();
  const int err = child->err.release();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  runtime::ProgramEnd end = co_await runtime::await_program(pid, out, err, deadline);
  co_return end;
}

void end_tmux_session(const std::shared_ptr<runtime::Runtime>& runtime, std::string name) {
  if (runtime) {
    const bool taken = runtime->post(kEndJob, [rt = std::weak_ptr(runtime), name] {
      auto held = rt.lock();
      if (!held) return;
      asio::co_spawn(runtime::NamedSteps(held->io().get_executor(), std::string(kEndJob)),
                     end_awaited(name, held->blocking_pool()), [](std::exception_ptr) {});
    });
    if (taken) return;
  }
  kill_tmux_session(name);
}

}  // namespace orvane::terminals
