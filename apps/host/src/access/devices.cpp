#include "access/devices.hpp"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "access/terminal.hpp"
#include "access/tokens.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

namespace orvane::access {
namespace {

constexpr std::string_view kAuthTarget = "orvane::hub::auth";
constexpr std::string_view kDevicesTarget = "orvane::hub::devices";

struct DeviceState {
  std::mutex account_mu;
  std::set<std::string> account_paired;
  std::mutex disconnected_mu;
  std::set<std::string> disconnected;
  std::mutex approvals_mu;
  std::map<std::string, PendingApproval> approvals;
  std::uint64_t approval_generation = 0;
  std::mutex resume_mu;
  std::map<std::string, std::shared_ptr<ParkedSession>> resume;  // SHA-256 hex -> session
};

DeviceState& devices_of(Hub& hub) { return hub.area<DeviceState>(); }

bool valid_public_key(std::string_view text) {
  auto raw = base::base64_decode(text);
  if (!raw || raw->size() != identity::kPublicKeyBytes) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
  if (key == nullptr) return false;
  EVP_PKEY_free(key);
  return true;
}

}  // namespace

std::optional<PairedDevice> register_paired_device(Hub& hub, std::string_view name,
                                                   std::optional<std::string_view> public_key,
                                                   bool computer) {
  const std::string client_id = base::uuid_v4();
  std::optional<TokenWithHash> token;
  if (!public_key) token = new_token_with_hash();
  const std::string cleaned = clean_device_name(name);
  {
    auto db = hub.store();
    auto row = store::insert_device(*db, client_id, cleaned, token ? token->hash : std::string(),
                                    public_key, computer);
    if (!row.ok()) return std::nullopt;
  }
  if (computer) note_computer(hub, client_id, true);
  hub.emit_if_ready("devices:changed");
  json::Value done = json::Value::object();
  done["clientId"] = client_id;
  done["name"] = cleaned;
  hub.emit_if_ready("pairing:completed", done);
  return PairedDevice{client_id, token ? std::optional<std::string>(token->token) : std::nullopt};
}

std::optional<PairOutcome> pair_with_code(Hub& hub, std::string_view code, std::string_view name,
                                          std::optional<std::string_view> public_key,
                                          bool computer, std::string_view source) {
  hub::PairingCodes::Redeemed redeemed;
  // The codes that stop working here: the page shows a new code in place of any of them.
  std::vector<std::string> gone;
  {
    auto& book = hub::pairing_book(hub);
    std::lock_guard lock(book.mu);
    redeemed = book.codes.redeem_telling(code, source, clock_of(hub)->steady_now());
    if (!redeemed.refusal) {
      gone = book.codes.drop_live();
      gone.push_back(hub::normalise_pairing_code(code));
    }
  }
  if (!redeemed.withdrawn.empty()) {
    log::warn(kAuthTarget, "a pairing code took its share of wrong codes; retiring {} code(s)",
              redeemed.withdrawn.size());
  }
  gone.insert(gone.end(), redeemed.withdrawn.begin(), redeemed.withdrawn.end());
  for (const auto& withdrawn : gone) {
    json::Value v = json::Value::object();
    v["code"] = withdrawn;
    hub.emit_if_ready("pairing:dismissed", v);
  }
  if (redeemed.refusal) return PairOutcome(*redeemed.refusal);
  auto device = register_paired_device(hub, name, public_key, computer);
  if (!device) return std::nullopt;
  log::info(kAuthTarget, "paired a new {}", computer ? "computer" : "device");
  return PairOutcome(std::move(*device));
}

std::optional<PairedDevice> pair_computer_on_account(Hub& hub, std::string_view name,
                                                     std::string_view public_key,
                                                     bool computer) {
  if (!valid_public_key(public_key)) return std::nullopt;
  std::optional<std::string> found;
  {
    auto db = hub.store();
    auto rows = store::list_devices_rows(*db);
    if (rows.ok()) {
      for (const auto& row : *rows) {
        if (row.public_key && *row.public_key == public_key) {
          found = row.client_id;
          break;
        }
      }
    }
  }
  if (!found) {
    auto device = register_paired_device(hub, name, public_key, computer);
    if (!device) return std::nullopt;
    found = device->client_id;
  }
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.account_mu);
    st.account_paired.insert(*found);
  }
  return PairedDevice{*found, std::nullopt};
}

