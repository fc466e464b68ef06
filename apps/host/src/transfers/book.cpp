// The Hub's book of transfers.
#include "transfers/book.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "desk_layout/desk_peers.hpp"
#include "hub/follow_up.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "platform/folders/folders.hpp"
#include "runtime/runtime.hpp"
#include "transfers/file_helpers.hpp"
#include "transfers/plugin_library.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBookLog = "orvane::hub::transfer";
using Kind = TransferState::Kind;

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::parked:
      return "parked";
    case Kind::fetching:
      return "fetching";
    case Kind::done:
      return "done";
    case Kind::failed:
      return "failed";
    case Kind::sending:
      return "sending";
    case Kind::sent:
      break;
  }
  return "sent";
}

bool finished(Kind k) {
  return k == Kind::done || k == Kind::failed || k == Kind::sent;
}

TransferBook& book(hub::Hub& hub) {
  return hub.area<TransferBook>();
}

TransferBook::Entry* find_locked(TransferBook& b, std::string_view key) {
  for (auto& e : b.list) {
    if (e.record.key == key) return &e;
  }
  return nullptr;
}

void offers_changed(hub::Hub& hub) {
  hub.emit_if_ready("transfer-offers:changed");
}

void release_offer_preview(hub::Hub& hub, std::string_view consumer, std::string_view key) {
  if (auto store = blob_store_of(hub))
    (void)store->release(consumer, std::string(key) + "/preview");
}

std::string_view outcome_text(FetchOutcome o) {
  switch (o) {
    case FetchOutcome::mismatch:
      return "the bytes did not match the offer";
    case FetchOutcome::cancelled:
      return "cancelled";
    case FetchOutcome::refused:
      return "the device refused";
    case FetchOutcome::withdrawn:
      return "the device withdrew the offer";
    case FetchOutcome::failed:
      return "the transfer failed";
    case FetchOutcome::peer_left:
      return "the device left";
    case FetchOutcome::completed:
      break;
  }
  return "";
}

// A fetch into the blob store whose end goes to the book.
std::unique_ptr<FetchSink> hub_fetch_sink(std::weak_ptr<hub::Hub> hub, std::string key,
                                          std::string hash, std::unique_ptr<BlobSink> sink) {
  return std::make_unique<StoreFetchSink>(
      std::move(sink), [hub = std::move(hub), key = std::move(key), hash = std::move(hash)](
                           FetchOutcome outcome) {
        auto h = hub.lock();
        if (!h) return;
        // Every end goes on to the record, off the engine's call.
        hub::spawn_follow_up(*h, [weak = hub, key, hash, outcome] {
          if (auto live = weak.lock()) on_fetch_end(*live, key, hash, outcome);
        });
      });
}

}  // namespace

json::Value record_json(const TransferRecord& r, const std::optional<std::string>& preview_path) {
  json::Value v = json::Value::object();
  v["key"] = r.key;
  v["peer"] = r.peer;
  v["peerName"] = r.peer_name;
  v["direction"] = wire_name(r.direction);
  v["offer"] = net::offer_json(r.offer);
  json::Value state = json::Value::object();
  state["kind"] = kind_name(r.state.kind);
  if (r.state.kind == Kind::done) state["paths"] = r.state.paths;
  if (r.state.kind == Kind::failed) {
    state["reason"] = r.state.reason;
    state["resumable"] = r.state.resumable;
  }
  v["state"] = std::move(state);
  v["atMs"] = r.at_ms;
  if (preview_path) v["previewPath"] = *preview_path;
  return v;
}

std::string incoming_key(std::string_view peer, std::string_view offer_id) {
  return "in/" + std::string(peer) + "/" + std::string(offer_id);
}
std::string outgoing_key(std::string_view peer, std::string_view offer_id) {
  return "out/" + std::string(peer) + "/" + std::string(offer_id);
}

// ---- engines ----

void register_transfer_engine(hub::Hub& hub, const std::shared_ptr<Engine>& engine) {
  auto& b = book(hub);
  std::lock_guard lock(b.engines_mu);
  std::erase_if(b.engines, [](const auto& w) { return w.expired(); });
  b.engines.push_back(engine);
}

