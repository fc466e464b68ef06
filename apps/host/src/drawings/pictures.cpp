#include "drawings/pictures.hpp"

#include <map>
#include <set>

#include "drawings/oplog.hpp"
#include "hub/backends.hpp"
#include "hub/follow_up.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/runtime.hpp"

namespace orvane::drawings {

namespace slots {
wiring::Slot<EnginesForConsumer> engines_for_consumer{"drawings.engines_for_consumer"};
wiring::Slot<InkPicturesChanged> ink_pictures_changed{"drawings.ink_pictures_changed"};
}  // namespace slots

namespace {

constexpr std::string_view kPicturesLog = "orvane::hub::drawing_images";
constexpr std::string_view kTransferLog = "orvane::hub::transfer";
constexpr std::string_view kOfferPrefix = "drw-";

std::string picture_key(std::string_view hash) {
  return "picture/" + std::string(hash);
}

std::set<std::string> drawing_offer_ids(hub::Hub& hub) {
  std::set<std::string> ids;
  for (const auto& e : hub.area<hub::StandingOffers>().list()) {
    if (e.offer.consumer == kDrawingConsumer) ids.insert(e.offer.id);
  }
  return ids;
}

// Serves ranges of a blob from the blob store's folder.
class BlobFolderSource final : public hub::BlobSource {
 public:
  explicit BlobFolderSource(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                 std::uint64_t to) override {
    if (to < from) return fail(ErrorKind::invalid_input, "bad range");
    std::FILE* f = std::fopen((dir_ / std::string(hash)).c_str(), "rb");
    if (f == nullptr) return fail(ErrorKind::not_found, "the blob is not stored");
    std::string out(to - from, '\0');
    const bool ok = std::fseek(f, static_cast<long>(from), SEEK_SET) == 0 &&
                    std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    if (!ok) return fail("the blob could not be read");
    return out;
  }

 private:
  std::filesystem::path dir_;
};

class DrawingPictureFetch final : public hub::FetchTarget {
 public:
  DrawingPictureFetch(std::string hash, std::shared_ptr<hub::Hub> hub,
                      std::weak_ptr<hub::TransferEngine> engine,
                      std::shared_ptr<hub::BlobStoreLink::PartSink> sink, std::uint64_t size)
      : hash_(std::move(hash)),
        hub_(std::move(hub)),
        engine_(std::move(engine)),
        sink_(std::move(sink)),
        size_(size) {}

  Status write(std::uint64_t offset, std::string_view bytes) override {
    if (ended_) return fail("sink ended");
    return sink_->write(offset, bytes);
  }

  void finish(bool complete) override {
    if (ended_) return;
    ended_ = true;
    Status finished = sink_->finish(complete);
    if (!finished.ok()) {
      log::debug(kPicturesLog, "drawing: a picture was not stored: {}", finished.error().text());
      return;
    }
    if (!complete) return;
    auto engine = engine_.lock();
    if (!engine) return;
    // The pictures the drawing still lacks are fetched off the engine's call.
    hub::spawn_follow_up(
        *hub_, [hub = std::weak_ptr<hub::Hub>(hub_), weak = engine_, hash = hash_, size = size_] {
          auto h = hub.lock();
          auto e = weak.lock();
          if (h && e) fetch_drawing_pictures(h, e, hash, size);
        });
  }

