#include "server/dispatch/shell_run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <boost/asio/redirect_error.hpp>
#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"
#include "terminals/registry.hpp"

namespace orvane::dispatch {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kShellRunLog = "orvane::server::client_message";
constexpr std::string_view kNoAnswerText =
    "the operator didn't answer the prompt in time — ask them to allow Terminal for this "
    "device in Orvane";
constexpr std::string_view kDeclinedText = "the operator declined to let this session run commands";

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Allowed now, else the failure text (after waiting for the operator where the state is
// ask).
asio::awaitable<std::optional<std::string>> terminal_permission(hub::Hub& hub,
                                                                const ShellRunJob& job) {
  using access::PermissionState;
  const auto r = access::PermissionResource::terminal;
  if (access::check_or_ask_permission(hub, job.client_id, r, job.command)) co_return std::nullopt;
  const auto clock = access::clock_of(hub);
  const auto deadline = clock->steady_now() + kShellAskWait;
  for (;;) {
    switch (access::client_permission_state(hub, job.client_id, r)) {
      case PermissionState::allowed:
        co_return std::nullopt;
      case PermissionState::denied:
        co_return std::string(kDeclinedText);
      case PermissionState::unavailable:
        co_return access::resource_unavailable_reason(hub, r).value_or(
            "this machine can't run commands right now");
      case PermissionState::ask: {
        const auto remembered = access::remembered_permission_answer(hub, job.client_id, r);
        if (remembered) {
          if (*remembered) co_return std::nullopt;
          co_return std::string(kDeclinedText);
        }
        if (clock->steady_now() >= deadline) co_return std::string(kNoAnswerText);
        co_await sleep_for(kShellAskStep);
        break;
      }
    }
  }
}

asio::awaitable<net::host::ShellResult> run_to_answer(std::shared_ptr<hub::Hub> hub,
                                                      ShellRunJob job) {
  if (auto refused = co_await terminal_permission(*hub, job)) {
    co_return shell_result_failure(job.run_id, *refused);
  }
  auto dir = shell_run_directory(*hub, job.client_id, job.cwd);
  if (!dir.ok()) co_return shell_result_failure(job.run_id, dir.error_text());
  const std::string owner =
      access::client_display_name(*hub, job.client_id).value_or("a connected device");
  const std::string principal = access::client_principal(*hub, job.client_id).id;
  auto started = terminals::run_command(*hub, job.client_id, principal, owner, job.command, *dir);
  if (!started.ok()) co_return shell_result_failure(job.run_id, started.error_text());
  const terminals::TerminalKey key = started->key;
  // The wait polls the process; it runs on a thread of its own while this task sleeps.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<std::optional<terminals::CommandOutcome>>();
  auto failure = std::make_shared<std::string>();
  base::OwnedThread waiter(
      "orvane-shell-run",
      [running = std::make_shared<terminals::RunningCommand>(std::move(started->running)),
       timeout = std::chrono::milliseconds(job.timeout_ms), done, outcome,
       failure](const base::CancelToken&) {
        try {
          *outcome = terminals::wait_command(std::move(*running), timeout);
        } catch (const std::exception& e) {
          *failure = e.what();
        }
        done->store(true);
      });
  while (!done->load()) co_await sleep_for(std::chrono::milliseconds(25));
  waiter.stop();
  terminals::end_command_run(*hub, key);
  if (!*outcome) co_return shell_result_failure(job.run_id, "the command task failed: " + *failure);
  const auto& o = **outcome;
  if (o.cwd) terminals::remember_command_cwd(*hub, job.client_id, *o.cwd);
  net::host::ShellResult result;
  result.run_id = job.run_id;
  result.stdout_text = o.stdout_text;
  result.stderr_text = o.stderr_text;
  result.stdout_truncated = o.stdout_truncated;
  result.stderr_truncated = o.stderr_truncated;
  if (!o.timed_out && !o.stopped) result.exit_code = o.exit_code;
  result.timed_out = o.timed_out;
  result.stopped = o.stopped;
  result.cwd = o.cwd;
  result.duration_ms = o.duration_ms;
  co_return result;
}

asio::awaitable<void> handle_shell_run(std::shared_ptr<hub::Hub> hub, ShellRunJob job,
                                       std::shared_ptr<base::Queue<net::HostMessage>> out,
                                       std::function<void()> wake) {
  net::HostMessage answer = co_await run_to_answer(hub, std::move(job));
  // Waits while the session's queue is full; a closed queue means the session is gone.
  while (!out->closed()) {
    if (out->try_push(answer)) {
      if (wake) wake();
      break;
    }
    co_await sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::uint64_t shell_run_timeout_ms(std::optional<std::uint64_t> asked) {
  const std::uint64_t t = asked.value_or(kShellDefaultTimeoutMs);
  return std::clamp<std::uint64_t>(t, 1, kShellMostTimeoutMs);
}

Result<std::filesystem::path> shell_run_directory(hub::Hub& hub, const std::string& client_id,
                                                  const std::optional<std::string>& cwd) {
  std::optional<std::filesystem::path> chosen;
  if (cwd && !cwd->empty()) {
    chosen = *cwd;
  } else if (auto last = terminals::command_cwd(hub, client_id)) {
    chosen = *last;
  } else if (auto home = env_value("HOME")) {
    chosen = *home;
  } else if (auto profile = env_value("USERPROFILE")) {
    chosen = *profile;
  }
  if (!chosen) return fail("no working directory: pass \"cwd\"");
  std::error_code ec;
  if (!std::filesystem::is_directory(*chosen, ec)) {
    return fail(chosen->string() + " is not a directory");
  }
  return *chosen;
}

net::host::ShellResult shell_result_failure(std::string run_id, std::string error) {
  net::host::ShellResult r;
  r.run_id = std::move(run_id);
  r.error = std::move(error);
  return r;
}

void start_shell_run(std::shared_ptr<hub::Hub> hub, ShellRunJob job,
                     std::shared_ptr<base::Queue<net::HostMessage>> out,
                     std::function<void()> wake) {
  auto& io = hub->runtime()->io();
  // Named for the stall watch by the message and its run, never by the command's text,
  // which may hold what a log must not.
  std::string name = "the shell-run message (run " + job.run_id + ")";
  runtime::spawn_reported(
      io.get_executor(), std::move(name),
      handle_shell_run(std::move(hub), std::move(job), std::move(out), std::move(wake)),
      [](std::optional<std::string_view> what) {
        log::emit(
            log::Level::warn, kShellRunLog,
            what ? "shell run failed: " + std::string(*what) : std::string("shell run failed"));
      });
}

}  // namespace orvane::dispatch
