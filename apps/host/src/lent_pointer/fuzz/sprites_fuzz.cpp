// A borrower's cursor sprite as it arrives: the first 32 bytes give the size and hotspot
// (four doubles), the rest is the data URL text. Decoding must refuse or succeed within its
// limits, never crash, and a decoded sprite's buffer must match its pixel size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lent_pointer/sprites.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 32) return 0;
  double numbers[4];
  std::memcpy(numbers, data, sizeof numbers);
  const std::string_view text(reinterpret_cast<const char*>(data + 32), size - 32);
  auto sprite =
      orvane::lent_pointer::decode_sprite(text, {numbers[0], numbers[1]}, {numbers[2], numbers[3]});
  if (sprite.ok()) {
    const auto& s = *sprite;
    if (s.pixel_width == 0 || s.pixel_height == 0 ||
        s.pixel_width > orvane::lent_pointer::kMaxSpriteSide ||
        s.pixel_height > orvane::lent_pointer::kMaxSpriteSide ||
        s.pixels->size() != std::size_t(s.pixel_width) * s.pixel_height * 4 ||
        text.size() > orvane::lent_pointer::kMaxSpriteText) {
      std::abort();
    }
  }
  return 0;
}
