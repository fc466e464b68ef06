// The MCP stdio bridge, its token cache and flow lock, and its OAuth authorization helper.
#include "bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "cli.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/text.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/http/client.hpp"

extern char** environ;

namespace orvane::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kBridgeConnectMs = 5000;
constexpr std::int64_t kMcpReadMs = 600000;
constexpr std::int64_t kOAuthReadMs = 30000;
// The whole of the DELETE that ends the session as the bridge exits.
constexpr std::int64_t kEndSessionMs = 2000;
constexpr std::size_t kAnswerCap = 67108864;
constexpr std::size_t kBodyTextCap = 4194304;

const char kPrefix[] = "orvane mcp-bridge: ";

void say(std::string_view text) {
  err(std::string(kPrefix) + std::string(text) + "\n");
}

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string errno_text(int e) {
  return std::error_code(e, std::generic_category()).message();
}

// The first `n` characters of a text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

// ---- HTTP -------------------------------------------------------------------------------

struct Answer {
  long status = 0;
  std::string body;  // at most the cap given, plus one byte when it ran over
  std::vector<std::pair<std::string, std::string>> headers;
  bool over = false;
  std::optional<std::string> header(std::string_view name) const {
    http::Reply r;
    r.headers = headers;
    return r.header(name);
  }
};

struct CallError {
  bool answered = false;  // the body's reading failed after the answer began
  std::string text;
};

// One request through either client of the bridge; the body is kept up to `cap` bytes and
// one more.
std::variant<Answer, CallError> call(std::string method, const std::string& url,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     std::optional<std::string> body, std::int64_t read_ms,
                                     std::size_t cap) {
  http::Request r;
  r.method = std::move(method);
  r.url = url;
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.connect_timeout_ms = kBridgeConnectMs;
  r.stall_ms = read_ms;
  r.protocols = "http,https";
  Answer a;
  bool began = false;
  r.on_body = [&](long, std::string_view piece) {
    began = true;
    const std::size_t room = cap + 1 - a.body.size();
    a.body.append(piece.substr(0, std::min(room, piece.size())));
    if (a.body.size() > cap) {
      a.over = true;
      return false;
    }
    return true;
  };
  auto reply = http::perform(r);
  if (!reply.ok()) return CallError{began, reply.error_text()};
  a.status = reply->status;
  a.headers = reply->headers;
  return a;
}

// The body as text: at most 4 MiB, the empty text when it is not UTF-8.
std::string body_text(const Answer& a) {
  std::string_view b = a.body;
  if (b.size() > kBodyTextCap) b = b.substr(0, kBodyTextCap);
  return base::utf8_valid(b) ? std::string(b) : std::string();
}

std::string describe_call_error(const std::variant<Answer, CallError>& outcome) {
  if (auto* e = std::get_if<CallError>(&outcome)) return e->text;
  const auto& a = std::get<Answer>(outcome);
  return std::to_string(a.status) + ": " + first_chars(body_text(a), 200);
}

bool failed(const std::variant<Answer, CallError>& outcome) {
  return std::holds_alternative<CallError>(outcome) || std::get<Answer>(outcome).status >= 400;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string s;
  for (const auto& [name, value] : fields) {
    if (!s.empty()) s += '&';
    s += encode_query_value(name) + "=" + encode_query_value(value);
  }
  return s;
}

// ---- Cache files ------------------------------------------------------------------------

fs::path cache_file(const BridgeState& s, std::string_view prefix, std::string_view ext) {
  return s.cache_dir / (std::string(prefix) + cache_key(s.label) + std::string(ext));
}

base::Status ensure_cache_dir(const BridgeState& s) {
  return base::ensure_dir(s.cache_dir, true);
}

// Writes a secret file whole: 0600, through "<name>.tmp" and a rename.
base::Status write_secret(const BridgeState& s, const fs::path& target, std::string_view text) {
  if (auto made = ensure_cache_dir(s); !made.ok()) return made;
  base::WriteOptions options;
  options.private_mode = true;
  return base::write_file_atomic(target, text, options);
}