bool is_account_paired(Hub& hub, std::string_view client_id) {
  auto& st = devices_of(hub);
  std::lock_guard lock(st.account_mu);
  return st.account_paired.count(std::string(client_id)) != 0;
}

void dismiss_pairing(Hub& hub, std::string_view code) {
  bool withdrawn = false;
  {
    auto& book = hub::pairing_book(hub);
    std::lock_guard lock(book.mu);
    withdrawn = book.codes.withdraw(code, clock_of(hub)->steady_now());
  }
  if (!withdrawn) return;
  json::Value v = json::Value::object();
  v["code"] = std::string(code);
  hub.emit_if_ready("pairing:dismissed", v);
}

// ---- connection approvals ----

ApprovalWait add_pending_approval(Hub& hub, PendingApproval entry) {
  auto& st = devices_of(hub);
  std::lock_guard lock(st.approvals_mu);
  auto it = st.approvals.find(entry.client_id);
  if (it != st.approvals.end()) {
    it->second.answer = [first = std::move(it->second.answer),
                         also = std::move(entry.answer)](bool yes) {
      const bool first_waits = first && first(yes);
      const bool also_waits = also && also(yes);
      return first_waits || also_waits;
    };
    return ApprovalWait{false, it->second.generation, it->second.times_asked};
  }
  entry.generation = ++st.approval_generation;
  entry.times_asked = count_times_asked(hub, entry.client_id, PermissionResource::connect);
  ApprovalWait out{true, entry.generation, entry.times_asked};
  std::string id = entry.client_id;
  st.approvals.emplace(std::move(id), std::move(entry));
  return out;
}

bool remove_pending_approval(Hub& hub, std::string_view client_id, std::uint64_t generation) {
  std::optional<PendingApproval> entry;  // its waiters are told after the lock is let go
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.approvals_mu);
    auto it = st.approvals.find(std::string(client_id));
    if (it == st.approvals.end() || it->second.generation != generation) return false;
    entry = std::move(it->second);
    st.approvals.erase(it);
  }
  return true;
}

json::Value approval_record(Hub& hub, const PendingApproval& a) {
  json::Value v = json::Value::object();
  v["clientId"] = a.client_id;
  v["name"] = a.name;
  // The name the prompt shows, with the short id where another bears the same.
  v["shownName"] = shown_peer_name(hub, a.client_id, a.name);
  // A computer is asked about as a computer: "Always for this computer".
  v["kind"] = is_paired_computer(hub, a.client_id) ? "computer" : "device";
  v["requestedAt"] = a.requested_at;
  v["via"] = a.via;
  v["timesAsked"] = a.times_asked;
  if (a.last_grant) v["lastGrant"] = std::string(wire_name(*a.last_grant));
  return v;
}

json::Value list_pending_approvals(Hub& hub) {
  // The names are read from the store with no lock held.
  std::vector<PendingApproval> waiting;
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.approvals_mu);
    for (const auto& [id, a] : st.approvals) waiting.push_back(a);
  }
  json::Value out = json::Value::array();
  for (const auto& a : waiting) out.push_back(approval_record(hub, a));
  return out;
}

bool respond_approval(Hub& hub, std::string_view client_id, bool approve, GrantScope grant) {
  std::optional<PendingApproval> entry;
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.approvals_mu);
    auto it = st.approvals.find(std::string(client_id));
    if (it == st.approvals.end()) return false;
    entry = std::move(it->second);
    st.approvals.erase(it);
  }
  if (approve) {
    apply_prompt_scope(hub, device_principal(hub, client_id), PermissionResource::connect, grant);
  }
  return entry->answer ? entry->answer(approve) : false;
}

