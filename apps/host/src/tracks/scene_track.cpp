#include "tracks/scene_track.hpp"

#include <cmath>
#include <limits>

#include "orvane/base/log.hpp"

namespace orvane::tracks {
namespace {

constexpr std::string_view kSceneLog = "orvane::scene_track";

std::uint64_t compact_size(const std::vector<json::Value>& ops) {
  try {
    std::uint64_t n = 2 + (ops.empty() ? 0 : ops.size() - 1);  // brackets and commas
    for (const auto& op : ops) n += json::write(op).size();
    return n;
  } catch (...) {
    return std::numeric_limits<std::uint64_t>::max();  // cannot be written: never fits
  }
}

}  // namespace

void SceneTrack::push_batch(double at_secs, std::vector<json::Value> ops) {
  if (ops.empty()) return;
  const std::uint64_t size = compact_size(ops);
  const std::uint64_t total = size > std::numeric_limits<std::uint64_t>::max() - bytes_
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : bytes_ + size;
  if (total <= kMaxSceneBytes) {
    bytes_ = total;
    op_count_ += ops.size();
    batches_.push_back({at_secs, std::move(ops)});
    return;
  }
  if (!full_) {
    full_ = true;
    log::warn(kSceneLog, "scene track full at {} MiB; later drawing dropped",
              kMaxSceneBytes / (1024 * 1024));
  }
}

std::optional<std::string> SceneTrack::document() const {
  if (batches_.empty()) return std::nullopt;
  json::Value batches = json::Value::array();
  for (const auto& b : batches_) {
    json::Value batch = json::Value::object();
    batch["at_secs"] = std::isfinite(b.at_secs) ? json::Value(b.at_secs) : json::Value(nullptr);
    batch["ops"] = b.ops;
    batches.push_back(std::move(batch));
  }
  json::Value doc = json::Value::object();
  doc["schema"] = kSceneSchema;
  doc["space"] = "logical";
  doc["logical_width"] = 1000;
  doc["count"] = op_count_;
  doc["batches"] = std::move(batches);
  return json::write(doc);
}

}  // namespace orvane::tracks
