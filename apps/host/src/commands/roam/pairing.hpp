// Pairing this computer with a roam peer: by the code the other computer shows ("/api/pair")
// or on the strength of the shared cloud account ("/api/desk/pair"), and the list of the
// account's computers that could join the desk. Both pairings ask the other computer's
// session server over plain HTTP, check its answer and hand the peer to the paired-peer list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::cloud {
struct CloudHost;
}
namespace orvane::commands {
class Bodies;
}

namespace orvane::roam_commands {

// The first session port hosts try; the port of an address that names none.
inline constexpr std::uint16_t kDefaultPeerPort = 36400;

// What a pairing learned of the other computer; the paired-peer record is made of it with
// no screens, no shortcut and the "role" modifier style.
struct PairedPeer {
  std::string host_id;
  std::string host_name;
  std::string address;  // host:port, as the request went to it
  std::string client_id;
  std::optional<std::string> public_key;
  bool operator==(const PairedPeer&) const = default;
};

// This computer as it introduces itself to a peer.
struct PairingSelf {
  std::string host_id;
  std::string host_name;
  std::string public_key;  // standard Base64 with padding, 44 characters
};
PairingSelf pairing_self(const hub::Hub& hub);

// The address as typed, made host:port: trimmed, "http://" then "https://" prefixes and
// trailing "/" removed, ":36400" appended when it holds no ":" and does not begin with "[".
std::string parse_peer_address(std::string_view typed);

// The peer address of a cloud-published origin: the URL's host (IPv6 in brackets) and its
// port, 36400 when it has none or the scheme's default one; none when it does not parse or
// has no host.
std::optional<std::string> origin_peer_address(std::string_view origin);

// Time limits of the pairing requests (tests shorten them).
struct PairingTimes {
  std::int64_t code_total_ms = 10'000;
  std::int64_t account_connect_ms = 10'000;
  std::int64_t account_total_ms = 120'000;
};

// POST http://<address>/api/pair and the checks of its answer.
Result<PairedPeer> request_code_pairing(const PairingSelf& self, const std::string& address,
                                        const std::string& code, const PairingTimes& times = {});

// POST http://<candidate>/api/desk/pair to the record's published addresses in turn, and
// the checks that the computer that answered is the one the cloud lists.
Result<PairedPeer> request_account_pairing(const PairingSelf& self, const cloud::CloudHost& host,
                                           const PairingTimes& times = {});

// {"hostId","hostName","address"}.
json::Value pairing_answer(const PairedPeer& peer);

// The account's computers other than this one, each with its first usable address and
// whether it is paired already; `paired_ids` the host ids of the paired-peer list.
json::Value cloud_machines(const std::vector<cloud::CloudHost>& hosts, std::string_view self_id,
                           const std::vector<std::string>& paired_ids);

// The commands' work: pair_roam_peer (the address as typed), ask_roam_peer and
// list_roam_cloud_machines. A paired peer goes into the paired-peer list through its own
// writer; the answer is {"hostId","hostName","address"} of the recorded peer.
Result<json::Value> pair_with_code(hub::Hub& hub, std::string_view typed_address,
                                   const std::string& code, const PairingTimes& times = {});
Result<json::Value> pair_through_account(hub::Hub& hub, std::string_view host_id,
                                         const PairingTimes& times = {});
Result<json::Value> list_cloud_machines(hub::Hub& hub);

void install_roam_pairing_commands(commands::Bodies& b);

}  // namespace orvane::roam_commands
