#include "captures/channel_wav.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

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

// The readers' rejections are those of read_recording_wav: "<path>: <reason>".
Result<Channel> open_channel(const fs::path& path) {
  ORVANE_ASSIGN(const WavSamples where, read_recording_wav(path));
  Channel c;
  c.in.open(path, std::ios::binary);
  if (!c.in) return fail(ErrorKind::not_found, path.string() + ": " + std::strerror(ENOENT));
  c.in.seekg(static_cast<std::streamoff>(where.offset));
  if (!c.in) return fail(path.string() + ": seek failed");
  c.data_bytes = where.length;
  return c;
}

Error invalid_wav(const fs::path& path, std::string_view reason) {
  return fail(ErrorKind::invalid_input, path.string() + ": " + std::string(reason));
}

Error io_error(std::string_view what, int err) {
  return fail(std::string(what) + ": " + std::strerror(err));
}

// Reads exactly `n` bytes at the file's position; false at its end or on an error.
bool read_exact(std::ifstream& in, char* out, std::size_t n) {
  return static_cast<bool>(in.read(out, static_cast<std::streamsize>(n)));
}

// Calls `frames(values, count)` for each block of whole frames, in order.
template <class F>
Status each_block(Channel& c, F&& frames) {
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

// "WAVE" and the format chunk both channel layouts share: 32-bit float stereo at the
// channel rate.
void put_float_stereo_format(std::string& b) {
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, 3);  // IEEE float
  put_u16(b, 2);
  put_u32(b, kChannelRate);
  put_u32(b, kChannelRate * kChannelFrameBytes);
  put_u16(b, static_cast<std::uint16_t>(kChannelFrameBytes));
  put_u16(b, 32);
}

std::string channel_header(std::uint64_t data_bytes) {
  std::string b;
  b += "RIFF";
  put_u32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes + 36, 0xFFFFFFFFULL)));
  put_float_stereo_format(b);
  b += "data";
  put_u32(b, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFULL)));
  return b;
}

std::string recording_header() {
  std::string b;
  b += "RIFF";
  put_u32(b, 0xFFFFFFFFU);
  put_float_stereo_format(b);
  b += "fact";
  put_u32(b, 4);
  put_u32(b, 0xFFFFFFFFU);
  b += "data";
  put_u32(b, 0xFFFFFFFFU);
  return b;
}

constexpr std::size_t kWriteBuffer = 8192;

Status write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_error("write", errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Status write_u32_at(int fd, off_t at, std::uint32_t v) {
  std::string b;
  put_u32(b, v);
  if (::lseek(fd, at, SEEK_SET) < 0) return io_error("seek", errno);
  return write_all(fd, b.data(), b.size());
}

}  // namespace

Result<WavSamples> read_recording_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorKind::not_found, path.string() + ": " + std::strerror(ENOENT));
  std::error_code ec;
  const std::uint64_t file_len = fs::file_size(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  char head[12];
  if (!read_exact(in, head, 12)) return invalid_wav(path, "too short for a WAV header");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return invalid_wav(path, "not a RIFF/WAVE file");
  std::uint64_t at = 12;
  bool fmt_seen = false;
  while (true) {
    if (file_len < at + 8) return invalid_wav(path, "no data chunk");
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    char chunk[8];
    if (!in || !read_exact(in, chunk, 8)) return fail(path.string() + ": read failed");
    const std::uint32_t size = u32_of(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !fmt_seen) {
      char fmt[16];
      if (!read_exact(in, fmt, 16)) return invalid_wav(path, "truncated fmt chunk");
      if (u16_of(fmt) != 3 || u16_of(fmt + 2) != 2 || u32_of(fmt + 4) != kChannelRate ||
          u16_of(fmt + 14) != 32) {
        return invalid_wav(path, "not the f32/48kHz/stereo shape recordings write");
      }
      fmt_seen = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!fmt_seen) return invalid_wav(path, "data chunk before fmt");
      WavSamples out;
      out.offset = at + 8;
      const std::uint64_t rest = file_len > out.offset ? file_len - out.offset : 0;
      out.length = size == 0xFFFFFFFFU || size > rest ? rest : size;
      out.length -= out.length % kChannelFrameBytes;
      return out;
    } else if (size == 0xFFFFFFFFU) {
      return invalid_wav(path, "no data chunk");
    }
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1U);
  }
}

