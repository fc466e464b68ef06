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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/backends.hpp"
#include "local_input/clipboard.hpp"
#include "orvane/base/result.hpp"
#include "server/net/transfer_message.hpp"
#include "transfers/engine.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::transfers {

// A clipboard or drag item: a file of this machine or bytes in memory (a clipboard image).
using PasteboardItem = local_input::LocalOfferItem;

// Serves a clipboard or drag offer's blobs: the in-memory bytes first, then the files.
class PasteboardSource final : public hub::BlobSource, public InPlaceSource {
 public:
  std::map<std::string, std::shared_ptr<const std::string>> bytes;
  std::map<std::string, std::filesystem::path> files;
  Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                 std::uint64_t to) override;
  Status read_into(std::string_view hash, std::uint64_t from, char* out,
                   std::size_t length) override;

 private:
  // Reads the files (keeping the one read last open), made on the first read of a file.
  FileBlobSource& file_source();
  std::once_flag file_source_made_;
  std::unique_ptr<FileBlobSource> file_source_;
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

// A peer's drag dropped on this machine: the drag offer's id on the link to that peer and
// the size of all its items. The items are known by path and size; their hashes come with
// the offer.
struct DropRequest {
  std::weak_ptr<hub::Hub> hub;
  std::string peer;
  std::string offer_id;
  std::uint64_t total_size = 0;
};

// The hash of the dropped item (the blob of the drag offer with the item's path and size),
// waiting for the offer while the link stands, at most 60 s plus 1 s per whole 50 MiB of
// the drag; none when the link goes, the offer came without the item, or it never came.
struct DropWait {
  std::chrono::milliseconds poll{25};
  std::chrono::milliseconds least{60000};  // before the 1 s per 50 MiB
};
std::optional<std::string> await_dropped_blob(const DropRequest& request,
                                              const net::OfferedBlob& item, DropWait wait = {});
// The dropped item's file in the blob store, fetched from the peer first; none when its
// offer never came or the fetch did not finish (the part stays for a later try).
std::optional<std::filesystem::path> dropped_item_path(const DropRequest& request,
                                                       const net::OfferedBlob& item);
// A dropped item read while it arrives: its first read waits for the drag offer; without
// one every read fails with "the offer this drop was waiting for never came".
std::shared_ptr<local_input::PositionalReader> open_drop_stream(
    DropRequest request, net::OfferedBlob item,
    std::chrono::milliseconds quiet = std::chrono::seconds(30));

// Takes up a peer's drag in the drag proxy here: its items (named as the peer named them)
// are fetched from the peer's "desk-drag" offer under `offer_id` once a target wants them,
// waited for as with `dropped_item_path`, and staged in a folder of that drag's own under
// the blob store. None, or why the proxy did not open ("this build's input does not reach
// a window server" when the hub's input slot is filled).
std::optional<std::string> open_peer_drag_proxy(hub::Hub& hub, const std::string& peer,
                                                const std::string& offer_id,
                                                const std::vector<net::DraggedItem>& items);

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

// The gate of a roam link's transfer engine: which desk consumers it serves and accepts
// for its peer. Clipboard and drag offers follow the crossing setting, "desk-files" the
// transfer switch, "plugins" only after this machine asked the peer for them.
bool desk_consumer_allowed(hub::Hub& hub, const std::string& peer, const std::string& consumer);

// Installs the roam engine whose transfer calls go through this module.
void install_desk_transfers(const std::shared_ptr<hub::Hub>& hub);

}  // namespace orvane::transfers
