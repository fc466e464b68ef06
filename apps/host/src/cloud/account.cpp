#include "cloud/account.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "cloud/http.hpp"
#include "cloud/lists.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"

namespace orvane::cloud {

namespace slots {
wiring::Slot<std::function<Status(std::string_view)>> open_path_or_url("cloud.open_path_or_url");
}  // namespace slots

namespace {

namespace asio = boost::asio;
constexpr std::string_view kLog = "orvane::cloud_account";
constexpr std::string_view kClientId = "orvane-app";
// Caps on what the cloud may ask of a polling sign-in.
constexpr std::int64_t kMaxIntervalSecs = 3600;

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Sign-outs so far: a sign-in stores its credentials only when none happened since it began.
std::atomic<std::uint64_t>& sign_outs() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

json::Value json_body(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [k, value] : members) v[k] = value;
  return v;
}

HttpRequest post_json(std::string url, const json::Value& body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::write(body);
  return r;
}

struct LoginTask {
  std::shared_ptr<hub::Hub> hub;
  std::string api_base;
  std::string device_code;
  std::int64_t interval_s = 5;
  std::int64_t expiry_s = 1800;
  std::uint64_t sign_outs_at_start = 0;
};

// Steps 8 to 13 once an access token is held; the failure text when the sign-in fails.
std::optional<std::string> finish_sign_in(LoginTask& t, const std::string& token) {
  HttpRequest create =
      post_json(t.api_base + "/api/auth/api-key/create", json_body({{"name", "Orvane app"}}));
  create.headers.emplace_back("Authorization", "Bearer " + token);
  auto created = cloud_http(create);
  if (!created.ok()) return "couldn't create an API key (" + created.error_text() + ")";
  auto key_answer = read_key_answer(created->body);
  if (!key_answer || !header_value_safe(key_answer->key)) {
    return std::string("the cloud returned no API key");
  }
  std::string email;
  HttpRequest session;
  session.url = t.api_base + "/api/auth/get-session";
  session.headers.emplace_back("Authorization", "Bearer " + token);
  if (auto s = cloud_http(session); s.ok()) {
    email = read_session_email(s->body);
  }
  if (sign_outs().load() != t.sign_outs_at_start) {
    return std::string("a sign-out came while this sign-in waited; nothing was stored");
  }
  clear_cloud_caches();
  Credentials c{t.api_base, key_answer->id, key_answer->key, email};
  if (Status stored = t.hub->cloud().set_cloud_credentials(write_credentials(c)); !stored.ok()) {
    return stored.error().text();
  }
  return std::nullopt;
}

asio::awaitable<void> run_login(LoginTask t) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(t.expiry_s);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(t.interval_s));
    co_await timer.async_wait(asio::use_awaitable);
    if (sign_outs().load() != t.sign_outs_at_start) {
      log::emit(log::Level::info, kLog, "cloud login: signed out while waiting; stopped");
      co_return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      emit_cloud_account_changed(*t.hub, "expired");
      co_return;
    }
    HttpRequest poll =
        post_json(t.api_base + "/api/auth/device/token",
                  json_body({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                             {"device_code", t.device_code},
                             {"client_id", kClientId}}));
    // The cloud's answers come over the network: they are waited for on the blocking pool,
    // never on a worker of the runtime. The job and its name are locals: g++ 12 destroys a
    // temporary argument of a call inside co_await twice.
    std::string poll_job = "the cloud sign-in's poll";
    auto ask = [asked = std::make_shared<const HttpRequest>(std::move(poll))] {
      return cloud_http(*asked);
    };
    auto answer = co_await runtime::run_blocking(t.hub->runtime()->blocking(), std::move(poll_job),
                                                 std::move(ask));
    if (cloud_calls_cancelled()) co_return;  // the program is ending
    if (!answer.ok()) {
      log::emit(log::Level::warn, kLog, "cloud login: token poll failed: " + answer.error_text());
      continue;
    }
    const TokenAnswer polled = read_token_answer(answer->body);
    if (polled.access_token) {
      std::string key_job = "the cloud sign-in's key";
      auto finish = [t, token = *polled.access_token]() mutable {
        return finish_sign_in(t, token);
      };
      auto finished = co_await runtime::run_blocking(t.hub->runtime()->blocking(),
                                                     std::move(key_job), std::move(finish));
      std::optional<std::string> failed =
          finished.ok() ? std::move(*finished) : std::optional<std::string>(finished.error_text());
      if (failed) {
        log::emit(log::Level::warn, kLog, "cloud login: " + *failed);
        emit_cloud_account_changed(*t.hub, "error");
      } else {
        emit_cloud_account_changed(*t.hub, "signed_in");
      }
      co_return;
    }
    const std::string& error = polled.error;
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      t.interval_s = std::min(t.interval_s + 5, kMaxIntervalSecs);
      continue;
    }
    emit_cloud_account_changed(*t.hub, error == "access_denied" ? "denied" : "error");
    co_return;
  }
}

}  // namespace

