// The agent listener's router: the connection after the listener hands it over, the route
// table, the bearer gate and "/mcp" with its agent sessions.
#include "mcp/agent_router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_http.hpp"
#include "mcp/oauth_server.hpp"
#include "mcp/poll.hpp"
#include "mcp/transfer_targets.hpp"
#include "mcp/watch.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "runtime/asio.hpp"
#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"
#include "wiring/slots.hpp"

namespace orvane::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr std::string_view kRouterLog = "orvane::mcp::transport";
constexpr std::size_t kMcpBodyLimit = 2 * 1024 * 1024;
constexpr std::size_t kRouterHeaderLimit = 8 * 1024;
constexpr std::chrono::seconds kRouterRequestTime{10};
constexpr std::chrono::seconds kRouterIdle{30};

bool is_routed(std::string_view path) {
  return path == "/mcp" || path == "/watch" || path == "/watch/ws" || path == "/poll" ||
         path == "/poll/stop" || path == "/send" || is_oauth_path(path);
}

constexpr std::chrono::seconds kWatchHeartbeat{20};

// Whether the peer of a loopback connection runs as this program's user.
bool peer_is_same_user(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  const auto mine = stream.socket().local_endpoint(ec);
  if (ec) return false;
  const auto peer = stream.socket().remote_endpoint(ec);
  if (ec) return false;
  // The peer's socket is the one whose own end is our remote end.
  const auto uid = server::socket_owner(peer, mine);
  return uid && *uid == ::getuid();
}

Response refusal_closing(const Request& req, unsigned status, std::string text) {
  Response res = text_answer(req, status, std::move(text));
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// Streams one watcher's lines as chunks until the watcher ends or the client goes.
asio::awaitable<void> serve_watch(std::shared_ptr<AgentState> state,
                                  std::shared_ptr<server::AgentExchange> ex,
                                  const std::string& query) {
  beast::tcp_stream& stream = ex->stream;
  const Request& req = ex->request;
  if (!peer_is_same_user(stream)) {
    Response refusal = refusal_closing(req, 403, "Forbidden");
    co_await server::socket_io::write(stream, refusal, server::kAgentWriteStall);
    co_return;
  }
  auto form = parse_form(query);
  if (!form) {
    Response refusal = refusal_closing(req, 400, "Failed to deserialize query string");
    co_await server::socket_io::write(stream, refusal, server::kAgentWriteStall);
    co_return;
  }
  auto& registry = state->hub->area<WatchRegistry>();
  const auto named = form->find("name");
  auto [id, queue] =
      registry.register_feed(clean_feed_name(named == form->end() ? "" : named->second));
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::steady_timer>(executor);
  queue->set_wake([executor, weak = std::weak_ptr<asio::steady_timer>(wake)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });
  http::response<http::empty_body> head{http::status::ok, req.version()};
  head.set(http::field::server, "orvane");
  head.set(http::field::content_type, "text/plain; charset=utf-8");
  head.chunked(true);
  head.keep_alive(false);
  server::ChunkedHead sr{head};
  // Each piece must be taken within the stall time: a watcher that stopped reading ends.
  stream.expires_after(server::kAgentWriteStall);
  boost::system::error_code ec = co_await server::socket_io::write_header(stream, sr);
  auto heartbeat = std::chrono::steady_clock::now() + kWatchHeartbeat;
  while (!ec) {
    bool closed = false;
    std::string chunk;
    if (auto line = queue->pop(closed)) {
      chunk = std::move(*line);
      heartbeat = std::chrono::steady_clock::now() + kWatchHeartbeat;
    } else if (closed) {
      break;
    } else if (std::chrono::steady_clock::now() >= heartbeat) {
      chunk = "PING\n";
      heartbeat += kWatchHeartbeat;
    } else {
      wake->expires_at(heartbeat);
      boost::system::error_code waited;
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, waited));
      continue;
    }
    stream.expires_after(server::kAgentWriteStall);
    ec = co_await server::socket_io::write_chunk(stream, chunk);
  }
  queue->set_wake(nullptr);
  registry.unregister_feed(id);
  if (!ec) {
    stream.expires_after(server::kAgentWriteStall);
    ec = co_await server::socket_io::write_last_chunk(stream);
  }
}

