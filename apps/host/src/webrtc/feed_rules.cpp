#include "webrtc/feed_rules.hpp"

#include <algorithm>

namespace orvane::webrtc {

std::uint32_t gate_interval_ms(int mode) {
  switch (mode) {
    case 0:
      return 1000;
    case 1:
      return 100;
    default:
      return 0;
  }
}

GateDecision admit_frame(std::uint32_t interval_ms, std::optional<FeedMillis> since_last_push) {
  if (!since_last_push) return GateDecision::push;
  return *since_last_push < FeedMillis(interval_ms) ? GateDecision::hold : GateDecision::push;
}

KeepaliveChoice keepalive_choice(std::uint32_t interval_ms, FeedMillis since_last_push,
                                 bool gate_holds_frame, bool flush_owed, int refreshes) {
  if (since_last_push >= FeedMillis(interval_ms) && gate_holds_frame)
    return KeepaliveChoice::held_frame;
  const FeedMillis threshold(interval_ms < 500 ? 500 : interval_ms);
  if (since_last_push >= threshold && refreshes < kStillRefreshes)
    return KeepaliveChoice::last_frame;
  return flush_owed && since_last_push >= kFlushAfter ? KeepaliveChoice::flush
                                                      : KeepaliveChoice::nothing;
}

std::uint64_t expected_sample_frames(std::chrono::nanoseconds elapsed) {
  auto ns = static_cast<unsigned __int128>(std::max<std::int64_t>(elapsed.count(), 0));
  return static_cast<std::uint64_t>(ns * kAudioRate / 1000000000u);
}

std::uint64_t silence_owed(std::uint64_t expected, std::uint64_t sent) {
  return expected > sent ? std::min<std::uint64_t>(expected - sent, kAudioRate) : 0;
}

bool chunk_ahead_of_clock(std::uint64_t expected, std::uint64_t sent) {
  return sent > expected + 4800;
}

std::uint64_t gap_silence(std::uint64_t expected, std::uint64_t sent) {
  const std::uint64_t gap = expected > sent ? expected - sent : 0;
  if (gap < 4800) return 0;
  return std::min<std::uint64_t>(gap - 2400, kAudioRate);
}

std::uint64_t sample_frames_to_ns(std::uint64_t frames) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * 1000000000u /
                                    kAudioRate);
}

}  // namespace orvane::webrtc
