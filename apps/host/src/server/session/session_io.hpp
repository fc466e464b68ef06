// How a session reaches its client: the transport (the upgraded socket, or the broker's
// relay) and the media peer's data channels. Includes Asio: only the session code does.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "server/net/host_message.hpp"
#include "server/net/turn_server.hpp"
#include "server/session/session.hpp"

namespace orvane::runtime {
class BlockingPool;
}  // namespace orvane::runtime
namespace orvane::terminals {
struct TmuxSession;
}  // namespace orvane::terminals

namespace orvane::session {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool is_websocket() const = 0;
  // Writes one text and waits until it is out (or queued for the broker link).
  virtual boost::asio::awaitable<Status> send_text(std::string text) = 0;
  // The client sent its proof: a socket not admitted yet keeps its place while it is checked;
  // it was admitted as `client_id`: its address stands best among the strangers' from now
  // on, for that client.
  virtual void proving() {}
  virtual void proved(const std::string& /*client_id*/) {}
};

// One item of the broker link's outbound queue: the client's peer id and a message text.
struct RelayItem {
  std::string peer_id;
  std::string text;
};

class BrokerTransport : public Transport {
 public:
  // `outbound` queues one item for the broker link; false when the link is gone.
  BrokerTransport(std::string peer_id, std::function<bool(RelayItem)> outbound)
      : peer_id_(std::move(peer_id)), outbound_(std::move(outbound)) {}
  bool is_websocket() const override { return false; }
  boost::asio::awaitable<Status> send_text(std::string text) override;

 private:
  std::string peer_id_;
  std::function<bool(RelayItem)> outbound_;
};

// Straight onto the transport, never over a data channel.
boost::asio::awaitable<Status> send_on_transport(Transport& transport, net::HostMessage message);
// Over the peer's channel of that class when it takes the message, else over the socket;
// on the broker path only a channel (queued while it connects) will do. Answers whether
// the message was dropped.
boost::asio::awaitable<Result<bool>> send_host_message(Transport& transport, MediaPeer* peer,
                                                       net::HostMessage message, ChannelClass c);
// State messages: a dropped one is accepted.
boost::asio::awaitable<Status> deliver_host_message(Transport& transport, MediaPeer* peer,
                                                    net::HostMessage message, ChannelClass c);
// Messages the client is owed: a dropped one is an error that ends the session.
boost::asio::awaitable<Status> send_or_end_session(Transport& transport, MediaPeer* peer,
                                                   net::HostMessage message, ChannelClass c);
// The class of a message a background task queued for the client.
ChannelClass task_message_class(net::HostMessage message);

namespace slots {
// Handles one client message inside its session, replying over the transport (or the
// peer's channels); answers true when the session must end. The session awaits it before
// it reads the next message.
using DispatchClientMessage = std::function<boost::asio::awaitable<bool>(
    SessionState&, Transport&, const net::ClientMessage&)>;
extern wiring::Slot<DispatchClientMessage> dispatch_client_message;
}  // namespace slots

// ---- media peers of a session ----

// Peers start on the blocking pool (a pipeline set playing waits for its elements): each
// start below is awaited by the session's task, which holds no worker meanwhile.
//
// Gives the session a lobby peer when it has none; every attempt raises the generation. A
// failed start logs a warning and leaves none.
boost::asio::awaitable<void> start_session_lobby(SessionState& s);
// Replaces the session's peer by a mirror of `sources` (none for an empty list); on a failed
// start logs it at debug level, starts a lobby and answers why.
boost::asio::awaitable<std::optional<net::host::SourceFailure>> start_mirror_peer(
    SessionState& s, std::vector<std::string> sources);
// Replaces the session's peer by a mirror of one source encoded at `size` (a paired
// computer's picture of its lent screen); the running peer, or why it could not start. The
// caller answers the failure; no lobby is started.
boost::asio::awaitable<MediaPeerStart> start_sized_mirror_peer(SessionState& s,
                                                               const std::string& source_id,
                                                               StreamSize size);

// The rebuild of the session's mirror for its shown sources: a failed start leaves a lobby
// and tells the client "source-error" (with the first shown source). The error is that of
// a failed delivery, which ends the session.
boost::asio::awaitable<Status> start_session_mirror(Transport& transport, SessionState& s);
// A failed stream gives way to a lobby: the peer stops, the shown sources are emptied, and
// the client is told "source-error" with `reason` and `source_id`.
boost::asio::awaitable<Status> drop_to_lobby(Transport& transport, SessionState& s,
                                             net::host::SourceFailure reason,
                                             std::optional<std::string> source_id);