std::optional<TokenRecord> load_tokens(const BridgeState& s) {
  auto bytes = base::read_file(cache_file(s, "tokens-", ".json"));
  if (!bytes.ok()) return std::nullopt;
  auto v = json::parse(*bytes);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const auto& access = json::member_or_null(*v, "access_token");
  const auto& expires = json::member_or_null(*v, "expires_at");
  if (!access.is_string()) return std::nullopt;
  if (!expires.is_number_unsigned() &&
      !(expires.is_number_integer() && expires.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  TokenRecord t;
  t.access_token = access.get<std::string>();
  t.expires_at = expires.get<std::uint64_t>();
  const auto& refresh = json::member_or_null(*v, "refresh_token");
  if (refresh.is_string()) t.refresh_token = refresh.get<std::string>();
  return t;
}

void save_tokens(BridgeState& s, const TokenRecord& t) {
  json::Value v = json::Value::object();
  v["access_token"] = t.access_token;
  v["refresh_token"] = t.refresh_token ? json::Value(*t.refresh_token) : json::Value(nullptr);
  v["expires_at"] = t.expires_at;
  if (auto written = write_secret(s, cache_file(s, "tokens-", ".json"), json::write(v));
      !written.ok()) {
    say("couldn't cache the tokens (" + written.error_text() + ").");
  }
  s.tokens = t;
}

std::optional<ClientRecord> load_client_record(const BridgeState& s) {
  auto bytes = base::read_file(cache_file(s, "client-", ".json"));
  if (!bytes.ok()) return std::nullopt;
  auto v = json::parse(*bytes);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const auto& id = json::member_or_null(*v, "client_id");
  const auto& uris = json::member_or_null(*v, "redirect_uris");
  if (!id.is_string() || !uris.is_array()) return std::nullopt;
  ClientRecord c;
  c.client_id = id.get<std::string>();
  for (const auto& u : uris) {
    if (u.is_string()) c.redirect_uris.push_back(u.get<std::string>());
  }
  return c;
}

base::Status save_client_record(const BridgeState& s, const ClientRecord& c) {
  json::Value v = json::Value::object();
  v["client_id"] = c.client_id;
  v["redirect_uris"] = c.redirect_uris;
  return write_secret(s, cache_file(s, "client-", ".json"), json::write(v));
}

bool fresh(const TokenRecord& t) {
  return t.expires_at > unix_now() + 30;
}

// ---- Flow lock --------------------------------------------------------------------------

// Seconds since the file was last written; none when it is missing or its time cannot be
// read.
std::optional<double> lock_age(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

bool flow_in_flight(const BridgeState& s) {
  auto age = lock_age(cache_file(s, "auth-", ".lock"));
  return age && *age <= 12.0;
}

// The flow lock of one label, held by the helper that created its file. From the moment it
// is taken a keeper thread rewrites the file every 2 s, through discovery and registration
// as well as the wait for consent, so that a slow app never lets the lock go stale while the
// flow lives. Dropping it deletes the file.
class FlowLock {
 public:
  explicit FlowLock(fs::path path) : path_(std::move(path)) {
    keeper_ = base::OwnedThread("orvane-bridge-lock", [this](const base::CancelToken& stop) {
      while (!stop.wait_for(std::chrono::seconds(2))) write();
    });
  }
  ~FlowLock() {
    keeper_.stop();
    ::unlink(path_.c_str());
  }
  FlowLock(const FlowLock&) = delete;
  FlowLock& operator=(const FlowLock&) = delete;

  void set_text(std::string text) {
    {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
    }
    write();
  }

  // Writes the text whole into the file; failures are ignored.
  void write() {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = text_;
    }
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (!text.empty()) (void)!::write(fd, text.data(), text.size());
    ::futimens(fd, nullptr);
    ::close(fd);
  }

 private:
  fs::path path_;
  std::mutex mutex_;
  std::string text_;
  base::OwnedThread keeper_;
};

std::unique_ptr<FlowLock> take_flow_lock(const BridgeState& s) {
  (void)ensure_cache_dir(s);
  const fs::path path = cache_file(s, "auth-", ".lock");
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    auto age = lock_age(path);
    if (!age || *age > 12.0 || *age < 0) ::unlink(path.c_str());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::close(fd);
  return std::make_unique<FlowLock>(path);
}

// ---- Ending the session -----------------------------------------------------------------

// What a DELETE of the session takes, as the last request left it: written by the proxy's
// thread, read by the thread that takes the signals.
struct SessionEnd {
  std::mutex mutex;
  std::string endpoint;
  std::string token;
  std::optional<std::string> session_id;
};

SessionEnd& session_end() {
  static SessionEnd e;
  return e;
}

void publish_session(const BridgeState& s, const std::string& token) {
  auto& e = session_end();
  std::lock_guard lock(e.mutex);
  e.endpoint = s.endpoint;
  e.token = token;
  e.session_id = s.session_id;
}

// Ends the MCP session, so that the app drops the agent from its lists at once. A host that
// is gone or stuck gets 2 s in all: it must not keep an exiting bridge alive.
void end_session(const std::string& endpoint, const std::string& token,
                 const std::string& session_id) {
  http::Request r;
  r.method = "DELETE";
  r.url = endpoint;
  r.headers = {{"Authorization", "Bearer " + token}, {"Mcp-Session-Id", session_id}};
  r.connect_timeout_ms = kEndSessionMs;
  r.timeout_ms = kEndSessionMs;
  r.protocols = "http,https";
  (void)http::perform(r);
}

// The signals that stop an agent and its bridge: SIGINT from Ctrl-C in its terminal (sent
// to the whole process group), SIGTERM from the agent's SDK or a kill, SIGHUP as the
// terminal closes. They are blocked in every thread of the proxy and taken by one thread
// with sigwait, so no handler runs and the work happens on an ordinary thread: the session
// ends, then the signal is raised again with its default action, which gives the exit
// status the agent expects. SIGKILL cannot be caught; a bridge killed so leaves its session
// to the app's idle limit.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void stop_for(int sig) {
  auto& e = session_end();
  // Held until the process ends, so the proxy's own ending cannot run beside this one.
  e.mutex.lock();
  if (e.session_id) end_session(e.endpoint, e.token, *e.session_id);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// Blocks the stop signals in this thread, and so in every thread it starts from now on, and
// starts the thread that takes them. Called before the proxy starts any other thread.
void watch_stop_signals() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Never joined: it ends the process, or the process ends around it.
  base::spawn_named("orvane-bridge-signals", [set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    stop_for(sig);
  }).detach();
}

// ---- Posting ----------------------------------------------------------------------------

enum class PostKind { unauthorized, session_ended, failed };
struct PostError {
  PostKind kind;
  std::string message;
  std::string text() const {
    if (kind == PostKind::unauthorized) return "authorization failed";
    if (kind == PostKind::session_ended) return "the MCP session ended";
    return message;
  }
};
using PostResult = std::variant<std::optional<std::string>, PostError>;

std::variant<std::string, std::string> ensure_bridge_authorized(BridgeState& s, bool force);

bool check_app_moved(BridgeState& s) {
  if (s.endpoint_pinned) return false;
  auto url = read_connection_file();
  if (!url) return false;
  const std::string candidate = *url + "/mcp";
  if (candidate == s.endpoint) return false;
  say("the Orvane app moved to " + candidate + ". Reconnecting there.");
  s.origin = origin_of(candidate);
  s.endpoint = candidate;
  return true;
}

PostResult post_jsonrpc(BridgeState& s, const json::Value& message, bool force) {
  auto token = ensure_bridge_authorized(s, force);
  if (token.index() == 1) return PostError{PostKind::failed, std::get<1>(token)};
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + std::get<0>(token)},
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"}};
  if (s.session_id) headers.emplace_back("Mcp-Session-Id", *s.session_id);
  auto outcome =
      call("POST", s.endpoint, std::move(headers), json::write(message), kMcpReadMs, kAnswerCap);
  if (auto* e = std::get_if<CallError>(&outcome)) {
    if (e->answered)
      return PostError{PostKind::failed, "reading the response failed (" + e->text + ")"};
    return PostError{PostKind::failed, "can't reach the Orvane app at " + s.endpoint + " (" +
                                           e->text + "). Is the app running?"};
  }
  auto& a = std::get<Answer>(outcome);
  if (a.status == 401) return PostError{PostKind::unauthorized, {}};
  if (a.status == 404) return PostError{PostKind::session_ended, {}};
  if (a.status >= 400) {
    return PostError{PostKind::failed, "server rejected the request (" + std::to_string(a.status) +
                                           ": " + first_chars(body_text(a), 200) + ")"};
  }
  if (auto id = a.header("Mcp-Session-Id")) s.session_id = *id;
  publish_session(s, std::get<0>(token));
  if (a.status == 202 || a.status == 204) return std::optional<std::string>();
  if (a.over) {
    return PostError{PostKind::failed,
                     "the response exceeded 64 MB; try a smaller capture (crop a region, or "
                     "capture a single window)"};
  }
  if (!base::utf8_valid(a.body)) {
    return PostError{PostKind::failed, "the response was not valid UTF-8 (invalid UTF-8 sequence)"};
  }
  auto parsed = json::parse(a.body);
  if (!parsed.ok()) {
    return PostError{PostKind::failed,
                     "server sent non-JSON response (" + parsed.error_text() + ")"};
  }
  return std::optional<std::string>(json::write(*parsed));
}

