#include "transfers/receive_pipe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "orvane/base/encoding.hpp"
#include "orvane/testkit/wait.hpp"
#include "transfers/engine.hpp"

namespace orvane::transfers::receive_pipe_test {
namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xff);
  return s;
}

// Keeps what it is given, and how many writes brought it.
struct KeepingSink final : FetchSink {
  std::string bytes;
  std::size_t writes = 0;
  Status write(std::string_view b) override {
    bytes += b;
    ++writes;
    return {};
  }
  void finish(FetchOutcome) override {}
};

// Writes into /dev/full: every write fails as a full disk's does.
struct FullDiskSink final : FetchSink {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  std::atomic<std::size_t> tried{0};
  ~FullDiskSink() override {
    if (fd >= 0) ::close(fd);
  }
  Status write(std::string_view b) override {
    tried.fetch_add(1);
    if (::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size())) return {};
    return fail(std::string("writing: ") + std::strerror(errno));
  }
  void finish(FetchOutcome) override {}
};

// Every chunk reaches the sink and the digest once, whole and in order, however the chunks
// fall against the pipe's blocks. Frames given back for the carrier to read into come back
// once each, only when both stages are done with them: each is overwritten at once, as the
// next message read into it would overwrite it.
TEST(ReceivePipe, EveryByteOnceInOrderWhateverTheChunks) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::size_t> wire(70, 65536 - kChunkHeader);
  wire.push_back(1234);
  std::vector<std::size_t> odd;
  for (std::size_t i = 0; i < 400; ++i) odd.push_back(1 + (i * 7919) % 30000);
  const Case cases[] = {
      {"chunks as the wire carries them", wire},
      {"odd sizes, some empty",
       [&] {
         auto v = odd;
         v[10] = 0;
         v[200] = 0;
         return v;
       }()},
      {"a chunk larger than a block between small ones",
       {100, ReceivePipe::kBlockBytes + 4097, 5, 3 * ReceivePipe::kBlockBytes, 1}},
      {"one byte", {1}},
      {"chunks a byte either side of a block",
       {ReceivePipe::kBlockBytes - 1, 1, ReceivePipe::kBlockBytes, ReceivePipe::kBlockBytes + 1,
        ReceivePipe::kBlockBytes - 1}},
      // Frames this short keep their bytes inside the string that the pipe holds; more of
      // them than a batch takes.
      {"tiny chunks",
       [] {
         std::vector<std::size_t> v;
         for (std::size_t i = 0; i < 3 * ReceivePipe::kBlockChunks + 5; ++i) v.push_back(i % 4);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) all += pattern(c.sizes[i], unsigned(i));
    std::size_t non_empty = 0;
    for (std::size_t n : c.sizes) non_empty += n > 0 ? 1 : 0;
    for (const bool with_sink : {true, false})
      for (const int way : {0, 1, 2}) {
        const bool owned = way != 1;
        const bool given_back = way == 2;
        SCOPED_TRACE(way == 0 ? "frames given up" : way == 1 ? "bytes copied" : "frames given back");
        KeepingSink sink;
        std::atomic<std::size_t> back{0};
        std::function<void(std::string&&)> give_back;
        if (given_back) {
          give_back = [&back](std::string&& frame) {
            std::string next = std::move(frame);
            std::fill(next.begin(), next.end(), 'X');
            back.fetch_add(1);
          };
        }
        ReceivePipe pipe(with_sink ? &sink : nullptr, true, give_back);
        std::size_t at = 0;
        for (std::size_t n : c.sizes) {
          const std::string_view chunk = std::string_view(all).substr(at, n);
          if (owned) {
            // As the engine hands them over: a chunk frame, its header skipped.
            std::string frame = chunk_frame(7, at, chunk);
            ASSERT_TRUE(pipe.push(std::move(frame), kChunkHeader));
          } else {
            ASSERT_TRUE(pipe.push(chunk));
          }
          at += n;
        }
        pipe.settle();
        EXPECT_TRUE(pipe.writes_ok());
        EXPECT_EQ(pipe.digest_hex(), base::sha256_hex(all));
        if (given_back) {
          EXPECT_EQ(back.load(), non_empty);
        }
        if (with_sink) {
          EXPECT_TRUE(sink.bytes == all);
          // Chunks are gathered, never split: no more writes than chunks.
          EXPECT_LE(sink.writes, c.sizes.size());
        }
        EXPECT_FALSE(pipe.push("late")) << "nothing is taken after settle";
      }
  }
}

// A write that fails for real: later chunks are refused, and the pipe says so once settled,
// also when the failure comes with the last bytes.
TEST(ReceivePipe, AFailedWriteIsReported) {
  const std::string chunk = pattern(65536 - kChunkHeader, 3);
  {
    FullDiskSink sink;
    ASSERT_GE(sink.fd, 0);
    ReceivePipe pipe(&sink, true);
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) refused = !pipe.push(chunk);
    EXPECT_TRUE(refused) << "the reader is told to stop";
    pipe.settle();
    EXPECT_FALSE(pipe.writes_ok());
  }
  {
    FullDiskSink sink;
    ReceivePipe pipe(&sink, false);
    ASSERT_TRUE(pipe.push(chunk));
    pipe.settle();
    EXPECT_GE(sink.tried.load(), 1u);
    EXPECT_FALSE(pipe.writes_ok());
  }
}

// Ending the fetch from another thread while the reader waits for room (the disk is slow)
// frees the reader at once, and the settle finishes once the disk is. What waits is
// bounded by the batches, for chunks as the wire carries them and for a peer's one-byte
// chunks alike.
TEST(ReceivePipe, SettleFromElsewhereFreesAWaitingReader) {
  struct StuckSink final : FetchSink {
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    Status write(std::string_view) override {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
      return {};
    }
    void finish(FetchOutcome) override {}
    void release() {
      {
        std::lock_guard lock(mu);
        go = true;
      }
      cv.notify_all();
    }
  };
  for (const std::size_t size : {std::size_t{65536 - kChunkHeader}, std::size_t{1}}) {
    SCOPED_TRACE("chunks of " + std::to_string(size));
    StuckSink sink;
    ReceivePipe pipe(&sink, true);
    const std::string chunk = pattern(size, 5);
    std::atomic<int> pushed{0};
    auto reader = std::async(std::launch::async, [&] {
      while (pipe.push(chunk_frame(1, 0, chunk), kChunkHeader)) pushed.fetch_add(1);
    });
    // The reader fills the batches and then waits for one.
    const int per_block = static_cast<int>(
        std::min(ReceivePipe::kBlockBytes / chunk.size(), ReceivePipe::kBlockChunks));
    const int most = static_cast<int>(ReceivePipe::kBlocks) * per_block;
    ASSERT_TRUE(testkit::wait_for([&] { return pushed.load() >= (most - per_block); }));
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "the reader waits for room";
    auto settling = std::async(std::launch::async, [&] { pipe.settle(); });
    EXPECT_EQ(reader.wait_for(10s), std::future_status::ready) << "the waiting push gives up";
    EXPECT_EQ(settling.wait_for(50ms), std::future_status::timeout) << "the disk still holds it";
    sink.release();
    EXPECT_EQ(settling.wait_for(10s), std::future_status::ready);
    EXPECT_LE(pushed.load(), most + 1) << "the batches bound what waits";
  }
}

}  // namespace
}  // namespace orvane::transfers::receive_pipe_test
