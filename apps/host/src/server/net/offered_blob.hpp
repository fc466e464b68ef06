// One blob of a transfer offer: its content hash, size, the path it is offered under and
// its media type. Peers' offers and the Hub's transfer interfaces share this one record.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::net {

struct OfferedBlob {
  std::string hash;
  std::uint64_t size = 0;
  std::string path;
  std::string type;
  bool operator==(const OfferedBlob&) const = default;
};

}  // namespace orvane::net