PostResult post_with_retry(BridgeState& s, const json::Value& message) {
  auto result = post_jsonrpc(s, message, false);
  if (auto* e = std::get_if<PostError>(&result); e && e->kind == PostKind::unauthorized) {
    result = post_jsonrpc(s, message, true);
  }
  return result;
}

// ---- Authorization ----------------------------------------------------------------------

struct OAuthEndpoints {
  std::string authorization, token, registration;
};

std::variant<OAuthEndpoints, std::string> bridge_discover(const BridgeState& s) {
  const std::string url = s.origin + "/.well-known/oauth-authorization-server";
  auto outcome = call("GET", url, {}, std::nullopt, kOAuthReadMs, kBodyTextCap);
  if (auto* e = std::get_if<CallError>(&outcome)) {
    return "can't reach the Orvane app at " + s.origin + " (" + e->text + "). Is the app running?";
  }
  const auto& a = std::get<Answer>(outcome);
  if (a.status >= 400) {
    return "OAuth discovery failed at " + url + " (" + std::to_string(a.status) + ": " +
           first_chars(body_text(a), 200) + ")";
  }
  auto v = json::parse(body_text(a));
  if (!v.ok()) return "OAuth metadata is not JSON (" + v.error_text() + ")";
  OAuthEndpoints out;
  for (auto [field, into] :
       {std::pair<const char*, std::string*>{"authorization_endpoint", &out.authorization},
        {"token_endpoint", &out.token},
        {"registration_endpoint", &out.registration}}) {
    const auto& m = json::member_or_null(*v, field);
    if (!m.is_string()) return std::string("OAuth metadata missing ") + field;
    const auto& text = m.get_ref<const std::string&>();
    if (!is_loopback_url(text)) {
      return std::string("OAuth metadata points ") + field + " off this computer (" + text +
             "): refusing";
    }
    *into = text;
  }
  return out;
}

