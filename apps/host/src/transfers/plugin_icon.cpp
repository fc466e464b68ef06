// The picture that stands for a plugin offer.
#include "transfers/plugin_icon.hpp"

#include <string>

namespace orvane::transfers {

namespace {

std::uint32_t byte_at(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]);
}
std::uint32_t be16(std::string_view b, std::size_t i) {
  return byte_at(b, i) << 8 | byte_at(b, i + 1);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
  return be16(b, i) << 16 | be16(b, i + 2);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
  return byte_at(b, i) | byte_at(b, i + 1) << 8;
}
std::uint32_t le24(std::string_view b, std::size_t i) {
  return le16(b, i) | byte_at(b, i + 2) << 16;
}
std::uint32_t le32(std::string_view b, std::size_t i) {
  return le24(b, i) | byte_at(b, i + 3) << 24;
}

struct Picture {
  std::string_view type;
  std::uint64_t w = 0, h = 0;
};

std::optional<Picture> png(std::string_view b) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (b.size() < 24 || b.substr(0, 8) != kSignature || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return Picture{"image/png", be32(b, 16), be32(b, 20)};
}

std::optional<Picture> webp(std::string_view b) {
  if (b.size() < 16 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP" ||
      b.substr(12, 3) != "VP8")
    return std::nullopt;
  switch (b[15]) {
    case 'X':
      if (b.size() < 30) return std::nullopt;
      return Picture{"image/webp", std::uint64_t{le24(b, 24)} + 1, std::uint64_t{le24(b, 27)} + 1};
    case 'L': {
      if (b.size() < 25) return std::nullopt;
      const std::uint32_t v = le32(b, 21);
      return Picture{"image/webp", (v & 0x3FFF) + 1u, ((v >> 14) & 0x3FFF) + 1u};
    }
    case ' ':
      if (b.size() < 30) return std::nullopt;
      return Picture{"image/webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    default:
      return std::nullopt;
  }
}

std::optional<Picture> jpeg(std::string_view b) {
  if (b.size() < 2 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (byte_at(b, at) != 0xFF) return std::nullopt;
    const std::uint32_t marker = byte_at(b, at + 1);
    if (marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9)) {
      at += 1;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > b.size()) return std::nullopt;
      return Picture{"image/jpeg", be16(b, at + 7), be16(b, at + 5)};
    }
    std::uint32_t length = be16(b, at + 2);
    if (length < 3) length = 2;
    at += length + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<net::Preview> icon_preview(std::string_view hash, std::uint64_t size,
                                         std::string_view bytes) {
  if (size == 0 || size > kIconByteLimit || !net::is_blob_hash(hash)) return std::nullopt;
  if (bytes.size() > kIconByteLimit) bytes = bytes.substr(0, kIconByteLimit);
  auto picture = png(bytes);
  if (!picture) picture = webp(bytes);
  if (!picture) picture = jpeg(bytes);
  if (!picture) return std::nullopt;
  return net::Preview{std::string(hash), size, std::string(picture->type), picture->w, picture->h};
}

}  // namespace orvane::transfers
