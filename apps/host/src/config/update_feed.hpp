// Where updates come from and the key that verifies them: the defaults of the updater's
// plugin settings, which the update commands also fall back to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The build setting ORVANE_UPDATE_ENDPOINT (CMake) names the feed; set empty, it names none.
#ifndef ORVANE_UPDATE_ENDPOINT
#define ORVANE_UPDATE_ENDPOINT "https://releases.orvane.app/latest-{{target}}.json"
#endif

namespace orvane::config {

// The update feed: "{{target}}" stands for the platform name ("linux" here). Empty when the
// build names no feed.
inline constexpr std::string_view kUpdateEndpointTemplate = ORVANE_UPDATE_ENDPOINT;

// The feed addresses the updater's settings list: `feed`, or none when it is empty (the
// updater then never asks anything: a check answers that it has no endpoints).
inline std::vector<std::string> update_endpoints(std::string_view feed = kUpdateEndpointTemplate) {
  if (feed.empty()) return {};
  return {std::string(feed)};
}

// The public key that every downloaded update must be signed with: the Base64 of the
// signing tool's public key file (152 characters, letters and digits).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5Q0YxMkJDQUE1NzFGODYKUldTR0gxZXF2QkxQ"
    "cWJoRU1sUG9GV0gvQmc5dXZyaGp6by9TZ1l6RE9QZ0w0Q1Uzc2RYaEVkd3UK";

}  // namespace orvane::config