struct Exchange {
  std::optional<TokenRecord> record;
  bool retryable = false;
};

Exchange exchange_bridge_token(const BridgeState& s, const std::string& refresh_token) {
  auto client = load_client_record(s);
  if (!client) return {};
  auto endpoints = bridge_discover(s);
  if (endpoints.index() == 1) return {std::nullopt, true};
  const auto body = form_encode({{"grant_type", "refresh_token"},
                                 {"refresh_token", refresh_token},
                                 {"client_id", client->client_id}});
  auto outcome = call("POST", std::get<0>(endpoints).token,
                      {{"Content-Type", "application/x-www-form-urlencoded"}}, body, kOAuthReadMs,
                      kBodyTextCap);
  if (std::holds_alternative<CallError>(outcome)) return {std::nullopt, true};
  const auto& a = std::get<Answer>(outcome);
  if (a.status >= 400) return {};
  auto v = json::parse(body_text(a));
  if (!v.ok()) return {std::nullopt, true};
  auto record = parse_token_response(*v);
  if (!record) return {std::nullopt, true};
  if (!record->refresh_token) record->refresh_token = refresh_token;
  return {record, false};
}

// Its own session, and the signal mask of a fresh program: the proxy blocks the signals
// that end it in all its threads, and a child would inherit that.
void set_spawn_flags(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The proxy ignores SIGPIPE; the child takes its default again.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::optional<std::string> spawn_authorize_helper(BridgeState& s, pid_t& child) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return "couldn't locate the orvane binary to authorize with (" + errno_text(errno) + ")";
  }
  self[n] = '\0';
  std::vector<std::string> args = {"orvane", "mcp-bridge", "--authorize",
                                   "--name", s.label,      s.endpoint};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ORVANE_BRIDGE_NO_BROWSER=", 25) == 0) continue;
    env_text.emplace_back(*e);
  }
  if (const char* v = std::getenv("ORVANE_BRIDGE_NO_BROWSER"); v != nullptr && s.open_browser) {
    env_text.push_back(std::string("ORVANE_BRIDGE_NO_BROWSER=") + v);
  }
  if (!s.open_browser) env_text.emplace_back("ORVANE_BRIDGE_NO_BROWSER=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int log_fd = -1;
  if (ensure_cache_dir(s).ok()) {
    const fs::path log = cache_file(s, "auth-", ".log");
    log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd >= 0) ::fchmod(log_fd, 0600);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (log_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  set_spawn_flags(attr);
  const int rc = ::posix_spawn(&child, self, &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (log_fd >= 0) ::close(log_fd);
  if (rc != 0) return "couldn't start the authorization helper (" + errno_text(rc) + ")";
  return std::nullopt;
}

std::variant<std::string, std::string> ensure_bridge_authorized(BridgeState& s, bool force) {
  using Answer = std::variant<std::string, std::string>;
  if (!s.tokens) s.tokens = load_tokens(s);
  if (s.tokens && !force && fresh(*s.tokens))
    return Answer(std::in_place_index<0>, s.tokens->access_token);
  if (s.tokens && s.tokens->refresh_token) {
    auto refreshed = exchange_bridge_token(s, *s.tokens->refresh_token);
    if (!refreshed.record && refreshed.retryable) {
      (void)check_app_moved(s);
      refreshed = exchange_bridge_token(s, *s.tokens->refresh_token);
    }
    if (refreshed.record) {
      save_tokens(s, *refreshed.record);
      return Answer(std::in_place_index<0>, refreshed.record->access_token);
    }
  }
  const auto snapshot = load_tokens(s);
  std::optional<Clock::time_point> started;
  pid_t child = -1;
  if (flow_in_flight(s)) {
    say("an authorization is already in flight. Waiting for it.");
  } else {
    if (auto failure = spawn_authorize_helper(s, child))
      return Answer(std::in_place_index<1>, *failure);
    say("authorization needed. Approve in the browser.");
    started = Clock::now();
  }
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  bool shown = false;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child) child = -1;
    if (auto t = load_tokens(s);
        t && fresh(*t) && (!snapshot || t->access_token != snapshot->access_token)) {
      save_tokens(s, *t);
      return Answer(std::in_place_index<0>, t->access_token);
    }
    if (!shown) {
      if (auto text = base::read_file(cache_file(s, "auth-", ".lock")); text.ok()) {
        const std::string url(trim(*text));
        if (url.rfind("http", 0) == 0) {
          say("if no tab opened, visit: " + url);
          shown = true;
        }
      }
    }
    if (flow_in_flight(s)) continue;
    if (started && Clock::now() - *started < std::chrono::seconds(10)) continue;
    break;
  }
  return Answer(std::in_place_index<1>,
                "authorization didn't finish. Approve in the browser, then try again");
}

