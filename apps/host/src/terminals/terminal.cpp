#include "terminals/terminal.hpp"

#include <algorithm>
#include <cstdlib>

#include "orvane/base/log.hpp"
#include "orvane/base/time.hpp"
#include "terminals/screen_tail.hpp"

namespace orvane::terminals {

namespace pty = platform::pty;

namespace {
constexpr std::size_t kBusyNameChars = 80;

// The first `n` characters of a UTF-8 text followed by "…" when it is longer.
std::string cut_name(const std::string& name) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (chars == kBusyNameChars) return name.substr(0, i) + "…";
    ++chars;
  }
  return name;
}
}  // namespace

struct Terminal::State {
  int pid = 0;
  std::string tty;
  pty::Fd master;
  pty::Waker waker;

  mutable std::mutex master_mu;  // the master slot: open until the shell ends
  bool master_open = true;
  std::mutex writer_mu;
  std::mutex child_mu;
  bool reaped = false;
  std::optional<int> code;
  mutable std::mutex ring_mu;
  std::string ring;
  std::mutex out_mu;
  std::shared_ptr<OutputChannel> out;
  mutable std::mutex size_mu;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::atomic<bool> exited{false};

  void publish(TerminalOutput ev) {
    std::shared_ptr<OutputChannel> ch;
    {
      std::lock_guard lock(out_mu);
      ch = out;
    }
    if (!ch) return;
    if (!ch->queue.push(std::move(ev))) {
      std::lock_guard lock(out_mu);
      if (out == ch) out.reset();
    }
  }

  void append(const std::string& chunk) {
    std::lock_guard lock(ring_mu);
    if (chunk.size() >= kScrollbackBytes) {
      ring.assign(chunk, chunk.size() - kScrollbackBytes, kScrollbackBytes);
      return;
    }
    ring += chunk;
    if (ring.size() > kScrollbackBytes) ring.erase(0, ring.size() - kScrollbackBytes);
  }

  // Reaps the shell once; its exit code when it could be read.
  std::optional<int> reap() {
    pty::wait_ended(pid);
    std::lock_guard lock(child_mu);
    if (!reaped) {
      const auto p = pty::poll_exit(pid);
      if (p.state == pty::PollState::exited) {
        reaped = true;
        code = p.code;
      } else if (p.state == pty::PollState::failed) {
        reaped = true;
      }
    }
    return code;
  }

  void read_loop() {
    std::string buf(kReadChunk, '\0');
    for (;;) {
      auto n = pty::read_some(master.get(), buf.data(), buf.size(), waker.read_fd());
      if (!n || *n == 0) break;
      std::string chunk(buf.data(), *n);
      append(chunk);
      publish(TerminalOutput{TerminalOutput::Kind::data, std::move(chunk), std::nullopt});
    }
    const auto c = reap();
    exited = true;
    publish(TerminalOutput{TerminalOutput::Kind::exit, {}, c && *c >= 0 ? std::optional<std::int32_t>(*c) : std::nullopt});
    std::lock_guard lock(out_mu);
    if (out) {
      out->queue.close();
      out.reset();
    }
  }
};

OutputReceiver& OutputReceiver::operator=(OutputReceiver&& o) noexcept {
  if (this != &o) {
    release();
    ch_ = std::move(o.ch_);
  }
  return *this;
}

void OutputReceiver::release() {
  if (!ch_) return;
  ch_->receiver_gone = true;
  ch_->queue.close();
  ch_.reset();
}

