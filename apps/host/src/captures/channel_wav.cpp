#include "captures/channel_wav.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace orvane::captures {

namespace {

constexpr std::size_t kBlockFrames = 16384;

std::uint32_t u32_of(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint16_t u16_of(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}

// An open channel file positioned at its samples.
struct Channel {
  std::ifstream in;
  std::uint64_t data_bytes = 0;
};

Result<Channel> open_channel(const fs::path& path) {
  Channel c;
  c.in.open(path, std::ios::binary);
  if (!c.in) return fail(ErrorKind::not_found, "no such file");
  std::error_code ec;
  const std::uint64_t file_size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  char head[12];
  if (!c.in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file");
  }
  std::uint64_t at = 12;
  while (true) {
    char chunk[8];
    if (!c.in.read(chunk, 8)) return fail("no samples in the file");
    const std::uint64_t size = u32_of(chunk + 4);
    at += 8;
    if (std::memcmp(chunk, "data", 4) == 0) {
      const std::uint64_t left = file_size > at ? file_size - at : 0;
      // A file whose writer never finished its header: the samples run to the end.
      c.data_bytes = size == 0 || size > left ? left : size;
      return c;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      char fmt[16];
      if (!c.in.read(fmt, 16)) return fail("the file is cut short");
      const std::uint16_t tag = u16_of(fmt);
      const bool float_format = tag == 3 || (tag == 0xFFFE && u16_of(fmt + 14) == 32);
      if (!float_format || u16_of(fmt + 2) != 2 || u32_of(fmt + 4) != kChannelRate ||
          u16_of(fmt + 14) != 32) {
        return fail("not a 48 kHz two-channel float recording");
      }
      c.in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1U)), std::ios::cur);
    } else {
      c.in.seekg(static_cast<std::streamoff>(size + (size & 1U)), std::ios::cur);
    }
    at += size + (size & 1U);
    if (!c.in) return fail("no samples in the file");
  }
}

// Calls `frames(values, count)` for each block of whole frames, in order.
template <class F>
Status each_block(Channel& c, const fs::path& path, F&& frames) {
  std::vector<float> block(kBlockFrames * 2);
  std::uint64_t left = c.data_bytes / kChannelFrameBytes;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockFrames));
    if (!c.in.read(reinterpret_cast<char*>(block.data()),
                   static_cast<std::streamsize>(n * kChannelFrameBytes))) {
      return fail("the file is cut short");
    }
    frames(block.data(), n);
    left -= n;
  }
  return {};
}

void put_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

std::string channel_header(std::uint64_t data_bytes) {
  std::string b;
  b += "RIFF";
  put_u32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes + 36, 0xFFFFFFFFULL)));
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, 3);  // IEEE float
  put_u16(b, 2);
  put_u32(b, kChannelRate);
  put_u32(b, kChannelRate * kChannelFrameBytes);
  put_u16(b, static_cast<std::uint16_t>(kChannelFrameBytes));
  put_u16(b, 32);
  b += "data";
  put_u32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFULL)));
  return b;
}

}  // namespace

Result<ChannelPeaks> read_wav_file(const fs::path& path, std::size_t buckets) {
  ORVANE_ASSIGN(Channel c, open_channel(path));
  buckets = std::max<std::size_t>(buckets, 1);
  ChannelPeaks out;
  out.duration_secs = static_cast<double>(c.data_bytes) / kChannelFrameBytes / kChannelRate;
  const std::uint64_t total = c.data_bytes / kChannelFrameBytes;
  if (c.data_bytes < kChannelFrameBytes) return out;
  out.peaks.assign(buckets, 0.0F);
  std::uint64_t frame = 0;
  ORVANE_TRY(each_block(c, path, [&](const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++frame) {
      const auto k = static_cast<std::size_t>(std::min<unsigned __int128>(
          static_cast<unsigned __int128>(frame) * buckets / total, buckets - 1));
      for (int ch = 0; ch < 2; ++ch) {
        const float s = v[2 * i + ch];
        if (std::isfinite(s)) out.peaks[k] = std::max(out.peaks[k], std::fabs(s));
      }
    }
  }));
  return out;
}

Result<std::vector<float>> read_wav_for_speech(const fs::path& path) {
  ORVANE_ASSIGN(Channel c, open_channel(path));
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(c.data_bytes / kChannelFrameBytes / 3));
  double sum = 0;
  int in_group = 0;
  ORVANE_TRY(each_block(c, path, [&](const float* v, std::size_t n) {
    for (std::size_t i = 0; i < 2 * n; ++i) {
      if (std::isfinite(v[i])) sum += v[i];
      if (++in_group == 6) {
        out.push_back(static_cast<float>(sum / 6.0));
        sum = 0;
        in_group = 0;
      }
    }
  }));
  return out;
}

Status cut_wav_span(const fs::path& source, const fs::path& target, double from_secs,
                    double to_secs) {
  ORVANE_ASSIGN(Channel c, open_channel(source));
  const std::uint64_t total = c.data_bytes / kChannelFrameBytes;
  const auto frame_at = [&](double secs) -> std::uint64_t {
    if (!(secs > 0)) return 0;
    const double f = std::floor(secs * kChannelRate);
    return f >= static_cast<double>(total) ? total : static_cast<std::uint64_t>(f);
  };
  const double from = std::max(from_secs, 0.0);
  const std::uint64_t first = frame_at(from);
  const std::uint64_t last = std::max(first, frame_at(std::max(to_secs, from)));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + target.string());
  const std::string placeholder = channel_header(0);
  out.write(placeholder.data(), static_cast<std::streamsize>(placeholder.size()));
  c.in.seekg(static_cast<std::streamoff>(first * kChannelFrameBytes), std::ios::cur);
  std::vector<char> block(kBlockFrames * kChannelFrameBytes);
  for (std::uint64_t left = last - first; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockFrames));
    const auto bytes = static_cast<std::streamsize>(n * kChannelFrameBytes);
    if (!c.in.read(block.data(), bytes)) return fail("the file is cut short");
    if (!out.write(block.data(), bytes)) return fail("cannot write " + target.string());
    left -= n;
  }
  // The lengths, now that every frame is there.
  const std::string header = channel_header((last - first) * kChannelFrameBytes);
  out.seekp(0);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.close();
  if (!out) return fail("cannot write " + target.string());
  return {};
}

Status write_channel_wav(const fs::path& path, const std::vector<float>& interleaved) {
  const std::size_t frames = interleaved.size() / 2;
  std::string b = channel_header(frames * kChannelFrameBytes);
  b.append(reinterpret_cast<const char*>(interleaved.data()), frames * kChannelFrameBytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + path.string());
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

}  // namespace orvane::captures