// ---- Consent callback -------------------------------------------------------------------

std::string page(std::string_view heading, std::string_view text) {
  std::string p =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Orvane \u00b7 Authorize</title>\n<style>\n"
      ":root{color-scheme:dark}\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "padding:24px;box-sizing:border-box;background:oklch(0.155 0.008 25);"
      "color:oklch(0.963 0.009 78);font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif}\n"
      ".card{max-width:420px;width:100%;background:oklch(0.2 0.01 25);"
      "border:1px solid color-mix(in oklch,oklch(0.963 0.009 78) 9%,transparent);"
      "border-radius:0.75rem;padding:28px;box-shadow:0 12px 48px rgba(0,0,0,.45);"
      "box-sizing:border-box}\n"
      ".badge{width:44px;height:44px;border-radius:11px;display:flex;align-items:center;"
      "justify-content:center;background:oklch(0.58 0.223 23.5 / 15%);"
      "color:oklch(0.58 0.223 23.5)}\n"
      ".badge svg{width:22px;height:22px}\n"
      "h1{margin:18px 0 0;font-size:1.15rem;font-weight:600}\n"
      ".sub{margin:8px 0 0;color:oklch(0.72 0.014 45);font-size:.9rem}\n"
      ".foot{margin-top:20px;color:oklch(0.72 0.014 45);font-size:.72rem}\n"
      "</style>\n</head>\n<body>\n<main class=\"card\">\n"
      "<div class=\"badge\"><svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
      "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\">"
      "<polygon points=\"23 7 16 12 23 17 23 7\"/>"
      "<rect x=\"1\" y=\"5\" width=\"15\" height=\"14\" rx=\"2\" ry=\"2\"/></svg></div>\n"
      "<h1>";
  p += heading;
  p += "</h1>\n<p class=\"sub\">";
  p += text;
  p += "</p>\n<div class=\"foot\">Orvane \u00b7 local "
       "authorization</div>\n</main>\n</body>\n</html>\n";
  return p;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer_page(int fd, const std::string& body) {
  send_all(fd,
           "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: "
               "frame-ancestors 'none'\r\nConnection: close\r\n\r\n" +
               body);
}

void answer_text(int fd, int status, std::string_view reason, std::string_view body) {
  send_all(fd,
           "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(body));
}

std::string query_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 && base::hex_digit_value(text[i + 1]) >= 0 &&
               base::hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 +
                                 base::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return base::utf8_lossy(bytes);
}

struct CallbackEnd {
  std::optional<std::string> code;
  std::string failure;
};

// One request on the callback listener: an end of the wait, or none to go on waiting.
std::optional<CallbackEnd> handle_callback(int fd, const std::string& state) {
  struct timeval tv {
    5, 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[8192];
  while (head.find('\n') == std::string::npos && head.size() < sizeof buf) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (head.empty()) return std::nullopt;
      break;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::string_view line(head);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2 || words[1].rfind("/callback", 0) != 0) {
    answer_text(fd, 404, "Not Found", "not found");
    return std::nullopt;
  }
  std::string_view target = words[1];
  auto q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t from = 0;
  while (from <= query.size()) {
    auto amp = query.find('&', from);
    auto piece = query.substr(from, amp == std::string_view::npos ? query.npos : amp - from);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      fields.emplace_back(
          query_decode(piece.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : query_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : fields) {
      if (n == name) return &v;
    }
    return nullptr;
  };
  const std::string failure_text =
      "The request ended with <strong>{}</strong>. Close this tab and trigger a Orvane tool from "
      "your agent to try again.";
  auto failure_page = [&](const std::string& reason) {
    std::string t = failure_text;
    t.replace(t.find("{}"), 2, html_escape(reason));
    answer_page(fd, page("Authorization didn't complete", t));
  };
  if (const auto* error = first("error")) {
    failure_page(*error);
    return CallbackEnd{std::nullopt, "authorization was not granted (" + *error + ")"};
  }
  if (const auto* code = first("code")) {
    bool matched = false;
    for (const auto& [n, v] : fields) {
      if (n == "state" && v == state) matched = true;
    }
    if (matched) {
      answer_page(fd, page("You're connected",
                           "Orvane authorized this agent. You can close this tab and go back to "
                           "your agent."));
      return CallbackEnd{*code, {}};
    }
    failure_page("state mismatch");
    return CallbackEnd{std::nullopt, "authorization callback failed the state check"};
  }
  answer_text(fd, 400, "Bad Request", "missing code");
  return std::nullopt;
}

std::variant<TokenRecord, std::string> bridge_authorize(BridgeState& s, FlowLock& lock) {
  auto discovered = bridge_discover(s);
  if (auto* message = std::get_if<std::string>(&discovered)) return *message;
  const auto endpoints = std::get<OAuthEndpoints>(discovered);
  std::vector<std::string> uris;
  for (auto port : s.callback_ports) {
    uris.push_back("http://127.0.0.1:" + std::to_string(port) + "/callback");
  }
  std::optional<ClientRecord> client = load_client_record(s);
  if (client) {
    bool all = true;
    for (const auto& u : uris) {
      all = all && std::find(client->redirect_uris.begin(), client->redirect_uris.end(), u) !=
                       client->redirect_uris.end();
    }
    if (all) {
      auto probe = call(
          "GET", endpoints.authorization + "?client_id=" + encode_query_value(client->client_id),
          {}, std::nullopt, kOAuthReadMs, kBodyTextCap);
      if (auto* a = std::get_if<Answer>(&probe);
          a && a->status >= 400 && body_text(*a).find("unknown client_id") != std::string::npos) {
        all = false;
      }
    }
    if (!all) client.reset();
  }
  if (!client) {
    json::Value body = json::Value::object();
    body["client_name"] = s.label;
    body["redirect_uris"] = uris;
    auto outcome = call("POST", endpoints.registration, {{"Content-Type", "application/json"}},
                        json::write(body), kOAuthReadMs, kBodyTextCap);
    if (failed(outcome)) return "client registration failed (" + describe_call_error(outcome) + ")";
    auto v = json::parse(body_text(std::get<Answer>(outcome)));
    if (!v.ok()) return "registration endpoint sent non-JSON (" + v.error_text() + ")";
    const auto& id = json::member_or_null(*v, "client_id");
    if (!id.is_string()) return std::string("registration response missing client_id");
    client = ClientRecord{id.get<std::string>(), uris};
    if (auto saved = save_client_record(s, *client); !saved.ok()) {
      say("couldn't cache the client registration (" + saved.error_text() + ").");
    }
  }
  // The listener on the first free callback port.
  int listener = -1;
  std::uint16_t port = 0;
  for (auto p : s.callback_ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        listener = fd;
        port = ntohs(bound.sin_port);
        break;
      }
    }
    ::close(fd);
  }
  if (listener < 0)
    return std::string("no callback port free. Is another authorization already running?");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{listener};
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  const std::string verifier = base::base64url_encode(base::random_bytes(64));
  const auto digest = base::sha256(verifier);
  const std::string challenge = base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  const std::string state = base::base64url_encode(base::random_bytes(32));
  const std::string consent = endpoints.authorization + "?response_type=code&client_id=" +
                              encode_query_value(client->client_id) +
                              "&redirect_uri=" + encode_query_value(redirect) +
                              "&code_challenge=" + encode_query_value(challenge) +
                              "&code_challenge_method=S256&state=" + encode_query_value(state) +
                              "&scope=mcp&resource=" + encode_query_value(s.endpoint);
  lock.set_text(consent);
  say("if no tab opened, visit: " + consent);
  if (s.open_browser) open_browser(consent);
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
    return "callback server failed (" + errno_text(errno) + ")";
  }
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  auto written = Clock::now();
  std::optional<std::string> code;
  while (!code) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return "callback server failed (" + errno_text(errno) + ")";
      }
      if (Clock::now() >= deadline) {
        return std::string("authorization timed out: no approval arrived within 5 minutes");
      }
      if (Clock::now() - written > std::chrono::seconds(1)) {
        lock.write();
        written = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto end = handle_callback(conn, state);
    ::close(conn);
    if (end) {
      if (!end->code) return end->failure;
      code = end->code;
    }
  }
  const auto body = form_encode({{"grant_type", "authorization_code"},
                                 {"code", *code},
                                 {"redirect_uri", redirect},
                                 {"client_id", client->client_id},
                                 {"code_verifier", verifier}});
  auto outcome =
      call("POST", endpoints.token, {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
           kOAuthReadMs, kBodyTextCap);
  if (failed(outcome)) return "token exchange failed (" + describe_call_error(outcome) + ")";
  auto v = json::parse(body_text(std::get<Answer>(outcome)));
  if (!v.ok()) return "token endpoint sent non-JSON (" + v.error_text() + ")";
  auto record = parse_token_response(*v);
  if (!record) return std::string("token response missing access_token");
  return *record;
}

