// What the user holds goes with the pointer when it roams to another machine of the desk:
// the clipboard's files or image and the items of a drag become transfer offers on the link
// to that machine ("desk-clipboard", "desk-drag"), stay on offer while it fetches them and
// are taken back when they are no longer needed. On this side, a peer's clipboard and drag
// blobs are fetched into the blob store for a paste or a drop, whole or while they arrive.
// Files a roam peer asks for go out as "desk-files".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/backends.hpp"
#include "local_input/clipboard.hpp"
#include "orvane/base/result.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::transfers {

class Engine;

// A clipboard or drag item: a file of this machine or bytes in memory (a clipboard image).
using PasteboardItem = local_input::LocalOfferItem;

// Serves a clipboard or drag offer's blobs: the in-memory bytes first, then the files.
class PasteboardSource final : public hub::BlobSource {
 public:
  std::map<std::string, std::shared_ptr<const std::string>> bytes;
  std::map<std::string, std::filesystem::path> files;
  Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                 std::uint64_t to) override;
};

struct PasteboardOffer {
  net::Offer offer;
  std::shared_ptr<PasteboardSource> source;
};

// The file's SHA-256 (lower-case hex), remembered by path, size and modification time
// (at most 512 files; the 513th empties the memory first). None when it does not read.
std::optional<std::string> hash_pasteboard_file(const std::filesystem::path& path);
// How many file hashes are remembered.
std::size_t pasteboard_hashes_held();

// "desk-clipboard/" and the first 16 hex digits of the SHA-256 of the blobs' hashes, each
// followed by a line feed: the same contents in the same order give the same id.
std::string clipboard_offer_id(const net::Offer& offer);

// One blob per item with a file or bytes (in item order), named after the single item or
// "N items"; none when nothing is left, a file does not read, or the offer would not pass
// its checks.
std::optional<PasteboardOffer> build_pasteboard_offer(std::string id, std::string consumer,
                                                      const std::vector<PasteboardItem>& items);

// Puts a clipboard offer on the link under its contents' id, retracting earlier clipboard
// offers the peer is not fetching; without an offer only retracts. Whether one stands.
bool offer_clipboard_on_link(Engine& link, std::optional<PasteboardOffer> offer);
// This machine's clipboard for the machine being entered; false when there is no link to it
// or nothing beyond text (or concealed contents) to offer.
bool offer_pasteboard(hub::Hub& hub, const std::string& peer);
// The items of a drag in progress under "desk-drag" and the drag id.
bool offer_drag(hub::Hub& hub, const std::string& peer, const std::string& drag_id,
                const std::vector<PasteboardItem>& items);

// When a dropped drag's offer is taken back: the times the retraction polls and waits.
struct RetractTimes {
  std::chrono::milliseconds poll{250};
  std::chrono::seconds idle{3};
};
// Body of the retraction thread: takes the drag offer back once the peer has not fetched it
// for `idle`, or ends at 60 s plus 1 s per whole 50 MiB of the drag when it never went out.
void retract_drag_offer_when_idle(hub::Hub& hub, const std::string& peer,
                                  const std::string& drag_id, std::uint64_t total_size,
                                  RetractTimes times = {});
// The same on a thread "orvane-desk-drag-retract" of the hub's; retracted at once when no
// thread can be started.
void start_drag_retraction(hub::Hub& hub, const std::string& peer, const std::string& drag_id,
                           std::uint64_t total_size);

// The stored blob's file, fetching the missing ranges from the peer first; none when there
// is no store or link, or `quiet` passes without a byte arriving.
std::optional<std::filesystem::path> fetch_blob_to_store(
    hub::Hub& hub, const std::string& peer, const std::string& hash, std::uint64_t size,
    std::chrono::milliseconds quiet = std::chrono::seconds(20));

// A peer's blob read while it arrives into the blob store: a read waits for its bytes (at
// most `quiet` without progress). Going, it cancels its fetch.
std::shared_ptr<local_input::PositionalReader> open_paste_stream(
    hub::Hub& hub, const std::string& peer, const net::OfferedBlob& blob,
    std::chrono::milliseconds quiet = std::chrono::seconds(30));

// Files a roam peer asked for, offered to it under "desk-files", one offer each: only for a
// peer admitted with the roam permission, only regular files, none inside the program's own
// folders (`guarded`). The offers' keys, or the first refusal.
Result<std::vector<std::string>> send_desk_files(hub::Hub& hub, const std::string& peer,
                                                 const std::vector<std::filesystem::path>& paths);
// The program's own folders, which send_desk_files never sends from.
void set_guarded_folders(hub::Hub& hub, std::vector<std::filesystem::path> folders);

// Puts a peer's clipboard offer on this machine's clipboard as a promise: fetched when an
// application pastes, staged in the blob store's "pasteboard" folder.
void take_clipboard_offer(hub::Hub& hub, const std::string& peer,
                          const std::vector<net::OfferedBlob>& blobs);

// Installs the roam engine whose transfer calls go through this module.
void install_desk_transfers(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::transfers
