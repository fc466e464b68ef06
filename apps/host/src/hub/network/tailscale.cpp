#include "hub/network/tailscale.hpp"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>


#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "platform/pty/pty.hpp"

namespace orvane::hub {
namespace {

constexpr std::string_view kNetworkTarget = "orvane::hub::network";

using Clock = std::chrono::steady_clock;

std::optional<std::string> canonical_ip(const std::string& text) {
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
    return std::string(::inet_ntop(AF_INET, buf, out, sizeof out));
  }
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    return std::string(::inet_ntop(AF_INET6, buf, out, sizeof out));
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& default_tailscale_programs() {
  static const std::vector<std::string> programs = {"/usr/local/bin/tailscale", "tailscale"};
  return programs;
}

TailscaleAnswer read_tailscale_output(std::string_view text) {
  TailscaleAnswer answer;
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return answer;
  const json::Value& root = *parsed;
  TailscaleStatus status;
  if (auto it = root.find("TailscaleIPs"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) return answer;
    for (const auto& ip : *it) {
      if (!ip.is_string()) return answer;
      auto canonical = canonical_ip(ip.get<std::string>());
      if (!canonical) return answer;
      status.ips.push_back(*canonical);
    }
  }
  if (status.ips.empty()) {
    answer.kind = TailscaleAnswer::Kind::no_addresses;
    return answer;
  }
  if (auto it = root.find("CurrentTailnet"); it != root.end() && it->is_object()) {
    if (auto name = it->find("Name"); name != it->end() && name->is_string()) {
      status.tailnet = name->get<std::string>();
    }
  }
  answer.kind = TailscaleAnswer::Kind::addresses;
  answer.status = std::move(status);
  return answer;
}

std::optional<TailscaleStatus> tailscale_status(const std::vector<std::string>& programs,
                                                std::chrono::milliseconds limit) {
  for (const auto& program : programs) {
    platform::pty::Command command;
    command.program = program;
    command.args = {"status", "--json"};
    auto run = platform::pty::run_captured(command, Clock::now() + limit);
    if (!run.ok() || run->past_deadline) {
      log::debug(kNetworkTarget, "{} could not be run or did not answer in time", program);
      continue;
    }
    TailscaleAnswer answer = read_tailscale_output(run->out);
    switch (answer.kind) {
      case TailscaleAnswer::Kind::unusable:
        continue;
      case TailscaleAnswer::Kind::no_addresses:
        return std::nullopt;
      case TailscaleAnswer::Kind::addresses:
        return std::move(answer.status);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::hub
