// Terminal messages of a session: tabs opened, adopted, attached to tmux, written to,
// resized, closed and detached; their output streams through the session's pumps.
#include <algorithm>

#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/arms.hpp"
#include "server/session/session_io.hpp"
#include "terminals/records.hpp"
#include "terminals/registry.hpp"
#include "terminals/terminal.hpp"
#include "terminals/tmux.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
using access::PermissionResource;
using M = net::ClientMessage;

constexpr std::string_view kTerminalLog = "orvane::server::terminal";
constexpr std::string_view kOpenJob = "opening a terminal";

// Streams the terminal's output to the session: a bridge thread moves what the terminal
// sends into the subscription the session's pump reads.
void stream_terminal(SessionState& s, const std::string& tab_id, terminals::OutputReceiver output) {
  auto subscription =
      std::make_shared<base::Queue<session::TerminalEvent>>(session::kTerminalEventCapacity);
  auto& x = extras_of(s);
  x.terminal_bridges.erase(tab_id);  // stops the older bridge first
  auto receiver = std::make_shared<terminals::OutputReceiver>(std::move(output));
  x.terminal_bridges.emplace(
      tab_id, base::OwnedThread("orvane-term-link",
                                [receiver, subscription](const base::CancelToken& stop) {
                                  while (!stop.cancelled()) {
                                    auto item = receiver->recv_for(std::chrono::milliseconds(100));
                                    if (!item) {
                                      if (receiver->ended()) break;
                                      continue;
                                    }
                                    session::TerminalEvent e;
                                    if (item->kind == terminals::TerminalOutput::Kind::exit) {
                                      e.exited = true;
                                      e.exit_code = item->code;
                                    } else {
                                      e.output = std::move(item->bytes);
                                    }
                                    const bool exited = e.exited;
                                    // Waits for room a little at a time: the pump may be gone, and
                                    // a stop must be seen.
                                    bool taken = false;
                                    while (!taken && !stop.cancelled() && !subscription->closed()) {
                                      taken = subscription->try_push(e);
                                      if (!taken) stop.wait_for(std::chrono::milliseconds(5));
                                    }
                                    if (!taken || exited) break;
                                  }
                                  subscription->close();
                                }));
  session::start_terminal_pump(s, tab_id, subscription);
}

std::uint16_t at_least_one(std::uint16_t v) {
  return std::max<std::uint16_t>(v, 1);
}

void replay_scrollback(Replies& r, const std::string& tab_id, terminals::Terminal& t) {
  const std::string back = t.scrollback();
  if (!back.empty()) {
    r.deliver(h::TerminalOutput{tab_id, base::base64_encode(back), true}, ChannelClass::term);
  }
}

// Opens a new terminal of the tab (attached to the tmux `session` when given) and streams
// it, or answers why not. Opening asks tmux and starts a shell, so it runs on the blocking
// pool while the session's task waits holding no worker. Kept out of line: an inlined
// coroutine ramp misleads g++ 12 about the frame's allocator.
[[gnu::noinline]] boost::asio::awaitable<void> open_and_stream(
    SessionState& s, Replies& r, terminals::TerminalKey key, std::uint16_t cols,
    std::uint16_t rows, std::optional<std::string> session) {
  std::shared_ptr<hub::Hub> hub = s.hub;
  auto job = [hub, key, cols, rows, session] {
    return terminals::open_terminal(*hub, key, cols, rows, session);
  };
  std::optional<Result<terminals::Spawned>> opened;
  if (auto runtime = hub->runtime()) {
    auto opening = runtime::run_blocking(runtime->blocking(), std::string(kOpenJob), job);
    opened.emplace(co_await std::move(opening));
  } else {
    opened.emplace(job());
  }
  if (!opened->ok()) {
    log::emit_limited(
        log::Level::info, kTerminalLog, "open-refused", key.client_id,
        std::string(session ? "attach" : "terminal") + " refused: " + opened->error_text(),
        {{"tab", key.tab_id}});
    r.deliver(h::TerminalExit{key.tab_id, std::nullopt, opened->error_text()}, ChannelClass::term);
    co_return;
  }
  stream_terminal(s, key.tab_id, std::move((*opened)->output));
  r.deliver(h::TerminalOpened{key.tab_id, cols, rows}, ChannelClass::term);
}

// The client's terminal list: each of its tabs with its state and what runs in it.
h::TerminalSessions terminal_sessions_message(hub::Hub& hub, const std::string& client_id) {
  h::TerminalSessions out;
  for (const auto& row : terminals::tab_rows(hub)) {
    if (row.key.client_id != client_id) continue;
    h::TerminalSessionInfo info;
    info.tab_id = row.key.tab_id;
    info.state = std::string(terminals::wire_name(row.entry.attachment));
    if (row.entry.terminal) {
      info.opened_at =
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.entry.terminal->opened_at()));
      if (auto fg = row.entry.terminal->foreground_process())
        info.command = terminals::busy_command(*fg);
    }
    out.sessions.push_back(std::move(info));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Replies> handle_terminal_attach(SessionState& s,
                                                       const M::TerminalAttach& m) {
  Replies r;
  if (!s.client_id) co_return r;
  auto& hub = *s.hub;
  const std::string id = *s.client_id;
  // The permission comes first: a client without it learns nothing of tmux sessions.
  if (!access::check_or_ask_permission(hub, id, PermissionResource::terminal)) co_return r;
  // tmux is asked without holding the session's worker.
  auto runtime = hub.runtime();
  auto listing = session::await_tmux_sessions(runtime ? runtime->blocking_pool() : nullptr);
  const std::vector<terminals::TmuxSession> running = co_await std::move(listing);
  bool exists = false;
  for (const auto& t : running) exists = exists || t.name == m.session;
  if (!exists) {
    log::emit_limited(log::Level::info, kTerminalLog, "attach-refused", id,
                      "attach refused: no such tmux session", {{"tab", m.tab_id}});
    r.deliver(h::TerminalExit{m.tab_id, std::nullopt, "That tmux session is no longer running."},
              ChannelClass::term);
    co_return r;
  }
  auto opening = open_and_stream(s, r, {id, m.tab_id}, at_least_one(m.cols),
                                 at_least_one(m.rows), m.session);
  co_await std::move(opening);
  co_return r;
}

