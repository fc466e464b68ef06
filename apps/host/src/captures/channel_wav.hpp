// The sound channels a recording keeps under ".sources": WAV files of 32-bit float samples,
// 48 kHz, two channels. Their loudness over time, a span of one copied into a file of its
// own, and their samples as a recognizer hears them (16 kHz, one channel). Each file is read
// in one streaming pass.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;

inline constexpr unsigned kChannelRate = 48000;
inline constexpr std::size_t kChannelFrameBytes = 8;  // two 32-bit floats

struct ChannelPeaks {
  std::vector<float> peaks;  // one per bucket; empty for a file of fewer than 8 data bytes
  double duration_secs = 0;  // data bytes / 8 / 48000
};

// The loudest sample of each of `buckets` (0 counts as 1) equal stretches: frame i of n
// falls in bucket floor(i × buckets / n); both channels count, non-finite values do not;
// a bucket no frame reaches holds 0.
Result<ChannelPeaks> read_wav_file(const fs::path& path, std::size_t buckets);

// The samples at 16 kHz, one channel: each group of three frames becomes the mean of its
// six values (non-finite ones counted as 0); a last incomplete group is dropped.
Result<std::vector<float>> read_wav_for_speech(const fs::path& path);

// Writes a channel file in the same format holding the frames from max(from, 0) × 48000 up to
// max(to, from) × 48000, both capped at the frame count; its header's lengths are set once
// the copy is complete.
Status cut_wav_span(const fs::path& source, const fs::path& target, double from_secs,
                    double to_secs);

// A channel file of these frames (left, right interleaved), for tests and tools.
Status write_channel_wav(const fs::path& path, const std::vector<float>& interleaved);

}  // namespace orvane::captures
