// The sealed lane between two paired computers, for both ends of one WebSocket: the roaming
// computer that offers desk-seal (the initiator) and the host that answers it.
//
// Each end contributes a fresh X25519 key and signs its half with its Ed25519 host identity
// key; both derive one AES-256-GCM key per direction from SHA-512 over the label line, the
// shared secret, both ephemeral keys, the challenge the socket authenticated with and the
// client id. Frames are numbered from 0 in each direction and carry their number in clear
// as the GCM nonce's last 8 bytes and as associated data; a frame that does not open
// closes that end of the lane for good.
//
// Wire forms, for other clients (all strings UTF-8, keys and signatures standard Base64
// with padding):
//   peer auth statement  "orvane-peer-auth-v1\n" challenge "\n" client id
//   desk-seal statement  "orvane-desk-seal-v1\n" challenge "\n" client id "\n"
//                        initiator's key (32) [answerer's key (32), answerer only]
//   lane keys            SHA-512("orvane-desk-seal-v1\n" shared(32) initiator's key(32)
//                        answerer's key(32) challenge 0x00 client id): bytes 0-31 carry
//                        initiator to answerer, 32-63 answerer to initiator
//   sealed frame         counter (8, big-endian) ciphertext(kind byte, payload) tag (16);
//                        nonce 00000000 counter, associated data the counter bytes
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/result.hpp"

namespace orvane::identity {
class SigningKey;
}

namespace orvane::desk_seal {

using LaneKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kPeerAuthLabel = "orvane-peer-auth-v1\n";
inline constexpr std::string_view kDeskSealLabel = "orvane-desk-seal-v1\n";
static_assert(kPeerAuthLabel.size() == 20 && kDeskSealLabel.size() == 20);

// Frame kinds: a transfer (or session) message as JSON text, a transfer chunk frame.
inline constexpr std::uint8_t kMessageFrame = 0;
inline constexpr std::uint8_t kChunkFrame = 1;
// A sealed frame is its payload and this many bytes.
inline constexpr std::size_t kFrameOverhead = 25;
// Payloads of this many bytes or more are not sealed.
inline constexpr std::uint64_t kMostPayload = std::uint64_t{1} << 36;

// Overwrites bytes that held a secret.
void wipe(void* bytes, std::size_t size);

// An ephemeral X25519 key pair; the secret is wiped when the pair goes away.
struct EphemeralKeyPair {
  LaneKey secret{};
  LaneKey public_key{};
  EphemeralKeyPair() = default;
  EphemeralKeyPair(EphemeralKeyPair&& other) noexcept;
  EphemeralKeyPair& operator=(EphemeralKeyPair&& other) noexcept;
  EphemeralKeyPair(const EphemeralKeyPair&) = delete;
  EphemeralKeyPair& operator=(const EphemeralKeyPair&) = delete;
  ~EphemeralKeyPair();
};
// A fresh pair from the system's random source.
EphemeralKeyPair new_ephemeral_keypair();
// The public key of a secret (RFC 7748 base point multiplication); none when it fails.
std::optional<LaneKey> x25519_public_key(const LaneKey& secret);
// X25519(secret, peer's public key); none when it fails (an all-zero result included).
std::optional<LaneKey> x25519(const LaneKey& secret, const LaneKey& peer_public);

enum class Role : std::uint8_t { initiator, answerer };

// One end's two keys; wiped when they go away.
struct LaneKeys {
  LaneKey seal{};
  LaneKey open{};
  LaneKeys() = default;
  LaneKeys(const LaneKeys& other) = default;
  LaneKeys& operator=(const LaneKeys& other) = default;
  ~LaneKeys();
};

// The bytes each side signs: the initiator's statement holds its own key, the answerer's
// the initiator's key and then its own.
std::string peer_auth_statement(std::string_view challenge, std::string_view client_id);
std::string desk_seal_statement(std::string_view challenge, std::string_view client_id,
                                const LaneKey& first_key, const std::optional<LaneKey>& second_key);
// The keys of `role` from its own pair and the other end's public key; none when the
// shared secret is all zero (a key that contributes nothing).
std::optional<LaneKeys> derive_lane_keys(const EphemeralKeyPair& own, Role role,
                                         const LaneKey& peer_public, std::string_view challenge,
                                         std::string_view client_id);
// Standard Base64 of exactly 32 bytes; none otherwise (the point itself is not checked).
std::optional<LaneKey> decode_ephemeral_key(std::string_view text);
// Whether `signature` (Base64 of 64 bytes) by `identity_key` (Base64 of a 32-byte Ed25519
// key) signs the statement of the challenge, the client id and the keys.
bool verify_desk_seal_half(std::string_view identity_key, std::string_view signature,
                           std::string_view challenge, std::string_view client_id,
                           const LaneKey& first_key, const std::optional<LaneKey>& second_key);
// Whether `signature` signs the peer auth statement by `identity_key`.
bool verify_peer_auth(std::string_view identity_key, std::string_view challenge,
                      std::string_view client_id, std::string_view signature);
// Signs bytes with the identity key: standard Base64 of the 64-byte signature.
Result<std::string> sign_base64(const identity::SigningKey& key, std::string_view bytes);

// The sealing state of one socket between two paired computers.
class DeskSeal {
 public:
  DeskSeal();
  ~DeskSeal();
  DeskSeal(const DeskSeal&) = delete;
  DeskSeal& operator=(const DeskSeal&) = delete;

