// The sockets the session server hands on: a WebSocket that "/ws" upgraded, and a request of
// the agent listener with its connection, with the reads and writes every server makes on
// them. Includes Beast: only the code that runs sessions or agent routes includes this
// header.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/devices.hpp"
#include "server/http/client_limits.hpp"

namespace orvane::server {

using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using ChunkedHead = boost::beast::http::response_serializer<boost::beast::http::empty_body>;
using IoError = boost::system::error_code;

// The reads and writes of the servers' sockets, each answering the error that ended it
// (none on success). Beast's operations are large templates that take most of the time
// spent compiling the code that calls them; they are instantiated once, behind these
// functions (socket_io.cpp), instead of in every unit that talks on a socket.
namespace socket_io {
// WebSocket: one text message; one binary message; the next message whole into `buffer`, or
// into `message` (its kind by stream.got_text()); the server side of the opening handshake
// for `request`; a close frame without a reason; a ping frame without data.
boost::asio::awaitable<IoError> write_text(WebSocketStream& stream, std::string_view text);
boost::asio::awaitable<IoError> write_binary(WebSocketStream& stream, std::string_view bytes);
boost::asio::awaitable<IoError> read(WebSocketStream& stream, boost::beast::flat_buffer& buffer);
// The message's bytes go from the socket straight into `message`, which the caller can keep
// without a copy: a transfer's 64 KiB chunks arrive so. What `message` held is overwritten
// and cut to the message, its room used as it is (a used chunk frame's is not filled again).
boost::asio::awaitable<IoError> read(WebSocketStream& stream, std::string& message);
boost::asio::awaitable<IoError> accept(WebSocketStream& stream, const HttpRequest& request);
boost::asio::awaitable<IoError> close(WebSocketStream& stream);
boost::asio::awaitable<IoError> close(WebSocketStream& stream,
                                      boost::beast::websocket::close_code code);
boost::asio::awaitable<IoError> ping(WebSocketStream& stream);
// HTTP: a request's header, or the whole request, into `parser`; one response whole; the
// header of a chunked response, one chunk, the last chunk.
boost::asio::awaitable<IoError> read_header(boost::beast::tcp_stream& stream,
                                            boost::beast::flat_buffer& buffer,
                                            RequestParser& parser);
boost::asio::awaitable<IoError> read(boost::beast::tcp_stream& stream,
                                     boost::beast::flat_buffer& buffer, RequestParser& parser);
boost::asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, HttpResponse& response);
// One response whole, failing with a timeout once a piece of it has waited `stall` for the
// peer to take it, or once the whole has taken longer than `stall` and a second for each
// kAgentSlowestRead bytes of it: a peer that reads slowly is served, one that stopped
// reading or reads too slowly to take its answer is not. `written` (when given) is told
// how many bytes were written.
boost::asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, HttpResponse& response,
                                      std::chrono::steady_clock::duration stall,
                                      std::size_t* written = nullptr);
// Bytes whole, under the same time rule.
boost::asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, std::string_view bytes,
                                      std::chrono::steady_clock::duration stall,
                                      std::size_t* written = nullptr);
// The response as it is written, added to `out`.
void append(HttpResponse& response, std::string& out);
boost::asio::awaitable<IoError> write_header(boost::beast::tcp_stream& stream, ChunkedHead& head);
boost::asio::awaitable<IoError> write_chunk(boost::beast::tcp_stream& stream,
                                            std::string_view data);
boost::asio::awaitable<IoError> write_last_chunk(boost::beast::tcp_stream& stream);
}  // namespace socket_io

// A connection's place among a listener's connections (server/http/client_limits.hpp). On
// the agent listener, a full listener closes first the connection that has waited longest
// on its peer to read its answers (or on a person to answer), then the one that has waited
// longest for its request head; the host's own work on a request makes it wait on nobody.
// On the session port, an unadmitted connection is sheltered for a while from its welcome.
class ConnectionPlace {
 public:
  virtual ~ConnectionPlace() = default;
  // The agent listener's: who the connection waits on now.
  virtual void awaits(Awaited) {}
  // The session port's: the connection's welcome has been written; its client sent its
  // proof; its client was admitted; its plain request was answered.
  virtual void welcomed() {}
  virtual void proving() {}
  virtual void admitted(const std::string& /*device*/) {}
  virtual void answered() {}
  // The session port's: a place kept for a plain request, answered in one exchange.
  virtual bool one_exchange() const { return false; }
};

// One upgraded socket. Until its session admits the client, the connection counts against
// the limits of unadmitted connections and a message may be at most 1 MiB.
class UpgradedSocket {
 public:
  UpgradedSocket(WebSocketStream stream, std::shared_ptr<ConnectionPlace> ticket)
      : stream_(std::move(stream)), ticket_(std::move(ticket)) {}

  WebSocketStream& stream() { return stream_; }
  // The client is admitted: the connection leaves the unadmitted count and messages may
  // be up to 64 MiB.
  void mark_admitted();
  bool admitted() const { return !ticket_; }
  // The welcome has been written: an unadmitted connection is sheltered from now.
  void mark_welcomed() {
    if (ticket_) ticket_->welcomed();
  }
  // The client sent its proof: its place is kept while it is checked. Its proof was taken:
  // the connection no longer counts as a stranger's, whenever it ends.
  void mark_proving() {
    if (ticket_) ticket_->proving();
  }
  void mark_proved(const std::string& device = {}) {
    if (ticket_) ticket_->admitted(device);
  }

