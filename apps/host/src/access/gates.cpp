#include "access/gates.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "access/agents.hpp"
#include "access/devices.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"

namespace orvane::access {

namespace slots {
wiring::Slot<SourceCheck> is_shared_source{"access.is_shared_source"};
wiring::Slot<SourceList> shared_sources{"access.shared_sources"};
wiring::Slot<WindowFront> bring_window_to_front{"access.bring_window_to_front"};
wiring::Slot<PeerCheck> is_desk_peer{"access.is_desk_peer"};
wiring::Slot<PeerName> desk_peer_name{"access.desk_peer_name"};
wiring::Slot<PeerCheck> desk_peer_connected{"access.desk_peer_connected"};
wiring::Slot<Availability> plugin_library_available{"access.plugin_library_available"};
wiring::Slot<CreateMonitor> create_client_virtual_monitor{"access.create_client_virtual_monitor"};
wiring::Slot<MonitorRecheck> recheck_virtual_monitors{"access.recheck_virtual_monitors"};
}  // namespace slots

namespace {

// The consumers whose libraries each client asked for, behind its own lock.
struct LibraryWants {
  std::mutex mu;
  std::map<std::string, std::set<std::string>, std::less<>> wants;
};

constexpr std::string_view kUnknownClient = "Unknown client";
constexpr std::uint32_t kDefaultMonitorWidth = 1440;
constexpr std::uint32_t kDefaultMonitorHeight = 900;

std::string trimmed(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool allowed_or_remembered_yes(Hub& hub, std::string_view client_id, PermissionResource r) {
  switch (client_permission_state(hub, client_id, r)) {
    case PermissionState::allowed:
      return true;
    case PermissionState::ask:
      return remembered_permission_answer(hub, client_id, r) == std::optional<bool>(true);
    default:
      return false;
  }
}

}  // namespace

// ---- checks on a session's requests ----

bool check_or_ask_permission(Hub& hub, std::string_view client_id, PermissionResource r,
                             std::optional<std::string> detail) {
  const PermissionState s = client_permission_state(hub, client_id, r);
  if (s == PermissionState::allowed) return true;
  if (s != PermissionState::ask) return false;
  if (auto yes = remembered_permission_answer(hub, client_id, r)) return *yes;
  const Principal p = client_principal(hub, client_id);
  ask_operator_permission(hub, client_id, p.kind,
                          display_name_or_unknown(client_display_name(hub, client_id)), r,
                          std::move(detail));
  return false;
}

bool permission_allowed_now(Hub& hub, std::string_view client_id, PermissionResource r) {
  return allowed_or_remembered_yes(hub, client_id, r);
}

bool ask_permission_again(Hub& hub, std::string_view client_id, PermissionResource r) {
  const std::string key = remembered_answer_key(hub, client_id);
  {
    auto& st = state(hub);
    std::lock_guard lock(st.remembered_mu);
    auto it = st.remembered.find({key, r});
    if (it != st.remembered.end() && !it->second) st.remembered.erase(it);
  }
  return check_or_ask_permission(hub, client_id, r);
}

std::string display_name_or_unknown(const std::optional<std::string>& name) {
  return name ? *name : std::string(kUnknownClient);
}

// ---- bringing a shared window to the front ----

std::string_view front_outcome_text(FrontOutcome outcome) {
  switch (outcome) {
    case FrontOutcome::not_permitted:
      return "remote input is not permitted";
    case FrontOutcome::not_shared_window:
      return "source is not a shared window";
    case FrontOutcome::unsupported:
      return "bring-to-front unsupported on this OS";
    case FrontOutcome::not_found:
      return "window or owning app not found";
    case FrontOutcome::declined:
      return "OS declined to activate the app";
    case FrontOutcome::brought:
      return "";
  }
  return "";
}

std::optional<std::uint32_t> window_source_number(std::string_view source_id) {
  constexpr std::string_view kPrefix = "window:";
  if (source_id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = source_id.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

FrontOutcome bring_source_to_front(Hub& hub, std::string_view client_id,
                                   std::optional<std::string_view> source_id) {
  if (!ask_permission_again(hub, client_id, PermissionResource::input)) {
    return FrontOutcome::not_permitted;
  }
  if (!source_id) return FrontOutcome::not_shared_window;
  const auto shared = slots::is_shared_source.get();
  if (!shared || !shared(*source_id)) return FrontOutcome::not_shared_window;
  if (!hub.can_emit()) return FrontOutcome::declined;
  const auto window = window_source_number(*source_id);
  if (!window) return FrontOutcome::not_shared_window;
  const auto front = slots::bring_window_to_front.get();
  if (!front) return FrontOutcome::unsupported;
  return front(*window);
}

// ---- content transfers ----

void note_library_want(Hub& hub, std::string_view client_id, std::string_view consumer) {
  auto& t = hub.area<LibraryWants>();
  std::lock_guard lock(t.mu);
  t.wants[std::string(client_id)].insert(std::string(consumer));
}

void forget_library_wants(Hub& hub, std::string_view client_id) {
  auto& t = hub.area<LibraryWants>();
  std::lock_guard lock(t.mu);
  if (auto it = t.wants.find(client_id); it != t.wants.end()) t.wants.erase(it);
}

bool client_has_consumer(Hub& hub, std::string_view client_id, std::string_view consumer) {
  auto& t = hub.area<LibraryWants>();
  std::lock_guard lock(t.mu);
  auto it = t.wants.find(client_id);
  return it != t.wants.end() && it->second.count(std::string(consumer)) != 0;
}

bool is_roam_peer(Hub& hub, std::string_view client_id) {
  if (is_paired_computer(hub, client_id)) return true;
  const auto desk = slots::is_desk_peer.get();
  return desk && desk(client_id);
}

bool transfer_consumer_allowed(Hub& hub, std::string_view client_id, std::string_view consumer) {
  using R = PermissionResource;
  if (consumer == "files") return hub.settings().host_switch(hub::HostSwitch::transfer);
  if (consumer == "plugins") {
    const auto available = slots::plugin_library_available.get();
    return available && available() && client_has_consumer(hub, client_id, consumer);
  }
  if (consumer == "drawing") return allowed_or_remembered_yes(hub, client_id, R::drawing);
  if (consumer == "captures") {
    return !is_roam_peer(hub, client_id) && hub.capture_store() != nullptr &&
           client_has_consumer(hub, client_id, consumer);
  }
  if (consumer == "desk-drag" || consumer == "desk-clipboard") {
    return is_roam_peer(hub, client_id) && allowed_or_remembered_yes(hub, client_id, R::roam);
  }
  if (consumer == "desk-files") {
    return is_roam_peer(hub, client_id) && hub.settings().host_switch(hub::HostSwitch::transfer);
  }
  return false;
}

// ---- virtual monitors lent to a paired computer ----

std::string lent_monitor_name(std::optional<std::string_view> display_name) {
  const std::string name = display_name ? trimmed(*display_name) : std::string();
  return name.empty() ? std::string("Orvane Lent Monitor") : "Orvane Lent Monitor - " + name;
}

LentMonitor create_lent_monitor(Hub& hub, std::string_view client_id, std::uint32_t width,
                                std::uint32_t height, double device_pixel_ratio,
                                std::optional<std::string_view> display_name) {
  if (!is_paired_computer(hub, client_id)) return MonitorRefusal::denied;
  if (!allowed_or_remembered_yes(hub, client_id, PermissionResource::roam)) {
    return MonitorRefusal::denied;
  }
  const auto& backend = hub.virtual_monitor_backend();
  if (backend == nullptr || !backend->supported()) return MonitorRefusal::unsupported;
  const auto create = slots::create_client_virtual_monitor.get();
  if (!create) return MonitorRefusal::unsupported;
  return create(client_id, lent_monitor_name(display_name), width, height, device_pixel_ratio);
}

// ---- routes ----

ConnectedVia connection_route(Hub& hub, std::optional<std::string_view> local_address) {
  ConnectedVia via;
  if (!local_address) {
    via.transport = "broker";
    via.label = "Cloud relay";
    return via;
  }
  via.transport = "lan";
  // The standard text form of the address (as given when it does not parse).
  std::string text(*local_address);
  in_addr v4{};
  in6_addr v6{};
  bool is_v4 = false;
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    is_v4 = true;
    if (inet_ntop(AF_INET, &v4, buf, sizeof buf) != nullptr) text = buf;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (inet_ntop(AF_INET6, &v6, buf, sizeof buf) != nullptr) text = buf;
  }
  for (const auto& iface : hub.network().network_interfaces()) {
    if (iface.ip != text) continue;
    via.label = iface.tailscale ? std::string("Tailscale") : iface.name;
    via.ip = iface.ip;
    via.kind = std::string(hub::kind_name(iface.kind));
    if (iface.tailscale) via.provider = "tailscale";
    return via;
  }
  via.label = text;
  via.ip = text;
  if (is_v4) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
    via.kind = std::string(hub::kind_name(hub::classify_ipv4({b[0], b[1], b[2], b[3]})));
  }
  return via;
}

void note_inbound_mic_level(Hub& hub, float level) {
  hub.note_mic_level(level);
}

// ---- what an agent reads before it asks for a browser session ----

json::Value client_connection_options(Hub& hub, std::string_view agent_id, bool prefer_loopback) {
  const Principal agent{std::string(agent_id), PrincipalKind::agent};
  auto network = hub.network();
  const auto interfaces = network.network_interfaces();
  std::optional<std::string> default_id;
  if (prefer_loopback) {
    for (const auto& iface : interfaces) {
      if (iface.enabled && iface.kind == hub::InterfaceKind::loopback) {
        default_id = iface.id;
        break;
      }
    }
  }
  if (!default_id) default_id = network.selected_interface();

  json::Value listed = json::Value::array();
  for (const auto& iface : interfaces) {
    if (!iface.enabled) continue;
    json::Value v = json::Value::object();
    v["id"] = iface.id;
    v["label"] = iface.tailscale ? std::string("Tailscale") : iface.name;
    v["url"] = iface.url;
    v["kind"] = std::string(hub::kind_name(iface.kind));
    v["default"] = default_id && iface.id == *default_id;
    listed.push_back(std::move(v));
  }

  json::Value modes = json::Value::array();
  const auto mode = [&](std::string_view name, bool available, std::string_view opens,
                        std::optional<std::string_view> lean) {
    json::Value v = json::Value::object();
    v["mode"] = std::string(name);
    v["available"] = available;
    v["opens"] = std::string(opens);
    if (lean) v["lean"] = std::string(*lean);
    modes.push_back(std::move(v));
  };
  mode("view", true, "view", std::nullopt);
  mode("input", principal_may_use(hub, agent, PermissionResource::input), "input", std::nullopt);
  mode("drawing", principal_may_use(hub, agent, PermissionResource::drawing), "drawing",
       std::nullopt);
  mode("screenshot", true, "capture", "screenshot");
  mode("record", hub.settings().screen_recording_experiment_on(), "capture", "record");

  json::Value monitor = json::Value::object();
  monitor["available"] = principal_may_use(hub, agent, PermissionResource::virtual_monitor);
  monitor["defaultWidth"] = kDefaultMonitorWidth;
  monitor["defaultHeight"] = kDefaultMonitorHeight;

  json::Value out = json::Value::object();
  const auto sources = slots::shared_sources.get();
  out["sources"] = sources ? sources() : json::Value::array();
  out["interfaces"] = std::move(listed);
  out["defaultInterfaceId"] = default_id ? json::Value(*default_id) : json::Value(nullptr);
  out["modes"] = std::move(modes);
  out["virtualMonitor"] = std::move(monitor);
  return out;
}

// ---- the activity view's records ----

namespace {

json::Value allowed_resources(PrincipalKind kind,
                              const std::function<bool(PermissionResource)>& may_use) {
  json::Value list = json::Value::array();
  for (PermissionResource r : kResources) {
    if (r == PermissionResource::connect || !applies(kind, r) || !may_use(r)) continue;
    json::Value v = json::Value::object();
    v["resource"] = std::string(wire_name(r));
    v["label"] = std::string(label(r));
    list.push_back(std::move(v));
  }
  return list;
}

}  // namespace

json::Value activity_entries(Hub& hub) {
  json::Value out = json::Value::object();
  json::Value allowed = json::Value::object();

  json::Value devices = json::Value::array();
  for (const auto& d : list_devices(hub)) {
    if (!d.value("online", false)) continue;
    json::Value v = json::Value::object();
    v["clientId"] = d["clientId"];
    v["kind"] = d["kind"];
    // Named as the lists name it: with its short id where another bears its name.
    v["name"] = d["shownName"];
    if (d.contains("away")) v["away"] = d["away"];
    if (d.contains("connectedVia")) v["connectedVia"] = d["connectedVia"];
    const std::string id = d["clientId"].get<std::string>();
    const PrincipalKind kind =
        d["kind"] == "computer" ? PrincipalKind::computer : PrincipalKind::device;
    allowed[id] = allowed_resources(
        kind, [&](PermissionResource r) { return allowed_or_remembered_yes(hub, id, r); });
    devices.push_back(std::move(v));
  }

  json::Value clients = json::Value::array();
  for (const auto& c : list_agent_clients(hub)) {
    if (!c.value("online", false)) continue;
    const std::string id = c["clientId"].get<std::string>();
    const PrincipalKind kind =
        parse_kind(c["principalKind"].get<std::string>()).value_or(PrincipalKind::agent);
    allowed[id] = allowed_resources(
        kind, [&](PermissionResource r) { return allowed_or_remembered_yes(hub, id, r); });
    clients.push_back(c);
  }

  json::Value sessions = list_agent_sessions(hub);
  for (const auto& s : sessions) {
    const std::string session_id = s["sessionId"].get<std::string>();
    const std::string oauth_id = s["oauthClientId"].get<std::string>();
    allowed[session_id] = allowed_resources(PrincipalKind::agent, [&](PermissionResource r) {
      return agent_permission_state(hub, oauth_id, session_id, r) == PermissionState::allowed;
    });
  }

  out["devices"] = std::move(devices);
  out["agentClients"] = std::move(clients);
  out["agentSessions"] = std::move(sessions);
  out["cloudConversations"] = list_cloud_conversations(hub);
  out["allowed"] = std::move(allowed);
  std::optional<std::pair<std::string, std::string>> here;
  if (auto owner = hub.crossing_owner()) {
    // Named as the lists name it: with its short id where another bears its name.
    const auto known = known_peer_name(hub, *owner);
    here.emplace(*owner,
                 known ? shown_peer_name(hub, *owner, *known) : peer_display_name(hub, *owner));
  }
  out["pointerHere"] = pointer_record(here);
  return out;
}

json::Value recording_record(std::string_view source_id, bool paused, double elapsed_secs) {
  json::Value v = json::Value::object();
  v["sourceId"] = std::string(source_id);
  v["paused"] = paused;
  v["elapsedSecs"] = std::isfinite(elapsed_secs) ? json::Value(elapsed_secs) : json::Value(nullptr);
  return v;
}

json::Value watchers_record(std::vector<Watcher> watchers) {
  std::sort(watchers.begin(), watchers.end(),
            [](const Watcher& a, const Watcher& b) { return a.id < b.id; });
  json::Value out = json::Value::array();
  for (const auto& w : watchers) {
    json::Value v = json::Value::object();
    v["id"] = w.id;
    v["name"] = w.name;
    v["connectedAt"] = w.connected_at;
    out.push_back(std::move(v));
  }
  return out;
}

json::Value pointer_record(const std::optional<std::pair<std::string, std::string>>& machine) {
  if (!machine) return json::Value(nullptr);
  json::Value v = json::Value::object();
  v["id"] = machine->first;
  v["name"] = machine->second;
  return v;
}

std::optional<std::string> known_peer_name(Hub& hub, std::string_view client_id) {
  if (auto name = device_name(hub, client_id)) return name;
  if (auto name = client_display_name(hub, client_id)) return name;
  if (const auto desk = slots::desk_peer_name.get()) return desk(client_id);
  return std::nullopt;
}

std::string peer_display_name(Hub& hub, std::string_view client_id) {
  return known_peer_name(hub, client_id).value_or("a device");
}

json::Value camera_preview_record(std::uint32_t width, std::uint32_t height,
                                  std::string_view jpeg) {
  json::Value v = json::Value::object();
  v["width"] = width;
  v["height"] = height;
  v["dataUrl"] = "data:image/jpeg;base64," + base::base64_encode(jpeg);
  return v;
}

}  // namespace orvane::access
