// A cloud agent's request for a link to this host, as the broker passes it on: checked,
// let through on the agent's standing permission or a live grant, or put to the operator
// (300 s at most), and answered with a one-time link whose fragment carries the host ticket.
// Decisions go to the agents' audit log.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/net/broker_message.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::access {
struct MintedClient;
}

namespace orvane::broker {

// The web client's address, "/?r=", a nonce, "#agent=" and the ticket (base64url).
std::string cloud_link_url(hub::Hub& hub, const access::MintedClient& minted,
                           const std::optional<std::string>& source_id,
                           const std::optional<std::string>& mode,
                           const std::string& web_client_address, const std::string& api_origin);

// Decides the request and calls `done` once with the result (on some thread). The operator
// is given 300 s by the access area's clock. Answers what aborts a request still waiting on
// the operator (its prompt is withdrawn and `done` is never called), or nothing when the
// request was answered at once.
std::function<void()> handle_agent_link_request(std::shared_ptr<hub::Hub> hub,
                                                net::broker::AgentLinkRequest request,
                                                std::string web_client_address,
                                                std::string api_origin,
                                                std::function<void(net::AgentLinkResult)> done);

}  // namespace orvane::broker
