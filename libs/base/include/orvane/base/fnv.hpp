// FNV-1a, 64 bits: a quick fingerprint of bytes fed in turn, for telling whether something
// changed (never for security).
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::base {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t kPrime = 0x100000001b3ull;

  void feed(std::string_view bytes) noexcept {
    for (unsigned char c : bytes) {
      hash_ ^= c;
      hash_ *= kPrime;
    }
  }
  // The number's eight bytes, least significant first.
  void feed_number(std::uint64_t v) noexcept {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    feed(std::string_view(b, 8));
  }
  std::uint64_t value() const noexcept { return hash_; }

 private:
  std::uint64_t hash_ = kOffsetBasis;
};

inline std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  Fnv1a64 h;
  h.feed(bytes);
  return h.value();
}

}  // namespace orvane::base
