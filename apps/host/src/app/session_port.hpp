// The session port: the one TCP port of the local session server, chosen and bound once at
// start-up. The first free base of six candidate blocks (36400, 36500, ... 36900) on every
// IPv4 interface, or the port that ORVANE_PORT names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/port_status.hpp"

namespace orvane::app {

// A listening TCP socket, closed when the last owner lets go. The session server takes it
// over when it starts.
class SessionListener {
 public:
  explicit SessionListener(int fd) : fd_(fd) {}
  ~SessionListener();
  SessionListener(const SessionListener&) = delete;
  SessionListener& operator=(const SessionListener&) = delete;
  int fd() const { return fd_; }
  // Hands the socket over; the listener no longer closes it.
  int release();

 private:
  int fd_;
};

struct SessionPortChoice {
  std::shared_ptr<SessionListener> listener;  // none when no port could be bound
  // The bound port, or without a listener the number of candidate blocks tried.
  std::uint16_t port_or_tried = 0;
};

struct SessionPortOptions {
  std::optional<std::string> env_port;  // the text of ORVANE_PORT, when set
  std::uint16_t base = commands::kDefaultSessionPortBase;
  std::uint16_t blocks = 6;
  std::uint16_t step = 100;
};

// The options of this process: ORVANE_PORT from the environment and the standard blocks.
SessionPortOptions session_port_options_from_env();

// "+40000" and "40000" give 40000; the empty text, a lone sign, "-1", "40000x" or a value
// above 65535 give none.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Binds 0.0.0.0 at the port ORVANE_PORT names (when it parses), else at the first free
// candidate base. With ORVANE_PORT=0 the system picks the port, and the port reported is
// the one it picked.
SessionPortChoice bind_session_port(const SessionPortOptions& options);

// How the choice went, for server information.
commands::PortStatus port_status_of(const SessionPortChoice& choice,
                                    std::uint16_t default_base = commands::kDefaultSessionPortBase);

// "no free session port in 36400..=<last> (<n> block(s) tried)"
std::string no_free_session_port_text(std::uint16_t tried_blocks,
                                      std::uint16_t base = commands::kDefaultSessionPortBase,
                                      std::uint16_t step = 100);

}  // namespace orvane::app
