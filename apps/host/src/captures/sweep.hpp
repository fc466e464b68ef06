// The retention sweep: archived captures move into ".backup" once archived long enough, and
// backed-up captures are deleted once there long enough. It runs on the Hub's runtime at
// start-up and every six hours; zero days switches a rung off.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orvane/base/time.hpp"

namespace orvane::captures {

class CaptureStore;
}
namespace orvane::hub {
class Hub;
}

namespace orvane::captures {

enum class Due { due, not_due, unreadable };

// Whether `span` has passed since the RFC 3339 `stamp` (a stamp in the future never is).
Due retention_due(std::optional<std::string_view> stamp, base::SystemTime now,
                  std::chrono::nanoseconds span);

struct SweepCounts {
  std::uint64_t backed_up = 0;
  std::uint64_t deleted = 0;
};

SweepCounts sweep_capture_archive(const CaptureStore& store);
SweepCounts sweep_capture_archive_at(const CaptureStore& store, base::SystemTime now);

// Starts the sweep: at once, then six hours after each sweep ends, on the Hub's runtime,
// until the Hub goes (or the sweep is started again, which replaces it).
void start_capture_cleanup(hub::Hub& hub, const CaptureStore& store);

}  // namespace orvane::captures