Result<ChannelWavWriter> ChannelWavWriter::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return io_error(path.string(), errno);
  ChannelWavWriter w;
  w.fd_ = fd;
  w.buffer_.reserve(kWriteBuffer);
  w.buffer_ = recording_header();
  return w;
}

ChannelWavWriter::ChannelWavWriter(ChannelWavWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)), data_bytes_(o.data_bytes_) {}

ChannelWavWriter& ChannelWavWriter::operator=(ChannelWavWriter&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    data_bytes_ = o.data_bytes_;
  }
  return *this;
}

ChannelWavWriter::~ChannelWavWriter() {
  if (fd_ >= 0) {
    (void)flush_buffer();
    ::close(fd_);
  }
}

Status ChannelWavWriter::flush_buffer() {
  if (buffer_.empty()) return {};
  auto st = write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return st;
}

Status ChannelWavWriter::append(const void* bytes, std::size_t count) {
  if (fd_ < 0) return fail("the channel file is closed");
  const char* p = static_cast<const char*>(bytes);
  if (buffer_.size() + count > kWriteBuffer) {
    ORVANE_TRY(flush_buffer());
    if (count >= kWriteBuffer) {
      ORVANE_TRY(write_all(fd_, p, count));
      data_bytes_ += count;
      return {};
    }
  }
  buffer_.append(p, count);
  data_bytes_ += count;
  return {};
}

Status ChannelWavWriter::drop_tail(std::uint64_t count) {
  if (fd_ < 0) return fail("the channel file is closed");
  count = std::min(count - count % kChannelFrameBytes, data_bytes_);
  if (count == 0) return {};
  const std::uint64_t end = kHeaderBytes + data_bytes_;
  const std::uint64_t on_disk = end - buffer_.size();
  const std::uint64_t kept = end - count;
  if (kept >= on_disk) {
    buffer_.resize(static_cast<std::size_t>(kept - on_disk));
  } else {
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(kept)) != 0) return io_error("truncate", errno);
    if (::lseek(fd_, static_cast<off_t>(kept), SEEK_SET) < 0) return io_error("seek", errno);
  }
  data_bytes_ -= count;
  return {};
}

Status ChannelWavWriter::finish() {
  if (fd_ < 0) return fail("the channel file is closed");
  const int fd = std::exchange(fd_, -1);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!buffer_.empty()) {
    auto st = write_all(fd, buffer_.data(), buffer_.size());
    buffer_.clear();
    ORVANE_TRY(st);
  }
  if (data_bytes_ + 48 <= 0xFFFFFFFFULL) {
    ORVANE_TRY(write_u32_at(fd, 4, static_cast<std::uint32_t>(data_bytes_ + 48)));
    ORVANE_TRY(write_u32_at(fd, 44, static_cast<std::uint32_t>(data_bytes_ / kChannelFrameBytes)));
    ORVANE_TRY(write_u32_at(fd, 52, static_cast<std::uint32_t>(data_bytes_)));
  }
  if (::fsync(fd) != 0) return io_error("sync", errno);
  return {};
}

Result<ChannelPeaks> read_wav_file(const fs::path& path, std::size_t buckets) {
  ORVANE_ASSIGN(Channel c, open_channel(path));
  buckets = std::max<std::size_t>(buckets, 1);
  ChannelPeaks out;
  out.duration_secs = static_cast<double>(c.data_bytes) / kChannelFrameBytes / kChannelRate;
  const std::uint64_t total = c.data_bytes / kChannelFrameBytes;
  if (c.data_bytes < kChannelFrameBytes) return out;
  out.peaks.assign(buckets, 0.0F);
  std::uint64_t frame = 0;
  ORVANE_TRY(each_block(c, [&](const float* v, std::size_t n) {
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
  ORVANE_TRY(each_block(c, [&](const float* v, std::size_t n) {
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
  // Created exclusively: a file already there is left as it is.
  ORVANE_ASSIGN(ChannelWavWriter out, ChannelWavWriter::create(target));
  c.in.seekg(static_cast<std::streamoff>(first * kChannelFrameBytes), std::ios::cur);
  std::vector<char> block(kBlockFrames * kChannelFrameBytes);
  for (std::uint64_t left = last - first; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockFrames));
    const auto bytes = static_cast<std::streamsize>(n * kChannelFrameBytes);
    if (!c.in.read(block.data(), bytes)) return fail(source.string() + ": the file is cut short");
    ORVANE_TRY(out.append(block.data(), static_cast<std::size_t>(bytes)));
    left -= n;
  }
  return out.finish();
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
