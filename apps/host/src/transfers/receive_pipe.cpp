#include "transfers/receive_pipe.hpp"

#include "transfers/engine.hpp"

namespace orvane::transfers {

ReceivePipe::ReceivePipe(FetchSink* sink, bool hash) : sink_(sink), hash_(hash) {
  if (sink_ != nullptr) {
    writer_ = base::OwnedThread("transfer-write", [this](const base::CancelToken&) {
      while (auto chunk = to_write_.pop()) {
        // After a failed write the rest is dropped; the engine ends the fetch.
        if (!write_failed_.load() && !sink_->write(**chunk).ok()) write_failed_.store(true);
      }
    });
  }
  if (hash_) {
    hasher_ = base::OwnedThread("transfer-hash", [this](const base::CancelToken&) {
      while (auto chunk = to_hash_.pop()) digest_.update(**chunk);
    });
  }
}

ReceivePipe::~ReceivePipe() {
  settle();
}

bool ReceivePipe::push(std::string_view bytes) {
  if (write_failed_.load()) return false;
  auto chunk = std::make_shared<const std::string>(bytes);
  if (hash_ && !to_hash_.push(chunk)) return false;
  if (sink_ != nullptr && !to_write_.push(std::move(chunk))) return false;
  return true;
}

void ReceivePipe::settle() {
  std::call_once(settled_, [this] {
    // The stages drain what is queued, then end.
    to_write_.close();
    to_hash_.close();
    writer_.stop();
    hasher_.stop();
  });
}

}  // namespace orvane::transfers
