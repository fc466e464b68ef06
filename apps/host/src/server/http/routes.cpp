#include "server/http/routes.hpp"

#include <sys/socket.h>


#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "access/devices.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "identity/identity.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "server/http/session_server.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kRoutesLog = "orvane::server::routes";

struct PairBody {
  std::string code;
  std::string name;
  std::optional<std::string> public_key;
};
Status read_json(json::Reader& r, PairBody& out) {
  return r.read_record("struct PairBody",
                       {json::required("code", out.code), json::defaulted("name", out.name),
                        json::optional("publicKey", out.public_key)});
}

struct DismissBody {
  std::string code;
};
Status read_json(json::Reader& r, DismissBody& out) {
  return r.read_record("struct DismissBody", {json::required("code", out.code)});
}

struct DeskPairBody {
  std::string host_id;
  std::string public_key;
};
Status read_json(json::Reader& r, DeskPairBody& out) {
  return r.read_record("struct DeskPairBody", {json::required("hostId", out.host_id),
                                               json::required("publicKey", out.public_key)});
}

RouteAnswer plain(unsigned status, std::string text) {
  return RouteAnswer{status, "text/plain; charset=utf-8", std::move(text)};
}

bool is_json_content_type(std::string_view type) {
  const auto semi = type.find(';');
  std::string head(type.substr(0, semi));
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.pop_back();
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "application/json";
}

// The framework's JSON body reader: the JSON content type, a body that parses, a record
// that reads; repeated keys refused; only white space after the value.
template <class T>
std::optional<RouteAnswer> read_body(std::string_view content_type, std::string_view text, T& out) {
  if (!is_json_content_type(content_type)) {
    return plain(415, "Expected request with `Content-Type: application/json`");
  }
  json::Fault fault;
  json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  Status read = json::decode_text(
      text, [&](json::Reader& r) { return read_json(r, out); }, options, &fault);
  if (read.ok()) return std::nullopt;
  if (fault.kind == json::FaultKind::Data) {
    return plain(
        422, "Failed to deserialize the JSON body into the target type: " + read.error().text());
  }
  return plain(400, "Failed to parse the request body as JSON: " + read.error().text());
}

std::string host_public_key_text(hub::Hub& hub) {
  return hub.identity().public_key_base64();
}

std::string_view refusal_message(hub::PairRefusal r) {
  switch (r) {
    case hub::PairRefusal::invalid_code:
      return "That pairing code is not valid.";
    case hub::PairRefusal::expired_code:
      // Said to the one who typed it, who can only ask the other side for a new one.
      return "This code has expired; ask for a new one";
    case hub::PairRefusal::used_code:
      return "That pairing code has already been used.";
    case hub::PairRefusal::rate_limited:
      break;
  }
  return "Too many attempts. Wait a moment and try again.";
}

RouteAnswer refusal_answer(hub::PairRefusal r) {
  // Anyone on the network can ask as often as they like: once in a while for each reason.
  log::emit_limited(log::Level::info, kRoutesLog,
                    "pairing-refused:" + std::string(hub::wire_name(r)), "http",
                    "pairing refused over /api/pair", {{"reason", std::string(hub::wire_name(r))}});
  json::Value body = json::Value::object();
  body["error"] = std::string(hub::wire_name(r));
  body["message"] = std::string(refusal_message(r));
  return RouteAnswer{r == hub::PairRefusal::rate_limited ? 429u : 400u, "application/json",
                     json::write(body)};
}

json::Value host_answer(hub::Hub& hub, const std::string& client_id) {
  json::Value body = json::Value::object();
  body["clientId"] = client_id;
  body["hostId"] = hub.host_id();
  body["hostName"] = hub.machine_name();
  body["hostPublicKey"] = host_public_key_text(hub);
  return body;
}

// ---- the cloud's computer list ----

// The one fetch that concurrent misses share: whoever misses while a fetch runs waits for
// its outcome instead of starting another.
struct SharedCloudFetch {
  std::mutex mu;
  bool running = false;
  std::vector<std::function<void(const CloudHostsFetch&)>> waiters;
  base::OwnedThread worker;
};
SharedCloudFetch& shared_cloud_fetch() {
  static SharedCloudFetch* fetch = new SharedCloudFetch();  // lives to the process's end
  return *fetch;
}

// The fetch's sockets are close-on-exec from the start, as every socket of the server is.

RouteAnswer desk_pair_with(hub::Hub& hub, const DeskPairBody& body,
                           const std::vector<CloudHost>& hosts) {
  const CloudHost* match = nullptr;
  for (const auto& h : hosts) {
    if (h.host_id == body.host_id && h.public_key == body.public_key) {
      match = &h;
      break;
    }
  }
  if (match == nullptr) return forbidden_json("this computer isn't on its Orvane Cloud account");
  if (!decode_public_key(body.public_key)) {
    return forbidden_json("can't use this computer's identity key");
  }
  auto device = access::pair_computer_on_account(hub, match->name, body.public_key, true);
  if (!device) return forbidden_json("can't use this computer's identity key");
  return RouteAnswer{200, "application/json", json::write(host_answer(hub, device->client_id))};
}