// What a change of the shared sources, the windows or the displays means for a session
// showing `shown` (chosen by its client when `chosen`): the first shown source that is no
// longer shared, a window that closed or a display that is gone; else whether its display
// stream is to be rebuilt (the displays changed and it is still there); and the "sources"
// message for the client. `display_there` answers whether a source still has bounds. It
// asks the display server: read on the blocking pool.
struct ShownSourcesFound {
  std::optional<std::string> gone;
  bool rebuild = false;
  std::optional<net::HostMessage> sources;
};
ShownSourcesFound read_shown_sources(hub::Hub& hub, const std::optional<std::string>& client_id,
                                     const std::vector<std::string>& shown, bool chosen,
                                     bool displays_changed,
                                     const std::function<bool(std::string_view)>& display_there);
// What follows it: a mirror of a source gone gives way to a lobby ("source-error"
// "unavailable" with that source); a display still there has its stream rebuilt; else the
// client gets "sources" anew.
boost::asio::awaitable<Status> check_shown_sources(Transport& transport, SessionState& s,
                                                   ShownSourcesFound found);
// The tier applied to the running stream, else the mirror rebuilt.
boost::asio::awaitable<Status> apply_or_rebuild(Transport& transport, SessionState& s);
// How long to wait before asking for fresh relay credentials, `now_unix_s` being the wall
// clock: ten minutes before the earliest expiry, but not before half the time left has
// passed; none when no server carries an expiry.
std::optional<std::chrono::milliseconds> relay_refresh_wait(
    const std::vector<net::TurnServer>& servers, std::int64_t now_unix_s);
// When a broker-path session asks for fresh relay credentials: once its list comes due
// (`relay_refresh_wait`), then every 60 s until a new list arrives. Times come from the
// caller: the monotonic `now` and the wall clock's whole seconds.
class RelayRefresh {
 public:
  using Clock = std::chrono::steady_clock;
  // A new list arrived (or the session starts with one).
  void take(const std::vector<net::TurnServer>& servers, Clock::time_point now,
            std::int64_t now_unix_s);
  // Whether a request is due at `now`; when it is, the next one is due 60 s later.
  bool due(Clock::time_point now);
  // When the next request is due; none when no server carries an expiry.
  std::optional<Clock::time_point> next() const { return at_; }

 private:
  std::optional<Clock::time_point> at_;
};

// ---- terminals over a session ----

// Announces the client's live terminals ("terminal-opened" each, with its recent output as
// a replayed "terminal-output" when `replay`), then "terminal-sessions". True when a send
// failed and the session must end.
boost::asio::awaitable<bool> announce_terminals(Transport& transport, MediaPeer* peer,
                                                hub::Hub& hub, const std::string& client_id,
                                                bool replay);
// The same as stop_media_peer, for a task that goes on only once the peer has stopped.
boost::asio::awaitable<void> await_media_peer_stop(SessionState& s);
// The tmux sessions running now (none when tmux is missing, or its listing failed or took
// over 10 s). The first look for tmux runs on `pool`; the listing is awaited holding no thread.
boost::asio::awaitable<std::vector<terminals::TmuxSession>> await_tmux_sessions(
    std::shared_ptr<runtime::BlockingPool> pool);
// "terminal-sessions" with the client's terminals that run without a session attached.
boost::asio::awaitable<bool> send_terminal_sessions(Transport& transport, MediaPeer* peer,
                                                    hub::Hub& hub, const std::string& client_id);

// The tmux sessions the client could attach, listed every 5 s off the session's thread and
// sent in "terminal-tmux" when the list changed.
class TmuxRefresh {
 public:
  TmuxRefresh();
  ~TmuxRefresh();
  TmuxRefresh(const TmuxRefresh&) = delete;
  TmuxRefresh& operator=(const TmuxRefresh&) = delete;
  // Starts a listing for the client (`wake` is called when it is ready); a listing the
  // client may not have is ready at once, empty. Nothing while one runs.
  void start(hub::Hub& hub, const std::string& client_id, std::function<void()> wake);
  // Forgets what was sent: the next listing goes out whatever it holds.
  void reset();
  bool ready() const;
  // Sends a ready listing when it differs from the one last sent. True when the session
  // must end.
  boost::asio::awaitable<bool> deliver(Transport& transport, MediaPeer* peer);

 private:
  struct Job;
  std::unique_ptr<Job> job_;
};

}  // namespace orvane::session
