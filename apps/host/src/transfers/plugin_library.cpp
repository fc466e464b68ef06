// The plugin library between peers.
#include "transfers/plugin_library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "access/gates.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "platform/folder_watch/folder_watch.hpp"
#include "store/blob_rows.hpp"
#include "transfers/blob_store.hpp"
#include "transfers/book.hpp"
#include "transfers/engine.hpp"
#include "transfers/plugin_folder.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryLog = "orvane::hub::transfer";
constexpr std::string_view kConsumer = "plugins";
constexpr std::string_view kOfferPrefix = "plg-";

PeerPluginList& peer_list(hub::Hub& hub) {
  return hub.area<PeerPluginList>();
}

std::string referrer_key(std::string_view plugin_id) {
  return std::string(kConsumer) + "/" + std::string(plugin_id);
}

// The plugin id a peer's offer names: a plain name of 1 to 128 bytes.
std::optional<std::string> offered_plugin_id(const net::Offer& offer) {
  if (!offer.meta || !offer.meta->is_object()) return std::nullopt;
  const auto& id = json::member_or_null(*offer.meta, "pluginId");
  if (!id.is_string() || !net::is_plain_name(id.get_ref<const std::string&>())) return std::nullopt;
  return id.get<std::string>();
}

std::string_view state_name(const TransferState& s) {
  using K = TransferState::Kind;
  switch (s.kind) {
    case K::parked:
      return "parked";
    case K::fetching:
      return "fetching";
    case K::done:
      return "done";
    case K::failed:
      return "failed";
    case K::sending:
      return "sending";
    case K::sent:
      break;
  }
  return "sent";
}

json::Value state_json(const TransferState& s) {
  json::Value v = json::Value::object();
  v["kind"] = state_name(s);
  if (s.kind == TransferState::Kind::done) v["paths"] = s.paths;
  if (s.kind == TransferState::Kind::failed) {
    v["reason"] = s.reason;
    v["resumable"] = s.resumable;
  }
  return v;
}

// "missing", "same" or "differs" for an offered plugin against the installed one.
std::string_view compare_installed(hub::Hub& hub, const std::optional<fs::path>& plugins,
                                   const std::string& id, const net::Offer& offer) {
  if (!plugins) return "missing";
  const auto files = list_plugin_files(*plugins, id);
  if (files.empty()) return "missing";
  if (files.size() != offer.blobs.size()) return "differs";
  for (const auto& f : files) {
    auto blob = std::find_if(offer.blobs.begin(), offer.blobs.end(),
                             [&](const auto& b) { return b.path == f.relative; });
    if (blob == offer.blobs.end()) return "differs";
    auto hashed = hash_file_cached(hub, f.path);
    if (!hashed || hashed->first != blob->hash) return "differs";
  }
  return "same";
}

std::optional<BuiltOffer> build_plugin_offer(hub::Hub& hub, const fs::path& plugins,
                                             const InstalledPlugin& plugin) {
  const auto files = list_plugin_files(plugins, plugin.id);
  if (files.empty()) return std::nullopt;
  const ManifestSummary summary =
      plugin.manifest ? manifest_summary(*plugin.manifest) : ManifestSummary{};
  BuiltOffer built;
  auto& o = built.offer;
  o.id = std::string(kOfferPrefix) + plugin.id;
  o.consumer = std::string(kConsumer);
  o.name = summary.name.value_or(plugin.id);
  std::map<std::string, fs::path> sources;
  std::optional<std::pair<std::string, const PluginFile*>> icon;
  for (const auto& f : files) {
    if (!net::is_safe_offer_path(f.relative)) continue;
    auto hashed = hash_file_cached(hub, f.path);
    if (!hashed) continue;
    if (o.size > UINT64_MAX - hashed->second) return std::nullopt;
    o.size += hashed->second;
    o.blobs.push_back(
        {hashed->first, hashed->second, f.relative, net::mime_type_for_extension(f.relative)});
    sources.emplace(hashed->first, f.path);
    if (summary.icon && *summary.icon == f.relative) icon.emplace(hashed->first, &f);
  }
  if (o.blobs.empty()) return std::nullopt;
  auto dir = plugin_dir(plugins, plugin.id);
  o.meta = plugin_offer_meta(plugin.id, summary.api,
                             plugin_folder_stamp(dir.ok() ? *dir : plugins / plugin.id));
  if (icon) {
    const auto size = std::find_if(o.blobs.begin(), o.blobs.end(), [&](const auto& b) {
                        return b.hash == icon->first;
                      })->size;
    if (auto p = plugin_icon(icon->first, size, icon->second->path);
        p && !net::validate_offer_preview(*p))
      o.preview = *p;
  }
  built.source = std::make_shared<FileBlobSource>(std::move(sources));
  return built;
}

