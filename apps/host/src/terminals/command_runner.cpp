#include "terminals/command_runner.hpp"

#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/base/time.hpp"
#include "platform/pty/pty.hpp"
#include "terminals/screen_tail.hpp"

namespace orvane::terminals {

namespace pty = platform::pty;

namespace {
constexpr auto kRunPollEvery = std::chrono::milliseconds(25);

void keep_last(std::string& ring, std::string_view bytes, std::size_t limit) {
  if (bytes.size() >= limit) {
    ring.assign(bytes.substr(bytes.size() - limit));
    return;
  }
  ring.append(bytes);
  if (ring.size() > limit) ring.erase(0, ring.size() - limit);
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}
}  // namespace

void OutputCapture::write(std::string_view bytes) {
  total += bytes.size();
  const std::size_t room = head.size() < kCaptureHalf ? kCaptureHalf - head.size() : 0;
  const std::size_t to_head = std::min(room, bytes.size());
  head.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (!bytes.empty()) keep_last(tail, bytes, kCaptureHalf);
}

std::string OutputCapture::text() const {
  if (!truncated()) return base::utf8_lossy(head) + base::utf8_lossy(tail);
  const std::uint64_t dropped = total - head.size() - tail.size();
  return base::utf8_lossy(head) + "\n[… " + std::to_string(dropped) + " bytes of output dropped from the middle …]\n" +
         base::utf8_lossy(tail);
}

std::vector<std::string> CommandRun::screen_tail(std::size_t max_lines) const {
  std::string tail;
  {
    std::lock_guard lock(tail_mu);
    const std::size_t n = std::min(live_tail.size(), kScreenTailBytes);
    tail = live_tail.substr(live_tail.size() - n);
  }
  return render_screen_tail(tail, max_lines, tail.size() == kScreenTailBytes);
}

Result<RunningCommand> run_shell_command(const std::string& command, const std::filesystem::path& cwd) {
  const std::filesystem::path cwd_file = std::filesystem::temp_directory_path() / ("orvane-cwd-" + base::uuid_v4());
  // The command text is the one client text that reaches a shell; the folder file is
  // passed as an argument, never written into the script.
  std::string wrapper = "__orvane_cwd_file=\"$1\"\n";
  wrapper += command;
  wrapper += "\n__orvane_status=$?\nprintf '%s' \"$PWD\" > \"$__orvane_cwd_file\"\nexit \"$__orvane_status\"\n";
  pty::Command c;
  c.program = "bash";
  c.args = {"--noprofile", "--norc", "-c", wrapper, "orvane", cwd_file.string()};
  c.set_env("TERM", "dumb");
  c.cwd = cwd;
  auto spawned = pty::spawn_piped(c);
  if (!spawned) return spawned.error().context("spawn command");

  auto run = std::make_shared<CommandRun>();
  run->command = command;
  run->cwd = cwd.string();
  run->started_at = std::max<std::int64_t>(0, base::now_unix_ms());
  run->pid = spawned->pid;

  RunningCommand r;
  r.run = run;
  r.cwd_file = cwd_file;
  r.out = std::make_shared<OutputCapture>();
  r.err = std::make_shared<OutputCapture>();
  auto reader = [run](std::shared_ptr<pty::Fd> fd, std::shared_ptr<OutputCapture> cap) {
    return [run, fd, cap](const base::CancelToken&) {
      pty::drain_both(fd->get(), -1, [&](int, std::string_view bytes) {
        cap->write(bytes);
        std::lock_guard lock(run->tail_mu);
        keep_last(run->live_tail, bytes, kLiveTailBytes);
      });
      fd->reset();
    };
  };
  r.out_reader = base::OwnedThread("orvane-command", reader(std::make_shared<pty::Fd>(std::move(spawned->out)), r.out));
  r.err_reader = base::OwnedThread("orvane-command", reader(std::make_shared<pty::Fd>(std::move(spawned->err)), r.err));
  return r;
}

CommandOutcome wait_command(RunningCommand running, std::chrono::milliseconds timeout) {
  auto& run = *running.run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    {
      std::lock_guard lock(run.process_mu);
      if (run.reaped) break;
      const auto p = pty::poll_exit(run.pid);
      if (p.state == pty::PollState::exited) {
        run.reaped = true;
        run.code = p.code;
        break;
      }
      if (p.state == pty::PollState::failed) {
        timed_out = true;
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kRunPollEvery);
  }
  const bool stopped = run.stopped;
  // Whatever the command left running in its group ends with the run.
  pty::end_group(run.pid);
  {
    std::lock_guard lock(run.process_mu);
    if (!run.reaped) {
      (void)pty::kill_process(run.pid);
      auto code = pty::wait_exit(run.pid);
      run.reaped = true;
      if (code) run.code = *code;
    }
  }
  running.out_reader.stop();
  running.err_reader.stop();

  CommandOutcome o;
  if (auto text = base::read_file(running.cwd_file)) {
    auto dir = trim_end(*text);
    if (!dir.empty()) o.cwd = base::utf8_lossy(dir);
  }
  std::error_code ec;
  std::filesystem::remove(running.cwd_file, ec);
  o.stdout_text = running.out->text();
  o.stderr_text = running.err->text();
  o.stdout_truncated = running.out->truncated();
  o.stderr_truncated = running.err->truncated();
  o.timed_out = timed_out;
  o.stopped = stopped;
  if (!timed_out && !stopped && run.code) o.exit_code = *run.code;
  o.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::now_unix_ms() - run.started_at));
  return o;
}

Status stop_command(CommandRun& run) {
  run.stopped = true;
  pty::end_group(run.pid);
  std::lock_guard lock(run.process_mu);
  if (run.reaped) return {};
  const auto p = pty::poll_exit(run.pid);
  if (p.state == pty::PollState::exited) {
    run.reaped = true;
    run.code = p.code;
    return {};
  }
  return pty::kill_process(run.pid).context("kill command");
}

}  // namespace orvane::terminals
