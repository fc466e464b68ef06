// How this host can be reached: the server information record, and pairing codes with
// the URLs a phone, a browser or another computer pairs through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/pairing_codes.hpp"
#include "orvane/json/value.hpp"

namespace orvane::identity {
struct Identity;
}

namespace orvane::hub {

class Hub;

// {"port","hostId","hostName","hostPublicKey","shortId","urls","version","portStatus","os",
// "webClient"}; "shortId" is the one other computers add to this name where it collides.
// `port_status` is the session port choice in its JSON form.
json::Value server_info(Hub& hub, std::string_view version, const json::Value& port_status);

// Mints a code in the pairing book (hub/pairing_codes.hpp), live for 180 seconds.
PairingCode new_pairing_code(Hub& hub);
// Whether the code was minted and has not expired.
bool pairing_code_live(Hub& hub, std::string_view code);

// What the cloud connect URL is built from.
struct CloudLink {
  // The signed host assertion for an expiry (Unix ms); without it no cloud URL is made.
  std::function<std::string(const identity::Identity&, std::int64_t expires_at_ms)>
      sign_host_assertion;
  std::string api_origin;  // may be empty
  std::string app_origin;
  std::string client_version;
};

struct PairingOffer {
  std::string code;
  std::int64_t expires_at_ms = 0;
  std::string qr_url;  // url + "/#pair=" + the payload
  std::string url;
  std::string interface_id;              // empty when none was known
  std::optional<std::string> cloud_url;  // when the broker is enabled
};
// {"code","expiresAtMs","qrUrl","url","interfaceId","cloudUrl"}
json::Value to_json(const PairingOffer& offer);

// Never fails: a refused interface choice is ignored and an unknown interface falls
// back to the selected one, then to the localhost URL.
PairingOffer create_pairing_code(Hub& hub, const std::optional<std::string>& interface_id,
                                 const CloudLink& cloud);

}  // namespace orvane::hub
