// A recording's pointer: where the pointer was in frame pixels (the mouse track,
// "orvane/track.mouse@1") and the rows of the cursor track ("orvane/track.cursor@1") written
// whenever the pointer's shape or the pointer style changes. Sampled once per pushed frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cursor/registry.hpp"
#include "orvane/json/value.hpp"

namespace orvane::cursor {

inline constexpr std::size_t kMaxPointerRows = 600000;
inline constexpr std::uint64_t kMaxCursorRows = 4096;

struct PointerRow {
  std::uint32_t t_ms = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PointerRow&) const = default;
};

struct PointerRecord {
  std::optional<std::array<double, 2>> last;
  std::vector<PointerRow> rows;
  bool full_reported = false;
  // Keeps the sample unless it moved less than a pixel on both axes from the last kept one.
  void push(double t_seconds, double x, double y);
};

// The mouse track's compact JSON text; none without rows.
std::optional<std::string> mouse_track_json(const PointerRecord& record, std::uint32_t width,
                                            std::uint32_t height);

// A cursor-track row's shape part: the shape's record, or {"cursor": null}.
json::Value cursor_track_event(const std::optional<Showing>& shape);

// Appends one row to the recording's cursor track: (kind, schema, time in seconds, row).
using CursorTrackAppend =
    std::function<void(std::string_view kind, std::string_view schema, double t, json::Value row)>;

struct CursorSampler {
  std::uint32_t active = 1;
  std::array<double, 2> source_origin{};
  std::array<double, 2> source_size{};
  std::array<std::uint32_t, 2> frame_size{};
  // When the recording clock started; none before it starts.
  std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> clock;
  std::shared_ptr<std::mutex> pointer_mu = std::make_shared<std::mutex>();
  std::shared_ptr<PointerRecord> pointer_record = std::make_shared<PointerRecord>();
  std::shared_ptr<std::mutex> style_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> pointer_style = std::make_shared<std::string>("os");
  std::shared_ptr<std::mutex> track_mu = std::make_shared<std::mutex>();
  CursorTrackAppend cursor_track;
  std::shared_ptr<std::mutex> shape_mu = std::make_shared<std::mutex>();
  std::shared_ptr<CursorShapePoll> shape_state = std::make_shared<CursorShapePoll>();
  std::shared_ptr<std::mutex> last_style_mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> last_style = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<std::uint64_t>> cursor_rows =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

void sample_cursor_track(const CursorSampler& sampler, CursorRegistry& registry,
                         platform::CursorService& service);
// The same stamped at `t` capture seconds (the recording's own clock).
void sample_cursor_track(const CursorSampler& sampler, CursorRegistry& registry,
                         platform::CursorService& service, double t);

}  // namespace orvane::cursor
