// One blob of a transfer offer: its content hash, size, the path it is offered under and
// its media type; the picture that stands for an offer. Peers' offers and the Hub's transfer
// interfaces share this one record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::net {

struct OfferedBlob {
  std::string hash;
  std::uint64_t size = 0;
  std::string path;
  std::string type;
  bool operator==(const OfferedBlob&) const = default;
};

// The picture that stands for an offer.
struct Preview {
  std::string hash;
  std::uint64_t size = 0;
  std::string type;
  std::uint64_t w = 0;
  std::uint64_t h = 0;
  bool operator==(const Preview&) const = default;
};

// Exactly 64 characters 0-9 and a-f.
bool is_blob_hash(std::string_view text);
// 1 to 128 bytes, not "." or "..", no "/", "\", ":" or NUL.
bool is_plain_name(std::string_view text);
// A relative offer path: not empty, no "\", ":" or NUL, and no "/"-separated piece empty,
// "." or "..". Offers, drags and every placing of offered files share it.
bool is_safe_offer_path(std::string_view path);

}  // namespace orvane::net
