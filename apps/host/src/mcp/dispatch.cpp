// MCP JSON-RPC methods of "/mcp": initialize, ping, tools, resources; the audit trail of
// tool calls and resource reads.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "commands/mcp_tools.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "mcp/agent_http.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "runtime/answer.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "version.hpp"

namespace orvane::mcp {

namespace asio = boost::asio;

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

}  // namespace

// The pool on which tool calls and resource reads block (grabs, tree walks, files), so
// that they never hold up the endpoint's tasks. No wait for a person holds one of its
// threads: the endpoint awaits the permission gate and the operator's answer itself. Its
// threads are there to block, so the stall watch does not watch them.
struct ToolWorkPool {
  std::shared_ptr<runtime::BlockingPool> workers =
      runtime::BlockingPool::start({.name = "orvane-mcp-work", .max_threads = 8});
};
// run_command's waits for its command (up to ten minutes each) take threads of their own, so
// that sleeping commands never starve the other tools, resource reads or "/send"; more
// commands than threads wait their turn here.
struct CommandWorkPool {
  std::shared_ptr<runtime::BlockingPool> workers =
      runtime::BlockingPool::start({.name = "orvane-mcp-command", .max_threads = 8});
};

// Runs `job` (named `name`) on `workers`; the awaiting coroutine resumes on its own executor
// with the job's value, or with null when the job ended abnormally or the pool is stopping.
// Not a coroutine itself: the job is held by the initiation, never by a coroutine frame.
template <class T>
asio::awaitable<std::shared_ptr<T>> on_pool(std::shared_ptr<runtime::BlockingPool> workers,
                                            std::string name, std::function<T()> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::shared_ptr<T>)>(
      [workers = std::move(workers), name = std::move(name),
       job = std::move(job)](auto handler) mutable {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [held](std::shared_ptr<T> value) {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, [held, value = std::move(value)]() mutable {
            (*held)(std::move(value));
          });
        };
        auto value = std::make_shared<std::shared_ptr<T>>();
        workers->submit(
            std::move(name),
            [job = std::move(job), value]() mutable {
              try {
                *value = std::make_shared<T>(job());
              } catch (...) {
              }
            },
            [finish, value](Status) { finish(std::move(*value)); });
      },
      asio::use_awaitable);
}

template <class T>
asio::awaitable<std::shared_ptr<T>> on_tool_pool(hub::Hub& hub, std::function<T()> job) {
  return on_pool<T>(hub.area<ToolWorkPool>().workers, "an agent's tool work", std::move(job));
}

asio::awaitable<std::shared_ptr<Result<std::string>>> on_blocking_pool(
    hub::Hub& hub, std::function<Result<std::string>()> job) {
  return on_tool_pool<Result<std::string>>(hub, std::move(job));
}

asio::awaitable<std::shared_ptr<Response>> answer_on_blocking_pool(
    hub::Hub& hub, std::function<Response()> job) {
  return on_tool_pool<Response>(hub, std::move(job));
}

asio::awaitable<std::shared_ptr<std::optional<std::string>>> authenticated_client(
    std::shared_ptr<hub::Hub> hub, std::string token) {
  std::function<std::optional<std::string>()> job = [hub, token = std::move(token)] {
    return access::authenticate_access_token(*hub, token);
  };
  return on_tool_pool<std::optional<std::string>>(*hub, std::move(job));
}

asio::awaitable<std::shared_ptr<std::string>> begun_agent_session(std::shared_ptr<hub::Hub> hub,
                                                                  std::string client_id) {
  std::function<std::string()> job = [hub, client_id = std::move(client_id)] {
    return access::begin_agent_session(*hub, client_id);
  };
  return on_tool_pool<std::string>(*hub, std::move(job));
}

asio::awaitable<std::shared_ptr<bool>> ended_agent_session(std::shared_ptr<hub::Hub> hub,
                                                           std::string session_id,
                                                           std::string client_id) {
  std::function<bool()> job = [hub, session_id = std::move(session_id),
                               client_id = std::move(client_id)] {
    if (!access::check_agent_session(*hub, session_id, client_id)) return false;
    access::end_agent_session(*hub, session_id);
    log::emit(log::Level::info, kDispatchAudit, "session ended",
              {{"caller", caller_label(*hub, client_id)}});
    return true;
  };
  return on_tool_pool<bool>(*hub, std::move(job));
}

