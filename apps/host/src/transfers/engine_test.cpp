#include "transfers/engine.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "store/schema.hpp"
#include "transfers/test_memory_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using M = net::ClientMessage;
using testing::MemoryCarrier;
using testkit::wait_for;

// What a sink was given; it outlives the sink, which the engine drops once finished.
struct Got {
  std::string bytes;
  std::optional<FetchOutcome> outcome;
  std::mutex mu;
};
struct Sink final : FetchSink {
  std::shared_ptr<Got> got = std::make_shared<Got>();
  Status write(std::string_view b) override {
    std::lock_guard lock(got->mu);
    got->bytes += b;
    return {};
  }
  void finish(FetchOutcome o) override {
    std::lock_guard lock(got->mu);
    got->outcome = o;
  }
};

// Fetches the whole blob of `bytes` into a Sink: what it was given once finished, or null
// when the fetch did not start or finish.
std::shared_ptr<Got> fetch_whole(Engine& engine, const std::string& bytes) {
  auto sink = std::make_unique<Sink>();
  auto got = sink->got;
  if (!engine.fetch(base::sha256_hex(bytes), 0, bytes.size(), std::move(sink)).ok()) return nullptr;
  const bool finished = wait_for([&] {
    std::lock_guard lock(got->mu);
    return got->outcome.has_value();
  });
  return finished ? got : nullptr;
}

struct Pair {
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "xfer-test");
  std::shared_ptr<MemoryCarrier> ca = std::make_shared<MemoryCarrier>();
  std::shared_ptr<MemoryCarrier> cb = std::make_shared<MemoryCarrier>();
  std::shared_ptr<base::Queue<session::TransferEvent>> ea =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<base::Queue<session::TransferEvent>> eb =
      std::make_shared<base::Queue<session::TransferEvent>>();
  ConsumerGate gate = [](const std::string&, const std::string& c) { return c != "off"; };
  std::shared_ptr<Engine> a = Engine::create(ca, gate, ea, rt);
  std::shared_ptr<Engine> b = Engine::create(cb, gate, eb, rt);
  Pair() {
    ca->peer = b;
    cb->peer = a;
    a->set_peer_id("peer-b");
    b->set_peer_id("peer-a");
  }
  ~Pair() {
    a->shutdown();
    b->shutdown();
    rt->stop();
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

struct FileFixture {
  testkit::TempDir dir{"orvane-engine"};
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir.path() / name;
    EXPECT_TRUE(base::write_file_atomic(p, bytes).ok());
    return p;
  }
};

TEST(HashFile, DigestAndSizeOfFilesAroundItsReadPieces) {
  // Small files are read in a piece sized to them, larger ones in pieces of 1 MiB.
  FileFixture f;
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096),
                        std::size_t(368578), std::size_t(1048575), std::size_t(1048576),
                        std::size_t(1048577), std::size_t(3 * 1048576 + 17)}) {
    const std::string bytes = pattern(n);
    auto got = hash_file(f.write("f" + std::to_string(n), bytes));
    ASSERT_TRUE(got.ok()) << n;
    EXPECT_EQ(got->hash, base::sha256_hex(bytes)) << n;
    EXPECT_EQ(got->size, n);
  }
  EXPECT_FALSE(hash_file(f.dir.path() / "missing").ok());
}

TEST(ChunkFrames, PayloadLimits) {
  EXPECT_EQ(chunk_payload_limit(std::nullopt), 65524u);
  EXPECT_EQ(chunk_payload_limit(262144), 65524u);
  EXPECT_EQ(chunk_payload_limit(65536), 16372u);
  EXPECT_EQ(chunk_payload_limit(16384), 16372u);
  EXPECT_EQ(chunk_frame(1, 258, "x"), std::string("\0\0\0\1\0\0\0\0\0\0\1\2x", 13));
}

TEST(Engine, MovesAFileAndReportsProgress) {
  Pair p;
  FileFixture files;
  const std::string bytes = pattern(3 * 1048576 + 12345);
  auto offer = make_file_offer("o1", "files", files.write("big.bin", bytes));
  ASSERT_TRUE(offer.ok());
  ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
  auto event = p.eb->pop_for(std::chrono::seconds(5));
  ASSERT_TRUE(event);
  const auto& incoming = std::get<session::IncomingOffer>(*event);
  EXPECT_EQ(incoming.key, "o1");
  EXPECT_EQ(incoming.offer["name"], "big.bin");
  auto s = fetch_whole(*p.b, bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->outcome, FetchOutcome::completed);
  EXPECT_EQ(s->bytes, bytes);
  // Credits: the first grant, then top-ups while the bytes came in.
  EXPECT_GE(p.cb->count("blob-credit"), 4);
  // Progress of the receiving side ends "done" with every byte.
  std::optional<json::Value> last;
  while (auto e = p.eb->try_pop()) {
    if (auto* pr = std::get_if<session::TransferProgress>(&*e)) last = pr->record;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["state"], "done");
  EXPECT_EQ((*last)["bytes"], bytes.size());
  EXPECT_EQ((*last)["direction"], "in");
}