boost::asio::awaitable<Replies> handle_terminal_open(SessionState& s,
                                                     const M::TerminalOpen& m) {
  Replies r;
  if (!s.client_id) co_return r;
  auto& hub = *s.hub;
  const std::string id = *s.client_id;
  if (!access::check_or_ask_permission(hub, id, PermissionResource::terminal)) co_return r;
  const terminals::TerminalKey key{id, m.tab_id};
  const std::uint16_t cols = at_least_one(m.cols), rows = at_least_one(m.rows);
  if (auto adopted = terminals::attach_terminal(hub, key)) {
    auto t = adopted->terminal;
    stream_terminal(s, m.tab_id, std::move(adopted->output));
    if (Status st = terminals::resize_pty(*t, cols, rows); !st.ok()) {
      log::emit(log::Level::debug, kTerminalLog,
                "terminal resize on adopt failed: " + st.error_text(), {{"tab", m.tab_id}});
    }
    r.deliver(h::TerminalOpened{m.tab_id, cols, rows}, ChannelClass::term);
    replay_scrollback(r, m.tab_id, *t);
    r.deliver(terminal_sessions_message(hub, id), ChannelClass::term);
    co_return r;
  }
  if (auto t = terminals::terminal(hub, key)) {
    if (Status st = terminals::resize_pty(*t, cols, rows); !st.ok()) {
      log::emit(log::Level::debug, kTerminalLog,
                "terminal resize on resync failed: " + st.error_text(), {{"tab", m.tab_id}});
    }
    r.deliver(h::TerminalOpened{m.tab_id, cols, rows}, ChannelClass::term);
    replay_scrollback(r, m.tab_id, *t);
    co_return r;
  }
  auto opening = open_and_stream(s, r, key, cols, rows, std::nullopt);
  co_await std::move(opening);
  co_return r;
}

Replies handle_terminal_hello(SessionState& s) {
  Replies r;
  if (!s.client_id) return r;
  r.deliver(terminal_sessions_message(*s.hub, *s.client_id), ChannelClass::term);
  return r;
}

Replies handle_terminal_message(SessionState& s, const M& m) {
  Replies r;
  if (!s.client_id) return r;
  auto& hub = *s.hub;
  const std::string& id = *s.client_id;
  if (auto* p = m.get_if<M::TerminalData>()) {
    if (!access::permission_allowed_now(hub, id, PermissionResource::terminal)) return r;
    auto t = terminals::terminal(hub, {id, p->tab_id});
    if (!t) return r;
    auto bytes = base::base64_decode(p->data);
    if (!bytes) {
      log::emit(log::Level::debug, kTerminalLog, "ignoring malformed terminal data");
      return r;
    }
    if (Status st = terminals::write_pty(*t, base::as_chars(*bytes)); !st.ok()) {
      log::emit(log::Level::debug, kTerminalLog, "terminal write failed: " + st.error_text());
    }
    return r;
  }
  if (auto* p = m.get_if<M::TerminalResize>()) {
    if (!access::permission_allowed_now(hub, id, PermissionResource::terminal)) return r;
    auto t = terminals::terminal(hub, {id, p->tab_id});
    if (!t) return r;
    if (Status st = terminals::resize_pty(*t, at_least_one(p->cols), at_least_one(p->rows));
        !st.ok()) {
      log::emit(log::Level::debug, kTerminalLog, "terminal resize failed: " + st.error_text());
    }
    return r;
  }
  if (auto* p = m.get_if<M::TerminalClose>()) {
    auto t = terminals::terminal(hub, {id, p->tab_id});
    if (!t) {
      r.deliver(h::TerminalExit{p->tab_id, std::nullopt, std::nullopt}, ChannelClass::term);
      return r;
    }
    if (!p->force) {
      if (auto fg = t->foreground_process()) {
        if (auto busy = terminals::busy_command(*fg)) {
          r.deliver(h::TerminalBusy{p->tab_id, *busy}, ChannelClass::term);
          return r;
        }
      }
    }
    terminals::kill_terminal(hub, {id, p->tab_id});
    return r;
  }
  if (auto* p = m.get_if<M::TerminalDetach>()) {
    s.terminals.erase(p->tab_id);
    extras_of(s).terminal_bridges.erase(p->tab_id);
    if (terminals::detach_terminal(hub, {id, p->tab_id})) {
      r.deliver(terminal_sessions_message(hub, id), ChannelClass::term);
    }
    return r;
  }
  return r;
}

}  // namespace orvane::dispatch
