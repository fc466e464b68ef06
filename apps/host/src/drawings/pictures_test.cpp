#include "drawings/pictures.hpp"

#include <gtest/gtest.h>

#include "drawings/oplog.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::drawings {
namespace {

// The blob store in memory form over a real folder: files named by their hash.
struct FolderBlobStore : hub::testing::FakeBlobStore {
  fs::path dir;
  std::set<std::pair<std::string, std::string>> claims;  // (consumer, key)
  std::set<std::string> fetching;

  std::optional<fs::path> folder() const override { return dir; }
  std::optional<Blob> stored_blob(std::string_view hash) const override {
    std::error_code ec;
    const auto size = fs::file_size(dir / std::string(hash), ec);
    if (ec) return std::nullopt;
    return Blob{std::string(hash), size, 0};
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges(
      std::string_view hash, std::uint64_t size) const override {
    if (stored_blob(hash)) return {};
    return {{0, size}};
  }
  struct Sink : PartSink {
    FolderBlobStore* store;
    std::string hash;
    std::string bytes;
    Status write(std::uint64_t offset, std::string_view b) override {
      if (bytes.size() < offset + b.size()) bytes.resize(offset + b.size());
      bytes.replace(offset, b.size(), b);
      return {};
    }
    Status finish(bool complete) override {
      store->fetching.erase(hash);
      if (!complete) return {};
      if (base::sha256_hex(bytes) != hash) return fail("the blob's bytes do not match its hash");
      return base::write_file_atomically(store->dir / hash, bytes);
    }
  };
  Result<std::shared_ptr<PartSink>> fetch_blob(std::string_view hash, std::uint64_t,
                                               std::uint64_t) override {
    if (!fetching.insert(std::string(hash)).second)
      return fail("a fetch of this blob is in progress");
    auto s = std::make_shared<Sink>();
    s->store = this;
    s->hash = std::string(hash);
    return std::shared_ptr<PartSink>(s);
  }
  Status add_referrer(std::string_view, std::string_view consumer, std::string_view key) override {
    claims.emplace(consumer, key);
    return {};
  }
  void release_referrer(std::string_view consumer, std::string_view key) override {
    claims.erase({std::string(consumer), std::string(key)});
  }
};

// A peer's engine: records offers, serves fetches from bytes it holds.
struct MemoryEngine : hub::TransferEngine {
  std::map<std::string, hub::TransferOffer> offered;
  std::vector<std::string> retracted;
  std::map<std::string, std::string> peer_blobs;  // what the peer sends for a hash
  Status offer(const hub::TransferOffer& o, std::shared_ptr<hub::BlobSource>) override {
    offered[o.id] = o;
    return {};
  }
  void retract_offer(std::string_view id) override {
    retracted.emplace_back(id);
    offered.erase(std::string(id));
  }
  Result<std::uint64_t> fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                              std::shared_ptr<hub::FetchTarget> target) override {
    auto it = peer_blobs.find(std::string(hash));
    if (it == peer_blobs.end()) return fail("not offered");
    (void)target->write(from, it->second.substr(from, to - from));
    target->finish(true);
    return 1;
  }
};

json::Value picture_op(const std::string& id, const std::string& hash, bool deleted = false) {
  json::Value fields = {{"type", "image"},
                        {"geometry", {{"blob", {{"hash", hash}, {"type", "image/png"}}}}},
                        {"z", 1}};
  if (deleted) fields = {{"deleted", true}};
  return {{"id", id}, {"fields", fields}};
}

struct PicturesFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<FolderBlobStore> blobs = std::make_shared<FolderBlobStore>();
  std::shared_ptr<MemoryEngine> engine = std::make_shared<MemoryEngine>();
  wiring::ScopedFill<slots::EnginesForConsumer> engines{
      slots::engines_for_consumer, [this](std::string_view consumer) {
        EXPECT_EQ(consumer, "drawing");
        return std::vector<std::shared_ptr<hub::TransferEngine>>{engine};
      }};

  void SetUp() override {
    blobs->dir = harness.data_dir() / "blobs";
    ASSERT_TRUE(base::ensure_dir(blobs->dir).ok());
    hub->set_blob_store(blobs);
  }
  std::string store_blob(const std::string& bytes) {
    const std::string hash = base::sha256_hex(bytes);
    EXPECT_TRUE(base::write_file_atomically(blobs->dir / hash, bytes).ok());
    return hash;
  }
  std::size_t changed_events() {
    std::size_t n = 0;
    for (const auto& name : harness.sink->names()) n += name == "drawing-pictures:changed";
    return n;
  }
};