bool deny_connection_always(Hub& hub, std::string_view client_id) {
  Status st = set_principal_setting(hub, device_principal(hub, client_id),
                                    PermissionResource::connect, PermissionSetting::deny);
  if (!st.ok()) return false;
  log::info(kAuthTarget, "barring a device from connecting after repeated requests");
  reset_times_asked(hub, client_id, PermissionResource::connect);
  (void)respond_approval(hub, client_id, false, GrantScope::session);
  return true;
}

void deny_all_pending(Hub& hub, std::string_view why) {
  std::vector<std::string> approvals;
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.approvals_mu);
    for (const auto& [id, a] : st.approvals) approvals.push_back(id);
  }
  const std::vector<std::string> requests = pending_agent_connection_ids(hub);
  std::vector<std::tuple<std::string, std::string, PermissionResource>> prompts;
  {
    auto& st = state(hub);
    std::lock_guard lock(st.prompts_mu);
    for (const auto& [id, p] : st.prompts) prompts.emplace_back(id, p.principal_id, p.resource);
  }
  if (!approvals.empty() || !requests.empty() || !prompts.empty()) {
    log::emit(log::Level::info, kAuthTarget, "denying everything pending: " + std::string(why),
              {{"connections", std::to_string(approvals.size())},
               {"agent_sessions", std::to_string(requests.size())},
               {"capabilities", std::to_string(prompts.size())}});
  }
  for (const auto& id : approvals) {
    reset_times_asked(hub, id, PermissionResource::connect);
    (void)respond_approval(hub, id, false, GrantScope::session);
  }
  for (const auto& id : requests) (void)respond_agent_connection(hub, id, false, GrantScope::session);
  for (const auto& [request, principal, resource] : prompts) {
    reset_times_asked(hub, principal, resource);
    (void)respond_permission(hub, request, false, std::nullopt);
  }
}

// ---- resume tokens ----

std::shared_ptr<ParkedSession> session_for_resume_token(Hub& hub, std::string_view token) {
  const std::string key = token_hash(token);
  auto& st = devices_of(hub);
  std::lock_guard lock(st.resume_mu);
  auto it = st.resume.find(key);
  if (it == st.resume.end()) return nullptr;
  auto session = std::move(it->second);
  st.resume.erase(it);
  return session;
}

void remember_resume_token(Hub& hub, std::string_view token,
                           std::shared_ptr<ParkedSession> session) {
  const std::string key = token_hash(token);
  std::shared_ptr<ParkedSession> old;
  auto& st = devices_of(hub);
  std::lock_guard lock(st.resume_mu);
  old = std::exchange(st.resume[key], std::move(session));
}

void forget_resume_token(Hub& hub, std::string_view token) {
  const std::string key = token_hash(token);
  std::shared_ptr<ParkedSession> old;
  auto& st = devices_of(hub);
  std::lock_guard lock(st.resume_mu);
  auto it = st.resume.find(key);
  if (it == st.resume.end()) return;
  old = std::move(it->second);
  st.resume.erase(it);
}

// ---- the device list ----

std::string short_peer_id(std::string_view id) {
  return std::string(id.substr(0, 6));
}

std::string short_peer_id(std::string_view id, const std::optional<std::string>& public_key) {
  if (public_key) {
    if (auto from_key = identity::short_id_of_key_text(*public_key)) return *from_key;
  }
  return short_peer_id(id);
}

std::vector<std::string> distinct_peer_names(const std::vector<NamedPeer>& peers,
                                             std::string_view own) {
  const auto short_of = [](const NamedPeer& p) {
    return p.short_id.empty() ? short_peer_id(p.id) : p.short_id;
  };
  std::map<std::string, std::set<std::string>> bearers;  // name -> short ids
  for (const auto& p : peers) bearers[p.name].insert(short_of(p));
  std::vector<std::string> out;
  out.reserve(peers.size());
  for (const auto& p : peers) {
    const bool collides = bearers[p.name].size() > 1 || p.name == own;
    out.push_back(collides ? p.name + " (" + short_of(p) + ")" : p.name);
  }
  return out;
}