std::optional<std::string> cloud_api_base() {
  auto v = env_text("ORVANE_CLOUD_API");
  if (!v) return std::string(kBuiltInApiOrigin);
  std::size_t a = 0, b = v->size();
  while (a < b && is_space((*v)[a])) ++a;
  while (b > a && is_space((*v)[b - 1])) --b;
  if (a == b) return std::nullopt;
  return trim_trailing_slashes(v->substr(a, b - a));
}

std::string cloud_app_origin() {
  auto v = env_text("ORVANE_APP_ORIGIN");
  if (!v || v->empty()) return std::string(kBuiltInAppOrigin);
  return trim_trailing_slashes(*v);
}

std::string cloud_client_version(std::string_view app_version) {
  if (auto v = env_text("ORVANE_CLIENT_VERSION"); v && !v->empty()) return *v;
  if (app_version == "0.0.0") return "dev";
  return std::string(app_version);
}

std::optional<Credentials> cloud_credentials_read(hub::Hub& hub) {
  auto text = hub.cloud().cloud_credentials();
  if (!text) return std::nullopt;
  return read_credentials(*text);
}

std::optional<ApiCredentials> cloud_api_credentials(hub::Hub& hub) {
  auto c = cloud_credentials_read(hub);
  if (!c) return std::nullopt;
  return ApiCredentials{c->origin, c->api_key};
}

json::Value read_cloud_account_status(hub::Hub& hub) {
  json::Value v = json::Value::object();
  const auto base = cloud_api_base();
  const auto c = cloud_credentials_read(hub);
  v["signedIn"] = c.has_value();
  v["email"] = c && !c->email.empty() ? json::Value(c->email) : json::Value();
  v["origin"] = c ? json::Value(c->origin) : json::Value();
  v["apiOrigin"] = base ? json::Value(*base) : json::Value();
  return v;
}

void emit_cloud_account_changed(hub::Hub& hub, std::string_view outcome) {
  json::Value payload = json::Value::object();
  payload["account"] = read_cloud_account_status(hub);
  payload["outcome"] = std::string(outcome);
  hub.emit_if_ready("cloud-account:changed", payload);
}

Status open_path_or_url(std::string_view target) {
  auto opener = slots::open_path_or_url.get();
  if (!opener) return fail("no way to open addresses on this system");
  return opener(target);
}

Result<json::Value> cloud_login_start(const std::shared_ptr<hub::Hub>& hub) {
  const auto base = cloud_api_base();
  if (!base) return fail("this build has no Orvane Cloud configured");
  auto answer =
      cloud_http(post_json(*base + "/api/auth/device/code", json_body({{"client_id", kClientId}})));
  if (!answer.ok()) return fail(fill("can't reach {} ({})", {*base, answer.error_text()}));
  auto read = read_device_code_answer(answer->body);
  if (!read.ok()) return fail(fill("bad response from {} ({})", {*base, read.error_text()}));
  if (!read->device_code) return fail(*base + " returned no device code");
  if (!read->user_code) return fail(*base + " returned no user code");
  LoginTask task;
  task.hub = hub;
  task.api_base = *base;
  task.device_code = *read->device_code;
  task.sign_outs_at_start = sign_outs().load();
  task.interval_s = read->interval_s;
  task.expiry_s = read->expiry_s;
  std::string address = *base;
  if (read->verification_uri_complete) {
    address = *read->verification_uri_complete;
  } else if (read->verification_uri) {
    address = *read->verification_uri;
  }
  // Only an https page (or one on this machine) is handed to the browser.
  if (!cloud_address_allowed(address)) address = *base;
  if (Status opened = open_path_or_url(address); !opened.ok()) {
    log::emit(log::Level::warn, kLog,
              "cloud login: couldn't open the browser: " + opened.error().text());
  }
  asio::co_spawn(runtime::NamedSteps(hub->runtime()->io().get_executor(), "the cloud sign-in"),
                 run_login(std::move(task)), [](std::exception_ptr ex) {
                   if (ex) log::emit(log::Level::warn, kLog, "cloud login: the sign-in task failed");
                 });
  json::Value out = json::Value::object();
  out["userCode"] = *read->user_code;
  out["verificationUri"] = address;
  return out;
}

Result<json::Value> cloud_logout(hub::Hub& hub) {
  // The sign-out takes effect here at once (the relay registration ends on the change); the
  // key the program held is then revoked, best effort, while the command waits for it.
  const auto held = cloud_credentials_read(hub);
  sign_outs().fetch_add(1);
  clear_cloud_caches();
  if (Status cleared = hub.cloud().set_cloud_credentials(std::nullopt); !cleared.ok()) {
    return cleared.error();
  }
  emit_cloud_account_changed(hub, "signed_out");
  if (held) {
    HttpRequest revoke = post_json(held->origin + "/api/auth/api-key/delete",
                                   json_body({{"keyId", held->api_key_id}}));
    revoke.headers.emplace_back("x-api-key", held->api_key);
    auto answer = cloud_http(revoke);
    if (!answer.ok() || answer->status < 200 || answer->status > 299) {
      log::emit(log::Level::warn, kLog, "cloud logout: couldn't revoke the key server-side");
    }
  }
  return read_cloud_account_status(hub);
}

}  // namespace orvane::cloud