void split_target(std::string_view target, std::string& path, std::string& query) {
  const auto q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

Response unauthorized(const Request& req, const std::string& base_url) {
  const std::string value =
      "Bearer resource_metadata=\"" + base_url + "/.well-known/oauth-protected-resource\"";
  if (!printable_header_value(value)) return text_answer(req, 500, "invalid base URL");
  Response res = text_answer(req, 401, "authorization required");
  res.set(http::field::www_authenticate, value);
  return res;
}

// The answer to a token of an app the operator revoked: refused for good, saying so and how
// the app gets back in (a new sign-in, which the operator is asked to allow).
constexpr std::string_view kRevokedText =
    "the operator revoked this app's access to Orvane on this computer (Settings, Authorized "
    "apps); sign the app in to Orvane again and the operator is asked to allow it";
// Whether the token is one of a revoked app ("revoked"), for the blocking pool.
std::function<Result<std::string>()> revoked_token_job(std::shared_ptr<hub::Hub> hub,
                                                       std::string token) {
  return [hub = std::move(hub), token = std::move(token)]() -> Result<std::string> {
    if (access::token_of_revoked_app(*hub, token)) return std::string("revoked");
    return std::string();
  };
}

Response revoked_answer(const Request& req) {
  Response res = text_answer(req, 403, std::string(kRevokedText));
  res.set(http::field::www_authenticate, "Bearer error=\"invalid_token\", error_description=\"" +
                                             std::string(kRevokedText) + "\"");
  return res;
}

Response no_session_answer(const Request& req, const std::optional<json::Value>& id) {
  json::Value v = json::Value::object();
  v["jsonrpc"] = "2.0";
  v["id"] = id.value_or(json::Value());
  json::Value err = json::Value::object();
  err["code"] = -32000;
  err["message"] = "no live MCP session: send `initialize` to start one";
  v["error"] = std::move(err);
  return json_answer(req, 404, v);
}

// The session id a request names, when it is a usable header value.
std::optional<std::string> session_header(const Request& req) {
  auto id = header_value(req, "mcp-session-id");
  if (!id || !printable_header_value(*id)) return std::nullopt;
  return id;
}

// Serves one watcher on a WebSocket: the lines as text messages without their line feed, a
// ping frame as the heartbeat, a close frame when the watcher is terminated.
asio::awaitable<void> serve_watch_socket(std::shared_ptr<AgentState> state,
                                         std::shared_ptr<server::AgentExchange> ex,
                                         const std::string& query) {
  const Request& req = ex->request;
  if (!peer_is_same_user(ex->stream)) {
    Response refusal = refusal_closing(req, 403, "Forbidden");
    co_await server::socket_io::write(ex->stream, refusal, server::kAgentWriteStall);
    co_return;
  }
  auto form = parse_form(query);
  if (!form || !websocket::is_upgrade(req)) {
    Response refusal = refusal_closing(
        req, 400, form ? "Expected a WebSocket upgrade" : "Failed to deserialize query string");
    co_await server::socket_io::write(ex->stream, refusal, server::kAgentWriteStall);
    co_return;
  }
  const auto named = form->find("name");
  const std::string name = clean_feed_name(named == form->end() ? "" : named->second);
  auto ws = std::make_shared<server::WebSocketStream>(std::move(ex->stream));
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  boost::system::error_code ec = co_await server::socket_io::accept(*ws, req);
  if (ec) co_return;
  auto& registry = state->hub->area<WatchRegistry>();
  auto [id, queue] = registry.register_feed(name);
  auto executor = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::steady_timer>(executor);
  auto gone = std::make_shared<bool>(false);
  queue->set_wake([executor, weak = std::weak_ptr<asio::steady_timer>(wake)] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });
  // Incoming messages are read and dropped; a close frame or an error ends the watcher.
  asio::co_spawn(
      runtime::NamedSteps(executor, "the agent route /watch/ws: the watcher's reader"),
      [ws, wake, gone]() -> asio::awaitable<void> {
        beast::flat_buffer sink;
        boost::system::error_code rec;
        while (!rec) {
          rec = co_await server::socket_io::read(*ws, sink);
          sink.clear();
        }
        *gone = true;
        wake->cancel();
      },
      asio::detached);
  auto heartbeat = std::chrono::steady_clock::now() + kWatchHeartbeat;
  while (!ec && !*gone) {
    bool closed = false;
    if (auto line = queue->pop(closed)) {
      heartbeat = std::chrono::steady_clock::now() + kWatchHeartbeat;
      while (!line->empty() && line->back() == '\n') line->pop_back();
      ec = co_await server::socket_io::write_text(*ws, *line);
    } else if (closed) {
      ec = co_await server::socket_io::close(*ws);
      // The reader sees the peer's answering close; wait a little for it.
      wake->expires_after(std::chrono::seconds(1));
      boost::system::error_code waited;
      if (!*gone) co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, waited));
      break;
    } else if (std::chrono::steady_clock::now() >= heartbeat) {
      heartbeat += kWatchHeartbeat;
      ec = co_await server::socket_io::ping(*ws);
    } else {
      wake->expires_at(heartbeat);
      boost::system::error_code waited;
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, waited));
    }
  }
  queue->set_wake(nullptr);
  registry.unregister_feed(id);
  if (!*gone) beast::get_lowest_layer(*ws).close();
}

