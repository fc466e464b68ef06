// The pairing commands' bodies: the exchange with the peer, then the paired-peer list's own
// writer (one lock over every edit of the list).
#include "access/devices.hpp"
#include "cloud/lists.hpp"
#include "commands/invoke.hpp"
#include "commands/roam/pairing.hpp"
#include "hub/hub.hpp"
#include "roam_link/paired_peers.hpp"

namespace orvane::roam_commands {

namespace {

using commands::Answer;
using commands::Args;

// The record the pairing adds: no screens yet, no shortcut, modifiers by their role.
roam_link::Peer peer_record(PairedPeer paired) {
  roam_link::Peer p;
  p.host_id = std::move(paired.host_id);
  p.host_name = std::move(paired.host_name);
  p.address = std::move(paired.address);
  p.client_id = std::move(paired.client_id);
  p.public_key = std::move(paired.public_key);
  p.modifier_style = roam_link::kStyleRole;
  return p;
}

Answer remember(hub::Hub& hub, Result<PairedPeer> paired) {
  if (!paired.ok()) return paired.error();
  auto stored = roam_link::remember_paired_peer(hub, peer_record(std::move(paired).value()));
  if (!stored.ok()) return fail("paired, but couldn't save it (" + stored.error_text() + ")");
  json::Value answer = pairing_answer(
      {stored->host_id, stored->host_name, stored->address, stored->client_id, stored->public_key});
  // Named as every list of this computer names it from now on.
  answer["shownName"] = access::shown_peer_name(hub, stored->host_id, stored->host_name);
  return answer;
}

}  // namespace

Result<json::Value> pair_with_code(hub::Hub& hub, std::string_view typed_address,
                                   const std::string& code, const PairingTimes& times) {
  const std::string address = parse_peer_address(typed_address);
  return remember(hub, request_code_pairing(pairing_self(hub), address, code, times));
}

Result<json::Value> pair_through_account(hub::Hub& hub, std::string_view host_id,
                                         const PairingTimes& times) {
  auto hosts = cloud::list_cloud_hosts(hub);
  if (!hosts.ok()) return hosts.error();
  for (const auto& host : *hosts) {
    if (host.host_id == host_id) {
      return remember(hub, request_account_pairing(pairing_self(hub), host, times));
    }
  }
  return fail("that computer isn't on your Orvane Cloud account any more");
}

Result<json::Value> list_cloud_machines(hub::Hub& hub) {
  auto hosts = cloud::list_cloud_hosts(hub);
  if (!hosts.ok()) return hosts.error();
  std::vector<std::string> paired;
  for (const auto& p : roam_link::load_paired_peers(hub)) paired.push_back(p.host_id);
  return cloud_machines(*hosts, hub.host_id(), paired);
}

void install_roam_pairing_commands(commands::Bodies& b) {
  b.async("pair_roam_peer", [](Args a, commands::Finish done) {
    done(pair_with_code(a.shared<hub::Hub>("hub"), a.get<std::string>("address"),
                        a.get<std::string>("code")));
  });
  b.async("ask_roam_peer", [](Args a, commands::Finish done) {
    done(pair_through_account(a.shared<hub::Hub>("hub"), a.get<std::string>("hostId")));
  });
  b.async("list_roam_cloud_machines", [](Args a, commands::Finish done) {
    done(list_cloud_machines(a.shared<hub::Hub>("hub")));
  });
}

}  // namespace orvane::roam_commands
