#include "transfers/receive_pipe.hpp"

#include <utility>

#include "transfers/engine.hpp"

namespace orvane::transfers {

ReceivePipe::ReceivePipe(FetchSink* sink, bool hash, std::function<void(std::string&&)> give_back)
    : sink_(sink),
      hash_(hash),
      give_back_(std::move(give_back)),
      stages_((sink != nullptr ? 1 : 0) + (hash ? 1 : 0)) {
  if (sink_ != nullptr) {
    writer_ = base::OwnedThread("transfer-write", [this](const base::CancelToken&) {
      while (auto block = to_write_.pop()) {
        // After a failed write the rest is dropped; the engine ends the fetch.
        if (!write_failed_.load() && !sink_->write_chunks((*block)->chunks).ok())
          write_failed_.store(true);
        release(*block);
      }
    });
  }
  if (hash_) {
    hasher_ = base::OwnedThread("transfer-hash", [this](const base::CancelToken&) {
      while (auto block = to_hash_.pop()) {
        for (std::string_view chunk : (*block)->chunks) digest_.update(chunk);
        release(*block);
      }
    });
  }
}

ReceivePipe::~ReceivePipe() {
  settle();
}

ReceivePipe::Block* ReceivePipe::take_block() {
  std::unique_lock lock(pool_mu_);
  pool_cv_.wait(lock, [&] { return settling_ || !free_.empty() || blocks_.size() < kBlocks; });
  if (settling_) return nullptr;
  if (!free_.empty()) {
    Block* b = free_.back();
    free_.pop_back();
    return b;
  }
  blocks_.push_back(std::make_unique<Block>());
  return blocks_.back().get();
}

void ReceivePipe::release(Block* block) {
  if (block->stages_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->chunks.clear();
  if (give_back_) {
    for (std::string& frame : block->frames) give_back_(std::move(frame));
  }
  block->frames.clear();
  block->skips.clear();
  block->bytes = 0;
  {
    std::lock_guard lock(pool_mu_);
    free_.push_back(block);
    in_flight_.fetch_sub(1, std::memory_order_release);
  }
  pool_cv_.notify_one();
}

bool ReceivePipe::hand_over() {
  Block* b = std::exchange(filling_, nullptr);
  if (b == nullptr || b->frames.empty()) {
    if (b != nullptr) release_unused(b);
    return true;
  }
  // The payloads are viewed once the batch no longer grows: a short string keeps its bytes
  // inside itself, and they move whenever the vector of frames does.
  for (std::size_t i = 0; i < b->frames.size(); ++i)
    b->chunks.push_back(std::string_view(b->frames[i]).substr(b->skips[i]));
  b->stages_left.store(stages_, std::memory_order_relaxed);
  in_flight_.fetch_add(1, std::memory_order_acq_rel);
  // The queues hold every block there is, so these never wait. Both take the blocks in the
  // same order; a closed queue (the pipe is settling) leaves the block to the pipe's end.
  if (hash_ && !to_hash_.push(b)) return false;
  if (sink_ != nullptr && !to_write_.push(b)) return false;
  return true;
}

void ReceivePipe::release_unused(Block* block) {
  {
    std::lock_guard lock(pool_mu_);
    free_.push_back(block);
  }
  pool_cv_.notify_one();
}

bool ReceivePipe::push(std::string&& frame, std::size_t skip) {
  if (write_failed_.load()) return false;
  if (stages_ == 0) return true;
  const std::size_t n = skip < frame.size() ? frame.size() - skip : 0;
  std::lock_guard lock(push_mu_);
  if (settled_) return false;
  if (n == 0) return true;  // nothing to write or hash
  if (filling_ != nullptr &&
      (filling_->bytes + n > kBlockBytes || filling_->frames.size() >= kBlockChunks) &&
      !hand_over())
    return false;
  if (filling_ == nullptr && (filling_ = take_block()) == nullptr) return false;
  filling_->frames.push_back(std::move(frame));
  filling_->skips.push_back(skip);
  filling_->bytes += n;
  // Over as soon as the stages are idle (a trickle is not held back), else once full.
  if (filling_->bytes >= kBlockBytes || in_flight_.load(std::memory_order_acquire) == 0)
    return hand_over();
  return true;
}

void ReceivePipe::settle() {
  std::call_once(settled_once_, [this] {
    {
      // A push waiting for a block gives up, so that the lock below is free soon.
      std::lock_guard lock(pool_mu_);
      settling_ = true;
    }
    pool_cv_.notify_all();
    {
      std::lock_guard lock(push_mu_);
      settled_ = true;
      (void)hand_over();
    }
    // The stages drain what is queued, then end.
    to_write_.close();
    to_hash_.close();
    writer_.stop();
    hasher_.stop();
  });
}

}  // namespace orvane::transfers