// The staging folder's parent, "<plugins>/.incoming", as a real folder (a link there is
// removed, never followed).
Result<fs::path> incoming_folder(const fs::path& plugins) {
  const fs::path incoming = plugins / ".incoming";
  std::error_code ec;
  const auto status = fs::symlink_status(incoming, ec);
  if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status)))
    fs::remove(incoming, ec);
  fs::create_directories(incoming, ec);
  if (ec || !fs::is_directory(fs::symlink_status(incoming, ec)))
    return fail(ErrorKind::failed, "the staging folder could not be made");
  return incoming;
}

}  // namespace

// ---- peers' plugins ----

void emit_peer_plugins_changed(hub::Hub& hub) {
  hub.emit_if_ready("peer-plugins:changed");
}

void note_peer_plugin_offer(hub::Hub& hub, const std::string& peer, net::Offer offer) {
  {
    auto& l = peer_list(hub);
    std::lock_guard lock(l.mu);
    auto it = std::find_if(l.peers.begin(), l.peers.end(),
                           [&](const auto& p) { return p.first == peer; });
    if (it == l.peers.end()) it = l.peers.insert(l.peers.end(), {peer, {}});
    std::erase_if(it->second, [&](const net::Offer& o) { return o.id == offer.id; });
    it->second.push_back(std::move(offer));
  }
  emit_peer_plugins_changed(hub);
}

void drop_peer_plugin_offer(hub::Hub& hub, std::string_view peer, std::string_view offer_id) {
  {
    auto& l = peer_list(hub);
    std::lock_guard lock(l.mu);
    auto it = std::find_if(l.peers.begin(), l.peers.end(),
                           [&](const auto& p) { return p.first == peer; });
    if (it == l.peers.end()) return;
    std::erase_if(it->second, [&](const net::Offer& o) { return o.id == offer_id; });
  }
  emit_peer_plugins_changed(hub);
}

void forget_peer_plugin_offers(hub::Hub& hub, std::string_view peer) {
  {
    auto& l = peer_list(hub);
    std::lock_guard lock(l.mu);
    auto it = std::find_if(l.peers.begin(), l.peers.end(),
                           [&](const auto& p) { return p.first == peer; });
    if (it == l.peers.end()) return;
    l.peers.erase(it);
  }
  emit_peer_plugins_changed(hub);
}

std::vector<std::pair<std::string, std::vector<net::Offer>>> peer_plugin_offers(hub::Hub& hub) {
  auto& l = peer_list(hub);
  std::lock_guard lock(l.mu);
  return l.peers;
}

