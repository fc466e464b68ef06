// The session server on Beast: the gated accept loop, one task per connection, the routes,
// the "/ws" upgrade, and the agent listener on loopback.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <map>
#include <mutex>
#include <type_traits>

#include "access/devices.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/folders/folders.hpp"
#include "runtime/accept.hpp"
#include "runtime/asio.hpp"
#include "server/http/client_limits.hpp"
#include "server/http/routes.hpp"
#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"
#include "server/net/host_message.hpp"

namespace orvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace slots {
wiring::Slot<std::function<void(std::shared_ptr<UpgradedSocket>, std::string local_ip)>>
    start_session("server.start_session");
wiring::Slot<std::function<bool(std::shared_ptr<AgentExchange>)>> agent_router(
    "server.agent_router");
}  // namespace slots

namespace {

constexpr std::string_view kNetLog = "orvane::server::net";
constexpr std::string_view kServerRoutesLog = "orvane::server::routes";
constexpr std::string_view kMcpLog = "orvane::mcp::transport";
// Agent requests ("/mcp" JSON-RPC bodies) may be up to 2 MiB.
constexpr std::size_t kAgentBodyLimit = 2 * 1024 * 1024;

// ---- unadmitted connections ----

// Counts the open connections of a listener in its table (client_limits.hpp says who
// gives way when it is full): for the session port the ones that no session has admitted,
// closing those that were not admitted in time; for the agent listener all of them. Each
// place keeps a duplicate of its connection's descriptor, so that the book can end the
// connection from any thread (shutdown wakes every pending read and write) without
// touching the socket object its task owns, and without a descriptor number that may have
// been reused.
template <class Table>
class ConnectionBook : public std::enable_shared_from_this<ConnectionBook<Table>> {
 public:
  struct Place;
  using Clock = StrangerTable::Clock;

  explicit ConnectionBook(typename Table::Limits limits) : table_(limits) {}
  ~ConnectionBook() {
    for (const auto& [id, fd] : fds_) ::close(fd);
  }

  // A place for one more connection from `peer`, released when the last holder lets go;
  // none when the peer or the server is at its limit and nobody may give way. On the
  // session port a connection the table refuses may take one of the few places kept for a
  // plain request answered in one exchange, when its address stands clear.
  std::shared_ptr<Place> take(const std::string& peer, int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::lock_guard lock(mu_);
    typename Table::Taken taken;
    bool clear = false;  // before this one: a refusal counts against the address
    if constexpr (std::is_same_v<Table, StrangerTable>) {
      clear = table_.stands_clear(peer, Clock::now());
      taken = table_.take(peer, Clock::now());
    } else {
      taken = table_.take(peer, Clock::now());
    }
    if (taken.evicted) {
      log::emit_limited(log::Level::debug, kNetLog, "evicted", peer,
                        "closing a waiting connection to make room", {{"peer", peer}});
      end_locked(*taken.evicted);
    }
    bool reserved = false;
    if constexpr (std::is_same_v<Table, StrangerTable>) {
      if (!taken.id && clear && reserve_.size() < kPlainRequestReserve) {
        taken.id = kReservedIds | next_reserved_++;
        reserve_.emplace(*taken.id, Reserved{peer});
        reserved = true;
      }
    }
    if (!taken.id) {
      ::close(copy);
      return nullptr;
    }
    fds_.emplace(*taken.id, copy);
    return std::make_shared<Place>(this->shared_from_this(), *taken.id, reserved);
  }

  // Closes the connections that were not admitted in time (the session port's).
  void sweep() {
    std::lock_guard lock(mu_);
    const auto overdue = table_.overdue(Clock::now());
    if (!overdue.empty()) {
      log::emit_limited(log::Level::debug, kNetLog, "admission-deadline", "",
                        "closing connections that were not admitted in time",
                        {{"count", std::to_string(overdue.size())}});
    }
    for (auto id : overdue) end_locked(id);
  }

