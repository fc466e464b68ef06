#include "hub/cloud/cloud.hpp"

#include "hub/channels.hpp"
#include "hub/hub.hpp"

namespace orvane::hub {
namespace {
constexpr std::string_view kBrokerKey = "broker_enabled";
constexpr std::string_view kCredentialsKey = "cloud_credentials";
}  // namespace

bool Cloud::broker_enabled() {
  return hub_.read_setting(kBrokerKey) == "true";
}

Status Cloud::set_broker_enabled(bool on) {
  ORVANE_TRY(hub_.write_setting(kBrokerKey, on ? "true" : "false"));
  notify(hub_.channels().cloud);
  hub_.emit_if_ready("cloud-broker:changed");
  return {};
}

std::optional<std::string> Cloud::cloud_credentials() {
  auto text = hub_.read_setting(kCredentialsKey);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

Status Cloud::set_cloud_credentials(const std::optional<std::string>& text) {
  ORVANE_TRY(hub_.write_setting(kCredentialsKey, text ? *text : std::string()));
  notify(hub_.channels().cloud);
  return {};
}

}  // namespace orvane::hub
