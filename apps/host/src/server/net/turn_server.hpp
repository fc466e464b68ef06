// One set of TURN relay credentials that the cloud broker hands out for a session's media.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::net {

struct TurnServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  std::optional<std::uint64_t> expires_at;  // seconds since the epoch; none = no known expiry
  bool operator==(const TurnServer&) const = default;
};

// An object {"urls", "username", "credential"[, "expiresAt"]} with its keys in any order
// (others skipped, none twice), or an array of three or four elements in that order.
// "expiresAt" may be null; a negative or fractional one is refused.
Status read_json(json::Reader& r, TurnServer& out);
Result<TurnServer> read_turn_server(const json::Value& value);

}  // namespace orvane::net
