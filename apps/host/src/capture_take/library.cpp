#include "capture_take/library.hpp"

#include "cloud/account.hpp"
#include "cloud/files.hpp"

#include <chrono>

#include "capture_take/clipboard.hpp"
#include "captures/archive.hpp"
#include "captures/store.hpp"
#include "mcp/poll.hpp"
#include "mcp/transfer_targets.hpp"
#include "mcp/watch.hpp"
#include "server/session/transfers.hpp"

namespace orvane::capture_take {

namespace {

Result<json::Value> live_listing(const captures::CaptureStore& store) {
  auto listed = captures::list_captures(store);
  if (!listed.ok()) return fail(listed.error_text());
  return captures::to_json(*listed);
}

void push(const PushHud& push_hud) {
  if (push_hud) push_hud();
}

// One capture's file uploaded: its public address, or its encrypted share link.
Result<std::string> upload_one(const std::optional<std::string>& credentials,
                               const std::filesystem::path& file, UploadKind kind) {
  const auto creds = credentials ? cloud::read_credentials(*credentials) : std::nullopt;
  if (!creds) return fail("not signed in to Orvane Cloud");
  if (kind == UploadKind::encrypted) {
    auto link = cloud::upload_encrypted_link(creds->origin, creds->api_key, file);
    if (auto* e = std::get_if<cloud::CloudFilesError>(&link)) return fail(e->message);
    return std::get<cloud::EncryptedLink>(link).url;
  }
  auto done = cloud::upload_public_file(creds->origin, creds->api_key, file);
  if (auto* e = std::get_if<cloud::CloudFilesError>(&done)) return fail(e->message);
  return plain_upload_link(std::get<cloud::CompleteUploadResponse>(done));
}

}  // namespace

Result<std::string> plain_upload_link(const cloud::CompleteUploadResponse& complete) {
  if (complete.file.public_url) return *complete.file.public_url;
  if (complete.share_url) return *complete.share_url;
  return fail("upload succeeded but the cloud returned no URL");
}

Result<std::vector<captures::CaptureRecord>> selected_captures(
    const captures::CaptureStore& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return fail("nothing selected");
  std::vector<captures::CaptureRecord> records;
  for (const auto& id : ids) {
    auto record = captures::get_capture(store, id);
    if (!record.ok()) return fail(record.error_text());
    if (record->status != captures::CaptureStatus::ready) {
      return fail("this capture is not ready yet");
    }
    records.push_back(std::move(record).value());
  }
  return records;
}

Result<std::string> ready_capture_path(const captures::CaptureStore& store, const std::string& id) {
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return fail(record.error_text());
  if (record->status != captures::CaptureStatus::ready) {
    return fail("this capture is not ready yet");
  }
  return record->path;
}

Result<std::string> send_capture_file(hub::Hub& hub, const std::string& client_id,
                                      const std::string& path) {
  const session::TransferSide* side = session::transfer_side();
  if (side == nullptr || !side->send_transfer) {
    return fail(ErrorKind::unavailable,
                "sending files to devices is not available on this computer");
  }
  return side->send_transfer(hub, client_id, path, mcp::send_consumer(hub, client_id));
}

Status copy_records_to_clipboard(platform::SystemClipboard* clipboard,
                                 const std::vector<captures::CaptureRecord>& records) {
  std::vector<std::filesystem::path> paths;
  for (const auto& r : records) paths.emplace_back(r.path);
  std::optional<std::filesystem::path> png;
  if (records.size() == 1 && records.front().media_type == captures::MediaType::image) {
    png = paths.front();
  }
  return copy_file_to_clipboard(clipboard, paths, png);
}

Result<json::Value> copy_captures(const captures::CaptureStore& store,
                                  platform::SystemClipboard* clipboard,
                                  const std::vector<std::string>& ids, const PushHud& push_hud) {
  auto records = selected_captures(store, ids);
  if (!records.ok()) return records.error();
  if (auto copied = copy_records_to_clipboard(clipboard, *records); !copied.ok()) {
    return copied.error();
  }
  push(push_hud);
  return live_listing(store);
}

Result<json::Value> send_captures(const captures::CaptureStore& store, mcp::WatchRegistry& watch,
                                  mcp::PollRegistry& poll, const std::vector<std::string>& ids,
                                  const PushHud& push_hud) {
  if (!watch.has_feeds() && !poll.has_sessions()) {
    return fail("no consumer is connected (run `orvane watch` or `orvane poll`)");
  }
  auto records = selected_captures(store, ids);
  if (!records.ok()) return records.error();
  std::vector<std::string> dirs;
  for (const auto& r : *records) {
    auto dir = captures::archive_capture(store, r.id);
    if (!dir.ok()) return dir.error();
    dirs.push_back(dir->string());
  }
  const std::string line = mcp::capture_line(dirs, std::chrono::system_clock::now());
  watch.broadcast_line(line);
  poll.broadcast_line(line);
  push(push_hud);
  return live_listing(store);
}

Result<json::Value> delete_captures(const captures::CaptureStore& store,
                                    const std::vector<std::string>& ids, const PushHud& push_hud) {
  std::optional<Error> first;
  for (const auto& id : ids) {
    auto deleted = captures::delete_capture(store, id);
    if (!deleted.ok() && !first) first = deleted.error();
  }
  push(push_hud);
  auto listing = live_listing(store);
  if (!listing.ok()) return listing;
  if (first) return *first;
  return listing;
}

Result<json::Value> archive_captures(const captures::CaptureStore& store,
                                     const std::vector<std::string>& ids, const PushHud& push_hud) {
  for (const auto& id : ids) {
    auto archived = captures::archive_capture(store, id);
    if (!archived.ok()) return archived.error();
  }
  push(push_hud);
  return live_listing(store);
}

Result<json::Value> upload_captures(const captures::CaptureStore& store,
                                    platform::SystemClipboard* clipboard,
                                    const std::optional<std::string>& credentials,
                                    const std::vector<std::string>& ids, UploadKind kind) {
  auto records = selected_captures(store, ids);
  if (!records.ok()) return records.error();
  std::string links;
  for (const auto& record : *records) {
    auto link = upload_one(credentials, record.path, kind);
    if (!link.ok()) return link.error();
    if (!links.empty()) links += "\n";
    links += *link;
  }
  if (auto written = write_clipboard_text(clipboard, links); !written.ok()) return written.error();
  return json::Value(links);
}

Result<json::Value> upload_capture(const captures::CaptureStore& store,
                                   platform::SystemClipboard* clipboard,
                                   const std::optional<std::string>& credentials,
                                   const std::string& id) {
  auto record = captures::get_capture(store, id);
  if (!record.ok()) return fail(record.error_text());
  auto link = upload_one(credentials, record->path, UploadKind::plain);
  if (!link.ok()) return link.error();
  if (auto written = write_clipboard_text(clipboard, *link); !written.ok()) return written.error();
  return json::Value(*link);
}

}  // namespace orvane::capture_take
