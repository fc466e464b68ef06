// Where a file can be sent from this computer: the paired devices that are online, then the
// paired roam computers with a live transfer link. The agent endpoint's "/send" route, the
// front end's "list_transfer_targets" and the captures HUD read the same list. The transfer
// links, the held offers and the sending itself belong to the transfer engine, reached
// through the slots below; until it fills them there is no link, no held offer, and every
// send answers "that device is not connected".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::mcp {

struct TransferTarget {
  std::string id;    // a device's client id, or a paired computer's host id
  std::string name;  // the device's name, or the computer's host name
  // The name as lists show it: with the short id when another device or computer this one
  // knows, or this computer, bears the same name.
  std::string shown_name;
};

// The peer ids of the live transfer links.
using TransferLinks = std::function<std::vector<std::string>(hub::Hub&)>;
// The held transfer offers, newest first: records {key, peer, peerName, direction, offer:
// {consumer, name, size, blobs, meta, preview, id}, state, atMs[, previewPath]}.
using TransferOffers = std::function<json::Value(hub::Hub&)>;
// Offers a local file to the peer of a live link: the offer's id, or the refusal's text
// ("that device is not connected", "transfers are off on this computer", "not a file").
// Blocks on the file system.
using SendTransfer = std::function<Result<std::string>(
    hub::Hub&, const std::string& target, const std::string& path, const std::string& consumer,
    const std::optional<json::Value>& meta)>;

namespace slots {
extern wiring::Slot<TransferLinks> transfer_links;
extern wiring::Slot<TransferOffers> transfer_offers;
extern wiring::Slot<SendTransfer> send_transfer;
}  // namespace slots

inline constexpr std::string_view kNotConnected = "that device is not connected";

// The online paired devices (newest pairing first), then the paired roam computers, in
// their stored order, whose host id is the peer of a live link. Duplicates stay.
std::vector<TransferTarget> list_transfer_targets(hub::Hub& hub);
// The same as the pages see it: [{clientId, name, machine}], machine telling a paired roam
// computer.
json::Value transfer_targets_record(hub::Hub& hub);
// The target whose id is `text`, or whose shown name, else whose name, is `text` with ASCII
// letters compared without regard to case. A name that two targets bear is refused with the
// names that tell them apart; "no such target" when none matches.
Result<std::string> find_transfer_target(hub::Hub& hub, std::string_view text);
// The consumer of a file sent to `target`: "desk-files" for a paired roam computer, whose
// desk takes it, "files" for a device.
std::string send_consumer(hub::Hub& hub, std::string_view target);
// Through the transfer engine; "that device is not connected" while it is not there.
Result<std::string> send_transfer(hub::Hub& hub, const std::string& target, const std::string& path,
                                  const std::string& consumer,
                                  const std::optional<json::Value>& meta);
// The held offers, newest first; empty while the transfer engine is not there.
json::Value transfer_offers(hub::Hub& hub);
// Keeps, in order, the incoming offers still waiting for an answer ("parked") whose consumer
// is exactly "files", "desk-files" or "desk-clipboard".
void filter_hud_offers(json::Value& offers);

}  // namespace orvane::mcp