  struct Place : ConnectionPlace {
    Place(std::shared_ptr<ConnectionBook> book, std::uint64_t id, bool reserved)
        : book(std::move(book)), id(id), reserved(reserved) {}
    ~Place() override { book->release(id); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // The agent listener's: who the connection waits on.
    void awaits(Awaited awaited) override {
      if constexpr (std::is_same_v<Table, RequestTable>) {
        std::lock_guard lock(book->mu_);
        book->table_.serve(id, awaited, Clock::now());
      }
    }
    // The session port's.
    void welcomed() override {
      session_port([&](StrangerTable& t) { t.welcomed(id, Clock::now()); });
    }
    void proving() override {
      session_port([&](StrangerTable& t) { t.proving(id); });
    }
    void admitted(const std::string& device) override {
      session_port([&](StrangerTable& t) { t.admitted(id, Clock::now(), device); });
    }
    void answered() override {
      session_port([&](StrangerTable& t) { t.answered(id); });
      if constexpr (std::is_same_v<Table, StrangerTable>) {
        if (!reserved) return;
        std::lock_guard lock(book->mu_);
        auto it = book->reserve_.find(id);
        if (it == book->reserve_.end() || it->second.answered) return;
        it->second.answered = true;
        // Refused by the table and answered here: the refusal does not count against it.
        book->table_.forgive(it->second.peer, Clock::now());
      }
    }
    bool one_exchange() const override { return reserved; }
    std::shared_ptr<ConnectionBook> book;
    std::uint64_t id;
    bool reserved;

   private:
    template <class Step>
    void session_port(Step step) {
      if constexpr (std::is_same_v<Table, StrangerTable>) {
        if (reserved) return;
        std::lock_guard lock(book->mu_);
        step(book->table_);
      }
    }
  };

 private:
  // The session port's places kept for plain requests: their ids have the top bit set.
  static constexpr std::uint64_t kReservedIds = std::uint64_t{1} << 63;
  struct Reserved {
    std::string peer;
    bool answered = false;
  };

  void release_locked(std::uint64_t id) {
    if constexpr (std::is_same_v<Table, StrangerTable>) {
      if (auto it = reserve_.find(id); it != reserve_.end()) {
        // One that took a kept place and was not answered counts against its address.
        if (!it->second.answered) table_.ended_unproved(it->second.peer, Clock::now());
        reserve_.erase(it);
        return;
      }
      table_.release(id, Clock::now());
    } else {
      table_.release(id);
    }
  }
  // Wakes the connection's task with an error and lets its descriptor go.
  void end_locked(std::uint64_t id) {
    release_locked(id);
    auto it = fds_.find(id);
    if (it == fds_.end()) return;
    ::shutdown(it->second, SHUT_RDWR);
    ::close(it->second);
    fds_.erase(it);
  }
  void release(std::uint64_t id) {
    std::lock_guard lock(mu_);
    release_locked(id);
    auto it = fds_.find(id);
    if (it == fds_.end()) return;
    ::close(it->second);
    fds_.erase(it);
  }

