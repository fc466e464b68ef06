// The keyed hash of the embedded asset table and its slot rule, shared by the program's lookup
// and by the build step that places the keys.
//
// SipHash-1-3 with 128-bit output, keyed with (0, hash key): the first 64-bit half h1 and the
// second h2 each come from their own finalisation. A key falls to displacement pair
// g mod pairs, g = the upper 32 bits of h1, and lands in slot
// (second + f1 * first + f2) mod 2^32 mod entries, f1 = low 32 bits of h1, f2 = low 32 of h2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane::config {

struct AssetHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

struct DisplacementPair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

struct SipHash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
};

namespace detail {
inline std::uint64_t rotl64(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl64(v1, 13);
  v1 ^= v0;
  v0 = rotl64(v0, 32);
  v2 += v3;
  v3 = rotl64(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl64(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl64(v1, 17);
  v1 ^= v2;
  v2 = rotl64(v2, 32);
}
}  // namespace detail

// SipHash-c-d in its 128-bit form; 1-3 for the asset table.
template <int C, int D>
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL ^ 0xeeULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) detail::sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | p[i + b];
    compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = whole; i < n; ++i)
    last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
  compress(last);
  SipHash128 out;
  v2 ^= 0xee;
  for (int i = 0; i < D; ++i) detail::sip_round(v0, v1, v2, v3);
  out.h1 = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int i = 0; i < D; ++i) detail::sip_round(v0, v1, v2, v3);
  out.h2 = v0 ^ v1 ^ v2 ^ v3;
  return out;
}

inline AssetHashes asset_hashes(std::string_view key, std::uint64_t hash_key) {
  SipHash128 h = siphash128<1, 3>(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// The slot of a key under a displacement pair; wraps in 32 bits before the modulo.
inline std::uint32_t asset_slot(const AssetHashes& h, DisplacementPair d, std::uint32_t entries) {
  std::uint32_t mixed = d.second + h.f1 * d.first + h.f2;
  return mixed % entries;
}

}  // namespace orvane::config