asio::awaitable<Response> post_mcp(std::shared_ptr<AgentState> state, const AgentRequest& r,
                                   const std::string& client_id) {
  const Request& req = r.req;
  const auto type = header_value(req, "content-type");
  if (!type || !json_content_type(*type)) {
    co_return text_answer(req, 415, "Expected request with `Content-Type: application/json`");
  }
  auto parsed = json::parse(req.body());
  if (!parsed.ok()) {
    co_return text_answer(req, 400,
                          "Failed to parse the request body as JSON: " + parsed.error().text());
  }
  const json::Value& body = *parsed;
  std::optional<json::Value> id;
  std::string method;
  if (body.is_object()) {
    if (body.contains("id")) id = body["id"];
    if (body.contains("method") && body["method"].is_string()) {
      method = body["method"].get<std::string>();
    }
  }
  hub::Hub& hub = *state->hub;
  std::optional<std::string> live;
  if (auto named = session_header(req);
      named && !named->empty() && access::check_agent_session(hub, *named, client_id)) {
    live = std::move(named);
  }
  if (method != "initialize" && !live) co_return no_session_answer(req, id);
  std::string session;
  if (live) {
    session = std::move(*live);
  } else {
    auto begun = co_await begun_agent_session(state->hub, client_id);
    if (!begun) co_return text_answer(req, 503, "the endpoint is stopping");
    session = std::move(*begun);
  }
  Response res =
      co_await dispatch_jsonrpc(req, id, client_id, session, r.peer_loopback, state, method, body);
  if (printable_header_value(session)) res.set("mcp-session-id", session);
  co_return res;
}

asio::awaitable<Response> delete_mcp(std::shared_ptr<AgentState> state, const Request& req,
                                     const std::string& client_id) {
  auto id = session_header(req);
  if (!id) co_return http_answer(req, 404, "", "");
  auto ended = co_await ended_agent_session(state->hub, *id, client_id);
  if (!ended || !*ended) co_return http_answer(req, 404, "", "");
  co_return http_answer(req, 204, "", "");
}

// The poll feed's routes, for processes of this user only.
Response poll_route(AgentState& state, const AgentRequest& r) {
  const Request& req = r.req;
  if (!r.same_user) return text_answer(req, 403, "Forbidden");
  auto form = parse_form(r.query);
  if (!form) return text_answer(req, 400, "Failed to deserialize query string");
  auto value = [&](const char* k) {
    auto it = form->find(k);
    return it == form->end() ? std::string() : it->second;
  };
  auto& registry = state.hub->area<PollRegistry>();
  const auto m = req.method();
  if (r.path == "/poll/stop") {
    if (m != http::verb::post) return text_answer(req, 405, "Method Not Allowed");
    const std::string id = value("session");
    if (id.empty()) {
      return text_answer(
          req, 200, "stopped " + std::to_string(registry.stop_all_sessions()) + " session(s)\n");
    }
    return text_answer(
        req, 200,
        (registry.stop_session(id) ? "stopped session " : "no such session ") + id + "\n");
  }
  if (m == http::verb::post) {
    return text_answer(req, 200, registry.open_session(clean_feed_name(value("name"))) + "\n");
  }
  if (m != http::verb::get) return text_answer(req, 405, "Method Not Allowed");
  const std::string id = value("session");
  if (id.empty()) return text_answer(req, 400, "missing session id\n");
  auto lines = registry.collect_lines(id);
  if (!lines) return text_answer(req, 404, "unknown or expired session\n");
  std::string body;
  for (const auto& l : *lines) body += l + "\n";
  return text_answer(req, 200, std::move(body));
}

