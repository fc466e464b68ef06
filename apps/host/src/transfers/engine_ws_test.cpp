// Two engines over a real WebSocket on 127.0.0.1, a file moved into a blob store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <span>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "store/schema.hpp"
#include "transfers/engine.hpp"
#include "transfers/test_ws_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using testkit::wait_for;

constexpr std::uint64_t kBig = 200ull * 1024 * 1024;

// A file of `size` bytes of a fixed pattern; its SHA-256.
std::string write_pattern(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string block(1 << 20, '\0');
  base::Sha256 digest;
  for (std::uint64_t at = 0; at < size; at += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t v = (at + i) * 0x9E3779B97F4A7C15ull;
      std::memcpy(block.data() + i, &v, 8);
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
    EXPECT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
    digest.update(std::string_view(block.data(), n));
  }
  ::close(fd);
  return digest.hex();
}

std::string file_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string block(1 << 20, '\0');
  base::Sha256 digest;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n <= 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

struct Side {
  std::shared_ptr<base::Queue<session::TransferEvent>> events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<Engine> engine;
};

struct World {
  testkit::TempDir dir{"orvane-ws-transfer"};
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "xfer-ws");
  std::mutex db_mu;
  store::Connection db = *store::open_store(dir.path() / "store.sqlite");
  std::shared_ptr<BlobStore> blobs = *BlobStore::open(dir.path(), [this](const auto& step) {
    std::lock_guard lock(db_mu);
    step(db);
  });
  ConsumerGate gate = [](const std::string&, const std::string&) { return true; };

  // A sender and a receiver engine on a fresh link.
  std::pair<Side, Side> connect(testing::WsLink& link) {
    Side sender, receiver;
    sender.engine = Engine::create(link.server, gate, sender.events, rt);
    receiver.engine = Engine::create(link.client, gate, receiver.events, rt);
    sender.engine->set_peer_id("receiver");
    receiver.engine->set_peer_id("sender");
    link.server->on_text = [w = std::weak_ptr<Engine>(sender.engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.client->on_text = [w = std::weak_ptr<Engine>(receiver.engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.start();
    return {std::move(sender), std::move(receiver)};
  }
};

struct Outcome {
  std::mutex mu;
  std::optional<FetchOutcome> value;
  bool ended() {
    std::lock_guard lock(mu);
    return value.has_value();
  }
};

// Counts the bytes a store sink took.
class CountingSink final : public FetchSink {
 public:
  CountingSink(std::unique_ptr<BlobSink> sink, std::shared_ptr<Outcome> outcome,
               std::shared_ptr<std::atomic<std::uint64_t>> bytes)
      : inner_(std::move(sink)), outcome_(std::move(outcome)), bytes_(std::move(bytes)) {}
  Status write(std::string_view b) override {
    bytes_->fetch_add(b.size());
    return inner_.write(b);
  }
  void finish(FetchOutcome o) override {
    inner_.finish(o);
    std::lock_guard lock(outcome_->mu);
    outcome_->value = o;
  }

 private:
  StoreFetchSink inner_;
  std::shared_ptr<Outcome> outcome_;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_;
};

// The store's own sink, whose disk may be slow: each write waits first. It passes the
// hashing on as the store's sink does, so the store takes the engine's digest.
class StoreSinkOnADisk final : public FetchSink {
 public:
  StoreSinkOnADisk(std::unique_ptr<BlobSink> sink, std::shared_ptr<Outcome> outcome,
                   std::chrono::milliseconds delay)
      : inner_(std::move(sink),
               [outcome](FetchOutcome o) {
                 std::lock_guard lock(outcome->mu);
                 outcome->value = o;
               }),
        delay_(delay) {}
  Status write(std::string_view b) override {
    std::this_thread::sleep_for(delay_);
    return inner_.write(b);
  }
  Status write_chunks(std::span<const std::string_view> chunks) override {
    std::this_thread::sleep_for(delay_);
    return inner_.write_chunks(chunks);
  }
  void finish(FetchOutcome o) override { inner_.finish(o); }
  void leave_hashing() override { inner_.leave_hashing(); }
  void take_digest(std::string hex) override { inner_.take_digest(std::move(hex)); }

 private:
  StoreFetchSink inner_;
  std::chrono::milliseconds delay_;
};

// Whole blobs of every awkward size arrive byte for byte in the store, through its own
// sink (chunks gathered and written together) on a fast disk and on a slow one that holds
// the reader back: empty, one byte, a chunk's payload and a block a byte either side, and
// a few megabytes that end mid-chunk.
TEST(EngineOverWebSocket, EverySizeArrivesWholeIntoTheStore) {
  const std::uint64_t chunk = chunk_payload_limit(std::nullopt);
  const std::uint64_t block = ReceivePipe::kBlockBytes;
  const std::uint64_t sizes[] = {0,     1,         chunk - 1,        chunk, chunk + 1, block - 1,
                                 block, block + 1, 5 * block + 12345};
  for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(3)}) {
    for (const std::uint64_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", disk delay " +
                   std::to_string(delay.count()) + " ms");
      World w;
      const fs::path source = w.dir.path() / "f.bin";
      const std::string hash = write_pattern(source, size);
      auto offer = make_file_offer("o-f", "files", source);
      ASSERT_TRUE(offer.ok());
      testing::WsLink link;
      auto [sender, receiver] = w.connect(link);
      ASSERT_TRUE(sender.engine->offer(offer->offer, offer->source).ok());
      ASSERT_TRUE(receiver.events->pop_for(std::chrono::seconds(10)));
      auto outcome = std::make_shared<Outcome>();
      ASSERT_TRUE(receiver.engine
                      ->fetch(hash, 0, size,
                              std::make_unique<StoreSinkOnADisk>(*w.blobs->open_sink(hash, size, 0),
                                                                 outcome, delay))
                      .ok());
      ASSERT_TRUE(wait_for([&] { return outcome->ended(); }, std::chrono::seconds(60)));
      EXPECT_EQ(*outcome->value, FetchOutcome::completed);
      ASSERT_TRUE(w.blobs->has_blob(hash));
      EXPECT_EQ(fs::file_size(w.blobs->blob_path(hash)), size);
      EXPECT_EQ(file_sha256(w.blobs->blob_path(hash)), hash);
      EXPECT_FALSE(fs::exists(w.blobs->dir() / (hash + ".part")));
      sender.engine->shutdown();
      receiver.engine->shutdown();
    }
  }
}

