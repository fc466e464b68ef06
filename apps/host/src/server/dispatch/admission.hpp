// Admission: a session becomes the session of one known client, or is refused, or waits
// (at most 45 seconds) for the operator. Only the dispatcher's own files include this
// header; it reaches Asio through the session's I/O header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "server/dispatch/extras.hpp"
#include "server/session/session_io.hpp"

namespace orvane::dispatch {

inline constexpr std::uint32_t kHostProtocolVersion = 3;
inline constexpr std::chrono::seconds kApprovalWait{45};

struct TokenCredential {
  std::string token;
};
struct SignedCredential {
  std::string nonce;
  std::string signature;
};
using Credential = std::variant<TokenCredential, SignedCredential>;

// Runs admission and the opening of an admitted session; answers true when the session
// must end.
boost::asio::awaitable<bool> admit_client(SessionState& s, session::Transport& transport,
                                          std::string client_id, Credential credential,
                                          std::uint32_t protocol_version, bool quiet);

// Sends one reply as its mode asks; answers true when the session must end.
boost::asio::awaitable<bool> send_reply(SessionState& s, session::Transport& transport,
                                        Outgoing out);
// Sends the replies in order, stopping at the first that ends the session; then the
// arm's own end.
boost::asio::awaitable<bool> send_replies(SessionState& s, session::Transport& transport,
                                          Replies replies);

}  // namespace orvane::dispatch