int helper_main(BridgeState& s) {
  say("authorizing " + s.label + ". Approve in the browser.");
  auto lock = take_flow_lock(s);
  if (!lock) {
    say("another flow holds the lock; leaving it to that one.");
    return 0;
  }
  auto outcome = bridge_authorize(s, *lock);
  if (auto* message = std::get_if<std::string>(&outcome)) {
    say(*message);
    return 1;
  }
  save_tokens(s, std::get<TokenRecord>(outcome));
  say("authorized.");
  return 0;
}

// ---- The proxy --------------------------------------------------------------------------

// False when the agent's end of standard output is gone (EPIPE) or it failed otherwise.
bool write_answer(std::string_view text) {
  out(text);
  out("\n");
  flush_out();
  return !std::ferror(stdout);
}

// False when its answer could not be written.
bool handle_line(BridgeState& s, const json::Value& message) {
  if (message.is_object() && json::member_or_null(message, "method") == "initialize") {
    s.remembered_initialize = message;
  }
  auto result = post_with_retry(s, message);
  if (auto* e = std::get_if<PostError>(&result)) {
    bool recovered = false;
    if (e->kind == PostKind::session_ended) {
      s.session_id.reset();
      if (s.remembered_initialize) {
        const json::Value replay = *s.remembered_initialize;
        (void)post_with_retry(s, replay);
        if (s.session_id) {
          auto again = post_with_retry(s, message);
          if (!std::holds_alternative<PostError>(again)) {
            result = std::move(again);
            recovered = true;
          }
        }
      }
    }
    if (!recovered && check_app_moved(s)) result = post_with_retry(s, message);
  }
  if (auto* e = std::get_if<PostError>(&result)) {
    const std::string text = e->text();
    say(text);
    if (message.is_object() && message.contains("id") && !message["id"].is_null()) {
      json::Value answer = json::Value::object();
      answer["jsonrpc"] = "2.0";
      answer["id"] = message["id"];
      json::Value error = json::Value::object();
      error["code"] = -32000;
      error["message"] = "orvane bridge: " + text;
      answer["error"] = std::move(error);
      return write_answer(json::write(answer));
    }
    return true;
  }
  if (const auto& text = std::get<0>(result)) return write_answer(*text);
  return true;
}