 private:
  WebSocketStream stream_;
  std::shared_ptr<ConnectionPlace> ticket_;  // the connection's place among the unadmitted ones
};

// A parked session, as access control's resume-token registry holds it. `take_over` hands
// it the new socket, for it to run on its own task; false when it has ended meanwhile.
class ResumableSession : public access::ParkedSession {
 public:
  virtual bool take_over(std::shared_ptr<UpgradedSocket> socket) = 0;
};

// The user that owns the IPv4 TCP socket on this machine bound to `from` and connected to
// `to` (a loopback peer's socket, seen from its side), as the kernel tells of that one
// socket; none when it does not.
std::optional<unsigned> socket_owner(const boost::asio::ip::tcp::endpoint& from,
                                     const boost::asio::ip::tcp::endpoint& to);

// A request of the agent listener, its connection and what was read past it.
class AgentExchange {
 public:
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  HttpRequest request;
  std::string base_url;  // "http://127.0.0.1:<port>"
  std::shared_ptr<ConnectionPlace>
      place;  // the connection's place among the listener's connections
  // The bytes of answers written on the connection that its peer may not have read yet: at
  // most what was written since the kernel last told how much was left unread.
  std::size_t unconfirmed = 0;
  // Since when its peer has left more than kAgentCaughtUp unread, and how much then and
  // written since; when the kernel was last asked, and the pause before it is asked again.
  struct Behind {
    std::chrono::steady_clock::time_point since;
    std::size_t left = 0;
    std::size_t written = 0;
    std::chrono::steady_clock::time_point asked;
    std::chrono::milliseconds pause{20};
  };
  std::optional<Behind> behind;
  // Answers made and not written yet: those of requests its peer sent ahead, written
  // together once the next request is not in whole or they fill what may be written ahead.
  std::string ahead;
  // The connection's own end and its peer's, as they were when it was handed over.
  boost::asio::ip::tcp::endpoint local;
  boost::asio::ip::tcp::endpoint remote;
  explicit AgentExchange(boost::beast::tcp_stream s) : stream(std::move(s)) {
    boost::system::error_code ec;
    local = stream.socket().local_endpoint(ec);
    remote = stream.socket().remote_endpoint(ec);
    buffer.reserve(kAgentReadSize);
  }
  // Marks who the connection waits on, when it has a place. While the buffer holds what
  // its peer sent ahead of taking its answers, the connection waits on that peer.
  void awaits(Awaited awaited) {
    if (!place) return;
    if (buffer.size() > 0 && (awaited == Awaited::host || awaited == Awaited::request)) {
      awaited = Awaited::ahead;
    }
    place->awaits(awaited);
  }
};

// What of the answers sent on an agent connection its peer has not read yet: the bytes
// still queued here and those its socket holds unread (the listener is on loopback: the
// peer's socket is on this machine). None when the kernel does not tell, as when the peer's
// socket is gone.
std::optional<std::size_t> unread_by_peer(AgentExchange& exchange);

// Whether the peer reads the answers it was sent, `written` more bytes of them just now.
// At once when it cannot have more than kAgentUnreadLimit bytes unread (it was written no
// more since it was last seen to have read down to that), or when the kernel says it has no
// more; else once it has read down to that (half of it for a peer that sent its next
// requests before taking these answers). A peer that has left more than kAgentCaughtUp
// unread is behind until it reads down to that, and must read at kAgentSlowestRead at
// least after the first kAgentWriteStall of it; one that does not is answered false, and
// its connection is reset when it closes. The kernel is asked again after 20 ms, then at
// twice the pause each time up to a second, and a peer that is behind is asked no sooner
// for what was written to it since its last question: a peer that keeps up costs one
// question for each kAgentUnreadLimit bytes of its answers, one that falls behind about one
// a second.
boost::asio::awaitable<bool> peer_keeps_up(AgentExchange& exchange, std::size_t written);
// How many more bytes of answers the exchange may write before the kernel is asked whether
// its peer reads them (peer_keeps_up).
std::size_t write_ahead_room(const AgentExchange& exchange);

// Answers the exchange's request with `response`; false when the connection is done (the
// answer closes it, could not be written, or its peer does not keep up). While its peer
// has sent more than this request, a small answer waits among those made ahead (and
// `response` is left as it was written), as long as they stay within write_ahead_room:
// the peer gets them in one piece, and is asked about as it would be for each. Whoever
// goes on to wait on the peer or on other work writes them first (write_ahead).
boost::asio::awaitable<bool> answer(AgentExchange& exchange, HttpResponse& response);
// Writes the answers made ahead, if any, then waits while its peer does not keep up with
// them; false when the connection is done.
boost::asio::awaitable<bool> write_ahead(AgentExchange& exchange);
// The next request into exchange.request when the buffer holds it whole (under the limits
// given), without waiting on the socket; false, and nothing taken, when it does not.
bool take_buffered_request(AgentExchange& exchange, std::size_t header_limit,
                           std::size_t body_limit);

}  // namespace orvane::server