  std::mutex mu_;
  Table table_;
  std::map<std::uint64_t, int> fds_;
  std::map<std::uint64_t, Reserved> reserve_;
  std::uint64_t next_reserved_ = 1;
};

using StrangerBook = ConnectionBook<StrangerTable>;
using AgentBook = ConnectionBook<RequestTable>;

struct ServerState {
  explicit ServerState(const SessionServerOptions& options)
      : book(std::make_shared<StrangerBook>(StrangerTable::Limits{
            kPeerConnectionLimit, kConnectionLimit, kEvictionGrace, options.admission_deadline,
            kAdmissionShelter, kPeerTrialLimit, kTrialLimit})) {}
  std::shared_ptr<hub::Hub> hub;
  fs::path client_root;
  std::shared_ptr<StrangerBook> book;
};

// Runs a task on `executor`, its steps named `name` for the stall watch; what escapes it is
// logged, never thrown at the runtime.
template <class Executor, class Awaitable>
void spawn_task(Executor executor, std::string name, Awaitable task) {
  auto failed = [](std::optional<std::string_view> what) {
    if (!what) {
      log::emit_limited(log::Level::warn, kNetLog, "connection-task-failed", "",
                        "connection task failed");
      return;
    }
    // What a peer's bytes make fail can fail for every connection: once in a while each.
    const std::string text = "connection task failed: " + std::string(*what);
    log::emit_limited(log::Level::warn, kNetLog, text.substr(0, 200), "", text);
  };
  runtime::spawn_reported(executor, std::move(name), std::move(task), failed);
}

// ---- answers ----

Response answer(const Request& req, unsigned status, std::string_view content_type,
                std::string body) {
  Response res{static_cast<http::status>(status), req.version()};
  res.set(http::field::server, "orvane");
  if (!content_type.empty()) res.set(http::field::content_type, std::string(content_type));
  res.keep_alive(req.keep_alive());
  if (status != 204 && status != 304) res.content_length(body.size());
  if (req.method() != http::verb::head) res.body() = std::move(body);
  return res;
}

Response from_route(const Request& req, const RouteAnswer& a) {
  return answer(req, a.status, a.content_type, a.body);
}

Response method_not_allowed(const Request& req, std::string_view allow) {
  Response res = answer(req, 405, "", "");
  res.set(http::field::allow, std::string(allow));
  return res;
}

Response plain_text(const Request& req, unsigned status, std::string text) {
  return answer(req, status, "text/plain; charset=utf-8", std::move(text));
}

// An answer to a request that could not be read; the connection closes after it.
Response closing(unsigned status, std::string text) {
  Response res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

std::string_view content_type_of(const fs::path& file) {
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

std::optional<std::string> read_whole(const fs::path& file) {
  auto text = base::read_file(file);  // opened close-on-exec
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The web client's files; a path with no file behind it gets index.html with 404.
Response static_file(const ServerState& state, const Request& req) {
  const std::string_view target(req.target().data(), req.target().size());
  unsigned status = 200;
  std::optional<std::string> body;
  fs::path file;
  if (auto found = client_file_for(state.client_root, target)) {
    file = *found;
    body = read_whole(file);
  }
  if (!body) {
    status = 404;
    if (auto index = client_file_for(state.client_root, "/index.html")) {
      file = *index;
      body = read_whole(file);
    }
  }
  Response res = body ? answer(req, status, content_type_of(file), std::move(*body))
                      : answer(req, 404, "", "");
  // The service worker's script is never kept in a browser cache.
  if (path_of(target) == "/sw.js") res.set(http::field::cache_control, "no-store");
  return res;
}

std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool same_site(const ServerState& state, const Request& req) {
  const auto host = header(req, http::field::host);
  if (!host) return false;
  return same_site_request(*host, header(req, http::field::origin), state.hub->machine_name());
}

// Form decoding of one query component: "+" is a space, "%XX" a byte.
std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
               base::hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 +
                                      base::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The "resume" key of a "/ws" query: none when absent; an error text when given twice.
struct ResumeQuery {
  std::optional<std::string> token;
  std::optional<std::string> error;
};
ResumeQuery resume_of(std::string_view target) {
  ResumeQuery out;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = form_decode(pair.substr(0, eq));
    if (!key || *key != "resume") continue;
    auto value =
        form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (out.token) {
      out.error = "Failed to deserialize query string: duplicate field `resume`";
      return out;
    }
    out.token = value.value_or(std::string());
  }
  return out;
}

// ---- the WebSocket of a session ----

// Until sessions run here: the greeting, then every message read and dropped until the
// client goes.
asio::awaitable<void> greet_and_drop(std::shared_ptr<UpgradedSocket> socket, hub::Hub& hub) {
  auto& ws = socket->stream();
  const std::string welcome = net::write_host_message(
      net::HostMessage{net::host::Welcome{hub.host_id(), hub.machine_name(), kProtocolVersion}});
  if (co_await socket_io::write_text(ws, welcome)) co_return;
  socket->mark_welcomed();
  beast::flat_buffer buffer;
  for (;;) {
    if (co_await socket_io::read(ws, buffer)) co_return;
    buffer.consume(buffer.size());
  }
}

asio::awaitable<void> serve_websocket(beast::tcp_stream stream, Request req,
                                      std::optional<std::string> resume, std::string local_ip,
                                      std::shared_ptr<ConnectionPlace> ticket,
                                      std::shared_ptr<ServerState> state) {
  stream.expires_never();
  WebSocketStream ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kUnadmittedMessageLimit);
  // A message leaves as one frame: split into 4 KiB pieces (the default), a 64 KiB chunk of
  // a transfer costs sixteen writes here and twice as many reads at the peer.
  ws.auto_fragment(false);
  if (co_await socket_io::accept(ws, req)) co_return;
  auto socket = std::make_shared<UpgradedSocket>(std::move(ws), std::move(ticket));
  if (resume) {
    // The token leaves the registry whatever follows: one token, one hand-over at most.
    auto parked = std::dynamic_pointer_cast<ResumableSession>(
        access::session_for_resume_token(*state->hub, *resume));
    if (parked) {
      if (parked->take_over(socket)) co_return;
    } else {
      boost::system::error_code ec;
      const auto peer = socket->stream().next_layer().socket().remote_endpoint(ec);
      log::emit_limited(log::Level::debug, kServerRoutesLog, "resume-token-unknown",
                        ec ? std::string() : peer.address().to_string(),
                        "resume token not found; starting a fresh session");
    }
  }
  if (auto start = slots::start_session.get()) {
    start(std::move(socket), std::move(local_ip));
    co_return;
  }
  co_await greet_and_drop(std::move(socket), *state->hub);
}

// ---- one HTTP connection ----

// Waits for the first byte of the next request for at most the keep-alive time.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  if (buffer.size() > 0) co_return true;
  boost::system::error_code ec;
  stream.expires_after(kKeepAliveIdle);
  const std::size_t n = co_await stream.async_read_some(
      buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

// Reads one request within the time limit; an unreadable one is answered and ends the
// connection (none is returned then).
// The head must be in within `head_time` (the whole request within kRequestTime on the
// session port).
asio::awaitable<std::optional<Request>> read_request(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t body_limit = kBodyLimit,
    std::chrono::steady_clock::duration head_time = kRequestTime) {
  stream.expires_after(head_time);
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(body_limit);
  IoError ec;
  if (head_time == kRequestTime) {
    ec = co_await socket_io::read(stream, buffer, parser);
  } else {
    ec = co_await socket_io::read_header(stream, buffer, parser);
    if (!ec && !parser.is_done()) {
      stream.expires_after(kRequestTime);
      ec = co_await socket_io::read(stream, buffer, parser);
    }
  }
  if (!ec) co_return parser.release();
  std::optional<Response> refusal;
  if (ec == http::error::header_limit) {
    refusal = closing(431, "Request Header Fields Too Large");
  } else if (ec == http::error::body_limit) {
    refusal = closing(413, "Payload Too Large");
  } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    refusal = closing(400, "Bad Request");
  }
  if (refusal) {
    stream.expires_after(kRequestTime);
    co_await socket_io::write(stream, *refusal);
  }
  co_return std::nullopt;
}

struct AwaitedAnswer {
  std::mutex mu;
  std::optional<RouteAnswer> answer;
};

// The desk pairing answer, which may wait for the cloud, without holding a worker.
asio::awaitable<RouteAnswer> desk_pair(std::shared_ptr<ServerState> state, const Request& req) {
  auto executor = co_await asio::this_coro::executor;
  auto timer =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto awaited = std::make_shared<AwaitedAnswer>();
  const std::string content_type(header(req, http::field::content_type).value_or(""));
  desk_pair_answer(state->hub, content_type, req.body(), [timer, awaited](RouteAnswer a) {
    asio::post(timer->get_executor(), [timer, awaited, a = std::move(a)]() mutable {
      {
        std::lock_guard lock(awaited->mu);
        awaited->answer = std::move(a);
      }
      timer->cancel();
    });
  });
  for (;;) {
    {
      std::lock_guard lock(awaited->mu);
      if (awaited->answer) co_return *awaited->answer;
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> serve_http(tcp::socket socket, std::string local_ip, std::string peer,
                                 std::shared_ptr<ConnectionPlace> ticket,
                                 std::shared_ptr<ServerState> state) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  // A place kept for plain requests serves one, soon, and no socket.
  const bool once = ticket && ticket->one_exchange();
  bool answered = false;
  bool first = true;
  for (;;) {
    if (!first && !co_await await_next_request(stream, buffer)) break;
    first = false;
    // Not a co_await in a conditional expression: g++ 12 destroys its value twice.
    const auto head_time = once ? std::chrono::steady_clock::duration(kPlainRequestTime)
                                : std::chrono::steady_clock::duration(kRequestTime);
    std::optional<Request> read = co_await read_request(stream, buffer, kBodyLimit, head_time);
    if (!read) break;
    Request& req = *read;
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = path_of(target);
    const auto method = req.method();
    const bool get = method == http::verb::get || method == http::verb::head;
    const std::string content_type(header(req, http::field::content_type).value_or(""));

    std::optional<Response> res;
    if (path == "/ws" && once) {
      res = plain_text(req, 503, "Service Unavailable");
      res->set(http::field::retry_after, "1");
    } else if (path == "/ws") {
      if (!get) {
        res = method_not_allowed(req, "GET,HEAD");
      } else if (!same_site(*state, req)) {
        res = plain_text(req, 403, "Forbidden");
      } else if (!websocket::is_upgrade(req)) {
        res = plain_text(req, 400, "Connection header did not include 'upgrade'");
      } else {
        ResumeQuery resume = resume_of(target);
        if (resume.error) {
          res = plain_text(req, 400, *resume.error);
        } else {
          stream.expires_never();
          co_await serve_websocket(std::move(stream), std::move(req), std::move(resume.token),
                                   local_ip, std::move(ticket), state);
          co_return;
        }
      }
    } else if (path == "/api/health") {
      // The host's id and name are not for a page that rebound a foreign name to this
      // address: the same Host and Origin rule as the routes that change state.
      if (!get) {
        res = method_not_allowed(req, "GET,HEAD");
      } else if (!same_site(*state, req)) {
        res = plain_text(req, 403, "Forbidden");
      } else {
        res = from_route(req, health_answer(*state->hub));
      }
    } else if (path == "/api/pair" || path == "/api/pair/dismiss" || path == "/api/desk/pair") {
      if (method != http::verb::post) {
        res = method_not_allowed(req, "POST");
      } else if (!same_site(*state, req)) {
        res = plain_text(req, 403, "Forbidden");
      } else if (path == "/api/pair") {
        res = from_route(req, pair_answer(*state->hub, content_type, req.body(), peer));
      } else if (path == "/api/pair/dismiss") {
        res = from_route(req, dismiss_answer(*state->hub, content_type, req.body()));
      } else {
        res = from_route(req, co_await desk_pair(state, req));
      }
    } else if (get) {
      res = static_file(*state, req);
    } else {
      res = method_not_allowed(req, "GET,HEAD");
    }

    stream.expires_after(kRequestTime);
    if (once) res->keep_alive(false);
    const bool keep = res->keep_alive();
    if (co_await socket_io::write(stream, *res)) break;
    // Answered: the connection is no stranger's that did nothing (one that asked for a
    // socket where none may be had is).
    if (ticket && !answered && !(once && path == "/ws")) {
      ticket->answered();
      answered = true;
    }
    if (!keep) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Admitted when any interface entry with this IPv4 address is enabled; a disabled entry
// with the same address does not veto it. The list and the switches are read afresh.
bool admitted_interface(hub::Hub& hub, const tcp::endpoint& local) {
  if (!local.address().is_v4()) return false;
  const std::string dotted = local.address().to_v4().to_string();
  for (const auto& entry : hub.network().list_interfaces()) {
    if (entry.ip == dotted && entry.enabled) return true;
  }
  return false;
}

using runtime::accept_cloexec;

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor,
                                  std::shared_ptr<ServerState> state) {
  auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await accept_cloexec(*acceptor, io, ec);
    if (ec) {
      if (ec == asio::error::operation_aborted && !acceptor->is_open()) co_return;
      // Descriptors that run out fail every accept: written once in a while, as the lines
      // that peers cause are.
      log::emit_limited(log::Level::warn, kNetLog, "accept-error " + ec.message(), "",
                        "accept error: " + ec.message());
      asio::steady_timer pause(io, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) continue;  // the socket closes as it goes
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;
    if (!admitted_interface(*state->hub, local)) {
      log::emit_limited(
          log::Level::debug, kNetLog, "disabled-interface", remote.address().to_string(),
          "dropping connection on a disabled interface",
          {{"peer", remote.address().to_string() + ":" + std::to_string(remote.port())}});
      continue;
    }
    auto ticket = state->book->take(remote.address().to_string(), socket.native_handle());
    if (!ticket) {
      log::emit_limited(log::Level::debug, kNetLog, "over-connection-limits",
                        remote.address().to_string(),
                        "dropping a connection over the connection limits",
                        {{"peer", remote.address().to_string()}});
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) log::emit(log::Level::debug, kNetLog, "could not set TCP_NODELAY: " + ec.message());
    spawn_task(asio::make_strand(io), "a connection of the session port",
               serve_http(std::move(socket), local.address().to_string(),
                          remote.address().to_string(), std::move(ticket), state));
  }
}

// Once a second, the connections that were not admitted in time are closed, and the log
// writes how many of the lines that anyone can cause it held back.
asio::awaitable<void> sweep_loop(std::shared_ptr<ServerState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    state->book->sweep();
    log::report_held_back();
  }
}

// ---- the agent listener ----

asio::awaitable<void> serve_agent(tcp::socket socket, std::uint16_t port, std::string base,
                                  std::shared_ptr<AgentBook::Place> place) {
  // The connection lives in the exchange, so that a route can keep it, with its place
  // among the listener's connections.
  auto exchange = std::make_shared<AgentExchange>(beast::tcp_stream(std::move(socket)));
  exchange->base_url = std::move(base);
  exchange->place = place;
  beast::tcp_stream& stream = exchange->stream;
  beast::flat_buffer& buffer = exchange->buffer;
  bool first = true;
  for (;;) {
    // A request its peer sent ahead is taken from the buffer at once; else the answers made
    // ahead are written before the next request is waited for.
    if (first || !take_buffered_request(*exchange, kHeaderLimit, kAgentBodyLimit)) {
      if (!first) {
        if (!co_await write_ahead(*exchange)) break;
        if (!co_await await_next_request(stream, buffer)) break;
      }
      std::optional<Request> read =
          co_await read_request(stream, buffer, kAgentBodyLimit, kAgentRequestHeadTime);
      if (!read) break;
      exchange->request = std::move(*read);
    }
    first = false;
    // Worked on now: a full listener makes room from the connections that wait on others.
    exchange->awaits(Awaited::host);
    Request& req = exchange->request;
    std::optional<Response> res;
    const auto host = header(req, http::field::host);
    if (!host || !agent_request_allowed(*host, header(req, http::field::origin), port)) {
      res = plain_text(req, 403, "Forbidden");
    } else if (auto route = slots::agent_router.get(); route && route(exchange)) {
      co_return;
    } else {
      res = plain_text(req, 404, "Not Found");
    }
    if (!co_await answer(*exchange, *res)) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> agent_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::uint16_t port,
                                        std::string base) {
  auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
  // Agents are admitted per request: a full listener closes the connection that has waited
  // longest for its request head to make room (client_limits.hpp).
  auto book = std::make_shared<AgentBook>(
      RequestTable::Limits{kAgentPeerConnectionLimit, kAgentConnectionLimit});
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await accept_cloexec(*acceptor, io, ec);
    if (ec) {
      // Descriptors that run out fail every accept: written once in a while, as the lines
      // that peers cause are.
      log::emit_limited(log::Level::warn, kMcpLog, "accept-error " + ec.message(), "",
                        "accept error: " + ec.message());
      asio::steady_timer pause(io, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec || !remote.address().is_loopback()) continue;
    auto place = book->take(remote.address().to_string(), socket.native_handle());
    if (!place) {
      log::emit_limited(
          log::Level::debug, kMcpLog, "over-connection-limits", remote.address().to_string(),
          "dropping an agent connection over the limits", {{"peer", remote.address().to_string()}});
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    spawn_task(asio::make_strand(io), "an agent's connection",
               serve_agent(std::move(socket), port, base, std::move(place)));
    // The connections taken are read in turn with the ones still to take: a flood that
    // reconnects as fast as it is closed never makes room from a newcomer's place before
    // the newcomer's request is read.
    co_await asio::post(io, asio::use_awaitable);
  }
}

// Lets the process hold more descriptors (up to the system's hard limit, at most 65536), so
// that the open connections (at most 512 unadmitted ones, and the sessions) never starve
// the program's own files.
void raise_descriptor_limit() {
  constexpr rlim_t kWanted = 65536;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t target = std::min(limit.rlim_max, kWanted);
  if (limit.rlim_cur >= target) return;
  limit.rlim_cur = target;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log::emit(log::Level::debug, kNetLog, "could not raise the descriptor limit");
  }
}

}  // namespace

void UpgradedSocket::mark_admitted() {
  mark_proved();
  ticket_.reset();
  stream_.read_message_max(kAdmittedMessageLimit);
}

Status start_session_server(std::shared_ptr<hub::Hub> hub, int listener_fd,
                            SessionServerOptions options) {
  raise_descriptor_limit();
  auto& io = hub->runtime()->io();
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  boost::system::error_code ec;
  acceptor->assign(tcp::v4(), listener_fd, ec);
  if (ec) {
    ::close(listener_fd);
    return fail(ErrorKind::failed, "could not take the session listener over: " + ec.message());
  }
  acceptor->non_blocking(true, ec);
  if (ec)
    return fail(ErrorKind::failed,
                "could not make the session listener non-blocking: " + ec.message());
  // The longest queue of connections waiting to be accepted that the system allows: strangers
  // that reconnect by the thousand a second overflow a short one, and a device's connection
  // dropped there waits a second or three to be sent again.
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) log::emit(log::Level::debug, kNetLog, "could not lengthen the session listener's queue");
  const tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec)
    return fail(ErrorKind::failed,
                "could not read the session listener's address: " + ec.message());
  log::emit(log::Level::info, kNetLog,
            "Orvane server listening on http://" + local.address().to_string() + ":" +
                std::to_string(local.port()));
  auto state = std::make_shared<ServerState>(options);
  state->hub = std::move(hub);
  // The resource folder counts only for the program with its front end up.
  state->client_root =
      client_dir(state->hub && state->hub->can_emit() ? platform::resource_dir() : std::nullopt);
  check_client_dir(state->client_root);
  std::error_code served_ec;
  state->hub->set_web_client_installed(
      fs::is_regular_file(state->client_root / "index.html", served_ec));
  spawn_task(io.get_executor(), "the connection sweep", sweep_loop(state));
  spawn_task(io.get_executor(), "the session port's accept", accept_loop(acceptor, state));
  return {};
}

Result<std::string> start_agent_server(std::shared_ptr<hub::Hub> hub,
                                       const fs::path& connection_file, std::uint16_t port) {
  raise_descriptor_limit();
  auto& io = hub->runtime()->io();
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  auto bind = [&](std::uint16_t p) -> boost::system::error_code {
    boost::system::error_code ec;
    if (acceptor->is_open()) acceptor->close(ec);
    acceptor->open(tcp::v4(), ec);
    if (ec) return ec;
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    // Every connection's buffers are bounded: what a peer sends and never reads, and what
    // it is sent and never takes, stays within them (accepted sockets take these sizes).
    const int size = kAgentSocketBuffer;
    ::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), p), ec);
    if (ec) return ec;
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  };
  if (auto ec = bind(port)) {
    log::emit(log::Level::warn, kMcpLog,
              "MCP port " + std::to_string(port) + " unavailable (" + ec.message() +
                  "); binding an ephemeral loopback port instead");
    if (auto again = bind(0)) {
      return fail(ErrorKind::failed, "could not bind a loopback port: " + again.message());
    }
  }
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec)
    return fail(ErrorKind::failed, "could not read the agent listener's address: " + ec.message());
  const std::string base =
      "http://" + local.address().to_string() + ":" + std::to_string(local.port());
  ORVANE_ASSIGN(const bool owner, claim_connection_file(connection_file, base));
  if (!owner) {
    log::emit(log::Level::info, kMcpLog,
              "another running copy of Orvane owns " + connection_file.string() +
                  "; leaving it naming that copy");
  }
  log::emit(log::Level::info, kMcpLog,
            "Orvane MCP server on " + base + "/mcp (loopback only, OAuth)");
  spawn_task(io.get_executor(), "the agent port's accept",
             agent_accept_loop(acceptor, local.port(), base));
  return base;
}

}  // namespace orvane::server