int proxy(BridgeState& s) {
  // An agent gone before its answer makes the write fail (EPIPE), not kill the bridge: it
  // still ends its session.
  ::signal(SIGPIPE, SIG_IGN);
  watch_stop_signals();
  char* line = nullptr;
  std::size_t room = 0;
  int status = 0;
  while (true) {
    errno = 0;
    const ssize_t n = ::getline(&line, &room, stdin);
    if (n < 0) {
      const int e = errno;
      if (std::ferror(stdin)) {
        std::free(line);
        say("stdin failed (" + errno_text(e) + ").");
        return 1;
      }
      break;
    }
    std::string_view text(line, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!base::utf8_valid(text)) {
      std::free(line);
      say("stdin failed (stream did not contain valid UTF-8).");
      return 1;
    }
    if (trim(text).empty()) continue;
    auto message = json::parse(text);
    if (!message.ok()) {
      say("skipping non-JSON input line (" + message.error_text() + ").");
      continue;
    }
    if (!handle_line(s, *message)) {
      const int e = errno;
      say("stdout failed (" + errno_text(e) + ").");
      status = 1;
      break;
    }
  }
  std::free(line);
  if (s.session_id) {
    auto token = ensure_bridge_authorized(s, false);
    auto& e = session_end();
    std::lock_guard lock(e.mutex);
    if (token.index() == 0) end_session(s.endpoint, std::get<0>(token), *s.session_id);
    e.session_id.reset();
  }
  return status;
}

}  // namespace

