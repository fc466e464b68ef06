// The messages between this host and the cloud broker: what the broker sends
// (`BrokerToHost`), what the host sends back (`HostToBroker`), and the agent-link result
// that travels back to the computer that asked for a link.
//
// One WebSocket text message carries one JSON object tagged by "type". The text "pong" is
// the broker's keepalive answer and is set aside before reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/cloud_agent_ref.hpp"
#include "server/net/turn_server.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::net {

// How a link request was let through, in wire order.
enum class LinkAuthorization : std::uint8_t { standing, approved, granted };
// Why no link was made, in wire order.
enum class AgentLinkRefusal : std::uint8_t { disabled, denied, timed_out, invalid_source, limit };
std::string_view link_authorization_tag(LinkAuthorization a);
std::string_view agent_link_refusal_tag(AgentLinkRefusal r);

struct AgentLink {
  std::string url;
  std::int64_t expires_at_ms = 0;
  LinkAuthorization authorization = LinkAuthorization::standing;
  std::string guide;
  bool operator==(const AgentLink&) const = default;
};
struct AgentLinkError {
  AgentLinkRefusal code = AgentLinkRefusal::denied;
  bool operator==(const AgentLinkError&) const = default;
};
using AgentLinkResult = std::variant<AgentLink, AgentLinkError>;

// Appends the result object ("outcome" first, then its fields in order).
void write_agent_link_result(const AgentLinkResult& result, std::string& out);
// Reads a result object; an unknown outcome, authorization or code, a missing field, a
// repeated field or a value of the wrong type refuses the whole record.
Result<AgentLinkResult> read_agent_link_result(const json::Value& value);
// The same reader for a result inside a larger record (read from text, its messages end
// with where the reading stood).
Status read_json(json::Reader& r, AgentLinkResult& out);
Status read_json(json::Reader& r, LinkAuthorization& out);
Status read_json(json::Reader& r, AgentLinkRefusal& out);

namespace broker {
struct Registered {
  std::vector<std::string> ice_servers;
  bool operator==(const Registered&) const = default;
};
struct PeerJoined {
  std::string peer;
  std::vector<TurnServer> turn_servers;
  bool operator==(const PeerJoined&) const = default;
};
struct Turn {
  std::string peer;
  std::vector<TurnServer> turn_servers;
  bool operator==(const Turn&) const = default;
};
struct PeerLeft {
  std::string peer;
  bool operator==(const PeerLeft&) const = default;
};
struct Signal {
  std::string peer;
  std::string payload;
  bool operator==(const Signal&) const = default;
};
struct Error {
  std::string code;
  bool operator==(const Error&) const = default;
};
struct AgentLinkRequest {
  std::string request_id;
  CloudAgentRef agent;
  std::optional<std::string> conversation, source_id, mode;
  bool operator==(const AgentLinkRequest&) const = default;
};

// What the host sends.
struct SignalOut {
  std::string peer;
  std::string payload;
};
struct DropPeer {
  std::string peer;
};
struct RefreshTurn {
  std::string peer;
};
struct AgentLinkAnswer {
  std::string request_id;
  AgentLinkResult result;
};
}  // namespace broker

using BrokerToHost =
    std::variant<broker::Registered, broker::PeerJoined, broker::Turn, broker::PeerLeft,
                 broker::Signal, broker::Error, broker::AgentLinkRequest>;
using HostToBroker =
    std::variant<broker::SignalOut, broker::DropPeer, broker::RefreshTurn, broker::AgentLinkAnswer>;

// Reads one broker text ("pong" already set aside); the error names the first problem met.
Result<BrokerToHost> read_broker_to_host(std::string_view text);
// Compact JSON, keys in their fixed order, "type" first.
std::string write_host_to_broker(const HostToBroker& message);

}  // namespace orvane::net
