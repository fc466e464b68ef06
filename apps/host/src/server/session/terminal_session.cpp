// Terminals over a session: announcements with replay, the detached-terminal list and
// the tmux list.
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "platform/pty/pty.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/program.hpp"
#include "runtime/runtime.hpp"
#include "server/session/session_io.hpp"
#include "terminals/records.hpp"
#include "terminals/registry.hpp"
#include "terminals/terminal.hpp"
#include "terminals/tmux.hpp"
#include "terminals/tmux_awaited.hpp"

namespace orvane::session {

namespace {

std::vector<net::host::TmuxSession> tmux_wire(const std::vector<terminals::TmuxSession>& list) {
  std::vector<net::host::TmuxSession> out;
  out.reserve(list.size());
  for (const auto& t : list) out.push_back(net::host::TmuxSession{t.name, t.attached, t.windows});
  return out;
}

// How long one listing may take before tmux is killed and the listing counts as none.
constexpr auto kTmuxListLimit = std::chrono::seconds(10);

// The tmux sessions no tab of the program made. Kept out of line: an inlined coroutine ramp
// misleads g++ 12 about the frame's allocator.
[[gnu::noinline]] boost::asio::awaitable<std::vector<net::host::TmuxSession>> list_free_tmux(
    std::weak_ptr<hub::Hub> weak, std::shared_ptr<runtime::BlockingPool> pool) {
  auto listing = await_tmux_sessions(std::move(pool));
  const std::vector<terminals::TmuxSession> running = co_await std::move(listing);
  std::vector<net::host::TmuxSession> list;
  if (auto h = weak.lock()) list = tmux_wire(terminals::free_tmux_sessions_among(*h, running));
  co_return list;
}

bool same_tmux(const std::vector<net::host::TmuxSession>& a,
               const std::vector<net::host::TmuxSession>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].attached != b[i].attached || a[i].windows != b[i].windows) {
      return false;
    }
  }
  return true;
}

}  // namespace

[[gnu::noinline]] boost::asio::awaitable<std::vector<terminals::TmuxSession>> await_tmux_sessions(
    std::shared_ptr<runtime::BlockingPool> pool) {
  auto listing = terminals::await_tmux(terminals::tmux_list_args(), std::move(pool),
                                       std::chrono::milliseconds(kTmuxListLimit));
  const std::optional<runtime::ProgramEnd> end = co_await std::move(listing);
  std::vector<terminals::TmuxSession> running;
  if (end && end->code == 0 && !end->past_deadline)
    running = terminals::parse_session_list(end->out);
  co_return running;
}

boost::asio::awaitable<bool> send_terminal_sessions(Transport& transport, MediaPeer* peer,
                                                    hub::Hub& hub, const std::string& client_id) {
  net::host::TerminalSessions list;
  for (const auto& t : terminals::client_left_terminals(hub, client_id)) {
    net::host::TerminalSessionInfo info;
    info.tab_id = t.tab_id;
    info.state = t.attachment == terminals::Attachment::orphaned ? "orphaned" : "kept";
    info.command = t.command;
    info.opened_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, t.opened_at));
    list.sessions.push_back(std::move(info));
  }
  Status s = co_await send_or_end_session(transport, peer, std::move(list), ChannelClass::term);
  co_return !s.ok();
}

boost::asio::awaitable<bool> announce_terminals(Transport& transport, MediaPeer* peer,
                                                hub::Hub& hub, const std::string& client_id,
                                                bool replay) {
  for (const auto& key : terminals::list_terminals(hub)) {
    if (key.client_id != client_id) continue;
    auto terminal = terminals::terminal(hub, key);
    if (!terminal) continue;
    const auto [cols, rows] = terminal->size();
    // Messages are made before the await: g++ 12 frees a temporary made inside a co_await
    // expression twice.
    net::HostMessage announced = net::host::TerminalOpened{key.tab_id, cols, rows};
    Status opened = co_await send_or_end_session(transport, peer, std::move(announced),
                                                 ChannelClass::term);
    if (!opened.ok()) co_return true;
    if (!replay) continue;
    const std::string recent = terminal->scrollback();
    if (recent.empty()) continue;
    net::HostMessage replay_output =
        net::host::TerminalOutput{key.tab_id, base::base64_encode(recent), true};
    Status replayed = co_await send_or_end_session(transport, peer, std::move(replay_output),
                                                   ChannelClass::term);
    if (!replayed.ok()) co_return true;
  }
  co_return co_await send_terminal_sessions(transport, peer, hub, client_id);
}

// The listing in progress or done: shared with the blocking job that makes it, so that a
// session ending meanwhile never waits for it.
struct TmuxRefresh::Job {
  struct Listing {
    std::mutex mu;
    bool running = false;
    std::optional<std::vector<net::host::TmuxSession>> list;
  };
  std::shared_ptr<Listing> listing = std::make_shared<Listing>();
  std::optional<std::vector<net::host::TmuxSession>> sent;
};

TmuxRefresh::TmuxRefresh() : job_(std::make_unique<Job>()) {}
// A listing still running ends by itself on the blocking pool; nobody waits for it.
TmuxRefresh::~TmuxRefresh() = default;

void TmuxRefresh::reset() {
  job_->sent.reset();
}

bool TmuxRefresh::ready() const {
  std::lock_guard lock(job_->listing->mu);
  return job_->listing->list.has_value();
}

void TmuxRefresh::start(hub::Hub& hub, const std::string& client_id, std::function<void()> wake) {
  auto listing = job_->listing;
  {
    std::lock_guard lock(listing->mu);
    if (listing->running || listing->list) return;
  }
  const auto state =
      access::client_permission_state(hub, client_id, access::PermissionResource::terminal);
  const bool may =
      hub.settings().host_switch(hub::HostSwitch::terminal) &&
      (state == access::PermissionState::allowed || state == access::PermissionState::ask);
  auto runtime = hub.runtime();
  if (!may || !runtime) {
    {
      std::lock_guard lock(listing->mu);
      listing->list.emplace();
    }
    if (wake) wake();
    return;
  }
  {
    std::lock_guard lock(listing->mu);
    listing->running = true;
  }
  std::weak_ptr<hub::Hub> weak = hub.weak_from_this();
  // A listing that fails, or never ends, counts as none.
  auto finish = [listing, wake](std::vector<net::host::TmuxSession> list) {
    {
      std::lock_guard lock(listing->mu);
      listing->running = false;
      listing->list = std::move(list);
    }
    if (wake) wake();
  };
  boost::asio::co_spawn(
      runtime->io(), list_free_tmux(weak, runtime->blocking_pool()),
      [finish](std::exception_ptr failed, std::vector<net::host::TmuxSession> list) {
        finish(failed ? std::vector<net::host::TmuxSession>{} : std::move(list));
      });
}

boost::asio::awaitable<bool> TmuxRefresh::deliver(Transport& transport, MediaPeer* peer) {
  std::vector<net::host::TmuxSession> list;
  {
    std::lock_guard lock(job_->listing->mu);
    if (!job_->listing->list) co_return false;
    list = std::move(*job_->listing->list);
    job_->listing->list.reset();
  }
  if (job_->sent && same_tmux(*job_->sent, list)) co_return false;
  // The message is made before the await: g++ 12 destroys a temporary of an awaited call's
  // arguments twice.
  net::HostMessage message = net::host::TerminalTmux{list};
  Result<bool> dropped =
      co_await send_host_message(transport, peer, std::move(message), ChannelClass::term);
  if (!dropped.ok()) co_return true;
  if (!*dropped) job_->sent = std::move(list);
  co_return false;
}

}  // namespace orvane::session
