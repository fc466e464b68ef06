// Paired devices and computers: pairing with a code or through the cloud account, the
// connections waiting for the operator's approval, the resume-token registry of parked
// sessions, and the Settings window's device list with rename, forget and disconnect.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/model.hpp"
#include "hub/pairing_codes.hpp"
#include "orvane/json/value.hpp"
#include "store/rows.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

// What pairing hands the new client: its id and, without a public key, its token (shown
// once; the store keeps its SHA-256).
struct PairedDevice {
  std::string client_id;
  std::optional<std::string> token;
};

// The device, or the refusal; none when the registration failed. `source` is the address
// the attempt came from: attempts are limited per source.
using PairOutcome = std::variant<PairedDevice, hub::PairRefusal>;
std::optional<PairOutcome> pair_with_code(Hub& hub, std::string_view code, std::string_view name,
                                          std::optional<std::string_view> public_key,
                                          bool computer, std::string_view source);
std::optional<PairedDevice> register_paired_device(Hub& hub, std::string_view name,
                                                   std::optional<std::string_view> public_key,
                                                   bool computer);
// A computer (or a device vouched for) of the cloud account, proven by its key: the row
// that already holds the key, else a new row. The key must be standard Base64 of a valid
// 32-byte Ed25519 public key.
std::optional<PairedDevice> pair_computer_on_account(Hub& hub, std::string_view name,
                                                     std::string_view public_key,
                                                     bool computer);
bool is_account_paired(Hub& hub, std::string_view client_id);
void dismiss_pairing(Hub& hub, std::string_view code);

// ---- connection approvals ----
struct PendingApproval {
  std::string client_id;
  std::string name;
  std::string requested_at;
  std::string via;  // "code" or "account"
  std::uint32_t times_asked = 1;
  std::optional<GrantScope> last_grant;
  // Hands the answer to the waiting admission; false when it stopped waiting.
  std::function<bool(bool)> answer;
  std::uint64_t generation = 0;  // set when it is stored
};
// Joins the approval that waits for the entry's client id (the entry's `answer` gets the
// operator's answer too, and goes when the approval goes), or stores the entry as a new
// one, counting the time the client was asked (`times_asked` is set so): both under one
// lock, so that connections of one client that come together wait on one approval and
// are all answered with its answer. `asked`: the entry was stored, and the operator is
// to be asked.
struct ApprovalWait {
  bool asked = false;
  std::uint64_t generation = 0;  // of the approval waited on
  std::uint32_t times_asked = 0;
};
ApprovalWait add_pending_approval(Hub& hub, PendingApproval entry);
// An approval as the prompts read it (its "shownName" by the rule of the lists).
json::Value approval_record(Hub& hub, const PendingApproval& entry);
json::Value list_pending_approvals(Hub& hub);
// Takes the approval of that client id out of the table, if it is still the one of
// `generation` (its waiters then get no answer); whether it did.
bool remove_pending_approval(Hub& hub, std::string_view client_id, std::uint64_t generation);
bool respond_approval(Hub& hub, std::string_view client_id, bool approve, GrantScope grant);
bool deny_connection_always(Hub& hub, std::string_view client_id);
// Every approval and prompt is refused: the window with the prompts was closed, or the
// operator refused them all (`why` says which, in the log).
void deny_all_pending(Hub& hub, std::string_view why = "the window with the prompt was closed");

// ---- resume tokens ----
// A session parked while its socket is gone; the session server derives its own.
class ParkedSession {
 public:
  virtual ~ParkedSession() = default;
};
// One registry, keyed by the SHA-256 of the token text; a token resumes at most once.
std::shared_ptr<ParkedSession> session_for_resume_token(Hub& hub, std::string_view token);
void remember_resume_token(Hub& hub, std::string_view token,
                           std::shared_ptr<ParkedSession> session);
void forget_resume_token(Hub& hub, std::string_view token);

// ---- the device list ----
json::Value list_devices(Hub& hub);
// The Devices list of the Settings page: list_devices, then the computers this one paired
// with that no row of it holds, each {clientId (its host id), name, shownName, kind
// "computer", pairedWith: true, pairedAt and lastSeen null, online: the desk's link to it is
// up}. Both ends of a pairing thus list each other.
json::Value list_devices_and_computers(Hub& hub);

// The short id that tells apart two peers of one name. A computer has an identity of its
// own: the short id of its key (identity::short_id), which its own page shows under This
// computer and which every computer that knows the key works out alike. A device without a
// key goes by the first six characters of its id here.
std::string short_peer_id(std::string_view id);
std::string short_peer_id(std::string_view id, const std::optional<std::string>& public_key);
// Names as lists show them: a name that another peer (one of another short id), or this
// computer itself (`own`), also bears gets the short id, "Name (1a2b3c)", so that no two read
// alike. One computer listed twice (as a paired computer and as a computer paired with)
// bears its name once.
struct NamedPeer {
  std::string id;
  std::string name;
  std::string short_id;  // empty: short_peer_id(id)
};
std::vector<std::string> distinct_peer_names(const std::vector<NamedPeer>& peers,
                                             std::string_view own);
// The computers this one paired with (its roam peers), by host id and host name, with the
// short id of each one's key.
std::vector<NamedPeer> paired_computer_names(Hub& hub);
// Every peer a list may name: the paired devices and computers (newest pairing first), then
// the computers this one paired with.
std::vector<NamedPeer> known_peers(Hub& hub);
// The names of the known peers by the rule of the lists, read once: every surface that names
// a device or computer (the lists, Activity, offers, transfers, prompts, Send to, the desk)
// names it by these.
class PeerNames {
 public:
  explicit PeerNames(Hub& hub);
  // The shown name of the peer of that client or host id; none for an id no peer has.
  std::optional<std::string> of(std::string_view id) const;
  // The shown name of the peer `id` that goes by `name` now: among the known peers (the
  // peer among them, by the name it gives now) and this computer's own name.
  std::string shown(std::string_view id, std::string_view name) const;

 private:
  std::vector<NamedPeer> peers_;
  std::string own_;
  std::vector<std::string> shown_;
};
// PeerNames(hub).shown(id, name).
std::string shown_peer_name(Hub& hub, std::string_view id, std::string_view name);
bool rename_device(Hub& hub, std::string_view client_id, std::string_view name);
bool forget_device(Hub& hub, std::string_view client_id);
bool disconnect_device(Hub& hub, std::string_view client_id);
bool is_disconnected_device(Hub& hub, std::string_view client_id);
// The operator let the device in again: its disconnected mark goes.
void clear_disconnected_device(Hub& hub, std::string_view client_id);
bool is_paired_computer(Hub& hub, std::string_view client_id);
std::optional<std::string> device_name(Hub& hub, std::string_view client_id);
// A keyless row matches a token (and no signature) whose SHA-256 hex equals cred_hash,
// compared in constant time; an empty cred_hash never matches. Keyed rows are checked
// by the signed-challenge check, not here.
bool device_token_matches(const store::DeviceRow& row, std::optional<std::string_view> token,
                          bool has_signature);

}  // namespace orvane::access
