// The benchmarks' WebSocket clients on plain sockets: a listener and connections on
// 127.0.0.1, and the framing a client speaks (masked text frames out, whole frames in), so
// that the client side costs next to nothing beside the server being measured.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvane/testkit/loopback_listener.hpp"

namespace orvane::bench {

// A connection to 127.0.0.1:`port` from the loopback address `from` (host order), so that
// clients can come from many addresses of 127.0.0.0/8.
inline int connect_to(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != INADDR_LOOPBACK) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One client: its socket and what was read past the last whole frame.
struct Client {
  int fd = -1;
  std::string buffer;
};

inline bool fill(Client& c) {
  char chunk[16384];
  const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  c.buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// A whole server frame's payload from the buffer, when one is there.
inline std::optional<std::string> take_frame(Client& c) {
  if (c.buffer.size() < 2) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(c.buffer.data());
  std::size_t length = b[1] & 0x7f;
  std::size_t at = 2;
  if (length == 126) {
    if (c.buffer.size() < 4) return std::nullopt;
    length = (std::size_t{b[2]} << 8) | b[3];
    at = 4;
  } else if (length == 127) {
    if (c.buffer.size() < 10) return std::nullopt;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | b[2 + i];
    at = 10;
  }
  if (c.buffer.size() < at + length) return std::nullopt;
  std::string payload = c.buffer.substr(at, length);
  c.buffer.erase(0, at + length);
  return payload;
}

inline std::string read_frame(Client& c) {
  for (;;) {
    if (auto f = take_frame(c)) return *f;
    if (!fill(c)) throw std::runtime_error("connection lost");
  }
}

// A masked text frame, as a client sends it.
inline std::string text_frame(const std::string& text) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  if (text.size() < 126) {
    f.push_back(static_cast<char>(0x80 | text.size()));
  } else if (text.size() <= 0xffff) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(text.size() >> 8));
    f.push_back(static_cast<char>(text.size() & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((std::uint64_t{text.size()} >> shift) & 0xff));
  }
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (std::size_t i = 0; i < text.size(); ++i)
    f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return f;
}

// A client connected to the session port (from the loopback address `from`), its WebSocket
// upgraded and the server's first message ("welcome") read.
inline Client open_session_socket(std::uint16_t port, std::uint32_t from = INADDR_LOOPBACK) {
  Client c;
  c.fd = connect_to(port, from);
  if (c.fd < 0) throw std::runtime_error("no connection");
  send_all(c.fd,
           "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n");
  try {
    std::size_t end = std::string::npos;
    while ((end = c.buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(c)) throw std::runtime_error("no upgrade");
    }
    c.buffer.erase(0, end + 4);
    (void)read_frame(c);  // "welcome"
  } catch (...) {
    ::close(c.fd);
    throw;
  }
  return c;
}
}  // namespace orvane::bench

