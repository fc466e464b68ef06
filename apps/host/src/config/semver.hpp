// Semantic versions (semver.org 2.0.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after "-", or empty
  std::string build;  // dot-separated identifiers after "+", or empty

  bool operator==(const SemVer&) const = default;
  std::string to_string() const;
};

// Strict: three numbers without leading zeros, then optional "-pre" and "+build" parts of
// non-empty [0-9A-Za-z-] identifiers (numeric pre-release identifiers without leading zeros).
Result<SemVer> parse_semver(std::string_view text);

}  // namespace orvane::config