std::vector<NamedPeer> paired_computer_names(Hub& hub) {
  std::vector<NamedPeer> out;
  const std::optional<std::string> text = hub.settings().roam_peers();
  if (!text) return out;
  auto peers = json::parse(*text);
  if (!peers.ok() || !peers->is_array()) return out;
  const auto member = [](const json::Value& v, const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const auto& peer : *peers) {
    if (!peer.is_object()) continue;
    const std::string id = member(peer, "hostId").value_or("");
    out.push_back({id, member(peer, "hostName").value_or(""),
                   short_peer_id(id, member(peer, "publicKey"))});
  }
  return out;
}

std::vector<NamedPeer> known_peers(Hub& hub) {
  std::vector<NamedPeer> named;
  {
    auto db = hub.store();
    auto all = store::list_devices_rows(*db);
    if (all.ok())
      for (const auto& row : *all)
        named.push_back({row.client_id, row.name, short_peer_id(row.client_id, row.public_key)});
  }
  for (auto& computer : paired_computer_names(hub)) {
    const bool listed = std::any_of(named.begin(), named.end(),
                                    [&](const NamedPeer& p) { return p.id == computer.id; });
    if (!listed) named.push_back(std::move(computer));
  }
  return named;
}

PeerNames::PeerNames(Hub& hub)
    : peers_(known_peers(hub)), own_(hub.machine_name()), shown_(distinct_peer_names(peers_, own_)) {}

std::optional<std::string> PeerNames::of(std::string_view id) const {
  for (std::size_t i = 0; i < peers_.size(); ++i)
    if (peers_[i].id == id) return shown_[i];
  return std::nullopt;
}

std::string PeerNames::shown(std::string_view id, std::string_view name) const {
  std::vector<NamedPeer> named = peers_;
  auto self = std::find_if(named.begin(), named.end(),
                           [&](const NamedPeer& p) { return p.id == id; });
  if (self == named.end()) {
    named.push_back({std::string(id), std::string(name), {}});
    self = std::prev(named.end());
  } else {
    self->name = std::string(name);
  }
  const auto at = static_cast<std::size_t>(self - named.begin());
  return distinct_peer_names(named, own_)[at];
}

std::string shown_peer_name(Hub& hub, std::string_view id, std::string_view name) {
  return PeerNames(hub).shown(id, name);
}

json::Value list_devices(Hub& hub) {
  const auto online = connected_clients(hub);
  std::vector<store::DeviceRow> rows;
  {
    auto db = hub.store();
    auto all = store::list_devices_rows(*db);
    if (all.ok()) rows = std::move(*all);
  }
  const PeerNames names(hub);
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    json::Value v = json::Value::object();
    v["clientId"] = row.client_id;
    v["name"] = row.name;
    // The name the lists show, with the short id where another bears the same.
    v["shownName"] = names.shown(row.client_id, row.name);
    v["kind"] = row.computer ? "computer" : "device";
    v["pairedAt"] = row.paired_at;
    v["lastSeen"] = row.last_seen ? json::Value(*row.last_seen) : json::Value(nullptr);
    auto via = online.find(row.client_id);
    v["online"] = via != online.end();
    if (via != online.end() && via->second) v["connectedVia"] = to_json(*via->second);
    // Since when its session waits for it to come back, while one does.
    if (via != online.end()) {
      if (auto away = client_away_since(hub, row.client_id)) v["away"] = *away;
    }
    out.push_back(std::move(v));
  }
  return out;
}

