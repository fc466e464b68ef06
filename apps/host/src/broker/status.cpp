#include "broker/status.hpp"

#include <curl/curl.h>

#include "cloud/http.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "identity/identity.hpp"
#include "orvane/json/value.hpp"

namespace orvane::broker {

namespace {

std::string state_name(BrokerStatus::State s) {
  switch (s) {
    case BrokerStatus::State::connecting:
      return "connecting";
    case BrokerStatus::State::online:
      return "online";
    case BrokerStatus::State::error:
      return "error";
    case BrokerStatus::State::disabled:
      break;
  }
  return "disabled";
}

struct UrlHandle {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u{curl_url(), curl_url_cleanup};
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(u.get(), part, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

}  // namespace

BrokerStatus broker_status(const BrokerStatusCell& cell) {
  return cell.get();
}

void set_broker_status(BrokerStatusCell& cell, hub::Hub& hub, BrokerStatus value) {
  if (cell.replace(std::move(value))) hub.emit_if_ready("cloud-broker:changed");
}

std::string write_broker_status(const BrokerStatus& value) {
  json::Value v = json::Value::object();
  v["state"] = state_name(value.state);
  if (value.state == BrokerStatus::State::error) v["detail"] = value.detail;
  return json::write(v);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> broker_url(hub::Hub& hub, std::string_view origin, std::string_view version) {
  UrlHandle url;
  if (!url.u) return fail("out of memory");
  const std::string text(origin);
  if (CURLUcode rc =
          curl_url_set(url.u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  const std::string scheme = url.get(CURLUPART_SCHEME).value_or("");
  std::string ws;
  if (scheme == "https") {
    ws = "wss";
  } else if (scheme == "http" && cloud::loopback_address(text)) {
    ws = "ws";
  } else {
    return fail("origin " + text + " has no ws scheme");
  }
  curl_url_set(url.u.get(), CURLUPART_SCHEME, ws.c_str(), CURLU_NON_SUPPORT_SCHEME);
  const std::string path = "/v1/broker/host/" + form_encode(hub.host_id());
  curl_url_set(url.u.get(), CURLUPART_PATH, path.c_str(), 0);
  curl_url_set(url.u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"name", hub.machine_name()},
      {"platform", "linux"},
      {"publicKey", hub.identity().public_key_base64()},
      {"appVersion", std::string(version)},
  };
  std::string origins;
  int listed = 0;
  for (const auto& i : hub.network().list_interfaces()) {
    if (listed == 3) break;
    if (!i.enabled || i.kind == hub::InterfaceKind::loopback ||
        i.kind == hub::InterfaceKind::linklocal) {
      continue;
    }
    if (!origins.empty()) origins += ",";
    origins += i.url;
    ++listed;
  }
  if (!origins.empty()) pairs.emplace_back("clientOrigins", origins);
  for (const auto& [k, v] : pairs) {
    const std::string pair = form_encode(k) + "=" + form_encode(v);
    curl_url_set(url.u.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY);
  }
  auto whole = url.get(CURLUPART_URL);
  if (!whole) return fail("origin " + text + " has no ws scheme");
  return *whole;
}

}  // namespace orvane::broker
