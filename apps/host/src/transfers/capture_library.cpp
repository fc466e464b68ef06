// The capture library on offer to peers.
#include "transfers/capture_library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "captures/store.hpp"
#include "hub/hub.hpp"
#include "orvane/base/text.hpp"
#include "runtime/timer.hpp"
#include "store/blob_rows.hpp"
#include "transfers/blob_store.hpp"
#include "transfers/book.hpp"
#include "transfers/engine.hpp"
#include "transfers/plugin_library.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCaptureConsumer = "captures";
constexpr std::string_view kCaptureOfferPrefix = "cap-";
constexpr auto kCaptureRefreshDelay = std::chrono::milliseconds(400);

// The Hub's area: the pending refresh.
struct CaptureOffers {
  std::mutex mu;
  std::atomic<bool> pending{false};
  std::unique_ptr<runtime::Timer> timer;  // the pending refresh
};

std::string capture_key(std::string_view id) {
  return std::string(kCaptureConsumer) + "/" + std::string(id);
}
std::string preview_key(std::string_view id) {
  return capture_key(id) + "/preview";
}

std::string trim_blank(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// The title shown for a capture: the trimmed title, else the suggested one.
std::optional<std::string> shown_title(const captures::CaptureRecord& c) {
  if (std::string t = trim_blank(c.title); !t.empty()) return t;
  return c.suggested_title;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The preview of a capture: cached by the SHA-256 of its source, else made now.
std::optional<std::pair<net::Preview, fs::path>> capture_preview(hub::Hub& hub,
                                                                 const captures::CaptureRecord& c) {
  auto store = blob_store_of(hub);
  if (!store) return std::nullopt;
  std::optional<fs::path> source;
  if (c.media_type == captures::MediaType::video) {
    // The poster's small rendition where the take made one: the same picture at the
    // preview's size, without decoding the whole frame again.
    if (c.card_picture && is_plain_file(*c.card_picture))
      source = fs::path(*c.card_picture);
    else if (c.poster)
      source = fs::path(*c.poster);
  } else if (!c.path.empty()) {
    source = fs::path(c.path);
  }
  if (!source || !is_plain_file(*source)) return std::nullopt;
  const auto source_hash = hash_file_cached(hub, *source);
  const std::string key = preview_key(c.id);
  if (source_hash) {
    std::optional<store::CapturePreviewRow> row;
    {
      auto db = hub.store();
      auto found = store::select_capture_preview(*db, source_hash->first);
      if (found.ok()) row = *found;
    }
    if (row && row->size >= 0 && row->w >= 0 && row->h >= 0 && store->has_blob(row->blob_hash)) {
      auto claimed = store->claim(row->blob_hash, kCaptureConsumer, key);
      if (!claimed.ok() || !*claimed) return std::nullopt;
      return std::make_pair(
          net::Preview{row->blob_hash, static_cast<std::uint64_t>(row->size), row->media_type,
                       static_cast<std::uint64_t>(row->w), static_cast<std::uint64_t>(row->h)},
          store->blob_path(row->blob_hash));
    }
  }
  auto made = make_offer_preview(hub, *source, kCaptureConsumer, capture_key(c.id));
  if (made && source_hash) {
    const auto& p = made->first;
    auto db = hub.store();
    (void)store::upsert_capture_preview(
        *db, source_hash->first,
        {p.hash, static_cast<std::int64_t>(p.size), p.type, static_cast<std::int64_t>(p.w),
         static_cast<std::int64_t>(p.h)});
  }
  return made;
}

std::optional<BuiltOffer> build_capture_offer(hub::Hub& hub, const captures::CaptureRecord& c) {
  std::vector<std::pair<std::string, fs::path>> files;
  list_capture_files(c.dir, std::nullopt, 1, files);
  if (files.empty()) return std::nullopt;
  BuiltOffer built;
  auto& o = built.offer;
  o.id = std::string(kCaptureOfferPrefix) + c.id;
  o.consumer = std::string(kCaptureConsumer);
  o.name = capture_offer_name(c);
  std::map<std::string, fs::path> sources;
  for (const auto& [relative, path] : files) {
    if (!net::is_safe_offer_path(relative)) continue;
    auto hashed = hash_file_cached(hub, path);
    if (!hashed) continue;
    if (o.size > UINT64_MAX - hashed->second) return std::nullopt;
    o.size += hashed->second;
    o.blobs.push_back(
        {hashed->first, hashed->second, relative, net::mime_type_for_extension(relative)});
    sources.emplace(hashed->first, path);
  }
  if (o.blobs.empty()) return std::nullopt;
  if (auto preview = capture_preview(hub, c)) {
    // The peer fetches the picture from the blob store beside the files.
    sources.emplace(preview->first.hash, preview->second);
    o.preview = std::move(preview->first);
  }
  o.meta = capture_offer_meta(c);
  built.source = std::make_shared<FileBlobSource>(std::move(sources));
  return built;
}

}  // namespace

void list_capture_files(const fs::path& folder, const std::optional<std::string>& prefix, int depth,
                        std::vector<std::pair<std::string, fs::path>>& out) {
  if (depth > 3) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& e : entries) {
    const std::string name = e.path().filename().string();
    const std::string relative = prefix ? *prefix + "/" + name : name;
    const auto status = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      list_capture_files(e.path(), relative, depth + 1, out);
    } else if (fs::is_regular_file(status)) {
      out.emplace_back(relative, e.path());
    }
  }
}

