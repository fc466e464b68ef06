// A listening socket of a test on a free port of 127.0.0.1, with a thread that accepts its
// connections and hands each to the test's function, closing it afterwards: one at a time,
// or each on a thread of its own, so that a connection whose peer is slow to ask holds up
// none of the others (a browser opens several at once, some before it has anything to ask).
// The servers of the test kit are made of it; a test with a protocol of its own uses it
// directly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::testkit {

// A socket listening on a free port of 127.0.0.1, for a server under test to take over;
// `port` gets the port.
inline int listen_on_loopback(std::uint16_t& port, int backlog = 128) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

class LoopbackListener {
 public:
  enum class Turns { kOneAtATime, kSideBySide };

  // `serve` gets each accepted connection; the listener closes it when `serve` returns.
  // Side by side, each connection is served on a thread of its own; the listener's end
  // waits for them (a `serve` that waits on its peer looks at `stopping()`).
  explicit LoopbackListener(std::function<void(int)> serve, Turns turns = Turns::kOneAtATime)
      : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, turns] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        if (turns == Turns::kSideBySide) {
          connections_.emplace_back([this, c] {
            serve_(c);
            ::close(c);
          });
          continue;
        }
        serve_(c);
        ::close(c);
      }
    });
  }
  ~LoopbackListener() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // True once the listener is being destroyed.
  bool stopping() const { return stop_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> connections_;  // side by side; only the accepting thread adds
  std::thread thread_;
};

// Writes all of `data` to the connection, as far as the peer takes it.
inline void write_all(int connection, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::write(connection, data.data() + sent, data.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::testkit
