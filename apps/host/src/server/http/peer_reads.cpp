// Whether the peer of an agent connection reads what it is sent. The agent listener is on
// loopback, so the peer's socket is on this machine: the kernel tells how much of what this
// side sent it has received and not read yet.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"

namespace orvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// What the kernel tells of the IPv4 TCP socket bound to `from` and connected to `to` (the
// peer's socket, seen from its side).
std::optional<inet_diag_msg> socket_diag(const tcp::endpoint& from, const tcp::endpoint& to) {
  if (!from.address().is_v4() || !to.address().is_v4()) return std::nullopt;
  // One socket to the kernel's table for each thread that asks, kept: a slow reader is asked
  // about once a second, and hundreds of them would each open and close one.
  thread_local int fd = -1;
  if (fd < 0) fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = htons(from.port());
  ask.request.id.idiag_dport = htons(to.port());
  const auto src = from.address().to_v4().to_bytes();
  const auto dst = to.address().to_v4().to_bytes();
  std::memcpy(&ask.request.id.idiag_src[0], src.data(), 4);
  std::memcpy(&ask.request.id.idiag_dst[0], dst.data(), 4);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<inet_diag_msg> out;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[1024];
    const auto n = ::recv(fd, answer, sizeof answer, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n)) &&
        h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      std::memcpy(&out.emplace(), NLMSG_DATA(h), sizeof(inet_diag_msg));
    } else if (n < 0 ||
               (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && h->nlmsg_type != NLMSG_ERROR)) {
      // Not the answer to this question: the socket is made anew for the next one.
      ::close(fd);
      fd = -1;
    }
  } else {
    ::close(fd);
    fd = -1;
  }
  return out;
}

}  // namespace

std::optional<unsigned> socket_owner(const tcp::endpoint& from, const tcp::endpoint& to) {
  const auto diag = socket_diag(from, to);
  if (!diag) return std::nullopt;
  return diag->idiag_uid;
}

std::optional<std::size_t> unread_by_peer(AgentExchange& exchange) {
  int queued = 0;  // sent from here and not yet taken in by the peer's socket
  if (::ioctl(exchange.stream.socket().native_handle(), SIOCOUTQ, &queued) != 0) {
    return std::nullopt;
  }
  const auto received = socket_diag(exchange.remote, exchange.local);
  if (!received) return std::nullopt;
  return received->idiag_rqueue + static_cast<std::size_t>(std::max(queued, 0));
}

