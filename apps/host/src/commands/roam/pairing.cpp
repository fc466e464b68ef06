#include "commands/roam/pairing.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "cloud/answers.hpp"
#include "cloud/feedback.hpp"
#include "cloud/http.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/base/log.hpp"
#include "orvane/http/client.hpp"
#include "roam_link/peer_records.hpp"
#include "server/http/session_server.hpp"

namespace orvane::roam_commands {

namespace {

// A member of an answer object that is a string; none otherwise.
using roam_link::nonempty_text_member;
using roam_link::text_member;

constexpr std::string_view kPairingLog = "orvane::desk::pairing";

// What the operator reads when no computer answered at `address`: what failed and what to do.
// The network library's own words (`detail`) go to the log only.
std::string unreached(std::string_view who, const std::string& address, std::string_view detail) {
  log::emit(log::Level::warn, kPairingLog,
            cloud::fill("pairing: nothing answered at {} ({})", {address, detail}));
  return cloud::fill(
      "Couldn't reach {} at {}. Check that it is on, that Orvane runs there, that both computers "
      "are on one network and that the address is the one its Settings page shows; then try "
      "again.",
      {who, address});
}

http::Request json_post(const std::string& url, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  r.protocols = "http";
  return r;
}

struct CurlUrl {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u{curl_url(), curl_url_cleanup};
  std::optional<std::string> get(CURLUPart part) const {
    char* out = nullptr;
    if (curl_url_get(u.get(), part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

PairingSelf pairing_self(const hub::Hub& hub) {
  return {hub.host_id(), hub.machine_name(), hub.identity().public_key_base64()};
}

std::string parse_peer_address(std::string_view typed) {
  std::string s = cloud::trim_unicode_space(typed);
  std::string_view rest = s;
  while (rest.substr(0, 7) == "http://") rest.remove_prefix(7);
  while (rest.substr(0, 8) == "https://") rest.remove_prefix(8);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string out(rest);
  if (out.find(':') == std::string::npos && (out.empty() || out.front() != '[')) {
    out += ":" + std::to_string(kDefaultPeerPort);
  }
  return out;
}

std::optional<std::string> origin_peer_address(std::string_view origin) {
  CurlUrl url;
  if (!url.u) return std::nullopt;
  const std::string text(origin);
  if (curl_url_set(url.u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto host = url.get(CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  if (host->front() != '[') {
    // A domain is written in lower case.
    std::transform(host->begin(), host->end(), host->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host->find(':') != std::string::npos) *host = "[" + *host + "]";
  }
  std::uint16_t port = kDefaultPeerPort;
  if (auto p = url.get(CURLUPART_PORT)) {
    const long n = std::strtol(p->c_str(), nullptr, 10);
    const auto scheme = url.get(CURLUPART_SCHEME).value_or("");
    if (n > 0 && n <= 65535 && default_port(scheme) != static_cast<std::uint16_t>(n)) {
      port = static_cast<std::uint16_t>(n);
    }
  }
  return *host + ":" + std::to_string(port);
}

Result<PairedPeer> request_code_pairing(const PairingSelf& self, const std::string& address,
                                        const std::string& code, const PairingTimes& times) {
  json::Value body = json::Value::object();
  body["code"] = code;
  body["name"] = self.host_name;
  body["publicKey"] = self.public_key;
  http::Request request = json_post("http://" + address + "/api/pair", json::write(body));
  request.timeout_ms = times.code_total_ms;
  auto reply = http::perform(request);
  if (!reply.ok()) return fail(unreached("the other computer", address, reply.error_text()));
  auto answer = json::parse(reply->body);
  if (!answer.ok()) {
    return fail(cloud::fill("{} didn't answer with JSON ({})", {address, answer.error_text()}));
  }
  if (reply->status < 200 || reply->status > 299) {
    if (auto m = text_member(*answer, "message")) return fail(*m);
    if (auto e = text_member(*answer, "error")) return fail(*e);
    return fail("the code wasn't accepted");
  }
  PairedPeer peer;
  auto host_id = nonempty_text_member(*answer, "hostId");
  if (!host_id) return fail(cloud::fill("{} paired without returning a {}", {address, "hostId"}));
  auto client_id = nonempty_text_member(*answer, "clientId");
  if (!client_id) {
    return fail(cloud::fill("{} paired without returning a {}", {address, "clientId"}));
  }
  peer.host_id = std::move(*host_id);
  peer.client_id = std::move(*client_id);
  peer.host_name = nonempty_text_member(*answer, "hostName").value_or(address);
  if (auto token = answer->find("token"); token != answer->end() && !token->is_null()) {
    return fail(cloud::fill(
        "{} issued a bearer token, so it can't authenticate this machine by its key", {address}));
  }
  if (auto key = text_member(*answer, "hostPublicKey"); key && server::decode_public_key(*key)) {
    peer.public_key = std::move(*key);
  }
  peer.address = address;
  return peer;
}

Result<PairedPeer> request_account_pairing(const PairingSelf& self, const cloud::CloudHost& host,
                                           const PairingTimes& times) {
  std::vector<std::string> candidates;
  for (const auto& origin : host.client_origins) {
    if (auto a = origin_peer_address(origin)) candidates.push_back(std::move(*a));
  }
  if (candidates.empty()) {
    return fail(
        cloud::fill("{} hasn't published an address. Turn on a network in its own Orvane settings",
                    {host.name}));
  }
  json::Value body = json::Value::object();
  body["hostId"] = self.host_id;
  body["publicKey"] = self.public_key;
  const std::string text = json::write(body);
  std::string last_failure;
  for (const auto& candidate : candidates) {
    http::Request request = json_post("http://" + candidate + "/api/desk/pair", text);
    request.connect_timeout_ms = times.account_connect_ms;
    request.timeout_ms = times.account_total_ms;
    auto reply = http::perform(request);
    if (!reply.ok()) {
      last_failure = unreached(host.name, candidate, reply.error_text());
      continue;
    }
    auto answer = json::parse(reply->body);
    if (!answer.ok()) {
      return fail(cloud::fill("{} didn't answer with JSON ({})", {candidate, answer.error_text()}));
    }
    if (reply->status < 200 || reply->status > 299) {
      return fail(host.name + ": " +
                  text_member(*answer, "message").value_or("it wouldn't add this computer"));
    }
    auto client_id = nonempty_text_member(*answer, "clientId");
    if (!client_id) return fail(cloud::fill("{} answered without a credential", {host.name}));
    if (text_member(*answer, "hostId") != host.host_id ||
        text_member(*answer, "hostPublicKey") != host.public_key) {
      return fail(cloud::fill("something other than {} answered at {}", {host.name, candidate}));
    }
    PairedPeer peer;
    peer.host_id = host.host_id;
    peer.host_name = nonempty_text_member(*answer, "hostName").value_or(host.name);
    peer.address = candidate;
    peer.client_id = std::move(*client_id);
    peer.public_key = host.public_key;
    return peer;
  }
  return fail(last_failure);
}

json::Value pairing_answer(const PairedPeer& peer) {
  json::Value v = json::Value::object();
  v["hostId"] = peer.host_id;
  v["hostName"] = peer.host_name;
  v["address"] = peer.address;
  return v;
}

json::Value cloud_machines(const std::vector<cloud::CloudHost>& hosts, std::string_view self_id,
                           const std::vector<std::string>& paired_ids) {
  json::Value out = json::Value::array();
  for (const auto& h : hosts) {
    if (h.host_id == self_id) continue;
    json::Value m = json::Value::object();
    m["hostId"] = h.host_id;
    m["hostName"] = h.name;
    m["platform"] = h.platform ? json::Value(*h.platform) : json::Value();
    m["online"] = h.online;
    std::optional<std::string> address;
    for (const auto& origin : h.client_origins) {
      if ((address = origin_peer_address(origin))) break;
    }
    m["address"] = address ? json::Value(*address) : json::Value();
    m["paired"] = std::find(paired_ids.begin(), paired_ids.end(), h.host_id) != paired_ids.end();
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace orvane::roam_commands
