#include "cloud/lists.hpp"

#include <chrono>
#include <mutex>

#include "cloud/account.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::cloud {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kListTimeoutMs = 8000;
constexpr std::int64_t kLinkTimeoutMs = 55000;
constexpr std::string_view kNotSignedIn = "this computer isn't signed in to Orvane Cloud";

template <class T>
struct Cache {
  std::mutex mu;
  std::optional<std::pair<Clock::time_point, std::vector<T>>> entry;

  std::optional<std::vector<T>> fresh(std::chrono::seconds life) {
    std::lock_guard lock(mu);
    if (!entry) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry->first);
    if (age >= life) return std::nullopt;
    return entry->second;
  }
  void put(std::vector<T> list) {
    std::lock_guard lock(mu);
    entry.emplace(Clock::now(), std::move(list));
  }
  void clear() {
    std::lock_guard lock(mu);
    entry.reset();
  }
};

Cache<CloudHost>& hosts_cache() {
  static Cache<CloudHost> c;
  return c;
}
Cache<CloudDevice>& devices_cache() {
  static Cache<CloudDevice> c;
  return c;
}

// GET <origin><path> with the key; the parsed body or the failure text.
Result<json::Value> account_get(hub::Hub& hub, const char* path, std::string_view refusal) {
  auto creds = cloud_credentials_read(hub);
  if (!creds) return fail(std::string(kNotSignedIn));
  HttpRequest r;
  r.url = creds->origin + path;
  r.headers.emplace_back("x-api-key", creds->api_key);
  r.timeout_ms = kListTimeoutMs;
  auto reply = cloud_http(r);
  if (!reply.ok()) return fail(fill("can't reach {} ({})", {creds->origin, reply.error_text()}));
  if (reply->status < 200 || reply->status > 299) {
    return fail(std::string(refusal) + cloud_error_text(*reply));
  }
  auto body = json::parse(reply->body);
  if (!body.ok()) {
    return fail(fill("{} didn't answer with JSON ({})", {creds->origin, body.error().text()}));
  }
  return std::move(*body);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string cloud_error_text(const HttpReply& reply) {
  if (auto v = json::parse(reply.body); v.ok() && v->is_object()) {
    auto e = v->find("error");
    if (e != v->end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return status_text(reply.status);
}

std::optional<std::vector<CloudHost>> cached_cloud_hosts() {
  return hosts_cache().fresh(std::chrono::seconds(60));
}
void cache_cloud_hosts(std::vector<CloudHost> hosts) {
  hosts_cache().put(std::move(hosts));
}
void clear_cloud_host_cache() {
  hosts_cache().clear();
}

Result<std::vector<CloudHost>> fetch_cloud_hosts(hub::Hub& hub) {
  ORVANE_ASSIGN(json::Value body,
                account_get(hub, "/v1/hosts", "Orvane Cloud wouldn't list your computers: "));
  auto hosts = read_cloud_hosts(body);
  cache_cloud_hosts(hosts);
  return hosts;
}

Result<std::vector<CloudHost>> list_cloud_hosts(hub::Hub& hub) {
  if (auto cached = cached_cloud_hosts()) return std::move(*cached);
  return fetch_cloud_hosts(hub);
}

std::optional<std::vector<CloudDevice>> cached_cloud_devices() {
  return devices_cache().fresh(std::chrono::seconds(15));
}
void cache_cloud_devices(std::vector<CloudDevice> devices) {
  devices_cache().put(std::move(devices));
}
void clear_cloud_device_cache() {
  devices_cache().clear();
}

Result<std::vector<CloudDevice>> list_cloud_devices(hub::Hub& hub) {
  if (auto cached = cached_cloud_devices()) return std::move(*cached);
  ORVANE_ASSIGN(json::Value body,
                account_get(hub, "/v1/devices", "Orvane Cloud wouldn't list your devices: "));
  auto devices = read_cloud_devices(body);
  cache_cloud_devices(devices);
  return devices;
}

std::optional<CloudDevice> find_cloud_device(const std::vector<CloudDevice>& devices,
                                             std::string_view public_key) {
  for (const auto& d : devices) {
    if (d.public_key == public_key) return d;
  }
  return std::nullopt;
}

void clear_cloud_caches() {
  clear_cloud_host_cache();
  clear_cloud_device_cache();
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string write_agent_link_request(const AgentLinkBody& body) {
  json::Value v = json::Value::object();
  json::Value agent = json::Value::object();
  agent["id"] = body.agent.id;
  agent["name"] = body.agent.name;
  v["agent"] = std::move(agent);
  if (body.conversation) v["conversation"] = *body.conversation;
  if (body.source_id) v["sourceId"] = *body.source_id;
  if (body.mode) v["mode"] = *body.mode;
  if (body.request_id) v["requestId"] = *body.request_id;
  return json::write(v);
}

Result<LinkAnswer> request_agent_link(hub::Hub& hub, std::string_view host_id,
                                      const AgentLinkBody& body) {
  auto creds = cloud_api_credentials(hub);
  if (!creds) return fail(std::string(kNotSignedIn));
  HttpRequest r;
  r.method = "POST";
  r.url = creds->origin + "/v1/hosts/" + path_segment(host_id) + "/agent-link";
  r.headers.emplace_back("x-api-key", creds->api_key);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = write_agent_link_request(body);
  r.timeout_ms = kLinkTimeoutMs;
  auto reply = cloud_http(r);
  if (!reply.ok()) return fail(fill("can't reach {} ({})", {creds->origin, reply.error_text()}));
  if (reply->status < 200 || reply->status > 299) {
    return fail("Orvane Cloud wouldn't pass the request on: " + cloud_error_text(*reply));
  }
  auto answer = read_link_answer(reply->body);
  if (!answer.ok()) {
    return fail(
        fill("{} answered with something unexpected ({})", {creds->origin, answer.error_text()}));
  }
  return std::move(*answer);
}

}  // namespace orvane::cloud
