// The account's computers (cached 60 s) and devices (cached 15 s), and an agent's request
// for a link to another computer of the account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/answers.hpp"
#include "cloud/http.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/broker_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::cloud {

// The refusal text of an answer outside 200..299: the string at error.message of a JSON
// object body, else the status with its reason phrase.
std::string cloud_error_text(const HttpReply& reply);

// Cached first (60 s), else asks the cloud and caches the answer.
Result<std::vector<CloudHost>> list_cloud_hosts(hub::Hub& hub);
// Always asks the cloud; caches the answer.
Result<std::vector<CloudHost>> fetch_cloud_hosts(hub::Hub& hub);
std::optional<std::vector<CloudHost>> cached_cloud_hosts();
void cache_cloud_hosts(std::vector<CloudHost> hosts);
void clear_cloud_host_cache();

Result<std::vector<CloudDevice>> list_cloud_devices(hub::Hub& hub);
std::optional<std::vector<CloudDevice>> cached_cloud_devices();
void cache_cloud_devices(std::vector<CloudDevice> devices);
void clear_cloud_device_cache();
// The first entry with exactly that key, or none.
std::optional<CloudDevice> find_cloud_device(const std::vector<CloudDevice>& devices,
                                             std::string_view public_key);

// ---- agent links to other computers ----

struct AgentLinkBody {
  net::CloudAgentRef agent;
  std::optional<std::string> conversation, source_id, mode, request_id;
};
std::string write_agent_link_request(const AgentLinkBody& body);

// POST <origin>/v1/hosts/<hostId>/agent-link (the id as one path segment), 55 s.
Result<LinkAnswer> request_agent_link(hub::Hub& hub, std::string_view host_id,
                                      const AgentLinkBody& body);

// One path segment: every byte outside the unreserved set percent-encoded.
std::string path_segment(std::string_view text);

}  // namespace orvane::cloud