RouteAnswer cloud_unchecked(std::string_view reason) {
  return forbidden_json("can't check its Orvane Cloud account (" + std::string(reason) +
                        ") \xE2\x80\x94 use a pairing code");
}

}  // namespace

RouteAnswer health_answer(hub::Hub& hub) {
  json::Value body = json::Value::object();
  body["status"] = "ok";
  body["hostId"] = hub.host_id();
  body["hostName"] = hub.machine_name();
  body["protocolVersion"] = kProtocolVersion;
  return RouteAnswer{200, "application/json", json::write(body)};
}

RouteAnswer forbidden_json(std::string_view text) {
  json::Value body = json::Value::object();
  body["message"] = std::string(text);
  return RouteAnswer{403, "application/json", json::write(body)};
}

RouteAnswer pair_answer(hub::Hub& hub, std::string_view content_type, std::string_view text,
                        std::string_view peer) {
  PairBody body;
  if (auto refused = read_body(content_type, text, body)) return *refused;
  // A key that is not a usable Ed25519 key is refused before a code is looked at, so the
  // attempt neither counts nor uses the code up.
  if (body.public_key && !decode_public_key(*body.public_key)) {
    return refusal_answer(hub::PairRefusal::invalid_code);
  }
  std::optional<std::string_view> key;
  if (body.public_key) key = *body.public_key;
  auto outcome = access::pair_with_code(hub, body.code, body.name, key, key.has_value(), peer);
  if (!outcome) return refusal_answer(hub::PairRefusal::invalid_code);
  if (const auto* refusal = std::get_if<hub::PairRefusal>(&*outcome)) {
    return refusal_answer(*refusal);
  }
  const auto& device = std::get<access::PairedDevice>(*outcome);
  log::emit(log::Level::info, kRoutesLog, "paired a device over /api/pair",
            {{"signing", key ? "true" : "false"}});
  json::Value answer = host_answer(hub, device.client_id);
  if (device.token) answer["token"] = *device.token;
  return RouteAnswer{200, "application/json", json::write(answer)};
}

RouteAnswer dismiss_answer(hub::Hub& hub, std::string_view content_type, std::string_view text) {
  DismissBody body;
  if (auto refused = read_body(content_type, text, body)) return *refused;
  access::dismiss_pairing(hub, body.code);
  return RouteAnswer{204, "", ""};
}

CloudHostsFetch fetch_cloud_hosts(hub::Hub& hub) {
  CloudHostsFetch out;
  auto hosts = cloud::fetch_cloud_hosts(hub);
  if (!hosts.ok()) {
    out.reason = hosts.error_text();
  } else {
    out.hosts = std::move(*hosts);
  }
  return out;
}

void desk_pair_answer(std::shared_ptr<hub::Hub> hub, std::string_view content_type,
                      std::string_view text, std::function<void(RouteAnswer)> done) {
  DeskPairBody body;
  if (auto refused = read_body(content_type, text, body)) return done(*refused);
  if (!hub->settings().roam_enabled()) {
    return done(forbidden_json("Roam is switched off \xE2\x80\x94 turn it on in its own settings"));
  }
  if (auto hosts = cloud::cached_cloud_hosts()) return done(desk_pair_with(*hub, body, *hosts));

  join_cloud_hosts_fetch(hub, [hub, body, done = std::move(done)](const CloudHostsFetch& fetch) {
    if (!fetch.hosts) return done(cloud_unchecked(fetch.reason));
    done(desk_pair_with(*hub, body, *fetch.hosts));
  });
}

void join_cloud_hosts_fetch(std::shared_ptr<hub::Hub> hub,
                            std::function<void(const CloudHostsFetch&)> done) {
  auto& shared = shared_cloud_fetch();
  std::lock_guard lock(shared.mu);
  shared.waiters.push_back(std::move(done));
  if (shared.running) return;
  shared.running = true;
  shared.worker = base::OwnedThread("orvane-cloud-hosts", [hub](const base::CancelToken&) {
    CloudHostsFetch fetch = fetch_cloud_hosts(*hub);
    std::vector<std::function<void(const CloudHostsFetch&)>> waiters;
    {
      auto& s = shared_cloud_fetch();
      std::lock_guard inner(s.mu);
      waiters.swap(s.waiters);
      s.running = false;
    }
    for (auto& w : waiters) w(fetch);
  });
}

}  // namespace orvane::server