 private:
  std::string hash_;
  std::shared_ptr<hub::Hub> hub_;
  std::weak_ptr<hub::TransferEngine> engine_;
  std::shared_ptr<hub::BlobStoreLink::PartSink> sink_;
  std::uint64_t size_;
  bool ended_ = false;
};

}  // namespace

bool drawing_offers_standing(hub::Hub& hub) {
  return !drawing_offer_ids(hub).empty();
}

void sync_drawing_pictures(hub::Hub& hub) {
  const std::shared_ptr<hub::BlobStoreLink> store = hub.blob_store();
  const auto folder = store ? store->folder() : std::nullopt;
  if (!folder) return;
  std::map<std::string, hub::TransferOffer> wanted;
  for (const PictureRef& ref : hub.area<DrawOpLogs>().live_picture_refs()) {
    const auto blob = store->stored_blob(ref.hash);
    if (!blob) continue;
    if (Status claimed = store->add_referrer(ref.hash, kDrawingConsumer, picture_key(ref.hash));
        !claimed.ok()) {
      log::debug(kPicturesLog, "drawing: a picture could not be claimed: {}",
                 claimed.error().text());
      continue;
    }
    hub::TransferOffer offer;
    offer.id = std::string(kOfferPrefix) + ref.hash;
    offer.consumer = std::string(kDrawingConsumer);
    offer.name = "picture";
    offer.size = blob->size;
    offer.blobs.push_back({ref.hash, blob->size, "picture", ref.type});
    wanted.emplace(offer.id, std::move(offer));
  }
  auto& standing = hub.area<hub::StandingOffers>();
  const std::set<std::string> before = drawing_offer_ids(hub);
  std::vector<std::string> stale;
  for (const auto& id : before) {
    if (!wanted.count(id)) stale.push_back(id);
  }
  std::vector<hub::TransferOffer> fresh;
  for (auto& [id, offer] : wanted) {
    if (!before.count(id)) fresh.push_back(offer);
  }
  if (!stale.empty() || !fresh.empty()) {
    std::vector<std::shared_ptr<hub::TransferEngine>> engines;
    if (auto find = slots::engines_for_consumer.get()) engines = find(kDrawingConsumer);
    for (const auto& id : stale) {
      standing.remove(id);
      if (id.rfind(kOfferPrefix, 0) == 0) {
        store->release_referrer(kDrawingConsumer, picture_key(id.substr(kOfferPrefix.size())));
      }
      for (const auto& e : engines) e->retract_offer(id);
    }
    auto source = std::make_shared<BlobFolderSource>(*folder);
    for (const auto& offer : fresh) {
      standing.add(offer, source);
      for (const auto& e : engines) {
        if (Status made = e->offer(offer, source); !made.ok()) {
          log::debug(kTransferLog, "a standing offer was not made: {}", made.error().text());
        }
      }
    }
  }
  if (drawing_offer_ids(hub) != before) {
    hub.emit_if_ready("drawing-pictures:changed");
    if (auto tell = slots::ink_pictures_changed.get()) tell();
  }
}

void fetch_drawing_pictures(const std::shared_ptr<hub::Hub>& hub,
                            const std::shared_ptr<hub::TransferEngine>& engine,
                            const std::string& hash, std::uint64_t size) {
  const std::shared_ptr<hub::BlobStoreLink> store = hub->blob_store();
  if (!store || !store->folder()) return;
  if (store->stored_blob(hash)) {
    sync_drawing_pictures(*hub);
    return;
  }
  const auto missing = store->missing_ranges(hash, size);
  if (missing.empty()) return;
  const auto [from, to] = missing.front();
  auto sink = store->fetch_blob(hash, size, from);
  if (!sink.ok()) {
    log::debug(kPicturesLog, "drawing: a picture's part would not open: {}", sink.error().text());
    return;
  }
  auto target = std::make_shared<DrawingPictureFetch>(hash, hub, engine, *sink, size);
  if (auto asked = engine->fetch(hash, from, to, target); !asked.ok()) {
    log::debug(kPicturesLog, "drawing: a picture was not fetched: {}", asked.error().text());
    // Nothing will arrive: end the part so that the in-progress mark goes.
    (void)(*sink)->finish(false);
  }
}

void fetch_offered_drawing_pictures(const std::shared_ptr<hub::Hub>& hub,
                                    const std::shared_ptr<hub::TransferEngine>& engine,
                                    const hub::TransferOffer& offer) {
  constexpr std::uint64_t kMostOffered = 64ull << 20;
  if (offer.consumer != kDrawingConsumer || offer.size > kMostOffered) return;
  for (const auto& blob : offer.blobs) fetch_drawing_pictures(hub, engine, blob.hash, blob.size);
}

}  // namespace orvane::drawings
