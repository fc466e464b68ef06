#include "hub/server_info.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/time.hpp"
#include "platform/system/system.hpp"

namespace orvane::hub {
namespace {

constexpr std::int64_t kCloudTokenLifetimeMs = 86400000;

}  // namespace

json::Value server_info(Hub& hub, std::string_view version, const json::Value& port_status) {
  json::Value v = json::Value::object();
  v["port"] = hub.session_port();
  v["hostId"] = hub.host_id();
  v["hostName"] = hub.machine_name();
  v["hostPublicKey"] = hub.identity().public_key_base64();
  // What other computers add to this computer's name where another bears the same.
  v["shortId"] = identity::short_id(hub.identity().key.public_key());
  json::Value urls = json::Value::array();
  for (auto& url : hub.network().session_urls()) urls.push_back(std::move(url));
  v["urls"] = std::move(urls);
  v["version"] = std::string(version);
  v["portStatus"] = port_status;
  v["os"] = platform::kOsName;
  v["webClient"] = hub.web_client_installed();
  return v;
}

PairingCode new_pairing_code(Hub& hub) {
  auto& book = pairing_book(hub);
  std::lock_guard lock(book.mu);
  return book.codes.issue(std::chrono::steady_clock::now(), base::now_unix_ms());
}

bool pairing_code_live(Hub& hub, std::string_view code) {
  auto& book = pairing_book(hub);
  std::lock_guard lock(book.mu);
  return book.codes.is_live(code, std::chrono::steady_clock::now());
}

json::Value to_json(const PairingOffer& offer) {
  json::Value v = json::Value::object();
  v["code"] = offer.code;
  v["expiresAtMs"] = offer.expires_at_ms;
  v["qrUrl"] = offer.qr_url;
  v["url"] = offer.url;
  v["interfaceId"] = offer.interface_id;
  v["cloudUrl"] = offer.cloud_url ? json::Value(*offer.cloud_url) : json::Value();
  return v;
}

PairingOffer create_pairing_code(Hub& hub, const std::optional<std::string>& interface_id,
                                 const CloudLink& cloud) {
  PairingOffer offer;
  PairingCode minted = new_pairing_code(hub);
  offer.code = minted.code;
  offer.expires_at_ms = minted.expires_at_ms;

  Network network = hub.network();
  std::optional<std::string> chosen;
  if (interface_id) {
    (void)network.set_selected_interface(*interface_id);
    chosen = interface_id;
  } else {
    chosen = network.selected_interface();
  }
  std::optional<std::string> url = chosen ? network.interface_url(chosen) : std::nullopt;
  if (!url && interface_id) url = network.interface_url(std::nullopt);
  offer.url = url ? *url : "http://localhost:" + std::to_string(hub.session_port());
  offer.interface_id = chosen.value_or(std::string());

  const std::string public_key = hub.identity().public_key_base64();
  json::Value qr = json::Value::object();
  qr["v"] = 1;
  qr["url"] = offer.url;
  qr["hostId"] = hub.host_id();
  qr["hostPublicKey"] = public_key;
  qr["hostName"] = hub.machine_name();
  qr["code"] = offer.code;
  offer.qr_url = offer.url + "/#pair=" + base::base64url_encode(json::write(qr));

  if (hub.cloud().broker_enabled() && cloud.sign_host_assertion) {
    std::int64_t now = base::now_unix_ms();
    const std::int64_t expires = (now < 0 ? 0 : now) + kCloudTokenLifetimeMs;
    json::Value payload = json::Value::object();
    payload["v"] = 1;
    payload["apiOrigin"] = cloud.api_origin;
    payload["hostId"] = hub.host_id();
    payload["hostPublicKey"] = public_key;
    payload["hostName"] = hub.machine_name();
    payload["code"] = offer.code;
    payload["token"] = cloud.sign_host_assertion(hub.identity(), expires);
    offer.cloud_url = cloud.app_origin + "/v/" + cloud.client_version +
                      "/#connect=" + base::base64url_encode(json::write(payload));
  }
  return offer;
}

}  // namespace orvane::hub
