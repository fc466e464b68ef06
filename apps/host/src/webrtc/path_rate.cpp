#include "webrtc/path_rate.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::webrtc {

namespace {

constexpr double kHeavyLoss = 0.10;
constexpr double kLightLoss = 0.02;
constexpr double kIncrease = 1.08;
constexpr double kDelayBackOff = 0.85;
constexpr double kQueueingS = 0.100;
constexpr double kSentHeadroom = 1.5;

}  // namespace

PathRateEstimator::PathRateEstimator(std::uint32_t min_bps, std::uint32_t max_bps,
                                     std::uint32_t start_bps)
    : min_(min_bps), max_(std::max(min_bps, max_bps)), estimate_(0) {
  estimate_ = clamp(start_bps);
}

std::uint32_t PathRateEstimator::clamp(double bps) const {
  if (!(bps > min_)) return min_;
  if (bps >= max_) return max_;
  return static_cast<std::uint32_t>(std::llround(bps));
}

PathStep PathRateEstimator::update(const PathReport& report) {
  if (!last_) {
    last_ = report;
    if (report.round_trip_s && *report.round_trip_s > 0) shortest_round_trip_ = report.round_trip_s;
    return PathStep::none;
  }
  const double dt = std::chrono::duration<double>(report.at - last_->at).count();
  if (dt <= 0) return PathStep::none;
  const std::uint64_t sent_bytes =
      report.bytes_sent >= last_->bytes_sent ? report.bytes_sent - last_->bytes_sent : 0;
  sent_bps_ = static_cast<double>(sent_bytes) * 8.0 / dt;
  last_ = report;

  if (report.round_trip_s && *report.round_trip_s > 0) {
    shortest_round_trip_ =
        std::min(shortest_round_trip_.value_or(*report.round_trip_s), *report.round_trip_s);
  }
  const double lost = report.fraction_lost.value_or(0);
  const bool queueing = report.round_trip_s && shortest_round_trip_ &&
                        *report.round_trip_s >= *shortest_round_trip_ + kQueueingS &&
                        *report.round_trip_s >= 2 * *shortest_round_trip_;
  const std::uint32_t before = estimate_;
  if (lost > kHeavyLoss) {
    estimate_ = clamp(estimate_ * (1 - lost / 2));
    return estimate_ < before ? PathStep::down_loss : PathStep::none;
  }
  if (queueing) {
    if (sent_bps_ > 0) estimate_ = clamp(std::min<double>(estimate_, kDelayBackOff * sent_bps_));
    return estimate_ < before ? PathStep::down_delay : PathStep::none;
  }
  if (lost < kLightLoss) {
    const double ceiling = std::max<double>(estimate_, kSentHeadroom * sent_bps_);
    estimate_ = clamp(std::min(estimate_ * kIncrease, ceiling));
    return estimate_ > before ? PathStep::up : PathStep::none;
  }
  return PathStep::none;
}

void ResendBudget::set_rate(std::uint32_t bps) {
  std::lock_guard lock(mu_);
  rate_bps_ = bps;
}

void ResendBudget::sent(std::size_t bytes) {
  std::lock_guard lock(mu_);
  packet_bytes_ += (static_cast<double>(bytes) - packet_bytes_) / 16;
}

bool ResendBudget::admit(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mu_);
  if (rate_bps_ == 0) return true;
  while (!window_.empty() && at - window_.front().at >= kWindow) {
    window_bytes_ -= window_.front().bytes;
    window_.pop_front();
  }
  if (window_.empty()) window_bytes_ = 0;
  const double allowed = kShare * rate_bps_ / 8 * std::chrono::duration<double>(kWindow).count();
  if (window_bytes_ + packet_bytes_ > allowed) return false;
  window_.push_back({at, packet_bytes_});
  window_bytes_ += packet_bytes_;
  return true;
}

}  // namespace orvane::webrtc