json::Value plugins_from_peers(hub::Hub& hub) {
  const auto plugins = hub.plugins_dir();
  struct Row {
    std::string peer_name, name, plugin_id;
    json::Value json;
  };
  std::vector<Row> rows;
  for (const auto& [peer, offers] : peer_plugin_offers(hub)) {
    const std::string peer_name = transfer_peer_name(hub, peer);
    for (const auto& offer : offers) {
      const auto id = offered_plugin_id(offer);
      if (!id) continue;
      json::Value v = json::Value::object();
      v["peer"] = peer;
      v["peerName"] = peer_name;
      v["offerId"] = offer.id;
      v["pluginId"] = *id;
      v["name"] = offer.name;
      v["size"] = offer.size;
      const auto& api = json::member_or_null(*offer.meta, "api");
      const bool counted =
          api.is_number_unsigned() || (api.is_number_integer() && api.get<std::int64_t>() >= 0);
      v["api"] = counted ? api : json::Value();
      v["state"] = compare_installed(hub, plugins, *id, offer);
      if (auto install = incoming_transfer_state(hub, peer, offer.id)) {
        json::Value i = json::Value::object();
        i["key"] = install->first;
        i["state"] = state_json(install->second);
        v["install"] = std::move(i);
      }
      rows.push_back({peer_name, offer.name, *id, std::move(v)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.peer_name, a.name, a.plugin_id) < std::tie(b.peer_name, b.name, b.plugin_id);
  });
  json::Value out = json::Value::array();
  for (auto& r : rows) out.push_back(std::move(r.json));
  return out;
}

// ---- this host's plugins on offer ----

void refresh_plugin_offers(hub::Hub& hub) {
  const auto plugins = hub.plugins_dir();
  if (!plugins) return;
  const auto disabled = parse_disabled_plugins(hub.settings().plugins_disabled());
  std::map<std::string, BuiltOffer> fresh;
  for (const auto& plugin : list_installed_plugins(*plugins)) {
    if (disabled.contains(plugin.id)) continue;
    if (auto built = build_plugin_offer(hub, *plugins, plugin))
      fresh.emplace(built->offer.id, std::move(*built));
  }
  publish_standing_offers(hub, kConsumer, fresh, [&](const std::string& id) {
    if (!id.starts_with(kOfferPrefix)) return;
    const std::string plugin_id = id.substr(kOfferPrefix.size());
    if (auto store = blob_store_of(hub)) (void)store->release(kConsumer, referrer_key(plugin_id));
    if (auto dir = plugin_dir(*plugins, plugin_id); dir.ok()) forget_file_hashes(hub, *dir);
  });
}

void publish_standing_offers(hub::Hub& hub, std::string_view consumer,
                             const std::map<std::string, BuiltOffer>& fresh,
                             const std::function<void(const std::string& id)>& retracted) {
  std::map<std::string, hub::TransferOffer> old;
  for (auto& e : hub.area<hub::StandingOffers>().list()) {
    if (e.offer.consumer == consumer) old.emplace(e.offer.id, std::move(e.offer));
  }
  std::vector<std::string> retract;
  for (const auto& [id, offer] : old) {
    if (!fresh.contains(id)) retract.push_back(id);
  }
  std::vector<const BuiltOffer*> publish;
  for (const auto& [id, built] : fresh) {
    auto it = old.find(id);
    if (it == old.end() || !(it->second == built.offer)) publish.push_back(&built);
  }
  if (retract.empty() && publish.empty()) return;
  std::vector<std::shared_ptr<Engine>> engines;
  for (auto& e : live_transfer_engines(hub)) {
    const std::string peer = e->peer_id();
    if (!peer.empty() && access::transfer_consumer_allowed(hub, peer, consumer))
      engines.push_back(std::move(e));
  }
  for (const auto& id : retract) {
    hub.area<hub::StandingOffers>().remove(id);
    if (retracted) retracted(id);
    for (auto& e : engines) e->retract_offer(id);
  }
  for (const auto* built : publish) {
    hub.area<hub::StandingOffers>().add(built->offer, built->source);
    for (auto& e : engines) {
      if (Status made = e->offer(built->offer, built->source); !made.ok()) {
        log::emit(log::Level::debug, kLibraryLog,
                  "a standing offer was not made: " + made.error().text());
      }
    }
  }
}

// ---- installing a peer's plugin ----

Result<std::string> install_plugin_from_peer(hub::Hub& hub, const std::string& peer,
                                             const std::string& offer_id) {
  std::optional<net::Offer> offer;
  for (const auto& [p, offers] : peer_plugin_offers(hub)) {
    if (p != peer) continue;
    for (const auto& o : offers) {
      if (o.id == offer_id) offer = o;
    }
  }
  if (!offer) return fail(ErrorKind::not_found, "that machine is not offering it any more");
  auto engine = engine_for_peer(hub, peer);
  if (!engine) return fail(ErrorKind::unavailable, "that machine is not connected");
  // The plugin id is checked before anything is fetched, as again when it is placed.
  const auto plugins = hub.plugins_dir();
  if (!plugins) return fail(ErrorKind::unavailable, "this build has no plugins folder");
  const auto id = offered_plugin_id(*offer);
  if (!id) return fail(ErrorKind::invalid_input, "that offer does not say which plugin it is");
  if (!check_plugin_id(*plugins, *id).ok())
    return fail(ErrorKind::invalid_input, "that is not a plugin id");
  const std::string key = incoming_key(peer, offer_id);
  if (auto state = incoming_transfer_state(hub, peer, offer_id)) {
    if (state->second.kind == TransferState::Kind::fetching) return key;
    (void)remove_transfer_record(hub, key);  // an earlier attempt that ended
  }
  TransferBook::Entry entry;
  entry.record = TransferRecord{key,
                                peer,
                                transfer_peer_name(hub, peer),
                                Direction::in,
                                std::move(*offer),
                                TransferState{},
                                now_ms()};
  entry.engine = engine;
  add_transfer_record(hub, std::move(entry));
  if (Status accepted = accept_transfer_offer(hub, key); !accepted.ok()) {
    (void)remove_transfer_record(hub, key);
    emit_peer_plugins_changed(hub);
    return accepted.error();
  }
  emit_peer_plugins_changed(hub);
  return key;
}

void place_plugin_offer(hub::Hub& hub, const std::string& key, const net::Offer& offer) {
  auto store = blob_store_of(hub);
  if (!store) return;
  const auto plugins = hub.plugins_dir();
  if (!plugins) return fail_transfer(hub, key, "this build has no plugins folder");
  const auto id = offered_plugin_id(offer);
  if (!id) return fail_transfer(hub, key, "that offer does not say which plugin it is");
  for (const auto& blob : offer.blobs) {
    if (!net::is_safe_offer_path(blob.path))
      return fail_transfer(hub, key, "that plugin names a file outside its folder");
  }
  auto target = check_plugin_id(*plugins, *id);
  if (!target.ok()) return fail_transfer(hub, key, "that is not a plugin id");
  auto incoming = incoming_folder(*plugins);
  if (!incoming.ok())
    return fail_transfer(hub, key, "could not put the plugin in place: " + incoming.error().text());
  const fs::path staging = *incoming / *id;
  std::error_code ec;
  fs::remove_all(staging, ec);
  for (const auto& blob : offer.blobs) {
    const fs::path rel(blob.path);
    const fs::path dir = rel.has_parent_path() ? staging / rel.parent_path() : staging;
    auto placed = store->export_blob(blob.hash, dir, rel.filename().string());
    if (!placed.ok()) {
      fs::remove_all(staging, ec);
      return fail_transfer(hub, key, "could not save the file: " + placed.error().text());
    }
    (void)store->claim(blob.hash, kConsumer, key);
  }
  if (Status swapped = swap_in_folder(staging, *target); !swapped.ok()) {
    fs::remove_all(staging, ec);
    return fail_transfer(hub, key, "could not put the plugin in place: " + swapped.error().text());
  }
  (void)store->release(kConsumer, key);
  (void)remove_transfer_record(hub, key);
  log::emit(log::Level::info, kLibraryLog, "transfer: a plugin was installed from a peer",
            {{"plugin", *id}});
  hub.schedule_plugin_library_sync();
  emit_peer_plugins_changed(hub);
}

// ---- the file hash cache ----

std::optional<std::pair<std::string, std::uint64_t>> hash_file_cached(hub::Hub& hub,
                                                                      const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::int64_t>(st.st_size);
  const std::int64_t mtime_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  const std::string key = path.string();
  {
    auto db = hub.store();
    auto cached = store::select_file_hash(*db, key, size, mtime_ms);
    if (cached.ok() && *cached) return std::make_pair(**cached, static_cast<std::uint64_t>(size));
  }
  auto hashed = hash_file(path);
  if (!hashed.ok() || hashed->size != static_cast<std::uint64_t>(size)) return std::nullopt;
  {
    auto db = hub.store();
    (void)store::upsert_file_hash(*db, key, size, mtime_ms, hashed->hash);
  }
  return std::make_pair(hashed->hash, hashed->size);
}

void forget_file_hashes(hub::Hub& hub, const fs::path& folder) {
  auto db = hub.store();
  (void)store::delete_file_hashes_under(*db, folder.string());
}

// ---- the page's commands ----

json::Value plugins_list(hub::Hub& hub) {
  json::Value out = json::Value::array();
  if (auto plugins = hub.plugins_dir()) {
    for (const auto& p : list_installed_plugins(*plugins)) out.push_back(installed_plugin_json(p));
  }
  return out;
}

Result<json::Value> plugins_files(hub::Hub& hub, std::string_view id) {
  const auto plugins = hub.plugins_dir();
  if (!plugins) return fail(ErrorKind::unavailable, "no plugin directory");
  ORVANE_ASSIGN(PluginFiles files, transfers::plugin_files(*plugins, id));
  return plugin_files_json(files);
}

Status plugins_remove(hub::Hub& hub, std::string_view id, platform::Trash& trash) {
  const auto plugins = hub.plugins_dir();
  if (!plugins) return fail(ErrorKind::unavailable, "no plugin directory");
  ORVANE_TRY(remove_plugin(*plugins, id, trash));
  hub.schedule_plugin_library_sync();
  return {};
}

void start_plugin_library(const std::shared_ptr<hub::Hub>& hub) {
  std::weak_ptr<hub::Hub> weak = hub;
  hub::slots::sync_plugin_library.fill([weak] {
    if (auto h = weak.lock()) refresh_plugin_offers(*h);
  });
  access::slots::plugin_library_available.fill([weak] {
    auto h = weak.lock();
    return h && h->plugins_dir().has_value();
  });
  hub->schedule_plugin_library_sync();
  watch_plugins_folder(hub);
}

namespace {
// The watch of the Hub's plugins folder, kept with the Hub.
struct PluginsFolderWatch {
  std::unique_ptr<platform::FolderWatch> watch;
};
}  // namespace

void watch_plugins_folder(const std::shared_ptr<hub::Hub>& hub) {
  const auto plugins = hub->plugins_dir();
  if (!plugins) return;
  auto& held = hub->area<PluginsFolderWatch>();
  if (held.watch) return;
  std::weak_ptr<hub::Hub> weak = hub;
  // As deep as the folder's stamp reads it. The pages list the folder again on the notice,
  // and the peers hear of it through the library's publication.
  auto watch = platform::watch_folder(*plugins, [weak] {
    auto h = weak.lock();
    if (!h) return;
    h->schedule_plugin_library_sync();
    h->emit_if_ready(kPluginsChanged);
  });
  if (!watch.ok()) {
    log::emit(log::Level::warn, kLibraryLog, "the plugins folder is not watched",
              {{"error", watch.error().text()}});
    return;
  }
  held.watch = std::move(*watch);
}

}  // namespace orvane::transfers
