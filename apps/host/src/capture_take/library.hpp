// What the captures HUD and the Settings window do with captures already in the library:
// copy their files, hand them to the agents watching, delete, archive and upload them. The
// copy, send, delete and archive commands answer the live listing taken after their work.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "captures/listing.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::platform {
class SystemClipboard;
}
namespace orvane::hub {
class Hub;
}
namespace orvane::cloud {
struct CompleteUploadResponse;
}
namespace orvane::mcp {
class WatchRegistry;
class PollRegistry;
}  // namespace orvane::mcp

namespace orvane::capture_take {

using PushHud = std::function<void()>;

// The records of the ids in their order: "nothing selected" for none, the store's text for
// an id it cannot load, "this capture is not ready yet" for one still processing or failed.
Result<std::vector<captures::CaptureRecord>> selected_captures(
    const captures::CaptureStore& store, const std::vector<std::string>& ids);

// The records' files on the clipboard, with one still capture's picture beside its file.
Status copy_records_to_clipboard(platform::SystemClipboard* clipboard,
                                 const std::vector<captures::CaptureRecord>& records);

Result<json::Value> copy_captures(const captures::CaptureStore& store,
                                  platform::SystemClipboard* clipboard,
                                  const std::vector<std::string>& ids, const PushHud& push_hud);
// Archives the captures and puts one CAPTURE line naming their folders into every watch
// and poll feed. Nothing happens while no feed is open.
Result<json::Value> send_captures(const captures::CaptureStore& store, mcp::WatchRegistry& watch,
                                  mcp::PollRegistry& poll, const std::vector<std::string>& ids,
                                  const PushHud& push_hud);
// Deletes every id it can; answers the first failure after the loop.
Result<json::Value> delete_captures(const captures::CaptureStore& store,
                                    const std::vector<std::string>& ids, const PushHud& push_hud);
// Archives in order, stopping at the first failure (then no push).
Result<json::Value> archive_captures(const captures::CaptureStore& store,
                                     const std::vector<std::string>& ids, const PushHud& push_hud);

// The file of a capture that is ready to be sent: the store's text for an id it cannot
// load, "this capture is not ready yet" for one still processing or failed.
Result<std::string> ready_capture_path(const captures::CaptureStore& store, const std::string& id);
// Offers a capture's file to a connected peer: a paired computer takes it as "desk-files",
// any other device as "files". Answers the transfer id. Reads files: blocking pool only.
Result<std::string> send_capture_file(hub::Hub& hub, const std::string& client_id,
                                      const std::string& path);

enum class UploadKind { plain, encrypted };
// The link of a finished plain upload: the file's public address, else its share address;
// with neither, "upload succeeded but the cloud returned no URL".
Result<std::string> plain_upload_link(const cloud::CompleteUploadResponse& complete);
// Uploads one after another and puts the links, one a line, on the clipboard. Without
// stored credentials the answer is "not signed in to Orvane Cloud"; the cloud's own texts
// pass through.
Result<json::Value> upload_captures(const captures::CaptureStore& store,
                                    platform::SystemClipboard* clipboard,
                                    const std::optional<std::string>& credentials,
                                    const std::vector<std::string>& ids, UploadKind kind);
// One capture uploaded plainly and its link put on the clipboard. No readiness check: the
// file on disk now is what goes. Answers like `upload_captures`.
Result<json::Value> upload_capture(const captures::CaptureStore& store,
                                   platform::SystemClipboard* clipboard,
                                   const std::optional<std::string>& credentials,
                                   const std::string& id);

}  // namespace orvane::capture_take
