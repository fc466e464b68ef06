// The available rate of a peer's path, estimated from what the receiver reports about
// the media it gets (RTCP receiver reports: the fraction of packets lost, the round trip
// and the jitter) and from what this side sent. Used when no congestion-control element
// is at hand. The rules follow the loss- and delay-based halves of Google's congestion
// control:
// - more than 10 % lost: the estimate falls to estimate x (1 - lost / 2);
// - queueing on the path (a round trip at least 100 ms above, and twice, the shortest
//   seen): the estimate falls to 85 % of the rate actually sent, when that is lower;
// - under 2 % lost and no queueing: the estimate rises by 8 % a report, but not past
//   1.5 times the rate actually sent (a sender that is not using its rate does not learn
//   that the path could carry more), unless it is below that already;
// - between 2 and 10 % lost: it holds.
// The estimate always stays within its bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::webrtc {

// One look at the sender's statistics.
struct PathReport {
  std::chrono::steady_clock::time_point at;
  std::uint64_t bytes_sent = 0;         // all media bytes sent so far
  std::optional<double> fraction_lost;  // 0..1 in the latest receiver report; none before one
  std::optional<double> round_trip_s;
  std::optional<double> jitter_s;
};

enum class PathStep { none, up, down_loss, down_delay };

class PathRateEstimator {
 public:
  PathRateEstimator(std::uint32_t min_bps, std::uint32_t max_bps, std::uint32_t start_bps);

  // Takes one report and answers the step taken.
  PathStep update(const PathReport& report);
  std::uint32_t estimate_bps() const { return estimate_; }
  // The rate sent between the last two reports, in bits per second.
  double sent_bps() const { return sent_bps_; }

 private:
  std::uint32_t clamp(double bps) const;

  std::uint32_t min_, max_, estimate_;
  std::optional<PathReport> last_;
  std::optional<double> shortest_round_trip_;
  double sent_bps_ = 0;
};

}  // namespace orvane::webrtc