// Resumes with the operator's answer, or none when it has not come in `wait` (the runtime's
// timer gives the empty answer then).
asio::awaitable<std::optional<bool>> operator_answer(hub::Hub& hub,
                                                     std::shared_ptr<OperatorAnswer> answer,
                                                     std::chrono::milliseconds wait) {
  return runtime::await_answer<std::optional<bool>>(hub.runtime(), std::move(answer), wait,
                                                    std::nullopt);
}

// The gate's readings of the store, one look each on the tools' pool: asking (none when the
// operator was asked) and looking at the answer (none while it is still to come).
std::function<std::optional<Status>()> gate_ask_job(std::shared_ptr<hub::Hub> hub,
                                                    ToolCaller caller, GateAsk ask) {
  return [hub = std::move(hub), caller = std::move(caller), ask = std::move(ask)] {
    return ask_agent_permission(*hub, caller, ask);
  };
}
std::function<std::optional<Status>()> gate_poll_job(std::shared_ptr<hub::Hub> hub,
                                                     ToolCaller caller, GateAsk ask,
                                                     bool expired) {
  return [hub = std::move(hub), caller = std::move(caller), ask = std::move(ask), expired] {
    return poll_agent_permission(*hub, caller, ask, expired);
  };
}

asio::awaitable<Status> require_agent_permission(std::shared_ptr<hub::Hub> hub, ToolCaller caller,
                                                 GateAsk ask) {
  auto asked = co_await on_tool_pool<std::optional<Status>>(*hub, gate_ask_job(hub, caller, ask));
  if (!asked) co_return Status(fail("the work ended abnormally"));
  if (*asked) co_return std::move(**asked);
  const auto deadline = std::chrono::steady_clock::now() + kOperatorWait;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const bool expired = std::chrono::steady_clock::now() >= deadline;
    auto looked = co_await on_tool_pool<std::optional<Status>>(
        *hub, gate_poll_job(hub, caller, ask, expired));
    if (!looked) co_return Status(fail("the work ended abnormally"));
    if (*looked) co_return std::move(**looked);
    pause.expires_after(kGatePoll);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// The blocking jobs, made outside the coroutines that await them.
std::function<Result<json::Value>()> tool_call_job(std::shared_ptr<hub::Hub> hub, std::string name,
                                                   json::Value args, ToolCaller caller) {
  return [hub = std::move(hub), name = std::move(name), args = std::move(args),
          caller = std::move(caller)] { return call_tool(hub, name, args, caller); };
}
std::function<Result<json::Value>()> resource_read_job(std::shared_ptr<hub::Hub> hub,
                                                       std::string uri) {
  return [hub = std::move(hub), uri = std::move(uri)] { return read_capture_resource(uri, *hub); };
}
std::function<Result<PlannedConnection>()> connection_plan_job(std::shared_ptr<hub::Hub> hub,
                                                               json::Value args,
                                                               ToolCaller caller) {
  return [hub = std::move(hub), args = std::move(args), caller = std::move(caller)] {
    return plan_client_connection(*hub, args, caller);
  };
}
std::function<Result<json::Value>()> connection_finish_job(std::shared_ptr<hub::Hub> hub,
                                                           std::shared_ptr<ConnectionPlan> plan,
                                                           std::optional<bool> answer) {
  return [hub = std::move(hub), plan = std::move(plan), answer] {
    return finish_client_connection(*hub, *plan, answer);
  };
}

std::function<Result<std::optional<GateAsk>>()> tool_gate_job(std::shared_ptr<hub::Hub> hub,
                                                               std::string name,
                                                               json::Value args) {
  return [hub = std::move(hub), name = std::move(name), args = std::move(args)] {
    return tool_gate(*hub, name, args);
  };
}

Result<json::Value> ended_abnormally() {
  return fail("the work ended abnormally");
}

asio::awaitable<Result<json::Value>> run_tool(std::shared_ptr<hub::Hub> hub, std::string name,
                                              json::Value args, ToolCaller caller) {
  if (name == "request_client_connection") {
    auto planned = co_await on_tool_pool<Result<PlannedConnection>>(
        *hub, connection_plan_job(hub, std::move(args), caller));
    if (!planned) co_return ended_abnormally();
    if (!planned->ok()) co_return planned->error();
    std::optional<bool> answer;
    if ((*planned)->answer) {
      answer = co_await operator_answer(
          *hub, (*planned)->answer,
          std::chrono::duration_cast<std::chrono::milliseconds>(kOperatorWait));
    }
    auto done = co_await on_tool_pool<Result<json::Value>>(
        *hub, connection_finish_job(hub, (*planned)->plan, answer));
    if (!done) co_return ended_abnormally();
    co_return std::move(*done);
  }
  // The gate's reading of the arguments may look at the screens (the primary display).
  auto gate = co_await on_tool_pool<Result<std::optional<GateAsk>>>(
      *hub, tool_gate_job(hub, name, args));
  if (!gate) co_return ended_abnormally();
  if (!gate->ok()) co_return gate->error();
  if (**gate) {
    Status passed = co_await require_agent_permission(hub, caller, ***gate);
    if (!passed.ok()) co_return passed.error();
    caller.gate_passed = true;
  }
  auto workers = name == "run_command" ? hub->area<CommandWorkPool>().workers
                                       : hub->area<ToolWorkPool>().workers;
  std::string job_name = name;
  auto done = co_await on_pool<Result<json::Value>>(
      std::move(workers), std::move(job_name),
      tool_call_job(hub, std::move(name), std::move(args), caller));
  if (!done) co_return ended_abnormally();
  co_return std::move(*done);
}

namespace {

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
  info["version"] = kVersion;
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

namespace {

// What the endpoint reads from the store about a call, made outside the coroutines that await
// it: the store's lock may be held by a slower holder, and its writes are file work, so they
// never hold a worker of the runtime.
std::function<json::Value()> initialize_job(std::shared_ptr<hub::Hub> hub, json::Value body) {
  return [hub = std::move(hub), body = std::move(body)] { return initialize_result(*hub, body); };
}
std::function<std::set<std::string>()> disabled_tools_job(std::shared_ptr<hub::Hub> hub) {
  return [hub = std::move(hub)] { return disabled_tools(*hub); };
}

// A tool call as the store knows it: counted for its client, the caller's name and whether
// the operator turned the tool off.
// The refusal of a tool that is switched off, naming the switch that gives it back: its
// experiment's while that is off, else its own on the Settings page.
std::string disabled_tool_text(hub::Hub& hub, const std::string& name) {
  std::string text = "Error: tool \"" + name + "\" is disabled";
  const auto on = hub.settings().experiments();
  for (const auto& group : commands::mcp_tool_groups()) {
    if (group.experiment.empty() || on.count(std::string(group.experiment)) != 0) continue;
    if (std::find(group.tools.begin(), group.tools.end(), name) == group.tools.end()) continue;
    // As the Settings page's Experiments list names them.
    const std::string experiment =
        group.experiment == "screen-recording" ? "Screen recording" : std::string(group.experiment);
    return text + ": it needs the \"" + experiment +
           "\" experiment, which the operator can switch on under Developer, Experiments on "
           "Orvane's Settings page";
  }
  if (const auto title = commands::mcp_tool_title(name)) {
    text += ": the operator can switch it on with \"" + std::string(*title) +
            "\" under Agent tools on Orvane's Settings page";
  }
  return text;
}

struct CallRecord {
  std::string caller;
  bool disabled = false;
  std::string refusal;  // what the agent is told when it is
};
std::function<CallRecord()> call_record_job(std::shared_ptr<hub::Hub> hub, std::string client_id,
                                            std::string name) {
  return [hub = std::move(hub), client_id = std::move(client_id), name = std::move(name)] {
    access::count_tool_call(*hub, client_id);
    CallRecord record{caller_label(*hub, client_id), disabled_tools(*hub).count(name) != 0, {}};
    if (record.disabled) record.refusal = disabled_tool_text(*hub, name);
    return record;
  };
}
std::function<std::string()> caller_label_job(std::shared_ptr<hub::Hub> hub,
                                              std::string client_id) {
  return [hub = std::move(hub), client_id = std::move(client_id)] {
    return caller_label(*hub, client_id);
  };
}

asio::awaitable<Response> answer_tool_call(const Request& req, std::optional<json::Value> id,
                                           std::string client_id, std::string session_id,
                                           bool peer_loopback, std::shared_ptr<AgentState> state,
                                           std::string name, json::Value args) {
  auto record = co_await on_tool_pool<CallRecord>(*state->hub,
                                                  call_record_job(state->hub, client_id, name));
  if (!record) co_return rpc_result(req, id, tool_error("Error: the work ended abnormally"));
  const std::string caller = record->caller;
  log::emit(log::Level::info, kDispatchAudit, "tool call", {{"caller", caller}, {"tool", name}});
  if (record->disabled) {
    log::emit(log::Level::info, kDispatchAudit, "tool refused (disabled)",
              {{"caller", caller}, {"tool", name}});
    co_return rpc_result(req, id, tool_error(record->refusal));
  }
  const auto start = std::chrono::steady_clock::now();
  ToolCaller who{client_id, session_id, peer_loopback};
  Result<json::Value> outcome = co_await run_tool(state->hub, name, std::move(args), who);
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

}  // namespace

boost::asio::awaitable<Response> dispatch_jsonrpc(const Request& req, std::optional<json::Value> id,
                                                  std::string client_id, std::string session_id,
                                                  bool peer_loopback,
                                                  std::shared_ptr<AgentState> state,
                                                  std::string method, const json::Value& body) {
  hub::Hub& hub = *state->hub;
  if (method.empty()) co_return text_answer(req, 400, "missing method");
  if (method == "initialize") {
    auto result = co_await on_tool_pool<json::Value>(hub, initialize_job(state->hub, body));
    if (!result) co_return rpc_error(req, id, -32603, "the work ended abnormally");
    co_return rpc_result(req, id, std::move(*result));
  }
  if (method == "initialized" || method == "notifications/initialized") {
    co_return http_answer(req, 202, "", "");
  }
  if (method == "ping") co_return rpc_result(req, id, json::Value::object());
  if (method == "tools/list") {
    auto disabled = co_await on_tool_pool<std::set<std::string>>(hub, disabled_tools_job(state->hub));
    if (!disabled) co_return rpc_error(req, id, -32603, "the work ended abnormally");
    json::Value r = json::Value::object();
    r["tools"] = listed_tools(*disabled);
    co_return rpc_result(req, id, std::move(r));
  }
  if (method == "tools/call") {
    std::string name = string_at(body, "/params/name");
    json::Value args;
    if (const json::Value* a = at_pointer(body, "/params/arguments")) args = *a;
    // The call's steps on the runtime are named by the tool.
    std::string job = "the agent tool " + name;
    auto answered = runtime::await_named(
        co_await asio::this_coro::executor, std::move(job),
        answer_tool_call(req, id, std::move(client_id), std::move(session_id), peer_loopback,
                         state, std::move(name), std::move(args)));
    co_return co_await std::move(answered);
  }
  if (method == "resources/list") {
    json::Value r = json::Value::object();
    r["resources"] = json::Value::array();
    co_return rpc_result(req, id, std::move(r));
  }
  if (method == "resources/read") {
    const std::string uri = string_at(body, "/params/uri");
    auto label = co_await on_tool_pool<std::string>(hub, caller_label_job(state->hub, client_id));
    const std::string caller = label ? *label : client_id;
    log::emit(log::Level::info, kDispatchAudit, "resource read",
              {{"caller", caller}, {"uri", uri}});
    auto read = co_await on_tool_pool<Result<json::Value>>(hub, resource_read_job(state->hub, uri));
    Result<json::Value> item =
        read ? std::move(*read) : Result<json::Value>(fail("the work ended abnormally"));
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