namespace {

using Clock = std::chrono::steady_clock;

// Whether a peer that fell behind has read at kAgentSlowestRead since the first
// kAgentWriteStall of it, `left` unread now.
bool keeps_pace(const AgentExchange::Behind& behind, std::size_t left, Clock::time_point now) {
  const auto elapsed = now - behind.since;
  if (elapsed <= kAgentWriteStall) return true;
  const std::size_t owed = behind.left + behind.written;
  const std::size_t read = owed > left ? owed - left : 0;
  const double due =
      std::chrono::duration<double>(elapsed - kAgentWriteStall).count() * kAgentSlowestRead;
  return static_cast<double>(read) >= due;
}

// The connection is reset when it closes: what it was sent and never read is dropped at
// once, and its peer is told.
void reset_on_close(tcp::socket& socket) {
  const linger now{1, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

}  // namespace

namespace {
// What the peer may leave unread before it is asked whether it reads: a peer that sent more
// requests before taking its answers has half as much written ahead of its reading.
std::size_t unread_limit(const AgentExchange& exchange) {
  return exchange.buffer.size() > 0 ? kAgentUnreadLimit / 2 : kAgentUnreadLimit;
}
}  // namespace

std::size_t write_ahead_room(const AgentExchange& exchange) {
  const std::size_t limit = unread_limit(exchange);
  return exchange.unconfirmed < limit ? limit - exchange.unconfirmed : 0;
}

asio::awaitable<bool> peer_keeps_up(AgentExchange& exchange, std::size_t written) {
  exchange.unconfirmed += written;
  if (exchange.behind) exchange.behind->written += written;
  // It is answered on once it has read down to its limit.
  const std::size_t limit = unread_limit(exchange);
  // It cannot have more unread than it was written since it was last seen to keep up.
  if (exchange.unconfirmed <= limit) co_return true;
  auto& socket = exchange.stream.socket();
  std::optional<std::size_t> left;
  // A peer that was behind when it was last asked is asked again once its pause has passed
  // since: no sooner for what was written meanwhile.
  if (!exchange.behind || Clock::now() >= exchange.behind->asked + exchange.behind->pause) {
    left = unread_by_peer(exchange);
    // A peer the table does not show (not on this machine) is judged by its writes alone.
    if (!left) {
      exchange.unconfirmed = 0;
      exchange.behind.reset();
      co_return true;
    }
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (left) {
      exchange.unconfirmed = *left;
      const auto now = Clock::now();
      if (*left <= kAgentCaughtUp) {
        exchange.behind.reset();
        co_return true;
      }
      if (!exchange.behind) exchange.behind = AgentExchange::Behind{now, *left, 0};
      auto& behind = *exchange.behind;
      behind.asked = now;
      if (!keeps_pace(behind, *left, now)) {
        reset_on_close(socket);
        co_return false;
      }
      if (*left <= limit) co_return true;
    }
    auto& behind = *exchange.behind;
    timer.expires_at(behind.asked + behind.pause);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    behind.pause = std::min<std::chrono::milliseconds>(behind.pause * 2, std::chrono::seconds(1));
    left = unread_by_peer(exchange);
    if (!left) co_return false;  // the connection ended meanwhile
  }
}

namespace {

// Writes the answers made ahead; false when they could not be written. The peer is then
// waited for while it does not keep up, unless the last of them ends the connection.
asio::awaitable<bool> write_out(AgentExchange& exchange, bool last) {
  if (exchange.ahead.empty()) co_return true;
  exchange.awaits(Awaited::reader);
  std::size_t written = 0;
  const auto ec =
      co_await socket_io::write(exchange.stream, exchange.ahead, kAgentWriteStall, &written);
  exchange.ahead.clear();
  if (ec) co_return false;
  if (last) co_return true;
  if (!co_await peer_keeps_up(exchange, written)) co_return false;
  exchange.awaits(Awaited::request);
  co_return true;
}

}  // namespace

asio::awaitable<bool> write_ahead(AgentExchange& exchange) {
  return write_out(exchange, false);
}

asio::awaitable<bool> answer(AgentExchange& exchange, HttpResponse& response) {
  const bool keep = response.keep_alive();
  if (response.body().size() <= kAgentUnreadLimit) {
    // A small answer goes out with those made before it.
    socket_io::append(response, exchange.ahead);
    if (keep && exchange.buffer.size() > 0 && exchange.ahead.size() <= write_ahead_room(exchange)) {
      co_return true;
    }
    const bool written = co_await write_out(exchange, !keep);
    co_return written&& keep;
  }
  // A large one is written from where it is, after those made before it.
  if (!co_await write_ahead(exchange)) co_return false;
  // The answer waits on the peer to take and read it, and then the next request does.
  exchange.awaits(Awaited::reader);
  std::size_t written = 0;
  if (co_await socket_io::write(exchange.stream, response, kAgentWriteStall, &written) || !keep) {
    co_return false;
  }
  if (!co_await peer_keeps_up(exchange, written)) co_return false;
  exchange.awaits(Awaited::request);
  co_return true;
}

bool take_buffered_request(AgentExchange& exchange, std::size_t header_limit,
                           std::size_t body_limit) {
  if (exchange.buffer.size() == 0) return false;
  RequestParser parser;
  parser.header_limit(header_limit);
  parser.body_limit(body_limit);
  parser.eager(true);
  boost::system::error_code ec;
  const std::size_t used = parser.put(exchange.buffer.data(), ec);
  // Not whole, or not a request: the socket's read says which, as for any other.
  if (ec || !parser.is_done()) return false;
  exchange.buffer.consume(used);
  exchange.request = parser.release();
  return true;
}

}  // namespace orvane::server
