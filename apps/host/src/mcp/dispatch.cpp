// MCP JSON-RPC methods of "/mcp": initialize, ping, tools, resources; the audit trail of
// tool calls and resource reads.
#include <nlohmann/json.hpp>

#include <chrono>

#include "access/oauth.hpp"
#include "commands/mcp_tools.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "mcp/agent_http.hpp"
#include "mcp/agent_router.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kDispatchAudit = "orvane::mcp::audit";
constexpr std::string_view kDefaultProtocol = "2025-06-18";

Response rpc_result(const Request& req, const std::optional<json::Value>& id, json::Value result) {
  json::Value v = json::Value::object();
  v["jsonrpc"] = "2.0";
  v["id"] = id.value_or(json::Value());
  v["result"] = std::move(result);
  return json_answer(req, 200, v);
}

Response rpc_error(const Request& req, const std::optional<json::Value>& id, std::int64_t code,
                   std::string message) {
  json::Value v = json::Value::object();
  v["jsonrpc"] = "2.0";
  v["id"] = id.value_or(json::Value());
  json::Value err = json::Value::object();
  err["code"] = code;
  err["message"] = std::move(message);
  v["error"] = std::move(err);
  return json_answer(req, 200, v);
}

json::Value text_content(std::string text) {
  json::Value v = json::Value::object();
  v["type"] = "text";
  v["text"] = std::move(text);
  return v;
}

json::Value tool_error(std::string text) {
  json::Value v = json::Value::object();
  v["content"] = json::Value::array({text_content(std::move(text))});
  v["isError"] = true;
  return v;
}

const json::Value* at_pointer(const json::Value& body, const char* pointer) {
  try {
    const json::Value::json_pointer p(pointer);
    if (!body.contains(p)) return nullptr;
    return &body.at(p);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string string_at(const json::Value& body, const char* pointer) {
  const json::Value* v = at_pointer(body, pointer);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The tool catalogue; the tools themselves are served elsewhere.
json::Value tool_definitions() {
  return json::Value::array();
}

Result<json::Value> call_tool(hub::Hub&, const std::string& name, const std::optional<json::Value>&,
                              const std::string&, const std::string&, bool) {
  return fail(ErrorKind::not_found, "unknown tool: " + name);
}

Result<json::Value> read_capture_resource(const std::string& uri, hub::Hub&) {
  return fail(ErrorKind::not_found, "unknown resource: " + uri);
}

json::Value initialize_result(hub::Hub& hub, const json::Value& body) {
  json::Value r = json::Value::object();
  const json::Value* version = at_pointer(body, "/params/protocolVersion");
  r["protocolVersion"] =
      version != nullptr && version->is_string() ? *version : json::Value(kDefaultProtocol);
  json::Value caps = json::Value::object();
  caps["tools"] = json::Value::object();
  caps["tools"]["listChanged"] = false;
  caps["resources"] = json::Value::object();
  caps["resources"]["listChanged"] = false;
  caps["resources"]["subscribe"] = false;
  r["capabilities"] = std::move(caps);
  json::Value info = json::Value::object();
  info["name"] = "orvane";
  info["version"] = "0.1.0";
  r["serverInfo"] = std::move(info);
  const std::string host_name = hub.machine_name();
  const auto digest = base::sha256(hub.host_id());
  json::Value host = json::Value::object();
  host["name"] = host_name;
  host["key"] = base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 6));
  json::Value meta = json::Value::object();
  meta["com.orvane/host"] = std::move(host);
  r["_meta"] = std::move(meta);
  std::string text;
  if (hub.settings().screen_recording_experiment_on()) {
    text =
        "Orvane captures and records this machine's screens and windows. This machine is "
        "named \"" +
        host_name +
        "\". Use list_sources to discover displays/windows, then capture_screenshot or "
        "start_recording. To watch or control this machine live in a browser, use "
        "list_client_connection_options then request_client_connection. The operator "
        "approves it and you get a short-lived, pre-authorized URL to open in your "
        "browser/preview surface (host source and Input/Drawing controls stay "
        "authoritative).";
  } else {
    text = "Orvane captures this machine's screens and windows. This machine is named \"" +
           host_name +
           "\". Use list_sources to discover displays/windows, then capture_screenshot. To "
           "watch or control this machine live in a browser, use "
           "list_client_connection_options then request_client_connection. The operator "
           "approves it and you get a short-lived, pre-authorized URL to open in your "
           "browser/preview surface (host source and Input/Drawing controls stay "
           "authoritative).";
  }
  r["instructions"] = std::move(text);
  return r;
}

}  // namespace

