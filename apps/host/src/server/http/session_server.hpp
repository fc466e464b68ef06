// The local session server: plain HTTP and WebSocket on the session port, served on the
// program's asynchronous runtime, and the agent endpoint's loopback listener beside it.
//
// The session port faces the LAN, so every connection is held to fixed limits before it is
// admitted to a session: at most 32 open connections per peer address and 512 in all (a
// full table makes room from the largest network and its busiest address, else from the
// connections out of their 2 s shelter or of addresses that stand worse, else refuses the
// new one, server/http/client_limits.hpp; sixteen more places serve one plain request each),
// at most 120 seconds unadmitted, what the host holds for a
// client within a byte budget, a request must arrive whole within 10 seconds, an idle keep-alive
// connection is closed after 30 seconds, headers are limited to 8 KiB (431) and bodies to
// 1 MiB (413), and a WebSocket message over 1 MiB closes the socket with 1009 until the
// session admits its client (64 MiB after).
//
// Beast stays out of this header; server/http/upgraded_socket.hpp carries the socket type
// for the code that runs sessions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "server/http/client_limits.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::server {

inline constexpr std::size_t kPeerConnectionLimit = 32;
inline constexpr std::size_t kConnectionLimit = 512;
// Beside them, places that only a connection from an address none of whose connections
// ended unproved lately may take when the table refuses it: one plain request (the health
// and pairing routes) within kPlainRequestTime, answered and closed; "/ws" is answered 503.
inline constexpr std::size_t kPlainRequestReserve = 16;
// Connections let in on trial beside an address's full share of the table, to prove
// themselves within their shelter: per address and in all (client_limits.hpp).
inline constexpr std::size_t kPeerTrialLimit = 32;
inline constexpr std::size_t kTrialLimit = 64;
inline constexpr std::chrono::seconds kPlainRequestTime{2};
// The agent listener's open connections: per peer address and in all. When either is
// full, the connection that has waited longest for its request head is closed for the new
// one (server/http/client_limits.hpp); a request head must arrive whole within 3 seconds,
// and an answer whose bytes wait 3 seconds for the peer to take them closes the connection.
// Each connection's socket buffers hold at most kAgentSocketBuffer bytes each way (twice
// that as the kernel counts them), whatever is sent to it and not read from it.
inline constexpr std::size_t kAgentPeerConnectionLimit = 256;
inline constexpr std::size_t kAgentConnectionLimit = 512;
inline constexpr std::chrono::seconds kAgentRequestHeadTime{3};
inline constexpr std::chrono::seconds kAgentWriteStall{3};
inline constexpr int kAgentSocketBuffer = 64 * 1024;
// A peer may leave this much of its answers unread before the next request is read:
// pipelined requests whose answers go unread make the connection wait on its peer, and
// end it at the write deadline.
inline constexpr std::size_t kAgentUnreadLimit = 32 * 1024;
// A read of an agent connection takes up to this much of what its peer sent: the requests a
// peer sent ahead are answered many at a time.
inline constexpr std::size_t kAgentReadSize = 8 * 1024;
// A peer that has left more than kAgentCaughtUp of its answers unread is behind until it
// reads down to that, and must read at kAgentSlowestRead bytes a second at least after the
// first kAgentWriteStall of it: a connection that reads slower is closed. An answer's bytes
// must be taken within kAgentWriteStall and a second for each kAgentSlowestRead of them.
inline constexpr std::size_t kAgentCaughtUp = 8 * 1024;
inline constexpr std::size_t kAgentSlowestRead = 16 * 1024;
inline constexpr std::chrono::seconds kRequestTime{10};
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kUnadmittedMessageLimit = 1024 * 1024;
inline constexpr std::size_t kAdmittedMessageLimit = 64 * 1024 * 1024;
inline constexpr std::uint32_t kProtocolVersion = 3;

// A WebSocket that "/ws" upgraded (server/http/upgraded_socket.hpp).
class UpgradedSocket;
// One request that reached the agent listener, with its connection
// (server/http/upgraded_socket.hpp).
class AgentExchange;

