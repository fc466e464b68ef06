#include "platform/speech/speech.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace orvane::platform::speech {

namespace {

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
void put_u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string speech_language(std::string_view locale) {
  const std::size_t cut = locale.find_first_of(".@");
  std::string_view name = locale.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en-us";
  std::string out;
  for (char c : name) {
    if (c == '_') {
      out.push_back('-');
    } else {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  return out;
}

Result<std::vector<std::int16_t>> read_speech_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    return fail("not a WAV file");
  }
  bool format_ok = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const std::uint64_t size = u32_at(b, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
      format_ok = u16_at(b, body) == 1 && u16_at(b, body + 2) == 1 &&
                  u32_at(b, body + 4) == 16000 && u16_at(b, body + 14) == 16;
      if (!format_ok) return fail("not 16 kHz mono 16-bit PCM");
    } else if (id == "data") {
      if (!format_ok) return fail("no format before the data");
      const std::size_t bytes =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - body));
      std::vector<std::int16_t> samples(bytes / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(u16_at(b, body + 2 * i));
      }
      return samples;
    }
    at = body + static_cast<std::size_t>(size) + (size & 1U);
  }
  return fail("no data in the WAV file");
}

Status write_speech_wav(const fs::path& path, const std::vector<float>& samples) {
  const std::uint64_t data = samples.size() * 2ULL;
  if (data + 36 > 0xFFFFFFFFULL) return fail("too long for a WAV file");
  std::string b;
  b.reserve(44 + data);
  b += "RIFF";
  put_u32(b, static_cast<std::uint32_t>(data + 36));
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, 1);      // PCM
  put_u16(b, 1);      // one channel
  put_u32(b, 16000);  // samples per second
  put_u32(b, 32000);  // bytes per second
  put_u16(b, 2);      // block alignment
  put_u16(b, 16);     // bits per sample
  b += "data";
  put_u32(b, static_cast<std::uint32_t>(data));
  for (float s : samples) {
    const float clamped = std::isnan(s) ? 0.0F : std::clamp(s, -1.0F, 1.0F);
    put_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped * 32767.0F)));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + path.string());
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

}  // namespace orvane::platform::speech
