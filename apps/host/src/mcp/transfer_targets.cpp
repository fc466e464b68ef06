#include "mcp/transfer_targets.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"

namespace orvane::mcp {

namespace slots {
wiring::Slot<TransferLinks> transfer_links{"mcp.transfer_links"};
wiring::Slot<TransferOffers> transfer_offers{"mcp.transfer_offers"};
wiring::Slot<SendTransfer> send_transfer{"mcp.send_transfer"};
}  // namespace slots

namespace {

std::string transfer_text_member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::set<std::string> transfer_link_peers(hub::Hub& hub) {
  const auto links = slots::transfer_links.get();
  if (!links) return {};
  const auto peers = links(hub);
  return {peers.begin(), peers.end()};
}

bool transfer_name_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<TransferTarget> list_transfer_targets(hub::Hub& hub) {
  std::vector<TransferTarget> out;
  std::set<std::string> listed;
  for (const auto& device : access::list_devices(hub)) {
    auto online = device.find("online");
    if (online == device.end() || !online->is_boolean() || !online->get<bool>()) continue;
    out.push_back({transfer_text_member(device, "clientId"), transfer_text_member(device, "name")});
    listed.insert(out.back().id);
  }
  const std::set<std::string> linked = transfer_link_peers(hub);
  for (auto& computer : access::paired_computer_names(hub)) {
    if (linked.contains(computer.id) && !listed.contains(computer.id))
      out.push_back({std::move(computer.id), std::move(computer.name)});
  }
  // Named as every list names them, among all the devices and computers this one knows.
  const access::PeerNames names(hub);
  for (auto& t : out) t.shown_name = names.shown(t.id, t.name);
  return out;
}

json::Value transfer_targets_record(hub::Hub& hub) {
  std::set<std::string> machines;
  for (const auto& c : access::paired_computer_names(hub)) machines.insert(c.id);
  json::Value out = json::Value::array();
  for (const auto& t : list_transfer_targets(hub)) {
    json::Value v = json::Value::object();
    v["clientId"] = t.id;
    v["name"] = t.shown_name;
    v["machine"] = machines.contains(t.id);
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::string> find_transfer_target(hub::Hub& hub, std::string_view text) {
  const auto targets = list_transfer_targets(hub);
  for (const auto& t : targets) {
    if (t.id == text || transfer_name_equal(t.shown_name, text)) return t.id;
  }
  std::vector<const TransferTarget*> named;
  for (const auto& t : targets)
    if (transfer_name_equal(t.name, text)) named.push_back(&t);
  if (named.empty()) return fail(ErrorKind::not_found, "no such target");
  if (named.size() == 1) return named.front()->id;
  std::string which;
  for (const auto* t : named) which += (which.empty() ? "" : ", ") + t->shown_name;
  return fail(ErrorKind::invalid_input,
              "\"" + std::string(text) + "\" names more than one: " + which);
}

std::string send_consumer(hub::Hub& hub, std::string_view target) {
  return access::is_roam_peer(hub, target) ? "desk-files" : "files";
}

Result<std::string> send_transfer(hub::Hub& hub, const std::string& target, const std::string& path,
                                  const std::string& consumer,
                                  const std::optional<json::Value>& meta) {
  const auto send = slots::send_transfer.get();
  if (!send) return fail(ErrorKind::unavailable, std::string(kNotConnected));
  return send(hub, target, path, consumer, meta);
}

json::Value transfer_offers(hub::Hub& hub) {
  const auto read = slots::transfer_offers.get();
  json::Value offers = read ? read(hub) : json::Value::array();
  return offers.is_array() ? offers : json::Value::array();
}

void filter_hud_offers(json::Value& offers) {
  if (!offers.is_array()) {
    offers = json::Value::array();
    return;
  }
  json::Value kept = json::Value::array();
  for (auto& held : offers) {
    std::string consumer, kind;
    if (held.is_object()) {
      if (auto offer = held.find("offer"); offer != held.end() && offer->is_object()) {
        consumer = transfer_text_member(*offer, "consumer");
      }
      if (auto state = held.find("state"); state != held.end() && state->is_object()) {
        kind = transfer_text_member(*state, "kind");
      }
    }
    // Only what still waits for this computer's answer: a file received, being received or
    // declined no longer keeps its Accept and Decline (nor the HUD) up.
    const bool waiting = transfer_text_member(held, "direction") == "in" && kind == "parked";
    if (waiting &&
        (consumer == "files" || consumer == "desk-files" || consumer == "desk-clipboard")) {
      kept.push_back(std::move(held));
    }
  }
  offers = std::move(kept);
}

}  // namespace orvane::mcp
