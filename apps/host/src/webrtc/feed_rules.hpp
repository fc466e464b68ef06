// The timing rules that feed a running mirror pipeline: the pacing of a paired-computer
// viewer, the keepalive of a source whose picture does not change, and the audio clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvane::webrtc {

using FeedMillis = std::chrono::milliseconds;

// Gate modes: 0 = one frame a second, 1 = ten a second, 2 = no pacing.
std::uint32_t gate_interval_ms(int mode);

enum class GateDecision { push, hold };
// `since_last_push` is none when nothing was pushed yet.
GateDecision admit_frame(std::uint32_t interval_ms, std::optional<FeedMillis> since_last_push);

// What the keepalive of a source whose picture does not change pushes: nothing, the frame a
// paced viewer was kept from, the last picture as the viewer's refresh (at most twice a
// second, and only kStillRefreshes times after each captured picture: then the encoder has
// refined it, and a still screen costs nothing more until it changes or a viewer asks for a
// keyframe), or the last picture again as a flush. `refreshes` counts the refreshes since
// the last captured picture. An encoder that paces by the pictures' times holds each
// picture until the next comes, to know how long it lasted; `flush_owed` says that the last
// picture is such a one and has not gone in again, and it goes in again once none came
// within kFlushAfter, so that a change of a still screen leaves at once.
enum class KeepaliveChoice { nothing, held_frame, last_frame, flush };
inline constexpr FeedMillis kFlushAfter{50};
inline constexpr int kStillRefreshes = 4;
KeepaliveChoice keepalive_choice(std::uint32_t interval_ms, FeedMillis since_last_push,
                                 bool gate_holds_frame, bool flush_owed, int refreshes = 0);

inline constexpr std::uint64_t kAudioRate = 48000;
// Sample frames the clock expects after `elapsed`.
std::uint64_t expected_sample_frames(std::chrono::nanoseconds elapsed);
// Silence the pump pushes when no host sound is heard: what the clock is owed, at most a second.
std::uint64_t silence_owed(std::uint64_t expected, std::uint64_t sent);
// A host-audio chunk is dropped when the stream is more than 100 ms ahead of the clock.
bool chunk_ahead_of_clock(std::uint64_t expected, std::uint64_t sent);
// Silence that fills a gap of at least 100 ms when no chunk came, leaving 50 ms of slack.
std::uint64_t gap_silence(std::uint64_t expected, std::uint64_t sent);
std::uint64_t sample_frames_to_ns(std::uint64_t frames);

}  // namespace orvane::webrtc
