// The plugin library between peers. This host keeps every installed, enabled plugin on
// offer (consumer "plugins") to the peers that asked for its library, as standing offers
// whose blobs are the plugin's files, refreshed when the plugins folder changes. The plugin
// offers that connected peers make are remembered per peer and listed against what is
// installed here ("missing", "same", "differs"); a peer's plugin is fetched and put in
// place only when the operator asks for it, through the staging folder
// "<plugins>/.incoming/<id>", keeping the old folder when anything fails.
//
// Plugin offers are not signed: a peer's plugin is whatever that peer serves, checked only
// against the hashes of its own offer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/backends.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::platform {
class Trash;
}

namespace orvane::transfers {

// The Hub's area: peer id -> the "plugins" offers that peer makes, both in arrival order.
struct PeerPluginList {
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<net::Offer>>> peers;
};

void note_peer_plugin_offer(hub::Hub& hub, const std::string& peer, net::Offer offer);
void drop_peer_plugin_offer(hub::Hub& hub, std::string_view peer, std::string_view offer_id);
void forget_peer_plugin_offers(hub::Hub& hub, std::string_view peer);
std::vector<std::pair<std::string, std::vector<net::Offer>>> peer_plugin_offers(hub::Hub& hub);
void emit_peer_plugins_changed(hub::Hub& hub);
// The rows of the page's peer plugin list, by peer name, then name, then plugin id.
json::Value plugins_from_peers(hub::Hub& hub);

// A standing offer rebuilt from a library, with the source that serves its blobs.
struct BuiltOffer {
  hub::TransferOffer offer;
  std::shared_ptr<hub::BlobSource> source;
};
// Makes the Hub's standing offers of one consumer those of `fresh` (by offer id): offers
// no longer there are taken back (`retracted` cleans up after each), new or changed ones
// are offered again; only the difference reaches the engines whose peers may see the
// consumer.
void publish_standing_offers(hub::Hub& hub, std::string_view consumer,
                             const std::map<std::string, BuiltOffer>& fresh,
                             const std::function<void(const std::string& id)>& retracted);

// Rebuilds this host's plugin offers and sends only what changed to the engines that may
// see plugins.
void refresh_plugin_offers(hub::Hub& hub);

// Starts fetching a plugin a connected peer offers; the record's key.
Result<std::string> install_plugin_from_peer(hub::Hub& hub, const std::string& peer,
                                             const std::string& offer_id);
// Puts a fetched plugin offer in place (the record is removed on success, failed else).
void place_plugin_offer(hub::Hub& hub, const std::string& key, const net::Offer& offer);

// The SHA-256 and size of a local file, from the file hash cache while the file's size and
// modification time are unchanged.
std::optional<std::pair<std::string, std::uint64_t>> hash_file_cached(
    hub::Hub& hub, const std::filesystem::path& path);
void forget_file_hashes(hub::Hub& hub, const std::filesystem::path& folder);

// The page commands on the plugins folder.
json::Value plugins_list(hub::Hub& hub);
Result<json::Value> plugins_files(hub::Hub& hub, std::string_view id);
// Moves the plugin to the trash and refreshes the offers.
Status plugins_remove(hub::Hub& hub, std::string_view id, platform::Trash& trash);

// Start-up: the Hub's plugin sync runs `refresh_plugin_offers`, the library counts as
// available while the Hub has a plugins folder, a first sync is asked for and the folder
// is watched (watch_plugins_folder).
void start_plugin_library(const std::shared_ptr<hub::Hub>& hub);

// The event the pages hear when something in the plugins folder changed (a burst of
// changes told once): they read the folder's stamp again.
inline constexpr std::string_view kPluginsChanged = "plugins:changed";
// Watches the Hub's plugins folder (once; nothing without one): each change asks for a sync
// of the library and tells the pages.
void watch_plugins_folder(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::transfers
