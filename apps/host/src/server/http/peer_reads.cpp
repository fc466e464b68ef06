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

#include <cstring>
#include <optional>

#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"

namespace orvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The bytes in the receive queue of the IPv4 TCP socket bound to `from` and connected to
// `to` (the peer's socket, seen from its side), from the kernel's socket table.
std::optional<std::size_t> receive_queue_of(const tcp::endpoint& from, const tcp::endpoint& to) {
  if (!from.address().is_v4() || !to.address().is_v4()) return std::nullopt;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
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
  std::optional<std::size_t> out;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[1024];
    const auto n = ::recv(fd, answer, sizeof answer, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<unsigned>(n)) &&
        h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      out = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_rqueue;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::size_t> unread_by_peer(tcp::socket& socket) {
  boost::system::error_code ec;
  const auto mine = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  int queued = 0;  // sent from here and not yet taken in by the peer's socket
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return std::nullopt;
  const auto received = receive_queue_of(peer, mine);
  if (!received) return std::nullopt;
  return *received + static_cast<std::size_t>(std::max(queued, 0));
}

asio::awaitable<bool> peer_keeps_up(boost::beast::tcp_stream& stream,
                                    std::chrono::steady_clock::duration stall) {
  auto left = unread_by_peer(stream.socket());
  // A peer the table does not show (not on this machine) is judged by its writes alone.
  if (!left || *left <= kAgentUnreadLimit) co_return true;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + stall;
  for (;;) {
    pause.expires_after(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto now_left = unread_by_peer(stream.socket());
    if (!now_left) co_return false;  // the connection ended meanwhile
    if (*now_left <= kAgentUnreadLimit) co_return true;
    // A peer that reads, however slowly, is waited for; one that stopped is not.
    if (*now_left < *left) deadline = std::chrono::steady_clock::now() + stall;
    left = now_left;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
  }
}

}  // namespace orvane::server
