// The arms a client may use before it is admitted: pairing by code, vouching through the
// cloud account, the signed-challenge exchange and the host's proof of its identity, and
// the sealed lane a paired computer asks for.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/dispatch/extras.hpp"

namespace orvane::dispatch {

// The bytes a keyed client signs to authenticate: a label line, the nonce, a line feed
// and the client id.
std::string peer_auth_statement(std::string_view nonce, std::string_view client_id);
// Whether `signature` (standard Base64 of 64 bytes) is the Ed25519 signature of the
// statement of `nonce` and `client_id` by `public_key` (standard Base64 of 32 bytes).
bool signed_challenge_matches(std::string_view public_key, std::string_view nonce,
                              std::string_view client_id, std::string_view signature);
// A fresh challenge: 32 random bytes, URL-safe Base64 without padding.
std::string new_challenge_nonce();

Replies handle_auth_challenge(SessionState& s);
Replies handle_verify_host(SessionState& s, const net::ClientMessage::VerifyHost& m);
Replies handle_pair_request(SessionState& s, const net::ClientMessage::PairRequest& m);
// Waits for the cloud's device list without holding a thread of the runtime: concurrent
// requests share one fetch on its own thread, at most kVouchWaitsPerAddress requests of one
// address wait at a time, and a failed fetch answers "cloud-unreachable" for
// kVouchFailureMemory without asking again.
inline constexpr int kVouchWaitsPerAddress = 2;
inline constexpr std::chrono::seconds kVouchFailureMemory{10};
boost::asio::awaitable<Replies> handle_vouch_request(SessionState& s,
                                                     const net::ClientMessage::VouchRequest& m);
Replies handle_desk_seal(SessionState& s, const net::ClientMessage::DeskSeal& m);

}  // namespace orvane::dispatch
