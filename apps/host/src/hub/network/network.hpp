// The machine's network interfaces as the Settings page shows them: their kinds, the
// per-interface switches, the selected interface and the Tailscale addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::platform {
class InterfaceSource;
}

namespace orvane::hub {

class Hub;

// In the order used for sorting and automatic choice.
enum class InterfaceKind : std::uint8_t { loopback, lan, linklocal, other };
std::string_view kind_name(InterfaceKind kind);
InterfaceKind classify_ipv4(const std::array<std::uint8_t, 4>& ip);

// One per IPv4 address of the machine.
struct InterfaceRecord {
  std::string id;  // the adapter name
  std::string name;
  std::string ip;  // dotted form
  InterfaceKind kind = InterfaceKind::other;
  std::string url;  // "http://" + ip + ":" + the session port
  bool enabled = false;
  bool tailscale = false;             // written as "provider": "tailscale" when set
  std::optional<std::string> detail;  // the Tailscale network name
  bool operator==(const InterfaceRecord&) const = default;
};
// {"id","name","ip","kind","url","enabled"[,"provider"][,"detail"]}
json::Value to_json(const InterfaceRecord& record);
json::Value to_json(const std::vector<InterfaceRecord>& records);

// The first private-range address (10/8, 172.16/12, 192.168/16) by adapter name, else
// the first link-local one.
std::optional<std::array<std::uint8_t, 4>> primary_lan_ipv4(platform::InterfaceSource& source);

class Network {
 public:
  explicit Network(Hub& hub) : hub_(hub) {}

  // The machine's IPv4 addresses, classified and sorted by kind, then by id; empty when
  // the system cannot list them.
  std::vector<InterfaceRecord> list_interfaces();
  // The same with Tailscale addresses marked (the probe is cached for 10 seconds).
  std::vector<InterfaceRecord> network_interfaces();

  bool is_interface_enabled(std::string_view id, InterfaceKind kind);
  Status set_interface_enabled(std::string_view id, bool enabled);
  // The stored choice when that interface is there and enabled; otherwise the first
  // enabled lan, then linklocal, then loopback interface.
  std::optional<std::string> selected_interface();
  Status set_selected_interface(std::string_view id);
  std::optional<InterfaceRecord> selected_interface_record();
  std::optional<std::string> interface_url(const std::optional<std::string>& id);
  // Whether a connection that arrived on this local address may be served: the switch of
  // the first interface with that IPv4 address; false for IPv6 and unknown addresses.
  bool is_local_address_enabled(std::string_view address);
  // "http://<lan address>:<port>" when there is one, then "http://localhost:<port>".
  std::vector<std::string> session_urls();

 private:
  Hub& hub_;
};

}  // namespace orvane::hub