TEST(EngineOverWebSocket, MovesABigFileAndResumesOnlyTheGaps) {
  World w;
  const fs::path source = w.dir.path() / "big.bin";
  const std::string hash = write_pattern(source, kBig);
  auto offer = make_file_offer("o-big", "files", source);
  ASSERT_TRUE(offer.ok());

  std::uint64_t first_run = 0;
  {
    // The first receiver stops half-way: its engine ends with its connection.
    testing::WsLink link;
    auto [sender, receiver] = w.connect(link);
    ASSERT_TRUE(sender.engine->offer(offer->offer, offer->source).ok());
    ASSERT_TRUE(receiver.events->pop_for(std::chrono::seconds(10)));
    auto outcome = std::make_shared<Outcome>();
    auto bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto sink = *w.blobs->open_sink(hash, kBig, 0);
    ASSERT_TRUE(
        receiver.engine
            ->fetch(hash, 0, kBig, std::make_unique<CountingSink>(std::move(sink), outcome, bytes))
            .ok());
    ASSERT_TRUE(wait_for([&] { return bytes->load() >= kBig / 2; }, std::chrono::seconds(120),
                         std::chrono::milliseconds(5)));
    receiver.engine->shutdown();
    link.client->close();
    ASSERT_TRUE(outcome->ended());
    EXPECT_EQ(*outcome->value, FetchOutcome::peer_left);
    first_run = bytes->load();
    sender.engine->shutdown();
  }
  EXPECT_FALSE(w.blobs->has_blob(hash));
  const Ranges gaps = w.blobs->missing(hash, kBig);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0], std::make_pair(first_run, kBig));

  // A new connection fetches only what is missing.
  testing::WsLink link;
  auto [sender, receiver] = w.connect(link);
  ASSERT_TRUE(sender.engine->offer(offer->offer, offer->source).ok());
  ASSERT_TRUE(receiver.events->pop_for(std::chrono::seconds(10)));
  auto outcome = std::make_shared<Outcome>();
  auto bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto sink = *w.blobs->open_sink(hash, kBig, gaps[0].first);
  ASSERT_TRUE(receiver.engine
                  ->fetch(hash, gaps[0].first, gaps[0].second,
                          std::make_unique<CountingSink>(std::move(sink), outcome, bytes))
                  .ok());
  ASSERT_TRUE(wait_for([&] { return outcome->ended(); }, std::chrono::seconds(120)));
  EXPECT_EQ(*outcome->value, FetchOutcome::completed);
  EXPECT_EQ(bytes->load(), kBig - first_run);
  ASSERT_TRUE(w.blobs->has_blob(hash));
  EXPECT_EQ(file_sha256(w.blobs->blob_path(hash)), hash);
  EXPECT_EQ(file_sha256(w.blobs->blob_path(hash)), file_sha256(source));
  sender.engine->shutdown();
  receiver.engine->shutdown();
}

