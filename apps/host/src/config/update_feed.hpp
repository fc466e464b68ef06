// Where updates come from and the key that verifies them: the defaults of the updater's
// plugin settings, which the update commands also fall back to.
#pragma once

#include <string_view>

namespace orvane::config {

// The update feed: "{{target}}" stands for the platform name ("linux" here).
inline constexpr std::string_view kUpdateEndpointTemplate =
    "https://releases.orvane.app/latest-{{target}}.json";
// The public key that every downloaded update must be signed with: the Base64 of the
// signing tool's public key file (152 characters, letters and digits).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5Q0YxMkJDQUE1NzFGODYKUldTR0gxZXF2QkxQ"
    "cWJoRU1sUG9GV0gvQmc5dXZyaGp6by9TZ1l6RE9QZ0w0Q1Uzc2RYaEVkd3UK";

}  // namespace orvane::config