// The serving side reads its chunks into the frames the carrier gave back: each arrives
// with its own bytes only, a last chunk shorter than the frames given back too, fetch
// after fetch.
TEST(Engine, ChunksReadIntoFramesGivenBackCarryNoneOfTheirOldBytes) {
  Pair p;
  p.ca->give_back = true;
  FileFixture files;
  const std::uint64_t limit = chunk_payload_limit(std::nullopt);
  const std::uint64_t sizes[] = {3 * 1048576 + 12345, 40 * limit + 1, 2 * 1048576};
  int i = 0;
  for (const std::uint64_t size : sizes) {
    SCOPED_TRACE("a blob of " + std::to_string(size) + " bytes");
    std::string bytes = pattern(size);
    bytes[0] = static_cast<char>(i);  // a blob of its own each time
    const std::string name = "f" + std::to_string(i++);
    auto offer = make_file_offer(name, "files", files.write(name, bytes));
    ASSERT_TRUE(offer.ok());
    ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
    ASSERT_TRUE(wait_for([&] { return p.b->held_offers().size() == static_cast<std::size_t>(i); }));
    auto s = fetch_whole(*p.b, bytes);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->outcome, FetchOutcome::completed);
    EXPECT_TRUE(s->bytes == bytes);
  }
}

TEST(Engine, AFlippedByteIsAMismatchAndNoBlob) {
  Pair p;
  FileFixture files;
  std::mutex mu;
  store::Connection db = *store::open_store(files.dir.path() / "store.sqlite");
  auto blobs = *BlobStore::open(files.dir.path(), [&](const auto& step) {
    std::lock_guard lock(mu);
    step(db);
  });
  const std::string bytes = pattern(300000);
  const std::string hash = base::sha256_hex(bytes);
  auto offer = make_file_offer("o1", "files", files.write("f", bytes));
  ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
  bool flipped = false;
  p.ca->tamper = [&](std::string& frame) {
    if (!flipped && frame.size() > 100) {
      frame[100] ^= 1;
      flipped = true;
    }
  };
  std::optional<FetchOutcome> outcome;
  std::mutex omu;
  auto sink = std::make_unique<StoreFetchSink>(*blobs->open_sink(hash, bytes.size(), 0),
                                               [&](FetchOutcome o) {
                                                 std::lock_guard lock(omu);
                                                 outcome = o;
                                               });
  ASSERT_TRUE(p.b->fetch(hash, 0, bytes.size(), std::move(sink)).ok());
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(omu);
    return outcome.has_value();
  }));
  EXPECT_EQ(*outcome, FetchOutcome::mismatch);
  EXPECT_FALSE(blobs->has_blob(hash));
  EXPECT_FALSE(fs::exists(blobs->dir() / hash));
  EXPECT_FALSE(fs::exists(blobs->dir() / (hash + ".part")));
}

// The receiving side writes and hashes off the socket's thread; its checks still end the
// fetch: a flipped byte against the engine's own digest, a sink whose write fails midway.
struct FailingSink final : FetchSink {
  std::shared_ptr<Got> got = std::make_shared<Got>();
  std::size_t fail_after = 0;
  Status write(std::string_view b) override {
    std::lock_guard lock(got->mu);
    if (got->bytes.size() >= fail_after) return fail("disk full");
    got->bytes += b;
    return {};
  }
  void finish(FetchOutcome o) override {
    std::lock_guard lock(got->mu);
    got->outcome = o;
  }
};