// Failures in transit end the fetch over a real socket into the store, whatever the
// receiving pipeline has done with the chunks before: a flipped byte in the first chunk or
// deep in the stream (chunks already written and hashed) is a mismatch that leaves no blob
// and no part, and a write the file system refuses part way (the part may not grow past
// what the process may write) fails the fetch, keeps no blob and stops the sender.
TEST(EngineOverWebSocket, FailuresInTransitLeaveNoBlob) {
  struct Case {
    const char* name;
    int flip_frame;  // the chunk whose byte is flipped; -1: none
    FetchOutcome want;
    bool store_sink = false;  // the store's own sink (gathered writes, the engine's digest)
  };
  const Case cases[] = {
      {"a byte flipped in the first chunk", 0, FetchOutcome::mismatch},
      {"a byte flipped mid-stream", 100, FetchOutcome::mismatch},
      {"the part file cannot grow", -1, FetchOutcome::failed},
      {"a byte flipped mid-stream, the store's sink", 100, FetchOutcome::mismatch, true},
      {"the part file cannot grow, the store's sink", -1, FetchOutcome::failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const fs::path source = w.dir.path() / "f.bin";
    const std::uint64_t size = 9 * 1048576 + 17;
    const std::string hash = write_pattern(source, size);
    auto offer = make_file_offer("o-f", "files", source);
    testing::WsLink link;
    std::atomic<int> frames{0};
    if (c.flip_frame >= 0) {
      link.server->tamper = [&](std::string& frame) {
        if (frame.size() > 4096 && frames.fetch_add(1) == c.flip_frame)
          frame[frame.size() / 2] ^= 0x20;
      };
    }
    auto [sender, receiver] = w.connect(link);
    ASSERT_TRUE(sender.engine->offer(offer->offer, offer->source).ok());
    ASSERT_TRUE(receiver.events->pop_for(std::chrono::seconds(10)));
    // Files of this process may not grow past 3 MiB while the fetch runs; the refused write
    // fails with EFBIG rather than ending the process.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    if (c.flip_frame < 0) {
      struct rlimit small = before;
      small.rlim_cur = 3 * 1048576;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    auto outcome = std::make_shared<Outcome>();
    auto bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::unique_ptr<FetchSink> sink;
    if (c.store_sink) {
      sink = std::make_unique<StoreSinkOnADisk>(*w.blobs->open_sink(hash, size, 0), outcome,
                                                std::chrono::milliseconds(0));
    } else {
      sink = std::make_unique<CountingSink>(*w.blobs->open_sink(hash, size, 0), outcome, bytes);
    }
    ASSERT_TRUE(receiver.engine->fetch(hash, 0, size, std::move(sink)).ok());
    const bool ended = wait_for([&] { return outcome->ended(); }, std::chrono::seconds(60));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*outcome->value, c.want);
    EXPECT_FALSE(w.blobs->has_blob(hash));
    EXPECT_FALSE(fs::exists(w.blobs->dir() / hash));
    if (c.flip_frame >= 0) {
      EXPECT_GT(frames.load(), c.flip_frame);
      EXPECT_FALSE(fs::exists(w.blobs->dir() / (hash + ".part")));
    } else {
      EXPECT_TRUE(wait_for([&] { return !sender.engine->is_serving("o-f"); }));
    }
    sender.engine->shutdown();
    receiver.engine->shutdown();
  }
}

}  // namespace
}  // namespace orvane::transfers