json::Value list_devices_and_computers(Hub& hub) {
  json::Value out = list_devices(hub);
  // A computer paired both ways is one row: the row of its key here.
  std::set<std::string> listed;
  {
    auto db = hub.store();
    auto all = store::list_devices_rows(*db);
    if (all.ok())
      for (const auto& row : *all) {
        listed.insert(row.client_id);
        if (row.public_key) listed.insert("key:" + short_peer_id(row.client_id, row.public_key));
      }
  }
  const auto linked = slots::desk_peer_connected.get();
  const PeerNames names(hub);
  for (const auto& computer : paired_computer_names(hub)) {
    if (computer.id.empty() || listed.contains("key:" + computer.short_id) ||
        !listed.insert(computer.id).second)
      continue;
    json::Value v = json::Value::object();
    v["clientId"] = computer.id;
    v["name"] = computer.name;
    v["shownName"] = names.shown(computer.id, computer.name);
    v["kind"] = "computer";
    v["pairedWith"] = true;
    v["pairedAt"] = nullptr;
    v["lastSeen"] = nullptr;
    v["online"] = linked && linked(computer.id);
    out.push_back(std::move(v));
  }
  return out;
}

bool rename_device(Hub& hub, std::string_view client_id, std::string_view name) {
  const std::string cleaned = clean_device_name(name);
  Result<bool> renamed = false;
  {
    auto db = hub.store();
    renamed = store::rename_device_row(*db, client_id, cleaned);
  }
  if (!renamed.ok() || !*renamed) return false;
  hub.emit_if_ready("devices:changed");
  return true;
}

bool forget_device(Hub& hub, std::string_view client_id) {
  Result<bool> deleted = false;
  {
    auto db = hub.store();
    deleted = store::delete_device(*db, client_id);
  }
  if (!deleted.ok() || !*deleted) return false;
  const Principal p = device_principal(hub, client_id);
  note_computer(hub, client_id, false);
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.disconnected_mu);
    st.disconnected.erase(std::string(client_id));
  }
  (void)respond_approval(hub, client_id, false, GrantScope::session);
  drop_principal_permissions(hub, p, /*drop_denials=*/true);
  // Its terminals end with it, as an agent's do when it is revoked: a shell it left
  // running would hold a place and run on under an owner nobody can name any more.
  if (const auto kill = slots::kill_client_terminals.get()) kill(hub, client_id);
  hub::notify(hub.channels().revocations);
  hub.emit_if_ready("devices:changed");
  return true;
}

bool disconnect_device(Hub& hub, std::string_view client_id) {
  if (!device_name(hub, client_id)) return false;
  {
    auto& st = devices_of(hub);
    std::lock_guard lock(st.disconnected_mu);
    st.disconnected.insert(std::string(client_id));
  }
  log::info(kDevicesTarget, "disconnecting a device at the operator's request");
  hub::notify(hub.channels().revocations);
  return true;
}

bool is_disconnected_device(Hub& hub, std::string_view client_id) {
  auto& st = devices_of(hub);
  std::lock_guard lock(st.disconnected_mu);
  return st.disconnected.count(std::string(client_id)) != 0;
}

void clear_disconnected_device(Hub& hub, std::string_view client_id) {
  auto& st = devices_of(hub);
  std::lock_guard lock(st.disconnected_mu);
  st.disconnected.erase(std::string(client_id));
}

bool is_paired_computer(Hub& hub, std::string_view client_id) {
  return device_principal(hub, client_id).kind == PrincipalKind::computer;
}

std::optional<std::string> device_name(Hub& hub, std::string_view client_id) {
  auto db = hub.store();
  auto row = store::select_device(*db, client_id);
  if (!row.ok() || !*row) return std::nullopt;
  return (*row)->name;
}

bool device_token_matches(const store::DeviceRow& row, std::optional<std::string_view> token,
                          bool has_signature) {
  if (row.public_key || !token || has_signature || row.cred_hash.empty()) return false;
  return token_matches(*token, row.cred_hash);
}

}  // namespace orvane::access
