// The receiving half of a fetch, off the socket's thread: chunks that passed the engine's
// checks are written to the fetch's sink on one thread and, when the engine verifies the
// blob itself, hashed on another, so that reading the socket, hashing and writing overlap.
// Each stage takes the chunks in their order. At most a few chunks wait per stage: when
// they pile up, `push` waits, and so the reader slows down to the disk's pace.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/encoding.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::transfers {

class FetchSink;

class ReceivePipe {
 public:
  // Chunks go to `sink` (may be null: nothing is written) and, with `hash`, into a digest.
  ReceivePipe(FetchSink* sink, bool hash);
  ~ReceivePipe();
  ReceivePipe(const ReceivePipe&) = delete;
  ReceivePipe& operator=(const ReceivePipe&) = delete;

  // Queues a chunk. False once a write has failed (the chunk is dropped) or after settle().
  bool push(std::string_view bytes);
  // Waits until every queued chunk is written and hashed and stops the stages. Afterwards
  // the sink is the caller's alone again. Idempotent.
  void settle();
  // After settle(): whether every write succeeded, and the digest's hex of all chunks.
  bool writes_ok() const { return !write_failed_.load(); }
  std::string digest_hex() const { return digest_.hex(); }

 private:
  using Chunk = std::shared_ptr<const std::string>;
  static constexpr std::size_t kQueued = 16;

  FetchSink* const sink_;
  const bool hash_;
  base::Queue<Chunk> to_write_{kQueued};
  base::Queue<Chunk> to_hash_{kQueued};
  base::Sha256 digest_;
  std::atomic<bool> write_failed_{false};
  std::once_flag settled_;
  base::OwnedThread writer_, hasher_;
};

}  // namespace orvane::transfers
