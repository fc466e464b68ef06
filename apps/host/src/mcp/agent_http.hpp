// HTTP types and small helpers shared by the agent endpoint's routes (includes Beast).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::mcp {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class OAuthServer;

// What every route of the listener shares.
struct AgentState {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<OAuthServer> oauth;
  std::string base_url;  // "http://127.0.0.1:<port>"
};

// One request as a route sees it.
struct AgentRequest {
  const Request& req;
  std::string path;
  std::string query;  // after "?", without it
  bool peer_loopback = false;
  bool same_user = false;  // the peer runs as this program's user
  std::string peer;        // the peer's address
  // Who asks, for the budgets of registrations and consents: "uid N", the local user the
  // peer runs as, else "address A". Reads the kernel's table of sockets: call it on the
  // blocking pool. None where the route has no connection.
  std::function<std::string()> asker;
  // Whether the peer has closed the connection; none where the route has no connection.
  std::function<bool()> peer_gone;
  // Marks the connection waiting on a person (true) or worked on again (false): one that
  // waits on a person may give way to another connection.
  std::function<void(bool)> waits_on_person;
};

Response http_answer(const Request& req, unsigned status, std::string_view content_type,
                     std::string body);
Response text_answer(const Request& req, unsigned status, std::string text);
Response json_answer(const Request& req, unsigned status, const json::Value& value);
std::optional<std::string> header_value(const Request& req, std::string_view name);

// A query string or form body as a map; none when a name repeats or an escape is broken.
std::optional<std::map<std::string, std::string>> parse_form(std::string_view text);

// The OAuth routes; none when the path is not one of them.
std::optional<boost::asio::awaitable<Response>> oauth_route(std::shared_ptr<AgentState> state,
                                                            AgentRequest request);
// The answer to a discovery document's request, made at once (prepared); none when the path
// is not one of them.
std::optional<Response> oauth_document(const OAuthServer& server, const Request& req,
                                       std::string_view path);
// Whether the path is one of the OAuth routes.
bool is_oauth_path(std::string_view path);

// Runs `job` on the endpoint's blocking pool (where tool calls block) and resumes with its
// value; null when the job ended abnormally or the pool is stopping. Not a coroutine: make
// the job outside the coroutine that awaits it.
boost::asio::awaitable<std::shared_ptr<Result<std::string>>> on_blocking_pool(
    hub::Hub& hub, std::function<Result<std::string>()> job);

// A whole answer made on that pool, for a route whose work is the store's; null as above.
boost::asio::awaitable<std::shared_ptr<Response>> answer_on_blocking_pool(
    hub::Hub& hub, std::function<Response()> job);

// The store work of "/mcp" itself on that pool, as the tools' is, resuming with its value
// (null when the job ended abnormally or the pool is stopping): the client a bearer token
// authenticates, a new agent session of a client, and the end of a session (true when it
// was live and the client's; the audit line says who ended it).
boost::asio::awaitable<std::shared_ptr<std::optional<std::string>>> authenticated_client(
    std::shared_ptr<hub::Hub> hub, std::string token);
boost::asio::awaitable<std::shared_ptr<std::string>> begun_agent_session(
    std::shared_ptr<hub::Hub> hub, std::string client_id);
boost::asio::awaitable<std::shared_ptr<bool>> ended_agent_session(std::shared_ptr<hub::Hub> hub,
                                                                  std::string session_id,
                                                                  std::string client_id);

// The permission gate as the endpoint awaits it: asks the operator when the agent's state is
// ask, then polls the answer every half second for up to 300 s on a timer, holding no thread.
boost::asio::awaitable<Status> require_agent_permission(std::shared_ptr<hub::Hub> hub,
                                                        ToolCaller caller, GateAsk ask);
// One tools/call as the endpoint runs it: the operator's answers awaited, the body on the
// tools' pool (run_command's on a pool of its own).
boost::asio::awaitable<Result<json::Value>> run_tool(std::shared_ptr<hub::Hub> hub,
                                                     std::string name, json::Value args,
                                                     ToolCaller caller);

// One JSON-RPC request of "/mcp", answered whole.
boost::asio::awaitable<Response> dispatch_jsonrpc(const Request& req, std::optional<json::Value> id,
                                                  std::string client_id, std::string session_id,
                                                  bool peer_loopback,
                                                  std::shared_ptr<AgentState> state,
                                                  std::string method, const json::Value& body);

}  // namespace orvane::mcp
