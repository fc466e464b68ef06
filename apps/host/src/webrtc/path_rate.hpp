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
#include <deque>
#include <mutex>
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

// The resends of packets a receiver reports lost, held to a quarter of the path's estimate
// over the last second. A receiver that loses much of a stream asks for the same packets
// again and again, each round trip; resending all of them at once sent several times the
// estimate into the path the stream had filled, and kept it full.
class ResendBudget {
 public:
  static constexpr double kShare = 0.25;
  static constexpr std::chrono::milliseconds kWindow{1000};

  // The path's estimate; none yet (0) lets every resend go.
  void set_rate(std::uint32_t bps);
  // A packet of the stream went out: what a resend is taken to cost follows its size.
  void sent(std::size_t bytes);
  // Whether one more resend may go at `at`; one that may is counted.
  bool admit(std::chrono::steady_clock::time_point at);

 private:
  std::mutex mu_;
  std::uint32_t rate_bps_ = 0;
  double packet_bytes_ = 1200;  // a running mean of the packets sent
  struct Resend {
    std::chrono::steady_clock::time_point at;
    double bytes;
  };
  std::deque<Resend> window_;
  double window_bytes_ = 0;
};

}  // namespace orvane::webrtc