std::vector<std::shared_ptr<Engine>> live_transfer_engines(hub::Hub& hub) {
  auto& b = book(hub);
  std::lock_guard lock(b.engines_mu);
  std::erase_if(b.engines, [](const auto& w) { return w.expired(); });
  std::vector<std::shared_ptr<Engine>> out;
  for (const auto& w : b.engines) {
    if (auto e = w.lock()) out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<Engine> engine_for_peer(hub::Hub& hub, std::string_view peer) {
  for (auto& e : live_transfer_engines(hub)) {
    if (e->peer_id() == peer) return e;
  }
  return nullptr;
}

std::shared_ptr<BlobStore> blob_store_of(hub::Hub& hub) {
  return std::dynamic_pointer_cast<BlobStore>(hub.blob_store());
}

std::string transfer_peer_name(hub::Hub& hub, std::string_view peer) {
  if (auto n = access::PeerNames(hub).of(peer)) return *n;
  if (auto n = access::known_peer_name(hub, peer)) return *n;
  if (auto engine = engine_for_peer(hub, peer)) {
    if (auto n = engine->peer_name(); !n.empty()) return n;
  }
  return "a device";
}

std::optional<std::pair<std::string, TransferState>> incoming_transfer_state(
    hub::Hub& hub, std::string_view peer, std::string_view offer_id) {
  const std::string key = incoming_key(peer, offer_id);
  auto& b = book(hub);
  std::lock_guard lock(b.list_mu);
  if (auto* e = find_locked(b, key)) return std::make_pair(key, e->record.state);
  return std::nullopt;
}

// ---- records ----

void add_transfer_record(hub::Hub& hub, TransferBook::Entry entry) {
  auto& b = book(hub);
  std::optional<TransferRecord> evicted;
  {
    std::lock_guard lock(b.list_mu);
    if (b.list.size() >= kRecordLimit) {
      auto oldest = b.list.end();
      for (auto it = b.list.begin(); it != b.list.end(); ++it) {
        if (!finished(it->record.state.kind)) continue;
        if (oldest == b.list.end() || it->record.at_ms < oldest->record.at_ms) oldest = it;
      }
      if (oldest != b.list.end()) {
        evicted = oldest->record;
        b.list.erase(oldest);
      }
    }
    b.list.push_back(std::move(entry));
  }
  if (evicted) release_offer_preview(hub, evicted->offer.consumer, evicted->key);
  offers_changed(hub);
}

std::optional<TransferRecord> remove_transfer_record(hub::Hub& hub, std::string_view key) {
  auto& b = book(hub);
  std::optional<TransferRecord> out;
  {
    std::lock_guard lock(b.list_mu);
    auto it = std::find_if(b.list.begin(), b.list.end(),
                           [&](const auto& e) { return e.record.key == key; });
    if (it == b.list.end()) return std::nullopt;
    out = std::move(it->record);
    b.list.erase(it);
  }
  release_offer_preview(hub, out->offer.consumer, out->key);
  offers_changed(hub);
  return out;
}

void fail_transfer(hub::Hub& hub, std::string_view key, std::string_view reason) {
  auto& b = book(hub);
  auto store = blob_store_of(hub);
  bool plugin = false;
  {
    std::lock_guard lock(b.list_mu);
    auto* e = find_locked(b, key);
    if (!e) return;
    e->plan.reset();
    bool resumable = false;
    if (store) {
      for (const auto& blob : e->record.offer.blobs) {
        const auto gaps = store->missing(blob.hash, blob.size);
        if (!(gaps.size() == 1 && gaps[0].first == 0 && gaps[0].second == blob.size)) {
          resumable = true;
          break;
        }
      }
    }
    e->record.state = TransferState{Kind::failed, {}, std::string(reason), resumable};
    plugin = e->record.offer.consumer == "plugins";
  }
  if (plugin) {
    log::emit(log::Level::debug, kBookLog,
              "transfer: a plugin install failed: " + std::string(reason));
    emit_peer_plugins_changed(hub);
  } else {
    log::emit(log::Level::debug, kBookLog, "transfer: a transfer failed: " + std::string(reason));
  }
  offers_changed(hub);
}

json::Value transfer_offers(hub::Hub& hub) {
  auto& b = book(hub);
  std::vector<TransferRecord> records;
  {
    std::lock_guard lock(b.list_mu);
    for (const auto& e : b.list) records.push_back(e.record);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& x, const auto& y) { return x.at_ms > y.at_ms; });
  auto store = blob_store_of(hub);
  // A peer still known is named as the lists name it now (a computer paired since may have
  // taken its name); one forgotten keeps the name it had.
  const access::PeerNames names(hub);
  json::Value out = json::Value::array();
  for (auto& r : records) {
    std::optional<std::string> preview_path;
    if (store) {
      if (auto p = net::usable_preview(r.offer); p && store->has_blob(p->hash))
        preview_path = store->blob_path(p->hash).string();
    }
    if (auto now = names.of(r.peer)) r.peer_name = std::move(*now);
    out.push_back(record_json(r, preview_path));
  }
  return out;
}

namespace {

std::string progress_text(const json::Value& progress, const char* key) {
  const json::Value& v = json::member_or_null(progress, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A transfer's identity in the history: its direction, peer and offer.
std::string history_key(const json::Value& progress) {
  return progress_text(progress, "direction") + "/" + progress_text(progress, "peer") + "/" +
         progress_text(progress, "offerId");
}

// Keeps the last report of a transfer that ended, in place of an earlier one of it.
void keep_ended_transfer(TransferBook& b, const json::Value& progress) {
  const std::string key = history_key(progress);
  std::lock_guard lock(b.ended_mu);
  std::erase_if(b.ended, [&](const json::Value& v) { return history_key(v) == key; });
  b.ended.push_back(progress);
  while (b.ended.size() > kRecordLimit) b.ended.pop_front();
}

}  // namespace

json::Value list_transfers(hub::Hub& hub) {
  json::Value out = json::Value::array();
  std::set<std::string> listed;
  const auto named = [&](json::Value v) {
    // The peer as the lists name it, beside its id.
    v["peerName"] = transfer_peer_name(hub, progress_text(v, "peer"));
    listed.insert(history_key(v));
    out.push_back(std::move(v));
  };
  for (const auto& e : live_transfer_engines(hub)) {
    for (const auto& p : e->transfer_records()) named(progress_json(p));
  }
  std::deque<json::Value> ended;
  {
    auto& b = book(hub);
    std::lock_guard lock(b.ended_mu);
    ended = b.ended;
  }
  for (auto& v : ended) {
    if (!listed.contains(history_key(v))) named(std::move(v));
  }
  return out;
}

void dismiss_transfer_offer(hub::Hub& hub, std::string_view key) {
  auto& b = book(hub);
  std::optional<std::string> retract;
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(b.list_mu);
    if (auto* e = find_locked(b, key);
        e && e->record.direction == Direction::out && e->record.state.kind != Kind::sent) {
      retract = e->record.offer.id;
      engine = e->engine.lock();
    }
  }
  if (retract && engine) engine->retract_offer(*retract);
  (void)remove_transfer_record(hub, key);
}

Status release_transfer_record(hub::Hub& hub, std::string_view key) {
  auto& b = book(hub);
  std::optional<std::string> consumer;
  {
    std::lock_guard lock(b.list_mu);
    if (auto* e = find_locked(b, key)) consumer = e->record.offer.consumer;
  }
  if (consumer) {
    if (auto store = blob_store_of(hub)) {
      auto released = store->release(*consumer, key);
      if (!released.ok()) return released.error();
    }
  }
  (void)remove_transfer_record(hub, key);
  return {};
}

void cancel_transfer(hub::Hub& hub, std::string_view peer, std::string_view offer_id,
                     Direction direction) {
  auto engine = engine_for_peer(hub, peer);
  if (!engine) return;
  if (direction == Direction::out) {
    engine->retract_offer(offer_id);
    (void)remove_transfer_record(hub, outgoing_key(peer, offer_id));
    return;
  }
  const std::string key = incoming_key(peer, offer_id);
  std::optional<std::string> consumer;
  {
    auto& b = book(hub);
    std::lock_guard lock(b.list_mu);
    if (auto* e = find_locked(b, key)) {
      e->plan.reset();
      consumer = e->record.offer.consumer;
    }
  }
  engine->cancel_fetches_of_offer(offer_id);
  if (!consumer) return;
  if (*consumer == "plugins") {
    (void)remove_transfer_record(hub, key);
    emit_peer_plugins_changed(hub);
    return;
  }
  fail_transfer(hub, key, "cancelled");
}

void transfer_peer_left(hub::Hub& hub, std::string_view peer) {
  // A peer that comes back has to ask for the libraries again, and is asked again before
  // its libraries are taken here.
  access::forget_library_wants(hub, peer);
  desk_layout::forget_asked_peer(hub, peer);
  forget_peer_plugin_offers(hub, peer);
  auto& b = book(hub);
  std::vector<TransferRecord> removed;
  bool changed = false;
  {
    std::lock_guard lock(b.list_mu);
    for (auto it = b.list.begin(); it != b.list.end();) {
      auto& r = it->record;
      if (r.peer == peer && (r.offer.consumer == "plugins" || r.state.kind == Kind::parked ||
                             r.state.kind == Kind::sending)) {
        removed.push_back(r);
        it = b.list.erase(it);
        continue;
      }
      if (r.peer == peer && r.state.kind == Kind::fetching) {
        it->plan.reset();
        r.state = TransferState{Kind::failed, {}, "the device left", true};
        changed = true;
      }
      ++it;
    }
  }
  for (const auto& r : removed) release_offer_preview(hub, r.offer.consumer, r.key);
  if (changed || !removed.empty()) offers_changed(hub);
}

void drop_departed_parked_offers(hub::Hub& hub) {
  std::set<std::string> connected;
  for (const auto& e : live_transfer_engines(hub)) connected.insert(e->peer_id());
  auto& b = book(hub);
  std::vector<TransferRecord> removed;
  {
    std::lock_guard lock(b.list_mu);
    for (auto it = b.list.begin(); it != b.list.end();) {
      const auto& r = it->record;
      const bool kind = r.offer.consumer == "files" || r.offer.consumer == "desk-files" ||
                        r.offer.consumer == "desk-clipboard";
      if (kind && r.direction == Direction::in && r.state.kind == Kind::parked &&
          !connected.contains(r.peer)) {
        removed.push_back(r);
        it = b.list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& r : removed) release_offer_preview(hub, r.offer.consumer, r.key);
  if (!removed.empty()) offers_changed(hub);
}

void note_transfer_progress(hub::Hub& hub, const json::Value& progress) {
  auto& b = book(hub);
  const std::string peer =
      json::member_or_null(progress, "peer").is_string() ? progress["peer"].get<std::string>() : "";
  const std::string offer_id = json::member_or_null(progress, "offerId").is_string()
                                   ? progress["offerId"].get<std::string>()
                                   : "";
  const std::string state = json::member_or_null(progress, "state").is_string()
                                ? progress["state"].get<std::string>()
                                : "";
  const Direction dir =
      json::member_or_null(progress, "direction") == "out" ? Direction::out : Direction::in;
  if (state != "fetching") keep_ended_transfer(b, progress);
  bool running_changed = false;
  {
    std::lock_guard lock(b.running_mu);
    const auto key = std::make_tuple(peer, offer_id, dir);
    if (state == "fetching") {
      running_changed = b.running.insert(key).second;
    } else {
      running_changed = b.running.erase(key) > 0;
    }
  }
  if (dir == Direction::out) {
    const Kind next = state == "fetching" ? Kind::sending
                      : state == "done"   ? Kind::sent
                                          : Kind::parked;
    bool changed = false;
    {
      std::lock_guard lock(b.list_mu);
      if (auto* e = find_locked(b, outgoing_key(peer, offer_id));
          e && e->record.state.kind != next) {
        e->record.state = TransferState{next, {}, {}, false};
        changed = true;
      }
    }
    if (changed) offers_changed(hub);
  }
  hub.emit_if_ready("transfer-progress", progress);
  if (running_changed) hub.emit_if_ready("transfers:changed");
}

// ---- receiving ----

void receive_transfer_offer(hub::Hub& hub, const std::shared_ptr<Engine>& engine,
                            const std::string& peer, net::Offer offer) {
  if (offer.consumer != "desk-clipboard" && offer.consumer != "desk-files" &&
      offer.consumer != "files") {
    log::emit_limited(log::Level::debug, kBookLog, "offer-unanswered-consumer", peer,
                      "transfer: an offer on a consumer nobody answers; ignoring it",
                      {{"consumer", offer.consumer}});
    return;
  }
  const std::string key = incoming_key(peer, offer.id);
  std::set<std::string> hashes;
  for (const auto& blob : offer.blobs) hashes.insert(blob.hash);
  auto& b = book(hub);
  std::vector<TransferRecord> dropped;
  {
    std::lock_guard lock(b.list_mu);
    for (auto it = b.list.begin(); it != b.list.end();) {
      const auto& r = it->record;
      const bool same = r.direction == Direction::in && r.peer == peer &&
                        r.offer.consumer == offer.consumer &&
                        r.offer.blobs.size() == hashes.size() &&
                        std::all_of(r.offer.blobs.begin(), r.offer.blobs.end(),
                                    [&](const auto& x) { return hashes.contains(x.hash); });
      if (same && r.state.kind != Kind::fetching) {
        dropped.push_back(r);
        it = b.list.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<std::size_t> parked;
    for (std::size_t i = 0; i < b.list.size(); ++i) {
      const auto& r = b.list[i].record;
      if (r.direction == Direction::in && r.peer == peer && r.state.kind == Kind::parked)
        parked.push_back(i);
    }
    std::stable_sort(parked.begin(), parked.end(), [&](std::size_t x, std::size_t y) {
      return b.list[x].record.at_ms < b.list[y].record.at_ms;
    });
    std::vector<std::size_t> drop;
    for (std::size_t n = parked.size(), i = 0; n >= kParkedPerPeer; --n, ++i)
      drop.push_back(parked[i]);
    std::sort(drop.rbegin(), drop.rend());
    for (auto i : drop) {
      dropped.push_back(b.list[i].record);
      b.list.erase(b.list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const auto& r : dropped) release_offer_preview(hub, r.offer.consumer, r.key);
  TransferBook::Entry entry;
  entry.record = TransferRecord{key,
                                peer,
                                transfer_peer_name(hub, peer),
                                Direction::in,
                                std::move(offer),
                                TransferState{},
                                now_ms()};
  entry.engine = engine;
  add_transfer_record(hub, std::move(entry));
}

void withdraw_incoming_offer(hub::Hub& hub, std::string_view peer, std::string_view offer_id) {
  const std::string key = incoming_key(peer, offer_id);
  bool parked = false;
  {
    auto& b = book(hub);
    std::lock_guard lock(b.list_mu);
    auto* e = find_locked(b, key);
    parked = e && e->record.state.kind == Kind::parked;
  }
  if (parked) (void)remove_transfer_record(hub, key);
}

std::unique_ptr<FetchSink> take_offer_preview(hub::Hub& hub, const std::string& peer,
                                              const net::Offer& offer,
                                              const net::Preview& preview) {
  auto store = blob_store_of(hub);
  if (!store) return nullptr;
  const std::string key = incoming_key(peer, offer.id) + "/preview";
  auto claim = [weak = hub.weak_from_this(), hash = preview.hash, consumer = offer.consumer, key] {
    auto h = weak.lock();
    if (!h) return;
    auto s = blob_store_of(*h);
    if (!s) return;
    auto claimed = s->claim(hash, consumer, key);
    if (!claimed.ok()) {
      log::emit(log::Level::debug, kBookLog,
                "transfer: a preview could not be claimed: " + claimed.error().text());
      return;
    }
    offers_changed(*h);
  };
  if (store->has_blob(preview.hash)) {
    claim();
    return nullptr;
  }
  auto sink = store->open_sink(preview.hash, preview.size, 0);
  if (!sink.ok()) return nullptr;
  return std::make_unique<StoreFetchSink>(std::move(*sink),
                                          [claim, weak = hub.weak_from_this()](FetchOutcome o) {
                                            if (o != FetchOutcome::completed) return;
                                            if (auto h = weak.lock())
                                              hub::spawn_follow_up(*h, claim);
                                          });
}

Status accept_transfer_offer(hub::Hub& hub, std::string_view key) {
  auto store = blob_store_of(hub);
  if (!store) return fail(ErrorKind::unavailable, "the blob store is not open");
  auto& b = book(hub);
  {
    std::lock_guard lock(b.list_mu);
    auto* e = find_locked(b, key);
    if (!e) return fail(ErrorKind::not_found, "no such offer");
    if (e->record.direction == Direction::out)
      return fail(ErrorKind::invalid_input, "not an offer to this host");
    if (e->record.state.kind == Kind::fetching || e->record.state.kind == Kind::done) return {};
    if (e->engine.expired())
      return fail(ErrorKind::unavailable, "the device is no longer connected");
    FetchPlan plan;
    for (const auto& blob : e->record.offer.blobs) {
      for (const auto& [s, en] : store->missing(blob.hash, blob.size))
        plan.queue.push_back({blob.hash, blob.size, s, en});
    }
    e->plan = std::move(plan);
    e->record.state = TransferState{Kind::fetching};
  }
  offers_changed(hub);
  pump_transfer(hub, std::string(key));
  return {};
}

void pump_transfer(hub::Hub& hub, const std::string& key) {
  auto store = blob_store_of(hub);
  if (!store) return;
  auto& b = book(hub);
  for (;;) {
    std::optional<FetchJob> job;
    std::shared_ptr<Engine> engine;
    {
      std::lock_guard lock(b.list_mu);
      auto* e = find_locked(b, key);
      if (!e || !e->plan || e->plan->in_flight) return;
      if (!e->plan->queue.empty()) {
        job = e->plan->queue.front();
        e->plan->queue.pop_front();
        // Marked in flight before the engine can finish it.
        e->plan->in_flight = job;
      }
      engine = e->engine.lock();
    }
    if (!job) return finish_transfer(hub, key);
    auto clear = [&] {
      std::lock_guard lock(b.list_mu);
      if (auto* e = find_locked(b, key); e && e->plan) e->plan->in_flight.reset();
    };
    if (!engine) return fail_transfer(hub, key, "the device is no longer connected");
    if (store->has_blob(job->hash)) {
      clear();
      continue;
    }
    auto sink = store->open_sink(job->hash, job->size, job->start);
    if (!sink.ok()) return fail_transfer(hub, key, sink.error().text());
    auto started = engine->fetch(
        job->hash, job->start, job->end,
        hub_fetch_sink(hub.weak_from_this(), key, job->hash, std::move(*sink)));
    // A refusal finished the sink (its end is ignored: it ran before anything was in
    // flight for it, or it finds this job); the record fails with the refusal's text.
    if (!started.ok()) return fail_transfer(hub, key, started.error().text());
    return;
  }
}

void on_fetch_end(hub::Hub& hub, const std::string& key, const std::string& hash,
                  FetchOutcome outcome) {
  auto store = blob_store_of(hub);
  auto& b = book(hub);
  {
    std::lock_guard lock(b.list_mu);
    auto* e = find_locked(b, key);
    if (!e || !e->plan || !e->plan->in_flight) return;
    const FetchJob job = *e->plan->in_flight;
    e->plan->in_flight.reset();
    if (job.hash != hash) return;
    if (outcome == FetchOutcome::completed) {
      if (store && !store->has_blob(hash)) {
        const auto gaps = store->missing(hash, job.size);
        for (auto it = gaps.rbegin(); it != gaps.rend(); ++it)
          e->plan->queue.push_front({hash, job.size, it->first, it->second});
      }
    }
  }
  if (outcome == FetchOutcome::completed) return pump_transfer(hub, key);
  fail_transfer(hub, key, outcome_text(outcome));
}

std::optional<fs::path> downloads_dir() {
  if (const char* env = std::getenv("ORVANE_DOWNLOADS"); env != nullptr && *env != '\0') {
    if (!base::ensure_dir(env).ok()) return std::nullopt;
    return fs::path(env);
  }
  // The user's Downloads folder as the desktop finds it, made when it is missing.
  auto folder = platform::downloads_folder();
  if (!folder.ok()) return std::nullopt;
  return *folder;
}

std::string received_folder_name(std::string_view offer_name) {
  if (net::is_plain_name(offer_name) && offer_name.front() != '.') return std::string(offer_name);
  return "received";
}

void finish_transfer(hub::Hub& hub, const std::string& key) {
  auto store = blob_store_of(hub);
  if (!store) return;
  std::optional<net::Offer> offer;
  {
    auto& b = book(hub);
    std::lock_guard lock(b.list_mu);
    if (auto* e = find_locked(b, key)) offer = e->record.offer;
  }
  if (!offer) return;
  if (offer->consumer == "plugins") return place_plugin_offer(hub, key, *offer);
  auto folder = downloads_dir();
  if (!folder) return fail_transfer(hub, key, "no Downloads folder");
  fs::path target = *folder;
  if (offer->blobs.size() >= 2) {
    target = *folder / free_file_name(*folder, received_folder_name(offer->name));
  }
  std::vector<std::string> paths;
  // A placement that fails part way takes back what it placed: the files, the folders it
  // made for them and the claims, so that nothing half-received stays and a retry places
  // the offer once.
  auto roll_back = [&] {
    std::error_code ec;
    for (const auto& p : paths) fs::remove(p, ec);
    if (target != *folder) {
      std::vector<fs::path> dirs;
      for (auto it = fs::recursive_directory_iterator(target, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
      }
      // Deepest first; a folder that holds anything else stays.
      std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
      });
      for (const auto& d : dirs) fs::remove(d, ec);
      fs::remove(target, ec);
    } else {
      for (const auto& blob : offer->blobs) {
        const fs::path rel(blob.path);
        for (fs::path d = target / rel.parent_path(); rel.has_parent_path() && d != target;
             d = d.parent_path()) {
          if (!fs::remove(d, ec)) break;
        }
      }
    }
    (void)store->release(offer->consumer, key);
  };
  for (const auto& blob : offer->blobs) {
    // Offer paths passed the path rule: relative, no "." or ".." pieces.
    const fs::path rel(blob.path);
    const fs::path dir = rel.has_parent_path() ? target / rel.parent_path() : target;
    const std::string name = rel.filename().empty() ? "blob" : rel.filename().string();
    auto placed = store->export_blob(blob.hash, dir, name);
    if (!placed.ok()) {
      roll_back();
      return fail_transfer(hub, key, "could not save the file: " + placed.error().text());
    }
    paths.push_back(placed->string());
    if (auto claimed = store->claim(blob.hash, offer->consumer, key); !claimed.ok()) {
      roll_back();
      return fail_transfer(hub, key, "could not save the file: " + claimed.error().text());
    }
  }
  {
    auto& b = book(hub);
    std::lock_guard lock(b.list_mu);
    if (auto* e = find_locked(b, key)) {
      e->plan.reset();
      e->record.state = TransferState{Kind::done, paths};
    }
  }
  offers_changed(hub);
}

// ---- sending ----

std::optional<std::pair<net::Preview, fs::path>> make_offer_preview(hub::Hub& hub,
                                                                    const fs::path& path,
                                                                    std::string_view consumer,
                                                                    std::string_view key) {
  auto store = blob_store_of(hub);
  if (!store) return std::nullopt;
  auto thumb = offer_image_preview(path);
  if (!thumb) return std::nullopt;
  net::Preview preview{base::sha256_hex(thumb->bytes), thumb->bytes.size(), "image/jpeg",
                       thumb->width, thumb->height};
  if (net::validate_offer_preview(preview)) return std::nullopt;
  if (!store->store_bytes(thumb->bytes).ok()) return std::nullopt;
  if (!store->claim(preview.hash, consumer, std::string(key) + "/preview").ok())
    return std::nullopt;
  if (!store->has_blob(preview.hash)) return std::nullopt;
  return std::make_pair(std::move(preview), store->blob_path(preview.hash));
}

Result<std::string> send_transfer(hub::Hub& hub, const std::string& peer, const fs::path& path,
                                  const std::string& consumer,
                                  const std::optional<json::Value>& meta) {
  auto engine = engine_for_peer(hub, peer);
  if (!engine) return fail(ErrorKind::unavailable, "that device is not connected");
  if (!hub.settings().host_switch(hub::HostSwitch::transfer))
    return fail(ErrorKind::unavailable, "transfers are off on this computer");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(ErrorKind::invalid_input, "not a file");
  const std::string id = base::uuid_v4();
  const std::string key = outgoing_key(peer, id);
  ORVANE_ASSIGN(FileOffer built, make_file_offer(id, consumer, path));
  for (auto& blob : built.offer.blobs) blob.type = net::mime_type_for_extension(path.string());
  if (meta) built.offer.meta = *meta;
  if (auto preview = make_offer_preview(hub, path, consumer, key)) {
    // The peer fetches the picture beside the file.
    built.offer.preview = preview->first;
    built.source = std::make_shared<FileBlobSource>(std::map<std::string, fs::path>{
        {built.offer.blobs.front().hash, path}, {preview->first.hash, preview->second}});
  }
  if (Status offered = engine->offer(built.offer, built.source); !offered.ok()) {
    release_offer_preview(hub, consumer, key);
    return offered.error();
  }
  TransferBook::Entry entry;
  entry.record = TransferRecord{
      key,     peer, transfer_peer_name(hub, peer), Direction::out, built.offer, TransferState{},
      now_ms()};
  entry.engine = engine;
  add_transfer_record(hub, std::move(entry));
  return key;
}

}  // namespace orvane::transfers
