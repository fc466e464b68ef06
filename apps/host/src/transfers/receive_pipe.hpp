// The receiving half of a fetch, off the socket's thread: chunks that passed the engine's
// checks are written to the fetch's sink on one thread and, when the engine verifies the
// blob itself, hashed on another, so that reading the socket, hashing and writing overlap.
//
// A chunk is never copied here: the pipe keeps the frame the carrier gave up and both
// stages read its payload in place and in order. Chunks go to the stages in batches. A
// batch goes over as soon as the stages have nothing left to do, so a slow trickle is
// written at once; while they are busy, chunks gather into the batch, up to 1 MiB (or
// 1024 chunks), so that a busy transfer hands over, wakes the stages, hashes and writes
// (one vectored write) a megabyte at a time rather than one chunk. The batches are used
// again: when every one is in use, `push` waits, and so the reader slows down to the disk's
// (or the hash's) pace. There are enough of them (16 MiB) that the hash, which bounds a
// fetch, finds bytes waiting whenever it gets a core on a busy machine, though the reader,
// the peer's sender or the writer were held up for a moment.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::transfers {

class FetchSink;

class ReceivePipe {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  static constexpr std::size_t kBlocks = 16;
  // Chunks in one batch at most, so that a peer's tiny chunks cannot make the batches
  // that wait hold more than a few frames' worth of memory beside their bytes.
  static constexpr std::size_t kBlockChunks = 1024;

  // Chunks go to `sink` (may be null: nothing is written) and, with `hash`, into a digest.
  // Frames both stages are done with go to `give_back` (from either stage's thread), for
  // the carrier to read later frames into; without it they are freed.
  ReceivePipe(FetchSink* sink, bool hash, std::function<void(std::string&&)> give_back = {});
  ~ReceivePipe();
  ReceivePipe(const ReceivePipe&) = delete;
  ReceivePipe& operator=(const ReceivePipe&) = delete;

  // Queues a chunk: the bytes of `frame` from `skip` on (a chunk frame's payload follows
  // its header), kept without a copy until both stages are done with them. False once a
  // write has failed (the chunk is dropped) or once settle() has begun. One caller at a
  // time; settle() may come from another thread meanwhile.
  bool push(std::string&& frame, std::size_t skip);
  // The same for bytes the caller keeps: a copy is queued.
  bool push(std::string_view bytes) { return push(std::string(bytes), 0); }
  // Hands over what is gathered, waits until every queued chunk is written and hashed and
  // stops the stages. A push waiting for a batch gives up. Afterwards the sink is the
  // caller's alone again. Idempotent.
  void settle();
  // After settle(): whether every write succeeded, and the digest's hex of all chunks.
  bool writes_ok() const { return !write_failed_.load(); }
  std::string digest_hex() const { return digest_.hex(); }

 private:
  struct Block {
    std::vector<std::string> frames;       // kept alive while the stages read them
    std::vector<std::size_t> skips;        // where each frame's payload starts
    std::vector<std::string_view> chunks;  // the payloads in order, none empty, once handed over
    std::size_t bytes = 0;
    std::atomic<int> stages_left{0};
  };

  // A batch to fill: a free one, a new one while fewer than kBlocks exist, else waits for
  // one. Null once settling.
  Block* take_block();
  // Gives the batch being filled to the stages.
  bool hand_over();
  // A stage is done with the batch; the last one frees its frames and puts it back.
  void release(Block* block);
  // Back to the pool, never handed over.
  void release_unused(Block* block);

  FetchSink* const sink_;
  const bool hash_;
  const std::function<void(std::string&&)> give_back_;
  const int stages_;

  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::vector<std::unique_ptr<Block>> blocks_;  // every batch made; freed with the pipe
  std::vector<Block*> free_;
  bool settling_ = false;
  // Batches handed over that a stage still holds: none means both stages are idle.
  std::atomic<std::size_t> in_flight_{0};

  std::mutex push_mu_;  // the batch being filled, between push and settle
  Block* filling_ = nullptr;
  bool settled_ = false;

  base::Queue<Block*> to_write_{kBlocks};
  base::Queue<Block*> to_hash_{kBlocks};
  base::Sha256 digest_;
  std::atomic<bool> write_failed_{false};
  std::once_flag settled_once_;
  base::OwnedThread writer_, hasher_;
};

}  // namespace orvane::transfers
