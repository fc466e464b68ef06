// How the choice of the session port went at start-up; a shared object that server
// information reports to the pages.
#pragma once

#include <cstdint>

#include "orvane/json/value.hpp"

namespace orvane::commands {

inline constexpr std::uint16_t kDefaultSessionPortBase = 36400;

struct PortStatus {
  enum class Outcome : std::uint8_t { ok, bumped, unavailable };
  Outcome outcome = Outcome::ok;
  std::uint16_t session_port = kDefaultSessionPortBase;  // bumped: the port bound instead
  std::uint16_t default_base = kDefaultSessionPortBase;
  std::uint16_t tried_blocks = 0;  // unavailable: the candidate blocks tried
};

// {"status":"ok"}, {"status":"bumped","sessionPort":p,"defaultBase":b} or
// {"status":"unavailable","defaultBase":b,"triedBlocks":n}
json::Value to_json(const PortStatus& status);

}  // namespace orvane::commands
