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

std::optional<std::size_t> unread_by_peer(tcp::socket& socket) {
  boost::system::error_code ec;
  const auto mine = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  int queued = 0;  // sent from here and not yet taken in by the peer's socket
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return std::nullopt;
  const auto received = socket_diag(peer, mine);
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

asio::awaitable<bool> peer_keeps_up(AgentExchange& exchange, std::size_t written) {
  exchange.unconfirmed += written;
  if (exchange.behind) exchange.behind->written += written;
  // A peer that sent more requests before taking these answers has half as much written
  // ahead of its reading: it is answered on once it has read down to that.
  const std::size_t limit = exchange.buffer.size() > 0 ? kAgentUnreadLimit / 2 : kAgentUnreadLimit;
  // It cannot have more unread than it was written since it was last seen to keep up.
  if (exchange.unconfirmed <= limit) co_return true;
  auto& socket = exchange.stream.socket();
  auto left = unread_by_peer(socket);
  // A peer the table does not show (not on this machine) is judged by its writes alone.
  if (!left) {
    exchange.unconfirmed = 0;
    exchange.behind.reset();
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    exchange.unconfirmed = *left;
    const auto now = Clock::now();
    if (*left <= kAgentCaughtUp) {
      exchange.behind.reset();
      co_return true;
    }
    if (!exchange.behind) exchange.behind = AgentExchange::Behind{now, *left, 0};
    auto& behind = *exchange.behind;
    if (!keeps_pace(behind, *left, now)) {
      reset_on_close(socket);
      co_return false;
    }
    if (*left <= limit) co_return true;
    timer.expires_after(behind.pause);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    behind.pause = std::min<std::chrono::milliseconds>(behind.pause * 2, std::chrono::seconds(1));
    left = unread_by_peer(socket);
    if (!left) co_return false;  // the connection ended meanwhile
  }
}

}  // namespace orvane::server
