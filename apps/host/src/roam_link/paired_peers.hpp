// The paired-peer list: every computer this machine has paired with for the desk, kept as
// one compact JSON array under the settings key "roam_peers".
//
// Stored form of one peer, fields in this order: {"hostId","hostName","address","clientId",
// "screens","shortcut","modifierStyle","publicKey"}. On reading, fields come in any order,
// unknown ones are skipped, a known field given twice makes the whole list unreadable;
// "screens" defaults to [], "shortcut" and "publicKey" to null, "modifierStyle" to "role"
// ("meaning" reads as "role" and is written back as "role").
//
// Every edit of the list loads it, edits it and saves it whole while holding the list's
// edit lock, so two edits at the same moment never overwrite each other. The lock is taken
// before the store lock and never inside it; nothing else is locked while it is held.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "roam_link/link.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::roam_link {

inline constexpr std::string_view kPeersLog = "orvane::desk";

// Modifier styles by their stored names: 0 "role", 1 "position".
inline constexpr std::uint8_t kStyleRole = 0;
inline constexpr std::uint8_t kStylePosition = 1;
std::string_view modifier_style_name(std::uint8_t style);
// "role", "meaning" (the older name of "role") and "position"; none for any other text.
std::optional<std::uint8_t> modifier_style_of(std::string_view name);
std::string_view shortcut_name(ShortcutModifier shortcut);

// Readers in the system's typed form ("struct DeskDisplay", "struct Peer").
Status read_json(json::Reader& r, DeskDisplay& out);
Status read_json(json::Reader& r, Peer& out);

// {"id","x","y","width","height"}.
json::Value desk_display_json(const DeskDisplay& display);
json::Value peer_json(const Peer& peer);
// The compact text of a list, as stored.
std::string write_paired_peers(const std::vector<Peer>& peers);
// The list from its stored text; the refusal names what did not read.
Result<std::vector<Peer>> read_paired_peers(std::string_view text);

// The list as stored; an absent key gives the empty list silently, a list that does not
// read gives the empty list with the warn line "roam: the paired-peer list didn't parse;
// treating it as empty" (field err). Never fails.
std::vector<Peer> load_paired_peers(hub::Hub& hub);

// Saves the list whole (the hub announces the change); the store's error otherwise.
Status save_paired_peers(hub::Hub& hub, const std::vector<Peer>& peers);

// One load-edit-save of the list under its edit lock: `edit` changes the loaded list and
// answers whether it changed anything; only then is the list saved. Answers whether it was
// saved, or the store's error.
Result<bool> edit_paired_peers(hub::Hub& hub, const std::function<bool(std::vector<Peer>&)>& edit);

// Removes every record with that host id; saves only when one went. Answers whether it did.
Result<bool> forget_paired_peer(hub::Hub& hub, std::string_view host_id);

// Stores the screens a linked peer reported, divided by this machine's display scale at
// (0, 0) (`scale`; not above 0 or not finite counts as 1). An empty report, an unknown host
// id or the same screens change nothing. A store error is logged at warn level, not returned.
bool remember_peer_screens(hub::Hub& hub, std::string_view host_id,
                           const std::vector<DeskDisplay>& screens, double scale);

// Stores the copy modifier a linked peer reported; an unknown host id or the same value
// change nothing. A store error is logged at warn level, not returned.
bool remember_peer_shortcut(hub::Hub& hub, std::string_view host_id,
                            std::optional<ShortcutModifier> shortcut);

// Sets the modifier style of the first record with that host id and saves the list when
// the value changed; an unknown host id or the same value answer false and save nothing.
Result<bool> set_peer_modifier_style(hub::Hub& hub, std::string_view host_id, std::uint8_t style);

// The pairing's way into the list: the record replaces every record with its host id and
// goes to the end; a record without screens takes those remembered for that host id.
Result<Peer> remember_paired_peer(hub::Hub& hub, Peer peer);

// Lookups by host id for the access checks; none for an id no paired peer has.
bool is_paired_peer(hub::Hub& hub, std::string_view host_id);
std::optional<std::string> paired_peer_name(hub::Hub& hub, std::string_view host_id);

}  // namespace orvane::roam_link