  // Traffic on this socket travels sealed from now on; never cleared.
  void mark_sealed() { sealed_.store(true); }
  bool is_sealed() const { return sealed_.load(); }
  bool closed() const { return closed_.load(); }
  // Keys are present and no frame failed to open.
  bool has_keys() const;
  // Sets the sealed flag, then replaces any keys (both counters back at 0). A closed lane
  // stays closed.
  void install(const LaneKeys& keys);
  // One sealed frame; none when closed, without keys, for a payload of 2^36 bytes or more,
  // or once the counter is spent.
  std::optional<std::string> seal(std::uint8_t kind, std::string_view payload);
  // (kind, payload) of the next frame; none when closed (quietly) or when the frame does
  // not open, which closes the lane.
  std::optional<std::pair<std::uint8_t, std::string>> open(std::string_view frame);

 private:
  struct Lane;
  std::atomic<bool> sealed_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::unique_ptr<Lane> lane_;
};

// ---- the initiator ----

// What the initiator keeps between its desk-seal and the answer; wipes its secret when
// dropped.
struct PendingDeskSeal {
  std::string peer_identity_key;  // the answerer's identity key (Base64) from pairing
  std::string challenge;
  std::string client_id;
  EphemeralKeyPair pair;
};
struct DeskSealRequest {
  std::string public_key;  // Base64 of the ephemeral key
  std::string signature;   // Base64 of the signature of the one-key statement
  PendingDeskSeal pending;
};
// A fresh request for the socket authenticated with `challenge` as `client_id`.
Result<DeskSealRequest> begin_desk_seal(const identity::SigningKey& key,
                                        std::string peer_identity_key, std::string challenge,
                                        std::string client_id);
// The same, signed by `sign` (standard Base64 of the identity key's signature).
Result<DeskSealRequest> begin_desk_seal_with(
    const std::function<Result<std::string>(std::string_view)>& sign, std::string peer_identity_key,
    std::string challenge, std::string client_id);
enum class InitiatorOutcome : std::uint8_t {
  sealed,
  empty_answer,    // publicKey or signature missing or not a string
  bad_key,         // publicKey is not 32 bytes of Base64
  unsigned_half,   // the signature does not verify with the peer's identity key
  no_contribution  // the shared secret is all zero
};
// Completes the exchange with the answer's fields; only `sealed` installs anything. Logs
// under orvane::desk. The pending state (and its secret) is gone afterwards.
InitiatorOutcome seal_lane_as_initiator(PendingDeskSeal pending, DeskSeal& seal,
                                        const std::optional<std::string>& public_key,
                                        const std::optional<std::string>& signature);

// ---- the answerer ----

struct DeskSealAnswer {
  std::string public_key;  // Base64 of the answerer's ephemeral key
  std::string signature;   // Base64 of the signature of the two-key statement
  LaneKeys keys;           // to install once the answer is queued
};
// Checks a request against the initiator's stored identity key and prepares the answer;
// the error's text is the refusal's reason ("its ephemeral key is not a key", "it did not
// sign its half", "the key agreement contributed nothing").
Result<DeskSealAnswer> answer_desk_seal_half(const identity::SigningKey& key,
                                             std::string_view initiator_identity_key,
                                             std::string_view challenge, std::string_view client_id,
                                             std::string_view public_key,
                                             std::string_view signature);

}  // namespace orvane::desk_seal
