// Bearer secrets and the statements this host signs with its identity key.
//
// A bearer secret (device token, launch token, OAuth access and refresh token) is 32
// random bytes in URL-safe Base64 without padding, handed to its holder once; only the
// lowercase hex SHA-256 of the token text is kept. A presented token is hashed the same
// way and compared in constant time.
//
// Label lines, fixed for every checker of these statements (the cloud broker and the
// clients): the host assertion signs kAssertionLabel, a line feed and the payload; the
// host proof signs kProofLabel, a line feed, the nonce, a line feed and the fingerprint.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::identity {
struct Identity;
}

namespace orvane::access {

inline constexpr std::string_view kAssertionLabel = "orvane-host-assertion-v1";  // 24 bytes
inline constexpr std::string_view kProofLabel = "orvane-host-proof-v1";          // 20 bytes

struct TokenWithHash {
  std::string token;  // 43 characters, shown once
  std::string hash;   // 64 lowercase hex digits, stored
};
TokenWithHash new_token_with_hash();
// The stored form of a presented token.
std::string token_hash(std::string_view token);
// Constant-time comparison of a presented token with a stored hash.
bool token_matches(std::string_view token, std::string_view stored_hash);

// The host ticket: what a link's fragment carries to the web client that opens it. Keys in
// this order, optional ones left out: v, hostId, hostName, hostPublicKey, clientId, token,
// expiresAtMs, sourceId, mode, and for links through the cloud apiOrigin, relayToken,
// relayTokenExpMs and picture.
struct HostTicket {
  std::string host_id, host_name, host_public_key, client_id, token;
  std::int64_t expires_at_ms = 0;
  std::optional<std::string> source_id, mode;
  std::optional<std::string> api_origin, relay_token;
  std::optional<std::int64_t> relay_token_exp_ms;
  std::optional<bool> picture;
};
std::string write_host_ticket(const HostTicket& ticket);

// base64url(payload) "." base64url(signature); payload {"host","exp"} compact.
Result<std::string> sign_host_assertion(const identity::Identity& id, std::int64_t expires_at_ms);
// Checks an assertion against a public key; the host id and expiry when it holds.
struct HostAssertion {
  std::string host;
  std::int64_t exp = 0;
};
std::optional<HostAssertion> verify_host_assertion(std::string_view assertion,
                                                   const std::array<std::uint8_t, 32>& key);
// Standard Base64 of the signature over the proof message.
Result<std::string> host_proof(const identity::Identity& id, std::string_view nonce,
                               std::string_view fingerprint);

}  // namespace orvane::access
