// The sealed lane of a session: the keys a paired computer and this host agree on with
// desk-seal, kept in one slot that the session's reader, sender and dispatcher share, and
// the frames sealed and opened with them (AES-256-GCM, one key per direction, frames
// numbered in order).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/session/transfers.hpp"

namespace orvane::dispatch {

using LaneKey = std::array<std::uint8_t, 32>;

// The keys of one end of a lane.
struct LaneKeys {
  LaneKey send{};
  LaneKey receive{};
};

// Which end derives the keys: the host answering desk-seal, or the roaming computer.
enum class LaneSide : std::uint8_t { host, computer };

class SealSlot {
 public:
  // Plain transfer messages are refused from now on; never cleared.
  void mark_sealed() { sealed_.store(true); }
  bool sealed() const { return sealed_.load(); }
  bool closed() const { return closed_.load(); }
  // Sets the sealed flag, then replaces the keys (and their frame counters).
  void install(const LaneKeys& keys);
  // Keys are present and no frame failed to open.
  bool active() const;
  // One outgoing frame: its number (8 bytes, big-endian), the cipher text and the tag;
  // none while no keys are installed.
  std::optional<std::string> seal(std::string_view plain);
  // Opens the next incoming frame; one that does not open (or is out of order) closes
  // the lane.
  std::optional<std::string> open(std::string_view frame);

 private:
  struct Keys {
    LaneKeys keys;
    std::uint64_t sent = 0, received = 0;
  };
  std::atomic<bool> sealed_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::optional<Keys> keys_;
};

// The session's frames over the slot: each sealed frame holds its kind (0 a message, 1 a
// transfer's binary frame) as its first plain byte.
std::shared_ptr<session::FrameSeal> lane_frames(std::shared_ptr<SealSlot> slot);

struct EphemeralKeyPair {
  LaneKey secret{};
  LaneKey public_key{};
};
// An X25519 key pair from the system's random source.
EphemeralKeyPair new_ephemeral_keypair();
// The lane keys of `side` from its ephemeral secret and the other end's ephemeral key,
// bound to the signed nonce and the client id; none when the agreement is all zero.
std::optional<LaneKeys> derive_lane_keys(const LaneKey& own_secret, LaneSide side,
                                         const LaneKey& peer_public, std::string_view nonce,
                                         std::string_view client_id);
// Whether `signature` (standard Base64 of 64 bytes) by the computer's paired key (standard
// Base64 of a 32-byte Ed25519 key) signs the desk-seal statement of the nonce, the client
// id, the computer's ephemeral key and, when given, the host's.
bool desk_seal_signature_matches(std::string_view computer_key, std::string_view signature,
                                 std::string_view nonce, std::string_view client_id,
                                 const LaneKey& computer_ephemeral,
                                 const std::optional<LaneKey>& host_ephemeral);

}  // namespace orvane::dispatch
