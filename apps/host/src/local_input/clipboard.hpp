// The clipboard for the rest of the program: what is on it (the image as a PNG data URL
// and the text), whether the program that put it there marked it as concealed, the
// conversion of packed bitmaps to PNG, and the promise of another machine's clipboard:
// formats are announced at once and the blobs are fetched only when an application
// pastes, staged under their offered names (or, above 64 MiB, streamed unstaged).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/local_input/clipboard.hpp"
#include "server/net/offered_blob.hpp"

namespace orvane::local_input {

// A packed device-independent bitmap (header, optional masks, rows) as PNG bytes; none
// when it is not a 24- or 32-bit BI_RGB or BI_BITFIELDS bitmap that the data covers.
std::optional<std::string> dib_to_png(std::string_view dib);
// A PNG as a BMP file (32-bit, bottom-up rows); none when it does not decode.
std::optional<std::string> png_to_bmp(std::string_view png);

struct ClipboardContents {
  std::optional<std::string> image;  // "data:image/png;base64,..."
  std::optional<std::string> text;
};
ClipboardContents clipboard_read(platform::SystemClipboard& clipboard);

struct TextAndConcealment {
  std::optional<std::string> text;
  bool concealed = false;
};
TextAndConcealment read_text_and_concealment(platform::SystemClipboard& clipboard);

// ---- promises ----

// The one record of an offered blob: hash, size, path, type.
using OfferedBlob = net::OfferedBlob;

// A peer's blob, read where it lies.
class PositionalReader {
 public:
  virtual ~PositionalReader() = default;
  virtual std::uint64_t size() = 0;
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) = 0;
};

// Fetches a blob into the blob store (when needed) and answers its file.
using FetchFile = std::function<std::optional<std::filesystem::path>(const OfferedBlob&)>;
using OpenReader = std::function<std::shared_ptr<PositionalReader>(const OfferedBlob&)>;

inline constexpr std::uint64_t kStreamedPasteThreshold = 67'108'864;

// The offer path rule every offer and drag shares.
using net::is_safe_offer_path;

// Places a fetched blob file under its offered path inside `staging` (its folders made
// as needed); none when the path is unsafe or the copy fails. The result always lies
// inside `staging`.
std::optional<std::filesystem::path> stage_fetched_blob(const std::filesystem::path& blob_file,
                                                        std::string_view offered_path,
                                                        const std::filesystem::path& staging);

struct ClipboardPromise {
  std::vector<OfferedBlob> blobs;
  FetchFile fetch;
  std::filesystem::path staging;
  std::mutex mu;
  std::vector<std::optional<std::filesystem::path>> staged;
};

// "file://" and the percent-encoded path.
std::string file_uri(const std::filesystem::path& path);

// The staged copy of one blob, fetched and staged on first use.
std::optional<std::filesystem::path> fetch_promised_file(ClipboardPromise& promise,
                                                         std::size_t index);

// Promises the blobs on the clipboard. Nothing is fetched now.
Status promise_remote_clipboard(platform::SystemClipboard& clipboard,
                                const std::filesystem::path& staging,
                                std::vector<OfferedBlob> blobs, FetchFile fetch,
                                OpenReader open_reader);

// ---- this machine's clipboard for a peer ----

struct LocalOfferItem {
  std::string name;
  std::string type;
  std::optional<std::filesystem::path> source_path;
  std::optional<std::string> bytes;
  std::uint64_t size = 0;
};

std::optional<LocalOfferItem> local_file_offer_item(const std::filesystem::path& path);
// The local files of a text/uri-list ("file:///..." or "file://localhost/...", percent-
// decoded); other lines and comments are skipped.
std::vector<std::filesystem::path> paths_of_uri_list(std::string_view list);
// The files or the image on the clipboard; nothing when it is concealed or is itself a
// promise of the program's.
std::vector<LocalOfferItem> local_clipboard_offer_items(platform::SystemClipboard& clipboard);
// The text (1 to 262,144 bytes) under the same rules.
std::optional<std::string> clipboard_text_for_peer(platform::SystemClipboard& clipboard);

}  // namespace orvane::local_input