Result<Spawned> spawn_pty_shell(std::uint16_t cols, std::uint16_t rows, pty::Command command) {
  command.set_env("TERM", "xterm-256color");
  command.set_env("COLORTERM", "truecolor");
  const char* home = std::getenv("HOME");
  const char* profile = std::getenv("USERPROFILE");
  const char* dir = home != nullptr ? home : profile;
  if (dir != nullptr && *dir != '\0') command.cwd = dir;

  ORVANE_ASSIGN(auto proc, pty::spawn_on_pty(command, std::max<std::uint16_t>(rows, 1),
                                             std::max<std::uint16_t>(cols, 1)));
  auto st = std::make_shared<Terminal::State>();
  st->pid = proc.pid;
  st->tty = proc.tty;
  st->master = std::move(proc.master);
  st->cols = cols;
  st->rows = rows;
  auto ch = std::make_shared<OutputChannel>();
  st->out = ch;

  std::shared_ptr<Terminal> t(new Terminal());
  t->st_ = st;
  t->pid_ = proc.pid;
  t->opened_at_ = std::max<std::int64_t>(0, base::now_unix_ms());
  t->waiter_ = base::OwnedThread("orvane-pty-waiter", [st](const base::CancelToken&) {
    pty::wait_ended(st->pid);
    {
      std::lock_guard lock(st->master_mu);
      st->master_open = false;
    }
    st->waker.signal();
  });
  t->reader_ = base::OwnedThread("orvane-pty", [st](const base::CancelToken&) { st->read_loop(); });
  return Spawned{std::move(t), OutputReceiver(std::move(ch))};
}

Terminal::~Terminal() {
  if (!st_) return;
  // Closing a tab ends everything its shell started.
  pty::end_session(pid_);
  st_->waker.signal();
  unsubscribe();
  reader_.stop();
  waiter_.stop();
}

std::pair<std::uint16_t, std::uint16_t> Terminal::size() const {
  std::lock_guard lock(st_->size_mu);
  return {st_->cols, st_->rows};
}

std::string Terminal::scrollback() const {
  std::lock_guard lock(st_->ring_mu);
  return st_->ring;
}

std::optional<OutputReceiver> Terminal::subscribe() {
  std::lock_guard lock(st_->out_mu);
  if (st_->exited) return std::nullopt;
  auto ch = std::make_shared<OutputChannel>();
  if (st_->out) st_->out->queue.close();
  st_->out = ch;
  return OutputReceiver(std::move(ch));
}

void Terminal::unsubscribe() {
  std::lock_guard lock(st_->out_mu);
  if (st_->out) {
    st_->out->queue.close();
    st_->out.reset();
  }
}

std::optional<std::string> Terminal::foreground_process() const {
  std::lock_guard lock(st_->master_mu);
  if (!st_->master_open) return std::nullopt;
  const auto group = pty::foreground_group(st_->master.get());
  if (!group || *group == pid_) return std::nullopt;
  const auto name = pty::process_name(*group);
  if (!name) return std::nullopt;
  return cut_name(*name);
}

std::vector<std::string> Terminal::screen_tail(std::size_t max_lines) const {
  std::string tail;
  {
    std::lock_guard lock(st_->ring_mu);
    const std::size_t n = std::min(st_->ring.size(), kScreenTailBytes);
    tail = st_->ring.substr(st_->ring.size() - n);
  }
  return render_screen_tail(tail, max_lines, tail.size() == kScreenTailBytes);
}

std::optional<std::string> Terminal::tty_name() const {
  std::lock_guard lock(st_->master_mu);
  if (!st_->master_open || st_->tty.empty()) return std::nullopt;
  return st_->tty;
}

bool Terminal::exited() const { return st_->exited; }

Status write_pty(Terminal& t, std::string_view bytes) {
  std::lock_guard lock(t.st_->writer_mu);
  return pty::write_all(t.st_->master.get(), bytes).context("write to pty");
}

Status resize_pty(Terminal& t, std::uint16_t cols, std::uint16_t rows) {
  {
    std::lock_guard lock(t.st_->master_mu);
    if (t.st_->master_open) {
      ORVANE_TRY(pty::set_window_size(t.st_->master.get(), std::max<std::uint16_t>(rows, 1),
                                      std::max<std::uint16_t>(cols, 1))
                     .context("resize pty"));
    }
  }
  std::lock_guard lock(t.st_->size_mu);
  t.st_->cols = cols;
  t.st_->rows = rows;
  return {};
}

Status kill_shell(Terminal& t) {
  pty::end_session(t.pid_);
  std::lock_guard lock(t.st_->child_mu);
  if (t.st_->reaped) return {};
  const auto p = pty::poll_exit(t.pid_);
  if (p.state == pty::PollState::exited) {
    t.st_->reaped = true;
    t.st_->code = p.code;
    return {};
  }
  return pty::kill_process(t.pid_).context("kill shell");
}

}  // namespace orvane::terminals
