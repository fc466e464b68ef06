// The scene track of a recording: the batches of committed ink ops, each stamped with the
// capture second it was committed at, in the drawing engine's logical space. Bounded by
// the size of the ops as compact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::tracks {

inline constexpr std::uint64_t kMaxSceneBytes = 64ull * 1024 * 1024;
inline constexpr std::string_view kSceneSchema = "orvane/track.scene@1";

class SceneTrack {
 public:
  // Keeps a non-empty batch that still fits; one that does not is dropped (one warning for
  // the recording), and a later smaller one may still fit.
  void push_batch(double at_secs, std::vector<json::Value> ops);
  std::uint64_t op_count() const { return op_count_; }
  std::uint64_t bytes() const { return bytes_; }
  bool empty() const { return batches_.empty(); }

  // The scene document (compact JSON, without pictures); none without a batch.
  std::optional<std::string> document() const;

 private:
  struct Batch {
    double at_secs = 0;
    std::vector<json::Value> ops;
  };
  std::vector<Batch> batches_;
  std::uint64_t op_count_ = 0;
  std::uint64_t bytes_ = 0;
  bool full_ = false;
};

}  // namespace orvane::tracks
