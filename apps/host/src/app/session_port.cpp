#include "app/session_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::app {

namespace {

constexpr int kBacklog = 128;

// A listening socket on 0.0.0.0:port, and the port it is bound to.
std::optional<std::pair<int, std::uint16_t>> listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return std::make_pair(fd, ntohs(addr.sin_port));
}

}  // namespace

SessionListener::~SessionListener() {
  if (fd_ >= 0) ::close(fd_);
}

int SessionListener::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

SessionPortOptions session_port_options_from_env() {
  SessionPortOptions o;
  if (const char* v = std::getenv("ORVANE_PORT")) o.env_port = std::string(v);
  return o;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

SessionPortChoice bind_session_port(const SessionPortOptions& options) {
  if (options.env_port) {
    if (auto port = parse_port_text(*options.env_port)) {
      auto bound = listen_on(*port);
      if (!bound) return {nullptr, 1};
      return {std::make_shared<SessionListener>(bound->first), bound->second};
    }
  }
  for (std::uint16_t k = 0; k < options.blocks; ++k) {
    const std::uint32_t port = options.base + static_cast<std::uint32_t>(k) * options.step;
    if (port > 65535) break;
    if (auto bound = listen_on(static_cast<std::uint16_t>(port))) {
      return {std::make_shared<SessionListener>(bound->first), bound->second};
    }
  }
  return {nullptr, options.blocks};
}

commands::PortStatus port_status_of(const SessionPortChoice& choice, std::uint16_t default_base) {
  commands::PortStatus s;
  s.default_base = default_base;
  if (!choice.listener) {
    s.outcome = commands::PortStatus::Outcome::unavailable;
    s.session_port = default_base;
    s.tried_blocks = choice.port_or_tried;
  } else if (choice.port_or_tried == default_base) {
    s.outcome = commands::PortStatus::Outcome::ok;
    s.session_port = default_base;
  } else {
    s.outcome = commands::PortStatus::Outcome::bumped;
    s.session_port = choice.port_or_tried;
  }
  return s;
}

std::string no_free_session_port_text(std::uint16_t tried, std::uint16_t base, std::uint16_t step) {
  const std::uint32_t last =
      base + static_cast<std::uint32_t>(step) * (std::max<std::uint16_t>(tried, 1) - 1);
  return "no free session port in " + std::to_string(base) + "..=" + std::to_string(last) + " (" +
         std::to_string(tried) + " block(s) tried)";
}

}  // namespace orvane::app