std::string cache_key(std::string_view label) {
  std::string key;
  for (std::size_t i = 0; i < label.size();) {
    const unsigned char c = static_cast<unsigned char>(label[i]);
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += '-';
    }
    i += std::min(len, label.size() - i);
  }
  const auto start = key.find_first_not_of('-');
  if (start == std::string::npos) return "default";
  return key.substr(start, key.find_last_not_of('-') + 1 - start);
}

std::string origin_of(std::string_view url) {
  auto scheme = url.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto slash = url.find('/', from);
  return std::string(url.substr(0, slash));
}

std::optional<TokenRecord> parse_token_response(const json::Value& value) {
  const auto& access = json::member_or_null(value, "access_token");
  if (!access.is_string()) return std::nullopt;
  TokenRecord t;
  t.access_token = access.get<std::string>();
  const auto& refresh = json::member_or_null(value, "refresh_token");
  if (refresh.is_string()) t.refresh_token = refresh.get<std::string>();
  const auto& expires = json::member_or_null(value, "expires_in");
  std::uint64_t seconds = 3600;
  if (expires.is_number_unsigned()) {
    seconds = expires.get<std::uint64_t>();
  } else if (expires.is_number_integer() && expires.get<std::int64_t>() >= 0) {
    seconds = static_cast<std::uint64_t>(expires.get<std::int64_t>());
  }
  t.expires_at = unix_now() + seconds;
  return t;
}

std::string html_escape(std::string_view text) {
  std::string s;
  for (char c : text) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&#39;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

std::optional<std::vector<std::uint16_t>> parse_callback_ports(std::string_view text) {
  std::vector<std::uint16_t> ports;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() || value == 0 ||
        value > 65535)
      return std::nullopt;
    ports.push_back(static_cast<std::uint16_t>(value));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

void open_browser(const std::string& url) {
  // xdg-open takes an argument that starts with "-" as an option of its own.
  if (url.empty() || url.front() == '-') {
    say("couldn't open the browser (not a URL: " + url + "). Use the URL above.");
    return;
  }
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  // Its own session, and nothing of it on standard output, which carries data.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  set_spawn_flags(attr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) say("couldn't open the browser (" + errno_text(rc) + "). Use the URL above.");
}

int bridge_main(const Words& words) {
  std::optional<std::string> name;
  std::optional<std::string> endpoint;
  bool authorize = false;
  std::optional<std::string> problem;
  for (std::size_t i = 0; i < words.size() && !problem; ++i) {
    const std::string& w = words[i];
    if (w == "--name") {
      if (i + 1 >= words.size()) {
        problem = "--name needs a value";
      } else {
        name = words[++i];
      }
    } else if (w.rfind("--name=", 0) == 0) {
      name = w.substr(7);
    } else if (w == "--authorize") {
      authorize = true;
    } else if (w.rfind("http://", 0) == 0 || w.rfind("https://", 0) == 0) {
      if (endpoint) {
        problem = "unexpected extra argument: " + w;
      } else {
        endpoint = w;
      }
    } else {
      problem = "unexpected argument: " + w;
    }
  }
  if (problem) {
    say(*problem);
    err("usage: orvane mcp-bridge [--name <label>] [<endpoint-url>]\n");
    return 1;
  }
  BridgeState s;
  s.label = name ? *name : std::string("Coding agent");
  // The ports the browser's answer may come back on, in place of the usual three.
  if (const char* v = std::getenv("ORVANE_BRIDGE_CALLBACK_PORTS"); v != nullptr) {
    auto ports = parse_callback_ports(v);
    if (!ports) {
      say(std::string("ORVANE_BRIDGE_CALLBACK_PORTS takes port numbers separated by commas, got \"") +
          v + "\"");
      return 1;
    }
    s.callback_ports = std::move(*ports);
  }
  if (endpoint) {
    if (!is_loopback_url(*endpoint)) {
      say("only loopback endpoints (127.0.0.1 / localhost) are supported, got " + *endpoint);
      return 1;
    }
    s.endpoint = *endpoint;
    s.endpoint_pinned = true;
  } else if (auto url = read_connection_file()) {
    s.endpoint = *url + "/mcp";
  } else {
    s.endpoint = "http://127.0.0.1:36401/mcp";
    say("the Orvane app hasn't written a connection file. Assuming " + s.endpoint +
        ". Start the app if tool calls fail.");
  }
  auto data = app_data_dir();
  if (!data) {
    err("orvane mcp-bridge: no home directory found for the token cache.\n");
    return 1;
  }
  s.cache_dir = *data / "mcp" / "bridge";
  s.origin = origin_of(s.endpoint);
  s.open_browser = std::getenv("ORVANE_BRIDGE_NO_BROWSER") == nullptr;
  if (authorize) return helper_main(s);
  say("proxying stdio \u2194 " + s.endpoint + " (as " + s.label + ")");
  return proxy(s);
}

}  // namespace orvane::cli
