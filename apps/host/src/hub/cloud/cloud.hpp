// The cloud area: the switch that lets the host register with the cloud broker and the
// stored cloud credentials. Both changes are announced on the Hub's cloud channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::hub {

class Hub;

class Cloud {
 public:
  explicit Cloud(Hub& hub) : hub_(hub) {}

  // On exactly when the stored text is "true".
  bool broker_enabled();
  // Writes even an unchanged value; then the cloud channel and "cloud-broker:changed".
  Status set_broker_enabled(bool on);
  // The stored credentials text, unparsed; none when missing or empty.
  std::optional<std::string> cloud_credentials();
  // None stores the empty text (signed out). Then the cloud channel; no event.
  Status set_cloud_credentials(const std::optional<std::string>& text);

 private:
  Hub& hub_;
};

}  // namespace orvane::hub
