// The cloud agent on whose behalf the cloud broker asks this host for an agent link: the value
// of "agent" in the broker's "agent-link-request".
#pragma once

#include <string>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::net {

struct CloudAgentRef {
  std::string id;    // the agent's principal id
  std::string name;  // its display name
  bool operator==(const CloudAgentRef&) const = default;
};

// An object with "id" and "name" (other keys skipped) or an array of exactly those two texts.
// A refusal here refuses the broker message that carries the record.
Status read_json(json::Reader& r, CloudAgentRef& out);

}  // namespace orvane::net