TEST(Engine, WritesAndHashesOffTheSocketThreadKeepEveryCheck) {
  struct Case {
    const char* name;
    bool flip;
    std::size_t fail_after;  // 0: writes never fail
    FetchOutcome want;
  };
  const Case cases[] = {
      {"whole", false, 0, FetchOutcome::completed},
      {"a flipped byte", true, 0, FetchOutcome::mismatch},
      {"a failed write", false, 700000, FetchOutcome::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    FileFixture files;
    const std::string bytes = pattern(5 * 1048576 + 777);
    auto offer = make_file_offer("o1", "files", files.write("f", bytes));
    ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
    ASSERT_TRUE(wait_for([&] { return !p.b->held_offers().empty(); }));
    bool flipped = false;
    if (c.flip) {
      p.ca->tamper = [&](std::string& frame) {
        if (!flipped && frame.size() > 1000) {
          frame[999] ^= 0x10;
          flipped = true;
        }
      };
    }
    auto sink = std::make_unique<FailingSink>();
    sink->fail_after = c.fail_after == 0 ? bytes.size() + 1 : c.fail_after;
    auto got = sink->got;
    ASSERT_TRUE(p.b->fetch(base::sha256_hex(bytes), 0, bytes.size(), std::move(sink)).ok());
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(got->mu);
      return got->outcome.has_value();
    }));
    std::lock_guard lock(got->mu);
    EXPECT_EQ(*got->outcome, c.want);
    if (c.want == FetchOutcome::completed) {
      EXPECT_TRUE(got->bytes == bytes);
    }
    if (c.fail_after != 0) {
      EXPECT_LT(got->bytes.size(), bytes.size());
      // The sender is told the fetch ended and stops serving it.
      EXPECT_TRUE(wait_for([&] { return !p.a->is_serving("o1"); }));
    }
  }
}

TEST(Engine, RefusalsAndFrameRules) {
  Pair p;
  FileFixture files;
  const std::string bytes = pattern(1000);
  const std::string hash = base::sha256_hex(bytes);
  auto offer = make_file_offer("o1", "files", files.write("f", bytes));
  // Refused before asking: nothing held yet.
  EXPECT_EQ(p.b->fetch(hash, 0, 10, std::make_unique<Sink>()).error().text(), "not offered");
  ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
  ASSERT_TRUE(p.eb->pop_for(std::chrono::seconds(5)));
  EXPECT_EQ(p.b->fetch(hash, 5, 1001, std::make_unique<Sink>()).error().text(), "bad range");
  // A consumer that is off for the peer is neither held nor served.
  net::Offer off = offer->offer;
  off.id = "o2";
  off.consumer = "off";
  ASSERT_TRUE(p.a->offer(off, offer->source).ok());
  EXPECT_EQ(p.b->held_offers().size(), 1u);
  // Frames: too short is dropped; unknown ids and wrong offsets end with "error".
  const int ends = p.cb->count("blob-fetch-end");
  p.b->receive_frame(std::string(11, '\0'));
  EXPECT_EQ(p.cb->count("blob-fetch-end"), ends);
  p.b->receive_frame(chunk_frame(99, 0, "x"));
  EXPECT_EQ(p.cb->count("blob-fetch-end"), ends + 1);
  // A partial range is not checked against the hash.
  auto sink = std::make_unique<Sink>();
  auto s = sink->got;
  ASSERT_TRUE(p.b->fetch(hash, 10, 20, std::move(sink)).ok());
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(s->mu);
    return s->outcome.has_value();
  }));
  EXPECT_EQ(*s->outcome, FetchOutcome::completed);
  EXPECT_EQ(s->bytes, bytes.substr(10, 10));
  // Retracting ends the peer's interest: its held offer goes with a withdrawal event.
  while (p.eb->try_pop()) {
  }
  p.a->retract_offer("o1");
  EXPECT_TRUE(p.b->held_offers().empty());
  bool withdrawn = false;
  while (auto e = p.eb->try_pop()) withdrawn |= std::holds_alternative<session::OfferWithdrawn>(*e);
  EXPECT_TRUE(withdrawn);
  p.a->shutdown();
  EXPECT_EQ(p.a->offer(offer->offer, offer->source).error().text(), "closed");
}

TEST(Engine, HoldsAtMost256Offers) {
  Pair p;
  FileFixture files;
  auto offer = make_file_offer("x", "files", files.write("f", "abc"));
  for (int i = 0; i < 257; ++i) {
    net::Offer o = offer->offer;
    o.id = "o" + std::to_string(i);
    ASSERT_TRUE(p.a->offer(o, offer->source).ok());
  }
  EXPECT_EQ(p.b->held_offers().size(), 256u);
  net::Offer again = offer->offer;
  again.id = "o3";
  again.name = "renamed";
  ASSERT_TRUE(p.a->offer(again, offer->source).ok());
  EXPECT_EQ(p.b->held_offers().size(), 256u);
}

