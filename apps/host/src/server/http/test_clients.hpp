// Raw clients of the listeners for the tests that flood them on loopback: connections from
// any loopback address, requests that must be answered within a second, and what the other
// side has closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::server::test_clients {

// A TCP connection to 127.0.0.1:`port` from `source` (a loopback address); -1 on failure.
inline int connect_from(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How many of `fds` the other side has closed within `wait`.
inline int closed_by_peer(const std::vector<int>& fds, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::set<int> closed;
  while (std::chrono::steady_clock::now() < until) {
    for (int fd : fds) {
      if (closed.count(fd)) continue;
      pollfd p{fd, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) closed.insert(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return static_cast<int>(closed.size());
}

// Whether the process may hold both ends of every connection of a full agent listener:
// about 1,600 descriptors.
inline bool descriptors_for_both_ends() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_max >= 4096;
}

// An agent's "initialize" request to the listener on `port`.
inline std::string initialize_request(std::uint16_t port) {
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
      R"("capabilities":{},"clientInfo":{"name":"agent","version":"1"}}})";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nAccept: application/json, "
         "text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request from `source` that must be answered within a second: its status line, or
// nothing.
inline std::optional<std::string> answered_within_a_second(const char* source, std::uint16_t port,
                                                    const std::string& request) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const int fd = connect_from(source, port);
  if (fd < 0) return std::nullopt;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  while (std::chrono::steady_clock::now() < until && got.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char buf[1024];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (got.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  return got.substr(0, got.find("\r\n"));
}

// The resident memory of this process in KiB (VmRSS).
inline long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Whether the listener has closed `fd` (its end, or a reset), told without reading from it.
inline bool ended_by_listener(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace orvane::server::test_clients