std::set<std::string> disabled_tools(hub::Hub& hub) {
  std::set<std::string> out = hub.settings().mcp_tool_overrides();
  const auto on = hub.settings().experiments();
  for (const auto& group : commands::mcp_tool_groups()) {
    if (group.experiment.empty() || on.count(std::string(group.experiment)) != 0) continue;
    for (auto name : group.tools) out.emplace(name);
  }
  return out;
}

std::string caller_label(hub::Hub& hub, std::string_view client_id) {
  if (auto row = access::oauth_client_by_id(hub, client_id)) return row->client_name;
  return std::string(client_id);
}

boost::asio::awaitable<Response> dispatch_jsonrpc(const Request& req, std::optional<json::Value> id,
                                                  std::string client_id, std::string session_id,
                                                  bool peer_loopback,
                                                  std::shared_ptr<AgentState> state,
                                                  std::string method, const json::Value& body) {
  hub::Hub& hub = *state->hub;
  if (method.empty()) co_return text_answer(req, 400, "missing method");
  if (method == "initialize") co_return rpc_result(req, id, initialize_result(hub, body));
  if (method == "initialized" || method == "notifications/initialized") {
    co_return http_answer(req, 202, "", "");
  }
  if (method == "ping") co_return rpc_result(req, id, json::Value::object());
  if (method == "tools/list") {
    const auto disabled = disabled_tools(hub);
    json::Value tools = json::Value::array();
    const json::Value all = tool_definitions();
    if (all.is_array()) {
      for (const auto& t : all) {
        const bool off = t.is_object() && t.contains("name") && t["name"].is_string() &&
                         disabled.count(t["name"].get<std::string>()) != 0;
        if (!off) tools.push_back(t);
      }
    }
    json::Value r = json::Value::object();
    r["tools"] = std::move(tools);
    co_return rpc_result(req, id, std::move(r));
  }
  if (method == "tools/call") {
    const std::string name = string_at(body, "/params/name");
    std::optional<json::Value> args;
    if (const json::Value* a = at_pointer(body, "/params/arguments")) args = *a;
    access::count_tool_call(hub, client_id);
    const std::string caller = caller_label(hub, client_id);
    log::emit(log::Level::info, kDispatchAudit, "tool call", {{"caller", caller}, {"tool", name}});
    if (disabled_tools(hub).count(name) != 0) {
      log::emit(log::Level::info, kDispatchAudit, "tool refused (disabled)",
                {{"caller", caller}, {"tool", name}});
      co_return rpc_result(req, id, tool_error("Error: tool \"" + name + "\" is disabled"));
    }
    const auto start = std::chrono::steady_clock::now();
    auto outcome = call_tool(hub, name, args, client_id, session_id, peer_loopback);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (outcome.ok()) {
      log::emit(log::Level::info, kDispatchAudit, "tool ok",
                {{"caller", caller}, {"tool", name}, {"ms", std::to_string(ms)}});
      co_return rpc_result(req, id, std::move(*outcome));
    }
    const std::string why = outcome.error().text();
    log::emit(log::Level::warn, kDispatchAudit, "tool failed: " + why,
              {{"caller", caller}, {"tool", name}, {"ms", std::to_string(ms)}});
    co_return rpc_result(req, id, tool_error("Error: " + why));
  }
  if (method == "resources/list") {
    json::Value r = json::Value::object();
    r["resources"] = json::Value::array();
    co_return rpc_result(req, id, std::move(r));
  }
  if (method == "resources/read") {
    const std::string uri = string_at(body, "/params/uri");
    const std::string caller = caller_label(hub, client_id);
    log::emit(log::Level::info, kDispatchAudit, "resource read",
              {{"caller", caller}, {"uri", uri}});
    auto item = read_capture_resource(uri, hub);
    if (!item.ok()) {
      const std::string why = item.error().text();
      log::emit(log::Level::warn, kDispatchAudit, "resource read failed: " + why,
                {{"caller", caller}, {"uri", uri}});
      co_return rpc_error(req, id, -32602, why);
    }
    json::Value r = json::Value::object();
    r["contents"] = json::Value::array({std::move(*item)});
    co_return rpc_result(req, id, std::move(r));
  }
  co_return rpc_error(req, id, -32601, "Method not found: " + method);
}

}  // namespace orvane::mcp
