// Base64 (standard with padding; URL-safe without), hex, SHA-256, random bytes, UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::string_view bytes);
std::string base64_encode(const Bytes& bytes);
// Standard alphabet with padding; refuses anything else (whitespace included).
std::optional<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
std::string base64url_encode(const Bytes& bytes);
// URL-safe alphabet without padding.
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);
std::string hex_lower(const Bytes& bytes);
std::optional<Bytes> hex_decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// A SHA-256 fed piece by piece; copies carry the state so far.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hex digits; the state is kept.
  std::string hex() const;

 private:
  void* ctx_;
};

// Cryptographically strong random bytes.
Bytes random_bytes(std::size_t n);
void random_fill(std::uint8_t* out, std::size_t n);

// A random (version 4) UUID in its lower-case hyphenated form.
std::string uuid_v4();

// Compares in time independent of where the inputs differ.
bool constant_time_equal(std::string_view a, std::string_view b);

inline std::string_view as_chars(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace orvane::base
