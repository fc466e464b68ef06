// The Hub's book of transfers: one record per offer between this host and a peer (made
// when a peer offers, or when this host sends a file), the live engines by peer, the
// running set behind "transfers:changed", and the fetch plans of accepted offers.
//
// An accepted offer is fetched one missing range at a time into the blob store; when
// every blob is stored the files are placed in the Downloads folder ($ORVANE_DOWNLOADS,
// else the user's): a single file straight in, several in a new folder named after the
// offer when that name is a plain name not starting with ".", else "received". Placed
// files are reflinks or copies of the blobs, never links to them.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/transfer_message.hpp"
#include "transfers/blob_store.hpp"
#include "transfers/engine.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::transfers {

inline constexpr std::size_t kRecordLimit = 128;
inline constexpr std::size_t kParkedPerPeer = 8;

struct TransferState {
  enum class Kind : std::uint8_t { parked, fetching, done, failed, sending, sent };
  Kind kind = Kind::parked;
  std::vector<std::string> paths;  // done
  std::string reason;              // failed
  bool resumable = false;          // failed
};

struct TransferRecord {
  std::string key;
  std::string peer;
  std::string peer_name;
  Direction direction = Direction::in;
  net::Offer offer;
  TransferState state;
  std::int64_t at_ms = 0;
};
json::Value record_json(const TransferRecord& r, const std::optional<std::string>& preview_path);

struct FetchJob {
  std::string hash;
  std::uint64_t size = 0, start = 0, end = 0;
};
struct FetchPlan {
  std::deque<FetchJob> queue;
  std::optional<FetchJob> in_flight;
};

// The Hub's area.
struct TransferBook {
  struct Entry {
    TransferRecord record;
    std::optional<FetchPlan> plan;
    std::weak_ptr<Engine> engine;
  };
  std::mutex list_mu;
  std::vector<Entry> list;
  std::mutex running_mu;
  std::set<std::tuple<std::string, std::string, Direction>> running;
  std::mutex engines_mu;
  std::vector<std::weak_ptr<Engine>> engines;
  // The last report of each transfer that ended (progress records, oldest first, at most
  // kRecordLimit): the history keeps them when their connection goes.
  std::mutex ended_mu;
  std::deque<json::Value> ended;
};

std::string incoming_key(std::string_view peer, std::string_view offer_id);
std::string outgoing_key(std::string_view peer, std::string_view offer_id);

// ---- engines ----
void register_transfer_engine(hub::Hub& hub, const std::shared_ptr<Engine>& engine);
std::vector<std::shared_ptr<Engine>> live_transfer_engines(hub::Hub& hub);
std::shared_ptr<Engine> engine_for_peer(hub::Hub& hub, std::string_view peer);
std::shared_ptr<BlobStore> blob_store_of(hub::Hub& hub);

// ---- records ----
void add_transfer_record(hub::Hub& hub, TransferBook::Entry entry);
std::optional<TransferRecord> remove_transfer_record(hub::Hub& hub, std::string_view key);
void fail_transfer(hub::Hub& hub, std::string_view key, std::string_view reason);
json::Value transfer_offers(hub::Hub& hub);
// Every transfer of the live connections, then those that ended on connections gone, each
// with the peer's shown name ("peerName").
json::Value list_transfers(hub::Hub& hub);
void dismiss_transfer_offer(hub::Hub& hub, std::string_view key);
Status release_transfer_record(hub::Hub& hub, std::string_view key);
void cancel_transfer(hub::Hub& hub, std::string_view peer, std::string_view offer_id,
                     Direction direction);
void transfer_peer_left(hub::Hub& hub, std::string_view peer);
// Transfers were turned off: the offers of files, desk files and the desk clipboard still
// parked from peers that are no longer connected go, with their previews.
void drop_departed_parked_offers(hub::Hub& hub);
void note_transfer_progress(hub::Hub& hub, const json::Value& progress);
// The name the records show for a peer: what the hub's own lists call it (a paired device or
// computer, or a computer paired with, by the rule of the lists, so with its short id where
// another bears its name; an agent client), else the name its live engine was given by its
// connection, else "a device".
std::string transfer_peer_name(hub::Hub& hub, std::string_view peer);
// The key and state of the first incoming record of (peer, offer id), or none.
std::optional<std::pair<std::string, TransferState>> incoming_transfer_state(
    hub::Hub& hub, std::string_view peer, std::string_view offer_id);

// ---- receiving ----
void receive_transfer_offer(hub::Hub& hub, const std::shared_ptr<Engine>& engine,
                            const std::string& peer, net::Offer offer);
void withdraw_incoming_offer(hub::Hub& hub, std::string_view peer, std::string_view offer_id);
// The preview fetch the engine runs for an incoming offer, or none.
std::unique_ptr<FetchSink> take_offer_preview(hub::Hub& hub, const std::string& peer,
                                              const net::Offer& offer, const net::Preview& preview);
Status accept_transfer_offer(hub::Hub& hub, std::string_view key);
void pump_transfer(hub::Hub& hub, const std::string& key);
void on_fetch_end(hub::Hub& hub, const std::string& key, const std::string& hash,
                  FetchOutcome outcome);
void finish_transfer(hub::Hub& hub, const std::string& key);
// $ORVANE_DOWNLOADS (made when missing), else the user's Downloads folder.
std::optional<std::filesystem::path> downloads_dir();
// The folder a multi-file offer lands in: its name when plain and not hidden.
std::string received_folder_name(std::string_view offer_name);

// ---- sending ----
// Offers one local regular file to the peer's engine; the record's key.
// The preview picture of a file offered under `key`: stored in the blob store and held
// there under "<key>/preview"; with the stored file's path. None when no picture is made.
std::optional<std::pair<net::Preview, std::filesystem::path>> make_offer_preview(
    hub::Hub& hub, const std::filesystem::path& path, std::string_view consumer,
    std::string_view key);
Result<std::string> send_transfer(hub::Hub& hub, const std::string& peer,
                                  const std::filesystem::path& path, const std::string& consumer,
                                  const std::optional<json::Value>& meta);

}  // namespace orvane::transfers
