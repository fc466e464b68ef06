#include "hub/network/network.hpp"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/network/tailscale.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"

namespace orvane::hub {
namespace {

constexpr std::string_view kEnabledPrefix = "iface_enabled:";
constexpr std::string_view kSelectedKey = "selected_interface";
constexpr auto kTailscaleFresh = std::chrono::seconds(10);

// The last Tailscale probe, shared by every caller of the Hub.
struct TailscaleCache {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> probed_at;
  std::optional<TailscaleStatus> result;
};

std::vector<platform::InterfaceAddress> ipv4_addresses(platform::InterfaceSource& source) {
  auto list = source.ipv4_addresses();
  if (!list.ok()) return {};
  return std::move(list).value();
}

}  // namespace

std::string_view kind_name(InterfaceKind kind) {
  switch (kind) {
    case InterfaceKind::loopback:
      return "loopback";
    case InterfaceKind::lan:
      return "lan";
    case InterfaceKind::linklocal:
      return "linklocal";
    case InterfaceKind::other:
      break;
  }
  return "other";
}

InterfaceKind classify_ipv4(const std::array<std::uint8_t, 4>& ip) {
  const unsigned a = ip[0], b = ip[1];
  if (a == 127) return InterfaceKind::loopback;
  if (a == 169 && b == 254) return InterfaceKind::linklocal;
  if (a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31)) {
    return InterfaceKind::lan;
  }
  return InterfaceKind::other;
}

json::Value to_json(const InterfaceRecord& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["name"] = r.name;
  v["ip"] = r.ip;
  v["kind"] = std::string(kind_name(r.kind));
  v["url"] = r.url;
  v["enabled"] = r.enabled;
  if (r.tailscale) v["provider"] = "tailscale";
  if (r.detail) v["detail"] = *r.detail;
  return v;
}

json::Value to_json(const std::vector<InterfaceRecord>& records) {
  json::Value v = json::Value::array();
  for (const auto& r : records) v.push_back(to_json(r));
  return v;
}

std::optional<std::array<std::uint8_t, 4>> primary_lan_ipv4(platform::InterfaceSource& source) {
  auto list = ipv4_addresses(source);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& x, const auto& y) { return x.adapter < y.adapter; });
  for (const auto& a : list) {
    if (classify_ipv4(a.ipv4) == InterfaceKind::lan) return a.ipv4;
  }
  for (const auto& a : list) {
    if (classify_ipv4(a.ipv4) == InterfaceKind::linklocal) return a.ipv4;
  }
  return std::nullopt;
}

std::vector<InterfaceRecord> Network::list_interfaces() {
  std::vector<InterfaceRecord> out;
  const std::string port = std::to_string(hub_.session_port());
  for (const auto& a : ipv4_addresses(hub_.interface_source())) {
    InterfaceRecord r;
    r.id = a.adapter;
    r.name = a.adapter;
    r.ip = platform::ipv4_text(a.ipv4);
    r.kind = classify_ipv4(a.ipv4);
    r.url = "http://" + r.ip + ":" + port;
    r.enabled = is_interface_enabled(r.id, r.kind);
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.id < y.id;
  });
  return out;
}

std::vector<InterfaceRecord> Network::network_interfaces() {
  std::vector<InterfaceRecord> list = list_interfaces();
  const bool any_other = std::any_of(list.begin(), list.end(),
                                     [](const auto& r) { return r.kind == InterfaceKind::other; });
  if (!any_other) return list;

  std::optional<TailscaleStatus> status;
  {
    auto& cache = hub_.area<TailscaleCache>();
    std::lock_guard lock(cache.mu);
    const auto now = std::chrono::steady_clock::now();
    if (!cache.probed_at || now - *cache.probed_at >= kTailscaleFresh) {
      cache.result = tailscale_status(hub_.tailscale_programs());
      cache.probed_at = now;
    }
    status = cache.result;
  }
  if (!status) return list;
  for (auto& r : list) {
    if (std::find(status->ips.begin(), status->ips.end(), r.ip) != status->ips.end()) {
      r.tailscale = true;
      if (status->tailnet) r.detail = status->tailnet;
    }
  }
  return list;
}

bool Network::is_interface_enabled(std::string_view id, InterfaceKind kind) {
  auto value = hub_.read_setting(std::string(kEnabledPrefix) + std::string(id));
  if (!value) return kind != InterfaceKind::other;
  return *value == "true";
}

Status Network::set_interface_enabled(std::string_view id, bool enabled) {
  ORVANE_TRY(hub_.write_setting(std::string(kEnabledPrefix) + std::string(id),
                                enabled ? "true" : "false"));
  notify(hub_.channels().interfaces);
  hub_.emit_if_ready("interfaces:changed");
  return {};
}

std::optional<std::string> Network::selected_interface() {
  const std::vector<InterfaceRecord> list = list_interfaces();
  if (auto stored = hub_.read_setting(kSelectedKey)) {
    for (const auto& r : list) {
      if (r.id == *stored && r.enabled) return r.id;
    }
  }
  for (InterfaceKind kind :
       {InterfaceKind::lan, InterfaceKind::linklocal, InterfaceKind::loopback}) {
    for (const auto& r : list) {
      if (r.kind == kind && r.enabled) return r.id;
    }
  }
  return std::nullopt;
}

Status Network::set_selected_interface(std::string_view id) {
  ORVANE_TRY(hub_.write_setting(kSelectedKey, id));
  hub_.emit_if_ready("interfaces:changed");
  return {};
}

std::optional<InterfaceRecord> Network::selected_interface_record() {
  auto selected = selected_interface();
  if (!selected) return std::nullopt;
  for (auto& r : list_interfaces()) {
    if (r.id == *selected) return std::move(r);
  }
  return std::nullopt;
}

std::optional<std::string> Network::interface_url(const std::optional<std::string>& id) {
  std::optional<std::string> wanted = id ? id : selected_interface();
  if (!wanted) return std::nullopt;
  for (auto& r : list_interfaces()) {
    if (r.id == *wanted) return std::move(r.url);
  }
  return std::nullopt;
}

bool Network::is_local_address_enabled(std::string_view address) {
  std::string text(address);
  unsigned char v4[4];
  if (::inet_pton(AF_INET, text.c_str(), v4) != 1) return false;  // IPv6 or not an address
  const std::string dotted = platform::ipv4_text({v4[0], v4[1], v4[2], v4[3]});
  for (const auto& r : list_interfaces()) {
    if (r.ip == dotted) return r.enabled;
  }
  return false;
}

std::vector<std::string> Network::session_urls() {
  std::vector<std::string> urls;
  const std::string port = std::to_string(hub_.session_port());
  if (auto ip = primary_lan_ipv4(hub_.interface_source())) {
    urls.push_back("http://" + platform::ipv4_text(*ip) + ":" + port);
  }
  urls.push_back("http://localhost:" + port);
  return urls;
}

}  // namespace orvane::hub