// The offer of one "/send", made outside the coroutine that awaits it.
std::function<Result<std::string>()> send_job(std::shared_ptr<hub::Hub> hub, std::string target,
                                              std::string path) {
  return [hub = std::move(hub), target = std::move(target), path = std::move(path)] {
    return send_transfer(*hub, target, path, send_consumer(*hub, target), std::nullopt);
  };
}

// The "id<TAB>name" lines of the transfer targets, and the target named "to" (an error when
// none is), read on the blocking pool.
std::function<Result<std::string>()> targets_job(std::shared_ptr<hub::Hub> hub) {
  return [hub = std::move(hub)]() -> Result<std::string> {
    std::string body;
    for (const auto& t : list_transfer_targets(*hub)) body += t.id + "\t" + t.shown_name + "\n";
    return body;
  };
}
std::function<Result<std::string>()> find_target_job(std::shared_ptr<hub::Hub> hub,
                                                     std::string to) {
  return [hub = std::move(hub), to = std::move(to)]() -> Result<std::string> {
    return find_transfer_target(*hub, to);
  };
}

// "/send", for processes of this user only: GET lists the transfer targets as
// "id<TAB>name" lines; POST offers the file "path" to the target "to" (an id, or a name in
// any ASCII case), the offer made on the blocking pool. Every answer is a text line.
asio::awaitable<Response> send_route(std::shared_ptr<AgentState> state, AgentRequest r) {
  const Request& req = r.req;
  if (!r.same_user) co_return text_answer(req, 403, "Forbidden");
  hub::Hub& hub = *state->hub;
  if (req.method() == http::verb::get) {
    auto listed = co_await on_blocking_pool(hub, targets_job(state->hub));
    if (!listed || !listed->ok()) {
      co_return text_answer(req, 400, "the list ended before it answered\n");
    }
    co_return text_answer(req, 200, std::move(**listed));
  }
  if (req.method() != http::verb::post) {
    Response res = text_answer(req, 405, "Method Not Allowed");
    res.set(http::field::allow, "GET, POST");
    co_return res;
  }
  auto form = parse_form(r.query);
  if (!form) co_return text_answer(req, 400, "Failed to deserialize query string");
  auto value = [&](const char* k) {
    auto it = form->find(k);
    return it == form->end() ? std::string() : it->second;
  };
  const std::string to = value("to");
  std::string path = value("path");
  if (to.empty() || path.empty()) co_return text_answer(req, 400, "missing device or path\n");
  auto target = co_await on_blocking_pool(hub, find_target_job(state->hub, to));
  if (!target) co_return text_answer(req, 400, "the search ended before it answered\n");
  if (!target->ok()) {
    if (target->error().kind() == ErrorKind::not_found)
      co_return text_answer(req, 404, "no connected device by that name allows transfers\n");
    co_return text_answer(req, 409, target->error().text() + "\n");
  }
  std::function<Result<std::string>()> job = send_job(state->hub, **target, std::move(path));
  auto sent = co_await on_blocking_pool(hub, std::move(job));
  if (!sent) co_return text_answer(req, 400, "the send ended before it answered\n");
  if (!sent->ok()) co_return text_answer(req, 400, sent->error().text() + "\n");
  co_return text_answer(req, 200, **sent + "\n");
}

asio::awaitable<Response> route(std::shared_ptr<AgentState> state, AgentRequest r) {
  const Request& req = r.req;
  if (r.path == "/mcp") {
    auto auth = header_value(req, "authorization");
    std::optional<std::string> token = auth ? bearer_token(*auth) : std::nullopt;
    std::optional<std::string> client;
    if (token) {
      // A token the store verified a moment ago is let in from memory; any other is read
      // from the store on the pool.
      client = access::recently_verified_client(*state->hub, *token);
      if (!client) {
        if (auto found = co_await authenticated_client(state->hub, *token)) client = *found;
      }
    }
    if (!client && token) {
      std::function<Result<std::string>()> job = revoked_token_job(state->hub, *token);
      auto revoked = co_await on_blocking_pool(*state->hub, std::move(job));
      if (revoked && revoked->ok() && **revoked == "revoked") co_return revoked_answer(req);
    }
    if (!client) co_return unauthorized(req, state->base_url);
    if (req.method() == http::verb::post) co_return co_await post_mcp(state, r, *client);
    if (req.method() == http::verb::delete_) co_return co_await delete_mcp(state, req, *client);
    Response res = http_answer(req, 405, "", "");
    res.set(http::field::allow, "POST,DELETE");
    co_return res;
  }
  if (r.path == "/poll" || r.path == "/poll/stop") co_return poll_route(*state, r);
  if (r.path == "/send") co_return co_await send_route(state, r);
  if (auto oauth = oauth_route(state, r)) co_return co_await std::move(*oauth);
  co_return text_answer(req, 404, "Not Found");
}

