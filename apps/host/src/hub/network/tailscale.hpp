// The Tailscale program's view of this machine: its Tailscale addresses and network name.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::hub {

struct TailscaleStatus {
  std::vector<std::string> ips;  // IPv4 and IPv6 addresses in their standard text form
  std::optional<std::string> tailnet;
  bool operator==(const TailscaleStatus&) const = default;
};

// The programs tried in order: the usual install place, then "tailscale" on the PATH.
const std::vector<std::string>& default_tailscale_programs();

// What one program's output says: nothing usable (try the next program), no Tailscale
// addresses (stop), or the addresses.
struct TailscaleAnswer {
  enum class Kind { unusable, no_addresses, addresses } kind = Kind::unusable;
  TailscaleStatus status;
};
TailscaleAnswer read_tailscale_output(std::string_view text);

// Runs each program with "status --json" (an argument vector, no shell), waiting at
// most `limit` for its output; a program that runs longer is killed with everything it
// started and the next one is tried. None when no program answers with addresses.
std::optional<TailscaleStatus> tailscale_status(
    const std::vector<std::string>& programs,
    std::chrono::milliseconds limit = std::chrono::milliseconds(800));

}  // namespace orvane::hub