// The serving side reads the next chunks ahead while it waits for credit, and still sends
// exactly what each credit allows: chunks of min(credit left, chunk payload, range left),
// the chunks read ahead dropped when a credit allows less of one, each chunk at the offset
// where the previous one ended, with the file's bytes. Each credit is granted once the
// previous one is used up, so the chunks each one brings are known.
TEST(Engine, ServesWhatEachCreditAllowsWithAChunkReadAhead) {
  struct Grant {
    std::uint64_t credit;
    std::vector<std::uint64_t> chunks;  // the payload sizes it brings, in order
  };
  const std::uint64_t limit = chunk_payload_limit(std::nullopt);
  const Grant grants[] = {
      {100, {100}},                               // less than the chunk read ahead
      {100, {100}},                               // again
      {limit, {limit}},                           // exactly the chunk read ahead
      {1, {1}},                                   // one byte
      {limit + 1, {limit, 1}},                    // a chunk and one byte
      {3 * limit + 10, {limit, limit, limit, 10}},  // several
      {1048576, {limit, 5000}},                   // more than is left: the range ends
  };
  std::uint64_t size = 0;
  for (const Grant& g : grants) {
    for (std::uint64_t c : g.chunks) size += c;
  }
  Pair p;
  FileFixture files;
  const std::string bytes = pattern(size);
  const std::string hash = base::sha256_hex(bytes);
  auto offer = make_file_offer("o1", "files", files.write("f", bytes));
  p.ca->peer.reset();  // a's frames are only looked at
  std::mutex mu;
  std::vector<std::string> frames;
  p.ca->tamper = [&](std::string& frame) {
    std::lock_guard lock(mu);
    frames.push_back(frame);
  };
  ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
  constexpr std::uint32_t kId = 7;
  p.a->handle(M::BlobFetch{kId, hash, 0, size});
  std::size_t seen = 0;
  std::uint64_t at = 0;
  for (const Grant& g : grants) {
    SCOPED_TRACE("a credit of " + std::to_string(g.credit));
    // A moment for the chunk ahead to be read, so that the credit finds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.a->handle(M::BlobCredit{kId, g.credit});
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(mu);
      return frames.size() >= seen + g.chunks.size();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more comes
    std::lock_guard lock(mu);
    ASSERT_EQ(frames.size(), seen + g.chunks.size());
    for (std::uint64_t want : g.chunks) {
      const std::string& f = frames[seen++];
      ASSERT_EQ(f.size(), kChunkHeader + want);
      EXPECT_EQ(f.substr(0, kChunkHeader), chunk_frame(kId, at, {}));
      EXPECT_TRUE(f.substr(kChunkHeader) == bytes.substr(at, want));
      at += want;
    }
  }
  EXPECT_EQ(at, size);
  EXPECT_TRUE(wait_for([&] { return p.ca->count("blob-fetch-end") == 1; }));
  EXPECT_FALSE(p.a->is_serving("o1"));
}

TEST(Engine, CreditTopUpAfterHalfTheWindow) {
  Pair p;
  // The serving side is driven by hand here: b fetches, a's bytes are fed frame by frame.
  FileFixture files;
  const std::string bytes = pattern(2 * 1048576);
  const std::string hash = base::sha256_hex(bytes);
  auto offer = make_file_offer("o1", "files", files.write("f", bytes));
  p.cb->peer.reset();  // b's messages go nowhere: a serves nothing
  ASSERT_TRUE(p.a->offer(offer->offer, offer->source).ok());
  auto sink = std::make_unique<Sink>();
  auto id = p.b->fetch(hash, 0, bytes.size(), std::move(sink));
  ASSERT_TRUE(id.ok());
  const int credits = p.cb->count("blob-credit");
  p.b->receive_frame(chunk_frame(*id, 0, bytes.substr(0, 524288)));
  EXPECT_EQ(p.cb->count("blob-credit"), credits);
  p.b->receive_frame(chunk_frame(*id, 524288, bytes.substr(524288, 1)));
  EXPECT_EQ(p.cb->count("blob-credit"), credits + 1);
  {
    std::lock_guard lock(p.cb->mu);
    EXPECT_EQ(p.cb->texts.back(),
              R"({"type":"blob-credit","fetchId":)" + std::to_string(*id) + R"(,"bytes":524289})");
  }
  // Past the credit limit by one byte: the fetch ends.
  p.b->receive_frame(chunk_frame(*id, 524289, bytes.substr(524289, 1048576 + 1)));
  EXPECT_GE(p.cb->count("blob-fetch-end"), 1);
}

}  // namespace
}  // namespace orvane::transfers