std::uint16_t port_of_base(const std::string& base) {
  return static_cast<std::uint16_t>(std::stoul(base.substr(base.rfind(':') + 1)));
}

// Reads the connection's next request into the exchange, answering those the listener
// refuses (a foreign Host or Origin: 403) or does not route (404); false when the
// connection is done. A request its peer sent ahead is taken from the buffer at once; the
// answers made ahead are written before the socket is waited on.
asio::awaitable<bool> next_routable(server::AgentExchange& ex, std::uint16_t port) {
  beast::tcp_stream& stream = ex.stream;
  boost::system::error_code ec;
  for (;;) {
    if (!server::take_buffered_request(ex, kRouterHeaderLimit, kMcpBodyLimit)) {
      if (!co_await server::write_ahead(ex)) co_return false;
      stream.expires_after(kRouterIdle);
      server::RequestParser parser;
      parser.header_limit(kRouterHeaderLimit);
      parser.body_limit(kMcpBodyLimit);
      ec = co_await server::socket_io::read_header(stream, ex.buffer, parser);
      if (!ec) {
        stream.expires_after(kRouterRequestTime);
        ec = co_await server::socket_io::read(stream, ex.buffer, parser);
      }
      if (ec) {
        if (ec == http::error::body_limit) {
          Response too_big{http::status::payload_too_large, 11};
          too_big.set(http::field::content_type, "text/plain; charset=utf-8");
          too_big.keep_alive(false);
          too_big.body() = "Payload Too Large";
          too_big.prepare_payload();
          ec = co_await server::socket_io::write(stream, too_big, server::kAgentWriteStall);
        }
        co_return false;
      }
      ex.request = parser.release();
    }
    const Request& next = ex.request;
    const auto host = header_value(next, "host");
    const bool allowed =
        host && server::agent_request_allowed(*host, header_value(next, "origin"), port);
    std::string path, query;
    split_target(std::string_view(next.target().data(), next.target().size()), path, query);
    if (allowed && is_routed(path)) co_return true;
    Response refusal =
        allowed ? text_answer(next, 404, "Not Found") : text_answer(next, 403, "Forbidden");
    refusal.prepare_payload();
    if (!co_await server::answer(ex, refusal)) co_return false;
  }
}