std::string capture_offer_name(const captures::CaptureRecord& c) {
  if (auto title = shown_title(c)) return *title;
  return c.file_name;
}

json::Value capture_offer_meta(const captures::CaptureRecord& c) {
  json::Value m = json::Value::object();
  m["captureId"] = c.id;
  m["kind"] = c.media_type == captures::MediaType::video ? "video" : "image";
  m["createdAt"] = c.created_at;
  if (auto title = shown_title(c)) m["title"] = *title;
  if (!c.path.empty()) {
    const std::string artifact = fs::path(c.path).filename().string();
    if (!artifact.empty() && base::utf8_valid(artifact)) m["artifact"] = artifact;
  }
  if (c.duration_secs) {
    m["durationSecs"] =
        std::isfinite(*c.duration_secs) ? json::Value(*c.duration_secs) : json::Value();
  }
  if (c.width && c.height) {
    m["width"] = *c.width;
    m["height"] = *c.height;
  }
  return m;
}

void refresh_capture_offers(hub::Hub& hub) {
  const captures::CaptureStore* library = captures::library_of(hub);
  if (library == nullptr) return;
  auto listed = captures::list_captures(*library);
  std::map<std::string, BuiltOffer> fresh;
  if (listed.ok()) {
    for (const auto& c : *listed) {
      if (c.status != captures::CaptureStatus::ready) continue;
      if (auto built = build_capture_offer(hub, c))
        fresh.emplace(built->offer.id, std::move(*built));
    }
  }
  publish_standing_offers(hub, kCaptureConsumer, fresh, [&](const std::string& id) {
    if (!id.starts_with(kCaptureOfferPrefix)) return;
    const std::string capture_id = id.substr(kCaptureOfferPrefix.size());
    if (auto store = blob_store_of(hub))
      (void)store->release(kCaptureConsumer, preview_key(capture_id));
    const fs::path folder = library->root() / capture_id;
    if (base::utf8_valid(folder.string())) forget_file_hashes(hub, folder);
  });
}

void request_capture_offers_refresh(hub::Hub& hub) {
  auto& a = hub.area<CaptureOffers>();
  if (a.pending.exchange(true)) return;
  // The job holds the Hub weakly: a Hub that goes away meanwhile is not refreshed.
  std::weak_ptr<hub::Hub> weak = hub.weak_from_this();
  auto timer = std::make_unique<runtime::Timer>(
      runtime::Timer::after(hub.runtime(), kCaptureRefreshDelay, [weak] {
        auto h = weak.lock();
        if (!h) return;
        h->area<CaptureOffers>().pending.store(false);
        refresh_capture_offers(*h);
      }));
  std::unique_ptr<runtime::Timer> spent;  // a refresh that already ran, let go of unlocked
  std::lock_guard lock(a.mu);
  spent = std::exchange(a.timer, std::move(timer));
}

void start_capture_library(hub::Hub& hub) {
  request_capture_offers_refresh(hub);
}

}  // namespace orvane::transfers