TEST_F(PicturesFixture, OneStandingOfferPerUsedPictureRetractedWhenUnused) {
  const std::string h = store_blob("picture bytes");
  const std::string absent(64, 'c');
  auto& logs = hub->area<DrawOpLogs>();
  logs.emit_draw_ops("display:1",
                     json::Value::array({picture_op("a", h), picture_op("b", absent)}));
  logs.emit_draw_ops("display:2", json::Value::array({picture_op("c", h)}));

  auto standing = hub->area<hub::StandingOffers>().list();
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_EQ(standing[0].offer.id, "drw-" + h);
  EXPECT_EQ(standing[0].offer.consumer, "drawing");
  EXPECT_EQ(standing[0].offer.size, 13u);
  ASSERT_EQ(standing[0].offer.blobs.size(), 1u);
  EXPECT_EQ(standing[0].offer.blobs[0].type, "image/png");
  EXPECT_EQ(engine->offered.size(), 1u);
  EXPECT_TRUE(blobs->claims.count({"drawing", "picture/" + h}));
  EXPECT_EQ(changed_events(), 1u);
  auto served = standing[0].source->read_range(h, 8, 13);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(*served, "bytes");

  sync_drawing_pictures(*hub);
  EXPECT_EQ(changed_events(), 1u);

  logs.emit_draw_ops("display:1", json::Value::array({picture_op("a", h, true)}));
  EXPECT_EQ(hub->area<hub::StandingOffers>().list().size(), 1u);
  logs.emit_draw_ops("display:2", json::Value::array({picture_op("c", h, true)}));
  EXPECT_TRUE(hub->area<hub::StandingOffers>().list().empty());
  EXPECT_EQ(engine->retracted, (std::vector<std::string>{"drw-" + h}));
  EXPECT_TRUE(blobs->claims.empty());
  EXPECT_EQ(changed_events(), 2u);
}

TEST_F(PicturesFixture, AFetchedPictureIsOfferedOnOnlyWhenItsBytesMatch) {
  const std::string good = "the real picture";
  const std::string h = base::sha256_hex(good);
  const std::string forged = base::sha256_hex("another picture");
  engine->peer_blobs[h] = good;
  engine->peer_blobs[forged] = "not that picture";
  auto& logs = hub->area<DrawOpLogs>();
  logs.emit_draw_ops("display:1",
                     json::Value::array({picture_op("a", h), picture_op("b", forged)}));
  EXPECT_TRUE(hub->area<hub::StandingOffers>().list().empty());

  fetch_drawing_pictures(hub, engine, forged, 16);
  EXPECT_FALSE(blobs->stored_blob(forged));
  fetch_drawing_pictures(hub, engine, h, good.size());
  ASSERT_TRUE(
      testkit::wait_for([&] { return hub->area<hub::StandingOffers>().list().size() == 1; }));
  EXPECT_EQ(hub->area<hub::StandingOffers>().list()[0].offer.id, "drw-" + h);
  EXPECT_EQ(*base::read_file(blobs->dir / h), good);
  EXPECT_TRUE(blobs->fetching.empty());
}

TEST_F(PicturesFixture, OnlyDrawingOffersUpTo64MiBAreFetched) {
  const std::string bytes = "offered picture";
  const std::string h = base::sha256_hex(bytes);
  engine->peer_blobs[h] = bytes;
  hub::TransferOffer offer{
      "drw-" + h, "files", "picture", bytes.size(), {{h, bytes.size(), "picture", "image/png"}}};
  fetch_offered_drawing_pictures(hub, engine, offer);
  offer.consumer = "drawing";
  offer.size = (64ull << 20) + 1;
  fetch_offered_drawing_pictures(hub, engine, offer);
  EXPECT_FALSE(blobs->stored_blob(h));
  offer.size = 64ull << 20;
  fetch_offered_drawing_pictures(hub, engine, offer);
  EXPECT_TRUE(blobs->stored_blob(h));
}

}  // namespace
}  // namespace orvane::drawings

#include "drawings/commands.hpp"

namespace orvane::drawings {
namespace {

// A picture put into a drawing: stored under its hash once, whatever its content, within
// 1 byte and 64 MiB; the pictures list names only those a live shape uses whose file is
// there.
TEST_F(PicturesFixture, StoredPicturesAndThePicturesListOfLiveShapes) {
  const std::string bytes = "not even a picture";
  const auto stored = claim_picture_blob(*hub, bytes);
  ASSERT_TRUE(stored.ok()) << stored.error_text();
  EXPECT_EQ(*stored, base::sha256_hex(bytes));
  EXPECT_EQ(base::read_file(blobs->dir / *stored).value_or(""), bytes);
  // Again: the stored one is taken as it is, no second write is opened.
  blobs->fetching.insert(*stored);
  EXPECT_EQ(claim_picture_blob(*hub, bytes).value_or(""), *stored);
  blobs->fetching.clear();

  const std::string too_many(std::size_t(64) << 20 | 1, 'x');
  for (std::string_view refused : {std::string_view(), std::string_view(too_many)}) {
    EXPECT_EQ(claim_picture_blob(*hub, refused).error_text(),
              "not a picture this host takes into a drawing");
  }
  EXPECT_TRUE(claim_picture_blob(*hub, std::string_view(too_many).substr(1)).ok());

  // The list: a used picture whose file is there; a used one whose file went is left out.
  const std::string gone = store_blob("gone soon");
  auto& logs = hub->area<DrawOpLogs>();
  logs.emit_draw_ops("display:1",
                     json::Value::array({picture_op("a", *stored), picture_op("b", gone)}));
  fs::remove(blobs->dir / gone);
  const auto list = drawing_picture_list(*hub);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["hash"], *stored);
  EXPECT_EQ(list[0]["path"], (blobs->dir / *stored).string());

  // Without a blob store: nothing is listed and nothing is stored.
  hub::testing::HubHarness bare;
  auto closed = bare.open();
  EXPECT_TRUE(drawing_picture_list(*closed).empty());
  EXPECT_EQ(claim_picture_blob(*closed, bytes).error_text(), "the blob store is not open");
}

}  // namespace
}  // namespace orvane::drawings