// Answers the handed-over request, then the further requests of the keep-alive connection.
asio::awaitable<void> serve(std::shared_ptr<AgentState> state,
                            std::shared_ptr<server::AgentExchange> ex) {
  beast::tcp_stream& stream = ex->stream;
  boost::system::error_code ec;
  const auto remote = ex->remote;
  const auto mine = ex->local;
  const bool known = remote.port() != 0;
  const bool loopback = known && remote.address().is_loopback();
  const std::uint16_t port = port_of_base(ex->base_url);
  const std::string peer = known ? remote.address().to_string() : std::string();
  for (;;) {
    const Request& req = ex->request;
    AgentRequest r{req, {}, {}, loopback};
    split_target(std::string_view(req.target().data(), req.target().size()), r.path, r.query);
    // The discovery documents are answered at once, among the answers made ahead.
    if (auto document = oauth_document(*state->oauth, req, r.path)) {
      if (!co_await server::answer(*ex, *document)) break;
      if (!co_await next_routable(*ex, port)) break;
      continue;
    }
    // Any other route may wait, or streams: the answers made before it go first.
    if (!co_await server::write_ahead(*ex)) break;
    r.peer = peer;
    r.asker = [remote, mine, peer] {
      // The peer's socket is the one whose own end is our remote end.
      if (auto uid = server::socket_owner(remote, mine)) return "uid " + std::to_string(*uid);
      return "address " + peer;
    };
    r.peer_gone = [fd = stream.socket().native_handle()] {
      char c;
      const auto n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    };
    r.waits_on_person = [ex = ex.get()](bool person) {
      ex->awaits(person ? server::Awaited::person : server::Awaited::host);
    };
    if (r.path == "/poll" || r.path == "/poll/stop" || r.path == "/send")
      r.same_user = peer_is_same_user(stream);
    if (r.path == "/watch" || r.path == "/watch/ws") {
      if (req.method() == http::verb::get) {
        if (r.path == "/watch") {
          co_await serve_watch(state, ex, r.query);
        } else {
          co_await serve_watch_socket(state, ex, r.query);
          co_return;  // the stream has moved into the socket
        }
        break;
      }
      Response res = http_answer(req, 405, "", "");
      res.set(http::field::allow, "GET");
      res.prepare_payload();
      if (!co_await server::answer(*ex, res)) break;
      if (!co_await next_routable(*ex, port)) break;
      continue;
    }
    // A route may wait (on the blocking pool; a consent on the operator for a few seconds,
    // marking itself so); no read or write time runs.
    ex->awaits(server::Awaited::host);
    stream.expires_never();
    // Each request's steps are named by its route.
    auto routed = runtime::await_named(co_await asio::this_coro::executor,
                                       "the agent route " + r.path, route(state, r));
    Response res = co_await std::move(routed);
    res.prepare_payload();
    if (res.result() == http::status::no_content) res.erase(http::field::content_length);
    if (!co_await server::answer(*ex, res)) break;
    if (!co_await next_routable(*ex, port)) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace

// ---- HTTP helpers ----

Response http_answer(const Request& req, unsigned status, std::string_view content_type,
                     std::string body) {
  Response res{static_cast<http::status>(status), req.version()};
  res.set(http::field::server, "orvane");
  if (!content_type.empty()) res.set(http::field::content_type, std::string(content_type));
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::head) res.body() = std::move(body);
  return res;
}

Response text_answer(const Request& req, unsigned status, std::string text) {
  return http_answer(req, status, "text/plain; charset=utf-8", std::move(text));
}

Response json_answer(const Request& req, unsigned status, const json::Value& value) {
  return http_answer(req, status, "application/json", json::write(value));
}

std::optional<std::string> header_value(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

namespace {
std::optional<std::string> form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = base::hex_digit_value(s[i + 1]);
      const int lo = base::hex_digit_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::optional<std::map<std::string, std::string>> parse_form(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto amp = text.find('&', start);
    const std::string_view pair =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      auto name = form_decode(pair.substr(0, eq));
      auto value =
          form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      if (!out.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// ---- pieces with no network ----

bool printable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  if (!printable_header_value(authorization)) return std::nullopt;
  if (authorization.size() < 7 || authorization.substr(0, 7) != "Bearer ") return std::nullopt;
  return std::string(authorization.substr(7));
}

bool json_content_type(std::string_view content_type) {
  std::string mime(content_type.substr(0, content_type.find(';')));
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.pop_back();
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t')) mime.erase(0, 1);
  for (char& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mime == "application/json") return true;
  constexpr std::string_view kApp = "application/";
  return mime.size() > kApp.size() + 5 && mime.compare(0, kApp.size(), kApp) == 0 &&
         mime.compare(mime.size() - 5, 5, "+json") == 0;
}

void wire_agent_router(std::shared_ptr<hub::Hub> hub) {
  struct Bound {
    std::mutex mu;
    std::shared_ptr<AgentState> state;
  };
  auto bound = std::make_shared<Bound>();
  server::slots::agent_router.fill(
      [hub = std::move(hub), bound](std::shared_ptr<server::AgentExchange> ex) -> bool {
        std::string path, query;
        const auto target = ex->request.target();
        split_target(std::string_view(target.data(), target.size()), path, query);
        if (!is_routed(path)) return false;
        std::shared_ptr<AgentState> state;
        {
          std::lock_guard lock(bound->mu);
          if (!bound->state || bound->state->base_url != ex->base_url) {
            auto s = std::make_shared<AgentState>();
            s->hub = hub;
            s->base_url = ex->base_url;
            s->oauth = std::make_shared<OAuthServer>(ex->base_url);
            bound->state = std::move(s);
          }
          state = bound->state;
        }
        auto executor = ex->stream.get_executor();
        // Each step of the request is named for the stall watch, by its route.
        runtime::spawn_reported(
            asio::make_strand(executor), "the agent route " + path,
            serve(std::move(state), std::move(ex)), [](std::optional<std::string_view> what) {
              // What a request's bytes make fail can fail for each.
              const std::string text = what ? "agent request failed: " + std::string(*what)
                                            : std::string("agent request failed");
              log::emit_limited(log::Level::warn, kRouterLog, text.substr(0, 200), "", text);
            });
        return true;
      });
}

}  // namespace orvane::mcp
