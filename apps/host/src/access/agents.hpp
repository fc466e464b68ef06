// Agents on this host: the MCP agent sessions, the cloud agents and their conversations,
// the agent clients (browser sessions opened for an agent with a one-time launch token)
// and the agent-connection requests waiting for the operator.
//
// Locks, each held for one table operation: the pending prompts come before the agent
// sessions and the agent clients; the conversations before the agent clients; the
// remembered answers before the agent clients.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/model.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

inline constexpr std::chrono::seconds kAgentIdle{3600};
inline constexpr std::chrono::seconds kAgentAge{86400};
inline constexpr std::chrono::seconds kLaunchLifetime{300};

// ---- MCP agent sessions ----
std::string begin_agent_session(Hub& hub, std::string_view oauth_client_id);
bool check_agent_session(Hub& hub, std::string_view session_id, std::string_view oauth_client_id);
bool end_agent_session(Hub& hub, std::string_view session_id);
std::size_t reap_agent_sessions(Hub& hub);
json::Value list_agent_sessions(Hub& hub);
std::optional<std::string> agent_session_client(Hub& hub, std::string_view session_id);
// Removes every session of the client; their ids.
std::vector<std::string> remove_client_sessions(Hub& hub, std::string_view oauth_client_id);

// ---- cloud agents and conversations ----
// "cloud:" + byte length of the agent id + ":" + agent id + ":" + conversation.
std::string conversation_key(std::string_view agent_id, std::string_view conversation);
void record_cloud_agent(Hub& hub, std::string_view agent_id, std::string_view name);
std::optional<std::string> lookup_cloud_agent_name(Hub& hub, std::string_view agent_id);
void touch_cloud_conversation(Hub& hub, std::string_view agent_id,
                              std::string_view conversation, std::string_view name);
std::optional<bool> cloud_conversation_answer(Hub& hub, std::string_view agent_id,
                                              std::string_view conversation,
                                              PermissionResource r);
bool end_cloud_conversation(Hub& hub, std::string_view agent_id, std::string_view conversation);
std::size_t reap_cloud_conversations(Hub& hub);
json::Value list_cloud_conversations(Hub& hub);

// ---- agent clients ----
enum class ConnectionMode : std::uint8_t { view, input, drawing, screenshot, record };
std::string_view wire_name(ConnectionMode m);

struct AgentClientOwner {
  PrincipalKind kind = PrincipalKind::agent;  // agent (OAuth client id) or cloud-agent
  std::string id;
  std::optional<std::string> conversation;  // cloud agents only
  Principal principal() const { return Principal{id, kind}; }
};

struct MintedClient {
  std::string client_id;  // "launch_" + UUID
  std::string token;      // handed out once
  std::int64_t expires_at_ms = 0;
};
MintedClient mint_agent_client(Hub& hub, AgentClientOwner owner, std::string_view agent_name,
                               std::optional<std::string> source_id,
                               std::optional<std::string> source_title,
                               std::optional<ConnectionMode> mode);

enum class LaunchRefusal : std::uint8_t { bad_token, revoked, connect_denied };
std::string_view wire_name(LaunchRefusal r);
// The agent name, a refusal, or none when the id is not an agent client.
using LaunchOutcome = std::variant<std::string, LaunchRefusal>;
std::optional<LaunchOutcome> redeem_agent_client(Hub& hub, std::string_view client_id,
                                                 std::string_view token);
std::optional<LaunchOutcome> verify_agent_client(Hub& hub, std::string_view client_id,
                                                 std::string_view token);
std::optional<AgentClientOwner> agent_client_owner(Hub& hub, std::string_view client_id);
std::optional<Principal> agent_client_principal(Hub& hub, std::string_view client_id);
std::optional<ConnectionMode> agent_client_mode(Hub& hub, std::string_view client_id);
std::optional<std::string> client_display_name(Hub& hub, std::string_view client_id);
json::Value list_agent_clients(Hub& hub);
bool remove_agent_client(Hub& hub, std::string_view client_id);
void prune_agent_clients(Hub& hub);
bool revoke_agent_session(Hub& hub, std::string_view client_id);
// Removes the unredeemed clients and the pending requests of an OAuth client.
void drop_unredeemed_of(Hub& hub, std::string_view oauth_client_id);

// ---- agent-connection requests ----
// The network interface a requested session would use.
struct ConnectionInterface {
  std::string id;
  std::string label;
  std::string url;
};
// A virtual monitor asked for instead of a source, in pixels.
struct VirtualMonitorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PendingAgentConnection {
  std::string agent_name;
  std::string requested_at;
  AgentClientOwner owner;
  std::optional<ConnectionInterface> interface;
  std::optional<std::string> source_id;
  std::optional<std::string> source_title;
  std::int64_t expires_at_ms = 0;
  std::optional<VirtualMonitorSize> virtual_monitor;
  std::optional<ConnectionMode> mode;
  std::optional<GrantScope> last_grant;
  // Hands the operator's answer to the waiting requester; false when it stopped waiting.
  std::function<bool(bool)> answer;
};
// Stores a request under a new request id and announces it; answers the id. The
// requester withdraws it with `withdraw_agent_connection` when it stops waiting.
std::string raise_agent_connection(Hub& hub, PendingAgentConnection request);
void withdraw_agent_connection(Hub& hub, std::string_view request_id);
bool respond_agent_connection(Hub& hub, std::string_view request_id, bool approve,
                              GrantScope grant);
json::Value list_pending_agent_connections(Hub& hub);
std::vector<std::string> pending_agent_connection_ids(Hub& hub);
std::size_t count_pending_agent_connections(Hub& hub, PrincipalKind kind);

}  // namespace orvane::access
