// The sound channels a recording keeps under ".sources": WAV files of 32-bit float samples,
// 48 kHz, two channels. Their loudness over time, a span of one copied into a file of its
// own, and their samples as a recognizer hears them (16 kHz, one channel). Each file is read
// in one streaming pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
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

// Where the samples of a channel file are: the data chunk's offset and its length in whole
// frames. A length of 0xFFFFFFFF (a take whose writer never finished) or one past the end
// reaches to the end of the file. Rejections read "<path>: <reason>".
struct WavSamples {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
Result<WavSamples> read_recording_wav(const fs::path& path);

// The writer of one channel while a recording runs: a 56-byte header whose three sizes hold
// 0xFFFFFFFF until finish, so a file cut off by a crash still reads to its end, then the
// samples through an 8 KiB buffer. The file is created exclusively: an existing one is never
// overwritten.
class ChannelWavWriter {
 public:
  static constexpr std::size_t kHeaderBytes = 56;
  static Result<ChannelWavWriter> create(const fs::path& path);
  ChannelWavWriter(ChannelWavWriter&& other) noexcept;
  ChannelWavWriter& operator=(ChannelWavWriter&& other) noexcept;
  ChannelWavWriter(const ChannelWavWriter&) = delete;
  ChannelWavWriter& operator=(const ChannelWavWriter&) = delete;
  // Closes the file without patching the header.
  ~ChannelWavWriter();

  // Whole frames only; data_bytes grows by their count on success.
  Status append(const void* bytes, std::size_t count);
  std::uint64_t data_bytes() const { return data_bytes_; }
  // Takes back the last `count` bytes appended (whole frames, at most data_bytes), also
  // those already written to the file.
  Status drop_tail(std::uint64_t count);
  // Flushes, writes the sizes when they fit in 32 bits, syncs and closes, in every case.
  Status finish();

 private:
  ChannelWavWriter() = default;
  Status flush_buffer();
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t data_bytes_ = 0;
};

// A channel file of these frames (left, right interleaved), for tests and tools.
Status write_channel_wav(const fs::path& path, const std::vector<float>& interleaved);

}  // namespace orvane::captures