namespace slots {
// Runs a fresh session on an upgraded socket to its end, on the calling task's thread of
// the runtime; `local_ip` is the address of this machine that the client reached.
// Unfilled: the socket is greeted with "welcome" and what the client sends is dropped.
extern wiring::Slot<std::function<void(std::shared_ptr<UpgradedSocket>, std::string local_ip)>>
    start_session;
// Answers one request of the agent listener; false leaves the answer to the listener
// (404). The exchange may be kept to stream on its connection.
extern wiring::Slot<std::function<bool(std::shared_ptr<AgentExchange>)>> agent_router;
}  // namespace slots

// ---- serving ----

// What a session server is given beside its fixed limits. The program serves with the
// defaults; a server in a test may be given a shorter admission deadline.
struct SessionServerOptions {
  // A connection that no session admitted within this time is closed (checked once a second).
  std::chrono::steady_clock::duration admission_deadline = kAdmissionDeadline;
};

// Serves the session port on the Hub's runtime: takes the listening socket over (the
// caller's handle no longer owns it), logs "Orvane server listening on http://<address>"
// and accepts until the process ends. Fails when the socket cannot be prepared; the socket
// is closed then.
Status start_session_server(std::shared_ptr<hub::Hub> hub, int listener_fd,
                            SessionServerOptions options = {});

// The agent listener's port: the session port plus one, wrapping 65535 to 0; 36401 without
// a session port.
std::uint16_t agent_port_for(std::optional<std::uint16_t> session_port);
// {"url": base} with two-space indentation and no final line break.
std::string connection_json_text(std::string_view base_url);
// Writes the connection file naming `base_url`, unless another running copy of the program
// on the same data folder wrote it: the copy that holds a lock on "<file>.lock" (taken here
// and kept until the process ends, however it ends) owns the file. Answers whether this
// process owns it, and so wrote it. When it does not, a thread waits for the owner to end
// and then takes the lock and writes the file naming this copy.
Result<bool> claim_connection_file(const std::filesystem::path& connection_file,
                                   std::string_view base_url);
// Binds 127.0.0.1 at `port` (else at a port the system picks, with a warning), writes the
// connection file naming it (see claim_connection_file) and serves the agent listener on
// the Hub's runtime. Answers the base address ("http://127.0.0.1:<port>").
Result<std::string> start_agent_server(std::shared_ptr<hub::Hub> hub,
                                       const std::filesystem::path& connection_file,
                                       std::uint16_t port);

// ---- requests from the network ----

// Whether a request that changes state or opens a socket may go on: the Host header is an
// IP literal, "localhost", this machine's name or a name only the local network or tailnet
// resolves (a single label, a ".local" or a ".ts.net" name), with any port; and an Origin,
// when sent, is "http://" followed by that Host exactly. Anything else is a cross-site
// request or a rebinding of a foreign name to this host.
bool same_site_request(std::string_view host, std::optional<std::string_view> origin,
                       std::string_view machine_name);
// The agent listener's rule: Host is "127.0.0.1:<port>" or "localhost:<port>", and an
// Origin, when sent, is "http://" followed by that Host.
bool agent_request_allowed(std::string_view host, std::optional<std::string_view> origin,
                           std::uint16_t port);

// ---- the web client's files ----

// The web client directory: ORVANE_CLIENT_DIR when set to valid UTF-8 (verbatim, even
// empty); else "client-dist" in `resources` (the program's resource folder, given when
// the program runs with its front end) when that exists; else the build tree's client.
std::filesystem::path client_dir(
    const std::optional<std::filesystem::path>& resources = std::nullopt);
// Logs what is served and warns about a missing or stale client.
void check_client_dir(const std::filesystem::path& dir);
// "just now", "5m ago", "3h07m ago", "2d ago".
std::string age_text(std::chrono::seconds age);
// The file below `root` that a request path names, or none when the path is not one this
// server serves: "..", a NUL, a backslash or an encoded "/" in it, or a path that resolves
// outside the directory (through a link too). A directory names its "index.html".
std::optional<std::filesystem::path> client_file_for(const std::filesystem::path& root,
                                                     std::string_view request_path);

// ---- public keys ----

// An Ed25519 public key as canonical padded standard Base64 of 32 bytes that decode to a
// point on the curve; none otherwise.
std::optional<std::array<std::uint8_t, 32>> decode_public_key(std::string_view text);
// Whether 32 bytes are the compressed form of a point on Ed25519 (y below the field prime,
// x recoverable, and not "negative zero").
bool is_ed25519_point(const std::array<std::uint8_t, 32>& bytes);

}  // namespace orvane::server
