// The agent endpoint's OAuth authorization server: the two discovery documents, client
// registration, the consent page and its answer, and the token endpoint.
//
// The consent page alone cannot approve a client: any local process can read the page's
// nonce and post "approve". An approval posted there raises an operator prompt in the
// program's window (an agent asking to connect) and waits for it; only the operator's allow
// issues a code.
#include "mcp/oauth_server.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/oauth.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_http.hpp"
#include "mcp/agent_router.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/messages.hpp"
#include "runtime/asio.hpp"

namespace orvane::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kOAuthLog = "orvane::oauth";
constexpr std::size_t kRedirectUriLimit = 8;
constexpr std::chrono::milliseconds kOperatorPoll{200};

std::string draw_secret() {
  return base::hex_lower(base::random_bytes(32));
}

json::Value string_array(std::initializer_list<const char*> items) {
  json::Value a = json::Value::array();
  for (const char* i : items) a.push_back(i);
  return a;
}

json::Value resource_document_value(const OAuthServer& s) {
  json::Value v = json::Value::object();
  v["resource"] = s.resource();
  v["authorization_servers"] = json::Value::array({s.issuer()});
  v["scopes_supported"] = string_array({"mcp"});
  v["bearer_methods_supported"] = string_array({"header"});
  return v;
}

json::Value server_document_value(const OAuthServer& s) {
  json::Value v = json::Value::object();
  v["issuer"] = s.issuer();
  v["authorization_endpoint"] = s.issuer() + "/oauth/authorize";
  v["token_endpoint"] = s.issuer() + "/oauth/token";
  v["registration_endpoint"] = s.issuer() + "/oauth/register";
  v["response_types_supported"] = string_array({"code"});
  v["grant_types_supported"] = string_array({"authorization_code", "refresh_token"});
  v["code_challenge_methods_supported"] = string_array({"S256"});
  v["token_endpoint_auth_methods_supported"] = string_array({"none"});
  v["scopes_supported"] = string_array({"mcp"});
  return v;
}

Response registration_error(const Request& req, unsigned status, const char* error,
                            const char* description) {
  json::Value v = json::Value::object();
  v["error"] = error;
  v["error_description"] = description;
  return json_answer(req, status, v);
}

// Who asks, for the budgets of registrations and consents.
std::string asker_of(const AgentRequest& r) {
  return r.asker ? r.asker() : "address " + r.peer;
}

Response register_client(OAuthServer& s, hub::Hub& hub, const Request& req, const std::string& peer,
                         const std::string& asker) {
  const auto type = header_value(req, "content-type");
  if (!type || !json_content_type(*type)) {
    return text_answer(req, 415, "Expected request with `Content-Type: application/json`");
  }
  auto body = json::parse(req.body());
  if (!body.ok())
    return text_answer(req, 400,
                       "Failed to parse the request body as JSON: " + body.error().text());
  if (!body->is_object()) return text_answer(req, 422, "the body must be a JSON object");
  std::vector<std::string> uris;
  std::optional<std::string> name;
  if (body->contains("redirect_uris")) {
    const json::Value& list = (*body)["redirect_uris"];
    if (!list.is_array()) return text_answer(req, 422, "redirect_uris: expected a sequence");
    for (const auto& u : list) {
      if (!u.is_string()) return text_answer(req, 422, "redirect_uris: expected a string");
      uris.push_back(u.get<std::string>());
    }
  }
  if (body->contains("client_name")) {
    const json::Value& n = (*body)["client_name"];
    if (!n.is_string()) return text_answer(req, 422, "client_name: expected a string");
    name = n.get<std::string>();
  }
  // A registration refused for what it asks for does not count against the window.
  if (uris.empty()) {
    return registration_error(req, 400, "invalid_redirect_uri",
                              "at least one redirect_uri is required");
  }
  if (uris.size() > kRedirectUriLimit) {
    return registration_error(req, 400, "invalid_redirect_uri", "too many redirect_uris");
  }
  for (const auto& u : uris) {
    if (!is_allowed_redirect_uri(u)) {
      log::emit_limited(
          log::Level::warn, kOAuthLog, "registration-unusable-redirect", peer,
          "OAuth registration refused: unusable redirect_uri " + json::debug_quoted(u));
      return registration_error(
          req, 400, "invalid_redirect_uri",
          "redirect_uri must be https, or http on loopback, with no fragment or wildcard");
    }
  }
  if (!s.admit_registration(asker, OAuthServer::Clock::now())) {
    log::emit_limited(log::Level::warn, kOAuthLog, "registration-window", asker,
                      "OAuth registration refused: more than " +
                          std::to_string(kRegistrationsPerWindow) + " in the window");
    return registration_error(req, 429, "temporarily_unavailable",
                              "too many client registrations; try again later");
  }
  // Cleaned as a device's name is (what the operator's prompts show is what is stored and
  // answered); a name with nothing visible in it is no name.
  std::string chosen = "MCP client";
  if (name && name->size() <= 128 && !base::clean_name(*name).empty()) {
    chosen = access::clean_device_name(*name);
  }
  auto id = access::register_oauth_client(hub, chosen, uris);
  if (!id.ok()) {
    return registration_error(req, 400, "invalid_client_metadata", "could not register client");
  }
  json::Value v = json::Value::object();
  v["client_id"] = *id;
  v["client_name"] = chosen;
  v["redirect_uris"] = json::Value::array();
  for (const auto& u : uris) v["redirect_uris"].push_back(u);
  v["token_endpoint_auth_method"] = "none";
  v["grant_types"] = string_array({"authorization_code", "refresh_token"});
  v["response_types"] = string_array({"code"});
  v["scope"] = "mcp";
  return json_answer(req, 201, v);
}

// ---- pages ----

constexpr const char* kPageStyle =
    ":root{color-scheme:dark}body{margin:0;min-height:100vh;display:flex;align-items:center;"
    "justify-content:center;background:#0b0b0d;color:#eee;font-family:system-ui,-apple-system,"
    "'Segoe UI',sans-serif}.card{max-width:420px;width:100%;margin:16px;padding:28px;"
    "background:#161619;border-radius:16px;box-shadow:0 12px 40px rgba(0,0,0,.5)}"
    ".badge{width:44px;height:44px;border-radius:12px;display:flex;align-items:center;"
    "justify-content:center;background:oklch(0.58 0.223 23.5);margin-bottom:16px}"
    "h1{font-size:20px;margin:0 0 8px}.sub{color:#aaa;margin:0 0 18px;line-height:1.45}"
    ".app{display:flex;align-items:center;gap:10px;padding:12px;border-radius:10px;"
    "background:#1f1f23;margin-bottom:18px}.dot{width:10px;height:10px;border-radius:50%;"
    "background:oklch(0.58 0.223 23.5)}#actions{display:flex;gap:10px}button{flex:1;"
    "padding:10px;border:0;border-radius:10px;font-size:15px;cursor:pointer}"
    ".deny{background:#2a2a2f;color:#ccc}.approve{background:oklch(0.58 0.223 23.5);color:#fff}"
    ".hidden{display:none!important}#spin{display:none;align-items:center;gap:10px;color:#aaa}"
    "#spin.on{display:flex}.ring{width:16px;height:16px;border:2px solid #555;"
    "border-top-color:#eee;border-radius:50%;animation:t .7s linear infinite}"
    "@keyframes t{to{transform:rotate(360deg)}}.foot{margin-top:20px;color:#666;font-size:12px}";

std::string page(const std::string& content) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Orvane \xC2\xB7 Authorize</title><style>" +
         std::string(kPageStyle) +
         "</style></head><body><main class=\"card\"><div class=\"badge\"><svg width=\"22\" "
         "height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\">"
         "<rect x=\"2\" y=\"6\" width=\"14\" height=\"12\" rx=\"2\"/><path d=\"M16 "
         "10l6-3v10l-6-3z\"/>"
         "</svg></div>" +
         content +
         "<div class=\"foot\">Orvane \xC2\xB7 local authorization</div></main><script>"
         "var f=document.getElementById('consent');if(f){f.addEventListener('submit',function(){"
         "document.getElementById('actions').classList.add('hidden');"
         "document.getElementById('spin').classList.add('on');});}</script></body></html>";
}

Response page_answer(const Request& req, const std::string& content) {
  Response res = http_answer(req, 200, "text/html; charset=utf-8", page(content));
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy", "frame-ancestors 'none'");
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response consent_page(const Request& req, const std::string& client_name,
                      const std::string& nonce) {
  return page_answer(
      req,
      "<h1>Allow access to this computer?</h1><p class=\"sub\">This app wants to "
      "<strong>capture and record</strong> this computer's screens and windows through "
      "Orvane.</p><div class=\"app\"><span class=\"dot\"></span><b>" +
          html_escape(client_name) +
          "</b></div><form id=\"consent\" method=\"post\" action=\"/oauth/consent\">"
          "<input type=\"hidden\" name=\"nonce\" value=\"" +
          html_escape(nonce) +
          "\"><div id=\"actions\"><button class=\"deny\" type=\"submit\" name=\"decision\" "
          "value=\"deny\">Deny</button><button class=\"approve\" type=\"submit\" "
          "name=\"decision\" value=\"approve\">Allow</button></div><div id=\"spin\">"
          "<span class=\"ring\"></span>Finishing up\xE2\x80\xA6 you can close this tab "
          "when done.</div></form>");
}

Response expired_page(const Request& req) {
  return page_answer(req,
                     "<h1>This request expired</h1><p class=\"sub\">The authorization request "
                     "expired or was already used. Close this tab and reconnect from your app "
                     "to try again.</p>");
}

// The page of a consent whose operator has not answered yet: it posts its Allow again
// every two seconds (the form "again"), and Deny ends the request.
Response waiting_page(const Request& req, const std::string& client_name,
                      const std::string& nonce) {
  const std::string hidden =
      "<input type=\"hidden\" name=\"nonce\" value=\"" + html_escape(nonce) + "\">";
  return page_answer(
      req,
      "<h1>Waiting for approval</h1><p class=\"sub\">Allow <strong>" + html_escape(client_name) +
          "</strong> in the Orvane window on this computer. This page checks again every few "
          "seconds.</p><form id=\"again\" method=\"post\" action=\"/oauth/consent\">" +
          hidden +
          "<input type=\"hidden\" name=\"decision\" value=\"approve\"></form>"
          "<form id=\"consent\" method=\"post\" action=\"/oauth/consent\">" +
          hidden +
          "<div id=\"actions\"><button class=\"deny\" type=\"submit\" name=\"decision\" "
          "value=\"deny\">Deny</button></div><div id=\"spin\" class=\"on\"><span "
          "class=\"ring\"></span>Waiting\xE2\x80\xA6</div></form><script>setTimeout(function(){"
          "document.getElementById('again').submit();},2000);</script>");
}

// A redirect to a registered URI that passes the registration rule (so it holds no control
// character or space), with the answer's values percent-encoded: the header it makes can
// hold nothing but printable bytes, and is refused whole if it would.
Response redirect(const Request& req, const std::string& uri, const std::string& key,
                  const std::string& value, const std::optional<std::string>& state) {
  if (!is_allowed_redirect_uri(uri)) {
    return text_answer(req, 400, "invalid authorization request: unusable redirect_uri");
  }
  std::string location =
      uri + (uri.find('?') == std::string::npos ? "?" : "&") + key + "=" + percent_encode(value);
  if (state) location += "&state=" + percent_encode(*state);
  if (!printable_header_value(location) || location.find('\t') != std::string::npos) {
    return text_answer(req, 400, "invalid authorization request: unusable redirect_uri");
  }
  Response res{http::status::found, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::location, location);
  return res;
}

std::vector<std::string> client_redirect_uris(const store::OAuthClientRow& row) {
  std::vector<std::string> out;
  auto parsed = json::parse(row.redirect_uris);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& u : *parsed) {
    if (!u.is_string()) return {};
    out.push_back(u.get<std::string>());
  }
  return out;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Response authorize(OAuthServer& s, hub::Hub& hub, const AgentRequest& r) {
  const Request& req = r.req;
  auto q = parse_form(r.query);
  if (!q) return text_answer(req, 400, "Failed to deserialize query string");
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = q->find(k);
    if (it == q->end()) return std::nullopt;
    return it->second;
  };
  auto bad = [&](const char* reason) {
    return text_answer(req, 400, std::string("invalid authorization request: ") + reason);
  };
  const auto client_id = get("client_id");
  if (!client_id || client_id->empty()) return bad("missing client_id");
  const auto row = access::oauth_client_by_id(hub, *client_id);
  if (!row) return bad("unknown client_id");
  const auto redirect_uri = get("redirect_uri");
  if (!redirect_uri || redirect_uri->empty()) return bad("missing redirect_uri");
  const auto registered = client_redirect_uris(*row);
  if (std::find(registered.begin(), registered.end(), *redirect_uri) == registered.end()) {
    return bad("redirect_uri does not match a registered value");
  }
  // A client registered before its URI was checked as it is now is not redirected to it.
  if (!is_allowed_redirect_uri(*redirect_uri)) return bad("unusable redirect_uri");
  const auto state = get("state");
  auto refuse = [&](const char* error) {
    return redirect(req, *redirect_uri, "error", error, state);
  };
  if (get("response_type") != std::optional<std::string>("code")) {
    return refuse("unsupported_response_type");
  }
  const auto challenge = get("code_challenge");
  if (!challenge || challenge->empty()) return refuse("invalid_request");
  if (get("code_challenge_method") != std::optional<std::string>("S256")) {
    return refuse("invalid_request");
  }
  if (const auto resource = get("resource")) {
    if (without_trailing_slashes(*resource) != without_trailing_slashes(s.resource())) {
      return refuse("invalid_target");
    }
  }
  PendingConsent consent{*client_id, *redirect_uri, *challenge, "mcp", state};
  consent.asker = asker_of(r);
  consent.allowed_before = row->authorized_at.has_value() && !row->revoked;
  auto nonce = s.new_pending_consent(std::move(consent), OAuthServer::Clock::now());
  if (!nonce) {
    log::emit_limited(log::Level::warn, kOAuthLog, "consents-pending", r.peer,
                      "authorization refused: the consents of the client, or of whoever "
                      "runs it, that may wait for the operator already do",
                      {{"client_id", *client_id}});
    return refuse("temporarily_unavailable");
  }
  return consent_page(req, access::shown_app_name(hub, *client_id, row->client_name), *nonce);
}

// "scheme://host[:port]" of a redirect URI, for the operator to see where the code goes.
std::string origin_of(const std::string& uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return uri;
  const auto end = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, end);
}

// What the prompt tells the operator the app wants, and where its sign-in returns.
std::string consent_detail(const std::string& redirect_uri) {
  return "sign in as an agent app to capture and record this computer's screens and windows\n"
         "Sign-in returns to " +
         origin_of(redirect_uri);
}

// The consent's store work, for the endpoint's blocking pool: the client's name (an error when
// it is not registered), the prompt to the operator, and the client marked authorized.
std::function<Result<std::string>()> client_name_job(std::shared_ptr<hub::Hub> hub,
                                                     std::string client_id) {
  return [hub = std::move(hub), client_id = std::move(client_id)]() -> Result<std::string> {
    auto row = access::oauth_client_by_id(*hub, client_id);
    if (!row) return fail(ErrorKind::not_found, "no such client");
    return row->client_name;
  };
}
std::function<Result<std::string>()> ask_operator_job(std::shared_ptr<hub::Hub> hub,
                                                      std::string client_id,
                                                      std::string client_name, std::string detail) {
  return
      [hub = std::move(hub), client_id = std::move(client_id), client_name = std::move(client_name),
       detail = std::move(detail)]() -> Result<std::string> {
        access::ask_operator_permission(*hub, client_id, access::PrincipalKind::agent, client_name,
                                        access::PermissionResource::connect, detail);
        return std::string();
      };
}
std::function<Result<std::string>()> mark_authorized_job(std::shared_ptr<hub::Hub> hub,
                                                         std::string client_id) {
  return [hub = std::move(hub), client_id = std::move(client_id)]() -> Result<std::string> {
    access::mark_oauth_client_authorized(*hub, client_id);
    return std::string();
  };
}

// The prompt behind a client's consents, its answers read from those given after now.
std::shared_ptr<ConsentAsk> consent_ask(const std::shared_ptr<hub::Hub>& shared,
                                        const std::string& client_id) {
  hub::Hub& hub = *shared;
  auto ask = std::make_shared<ConsentAsk>();
  ask->prompt_up = [weak = std::weak_ptr<hub::Hub>(shared), client_id] {
    auto h = weak.lock();
    return h &&
           access::permission_prompt_pending(*h, client_id, access::PermissionResource::connect);
  };
  auto answers = std::make_shared<base::BroadcastReceiver<std::shared_ptr<const json::Value>>>(
      hub.channels().permission_answers.subscribe());
  ask->look = [answers, client_id]() -> std::optional<bool> {
    for (;;) {
      auto got = answers->try_recv();
      using Kind = base::Received<std::shared_ptr<const json::Value>>::Kind;
      if (got.kind == Kind::closed) return false;
      if (got.kind == Kind::empty) return std::nullopt;
      if (!got.has_value()) continue;  // lagged: the oldest kept come next
      const json::Value& a = **got.value;
      if (a.value("principalId", std::string()) == client_id &&
          a.value("resource", std::string()) == "connect") {
        return a.value("allowed", false);
      }
    }
  };
  return ask;
}

std::function<Result<std::string>()> withdraw_job(std::shared_ptr<hub::Hub> hub,
                                                  std::vector<std::string> clients) {
  return [hub = std::move(hub), clients = std::move(clients)]() -> Result<std::string> {
    for (const auto& client : clients) {
      access::withdraw_permission_prompt(*hub, client, access::PermissionResource::connect);
    }
    return std::string();
  };
}

// Withdraws the prompts that no consent waits on any more, on the blocking pool.
asio::awaitable<void> withdraw_forsaken(std::shared_ptr<AgentState> st) {
  auto gone = st->oauth->take_forsaken_prompts();
  if (gone.empty()) co_return;
  (void)co_await on_blocking_pool(*st->hub, withdraw_job(st->hub, std::move(gone)));
}

// While consents are asked about, ends those whose page has gone and withdraws their
// prompts, a few times a second.
asio::awaitable<void> watch_consent_pages(std::shared_ptr<AgentState> st) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(250));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const bool left = st->oauth->sweep_gone_pages(OAuthServer::Clock::now());
    co_await withdraw_forsaken(st);
    if (!left) co_return;
  }
}

void start_consent_page_watch(const std::shared_ptr<AgentState>& st,
                              const asio::any_io_executor& executor) {
  if (!st->oauth->begin_page_watch()) return;
  runtime::spawn_reported(
      executor, "the consent pages' watch", watch_consent_pages(st),
      [st](std::optional<std::string_view> what) {
        log::emit(log::Level::warn, kOAuthLog,
                  "the consent pages' watch failed: " + std::string(what.value_or("unknown")));
        // A later consent starts it again.
        st->oauth->end_page_watch();
      });
}

// The operator's answer to the consent's prompt, waited for at most kConsentAnswerWait
// while the connection waits on a person (and gives way to others if it must); none when
// it did not come, or the peer went. A prompt that went unanswered (it expired, or the
// operator was never shown it) counts as no; one that another answer of the same page is
// still raising is waited for.
asio::awaitable<std::optional<bool>> operator_answer(std::shared_ptr<AgentState> st,
                                                     const AgentRequest& r,
                                                     const std::string& client_id,
                                                     ConsentAsk& ask) {
  OAuthServer& s = *st->oauth;
  if (auto answer = ask.answered()) co_return answer;
  if (s.begin_wait(client_id)) {
    if (r.waits_on_person) r.waits_on_person(true);
    const auto deadline = std::chrono::steady_clock::now() + kConsentAnswerWait;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::optional<bool> answer;
    while (!(answer = ask.answered()) && !(r.peer_gone && r.peer_gone()) &&
           std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(kOperatorPoll);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    s.end_wait(client_id);
    if (r.waits_on_person) r.waits_on_person(false);
    if (answer) co_return answer;
  }
  if (ask.is_raised() && !access::permission_prompt_pending(*st->hub, client_id,
                                                            access::PermissionResource::connect)) {
    co_return ask.answered().value_or(false);
  }
  co_return std::nullopt;
}

asio::awaitable<Response> consent(std::shared_ptr<AgentState> st, AgentRequest r) {
  const Request& req = r.req;
  OAuthServer& s = *st->oauth;
  const auto type = header_value(req, "content-type");
  if (!type || type->rfind("application/x-www-form-urlencoded", 0) != 0) {
    co_return text_answer(
        req, 415, "Expected request with `Content-Type: application/x-www-form-urlencoded`");
  }
  auto form = parse_form(req.body());
  if (!form) co_return text_answer(req, 422, "Failed to deserialize form body");
  const auto nonce = form->find("nonce");
  if (nonce == form->end() || nonce->second.empty()) co_return expired_page(req);
  auto entry = s.peek_pending_consent(nonce->second, OAuthServer::Clock::now());
  if (!entry) co_return expired_page(req);
  const auto decision = form->find("decision");
  auto name = co_await on_blocking_pool(*st->hub, client_name_job(st->hub, entry->client_id));
  std::optional<bool> allowed;
  if (!name || !name->ok() || decision == form->end() || decision->second != "approve") {
    allowed = false;
  } else {
    // The first Allow raises the operator's prompt; the page then asks again until the
    // operator has answered it, and a page that stops asking has gone with its agent.
    s.note_post(nonce->second, OAuthServer::Clock::now(), true);
    auto asked = s.ask_for_consent(nonce->second, OAuthServer::Clock::now(),
                                   [&] { return consent_ask(st->hub, entry->client_id); });
    if (!asked) co_return expired_page(req);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    start_consent_page_watch(st, executor);
    if (asked->fresh) {
      auto raised = co_await on_blocking_pool(
          *st->hub,
          ask_operator_job(st->hub, entry->client_id, **name, consent_detail(entry->redirect_uri)));
      if (!raised) {
        s.note_post(nonce->second, OAuthServer::Clock::now(), false);
        co_return text_answer(req, 503, "the endpoint is stopping");
      }
      asked->ask->mark_raised();
    }
    allowed = co_await operator_answer(st, r, entry->client_id, *asked->ask);
    const bool gone = r.peer_gone && r.peer_gone();
    s.note_post(nonce->second, OAuthServer::Clock::now(), false, gone && !allowed);
    if (gone && !allowed) {
      co_await withdraw_forsaken(st);
      co_return waiting_page(req, **name, nonce->second);
    }
    if (!allowed) co_return waiting_page(req, **name, nonce->second);
  }
  auto taken = s.take_pending_consent(nonce->second, OAuthServer::Clock::now());
  co_await withdraw_forsaken(st);
  // Another answer of the same page took it meanwhile.
  if (!taken) co_return expired_page(req);
  if (!*allowed) {
    co_return redirect(req, taken->redirect_uri, "error", "access_denied", taken->state);
  }
  auto marked = co_await on_blocking_pool(*st->hub, mark_authorized_job(st->hub, taken->client_id));
  if (!marked) co_return text_answer(req, 503, "the endpoint is stopping");
  const std::string code = s.issue_code(
      IssuedCode{taken->client_id, taken->redirect_uri, taken->code_challenge, taken->scope, {}},
      OAuthServer::Clock::now());
  co_return redirect(req, taken->redirect_uri, "code", code, taken->state);
}

Response token_error(const Request& req, const char* error) {
  json::Value v = json::Value::object();
  v["error"] = error;
  Response res = json_answer(req, 400, v);
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response token_answer(const Request& req, const std::string& access, const std::string& scope,
                      const std::string& refresh) {
  json::Value v = json::Value::object();
  v["access_token"] = access;
  v["token_type"] = "Bearer";
  v["expires_in"] = access::kAccessTokenSeconds;
  v["scope"] = scope;
  v["refresh_token"] = refresh;
  Response res = json_answer(req, 200, v);
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response token(OAuthServer& s, hub::Hub& hub, const Request& req) {
  const auto type = header_value(req, "content-type");
  if (!type || type->rfind("application/x-www-form-urlencoded", 0) != 0) {
    return text_answer(req, 415,
                       "Expected request with `Content-Type: application/x-www-form-urlencoded`");
  }
  auto form = parse_form(req.body());
  if (!form) return text_answer(req, 422, "Failed to deserialize form body");
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = form->find(k);
    if (it == form->end()) return std::nullopt;
    return it->second;
  };
  const auto grant = get("grant_type");
  if (grant == std::optional<std::string>("authorization_code")) {
    const auto code = get("code");
    const auto redirect_uri = get("redirect_uri");
    const auto client_id = get("client_id");
    const auto verifier = get("code_verifier");
    if (!code || !redirect_uri || !client_id || !verifier)
      return token_error(req, "invalid_request");
    auto entry = s.take_code(*code, OAuthServer::Clock::now());
    if (!entry) return token_error(req, "invalid_grant");
    if (*client_id != entry->client_id || *redirect_uri != entry->redirect_uri ||
        !pkce_s256_matches(*verifier, entry->code_challenge)) {
      return token_error(req, "invalid_grant");
    }
    auto row = access::oauth_client_by_id(hub, *client_id);
    if (!row || row->revoked) return token_error(req, "invalid_grant");
    auto pair = access::issue_token_pair(hub, *client_id, entry->scope);
    if (!pair.ok()) return token_error(req, "server_error");
    return token_answer(req, pair->access_token, entry->scope, pair->refresh_token);
  }
  if (grant == std::optional<std::string>("refresh_token")) {
    const auto refresh = get("refresh_token");
    const auto client_id = get("client_id");
    if (!refresh || !client_id) return token_error(req, "invalid_request");
    auto scope = access::check_refresh_token(hub, *refresh, *client_id);
    if (!scope) return token_error(req, "invalid_grant");
    auto issued = access::issue_access_token(hub, *client_id, *scope);
    if (!issued.ok()) return token_error(req, "server_error");
    return token_answer(req, issued->access_token, *scope, *refresh);
  }
  return token_error(req, "unsupported_grant_type");
}

bool is_resource_document(std::string_view p) {
  return p == "/.well-known/oauth-protected-resource" ||
         p == "/.well-known/oauth-protected-resource/mcp";
}
bool is_server_document(std::string_view p) {
  return p == "/.well-known/oauth-authorization-server" ||
         p == "/.well-known/oauth-authorization-server/mcp" ||
         p == "/.well-known/openid-configuration" || p == "/.well-known/openid-configuration/mcp";
}

Response wrong_method(const Request& req, const char* allow) {
  Response res = http_answer(req, 405, "", "");
  res.set(http::field::allow, allow);
  return res;
}

asio::awaitable<Response> ready(Response res) {
  co_return res;
}

// The sign-in steps whose work is the store's (registration, authorization, tokens) answer
// whole on the endpoint's blocking pool. The job holds its own copy of the request, as it
// may outlive the connection when the endpoint stops.
using StoreAnswer = Response (*)(OAuthServer&, hub::Hub&, const AgentRequest&);

std::function<Response()> store_answer_job(std::shared_ptr<AgentState> st,
                                           std::shared_ptr<const Request> req,
                                           const AgentRequest& r, StoreAnswer answer) {
  return [st = std::move(st), req = std::move(req), path = r.path, query = r.query,
          loopback = r.peer_loopback, same_user = r.same_user, peer = r.peer, asker = r.asker,
          answer] {
    AgentRequest copy{*req, path, query, loopback, same_user};
    copy.peer = peer;
    copy.asker = asker;
    return answer(*st->oauth, *st->hub, copy);
  };
}

asio::awaitable<Response> answered_on_pool(std::shared_ptr<AgentState> st,
                                           std::shared_ptr<const Request> req,
                                           std::function<Response()> job) {
  auto answered = co_await answer_on_blocking_pool(*st->hub, std::move(job));
  if (!answered) co_return text_answer(*req, 503, "the endpoint is stopping");
  co_return std::move(*answered);
}

asio::awaitable<Response> on_store_pool(std::shared_ptr<AgentState> st, const AgentRequest& r,
                                        StoreAnswer answer) {
  auto req = std::make_shared<const Request>(r.req);
  auto job = store_answer_job(st, req, r, answer);
  return answered_on_pool(std::move(st), std::move(req), std::move(job));
}

Response register_answer(OAuthServer& s, hub::Hub& hub, const AgentRequest& r) {
  return register_client(s, hub, r.req, r.peer, asker_of(r));
}
Response token_route_answer(OAuthServer& s, hub::Hub& hub, const AgentRequest& r) {
  return token(s, hub, r.req);
}

}  // namespace

OAuthServer::OAuthServer(std::string issuer)
    : issuer_(std::move(issuer)),
      resource_(issuer_ + "/mcp"),
      resource_document_(json::write(resource_document_value(*this))),
      server_document_(json::write(server_document_value(*this))) {}

std::optional<Response> oauth_document(const OAuthServer& s, const Request& req,
                                       std::string_view path) {
  const bool resource = is_resource_document(path);
  if (!resource && !is_server_document(path)) return std::nullopt;
  const auto m = req.method();
  Response res = m != http::verb::get && m != http::verb::head
                     ? wrong_method(req, "GET,HEAD")
                     : http_answer(req, 200, "application/json",
                                   resource ? s.resource_document() : s.server_document());
  res.prepare_payload();
  return res;
}

bool is_oauth_path(std::string_view p) {
  return is_resource_document(p) || is_server_document(p) || p == "/oauth/register" ||
         p == "/oauth/authorize" || p == "/oauth/consent" || p == "/oauth/token";
}

std::optional<asio::awaitable<Response>> oauth_route(std::shared_ptr<AgentState> st,
                                                     AgentRequest r) {
  const Request& req = r.req;
  const auto m = req.method();
  OAuthServer& s = *st->oauth;
  if (auto document = oauth_document(s, req, r.path)) return ready(std::move(*document));
  if (r.path == "/oauth/register") {
    if (m != http::verb::post) return ready(wrong_method(req, "POST"));
    return on_store_pool(st, r, &register_answer);
  }
  if (r.path == "/oauth/authorize") {
    if (m != http::verb::get && m != http::verb::head) return ready(wrong_method(req, "GET,HEAD"));
    return on_store_pool(st, r, &authorize);
  }
  if (r.path == "/oauth/consent") {
    if (m != http::verb::post) return ready(wrong_method(req, "POST"));
    return consent(st, r);
  }
  if (r.path == "/oauth/token") {
    if (m != http::verb::post) return ready(wrong_method(req, "POST"));
    return on_store_pool(st, r, &token_route_answer);
  }
  return std::nullopt;
}

// ---- the in-memory tables ----

bool OAuthServer::admit_registration(const std::string& asker, Clock::time_point now) {
  std::lock_guard lock(window_mu_);
  auto it = windows_.find(asker);
  if (it == windows_.end()) {
    if (windows_.size() >= kRegistrationAskers) {
      std::erase_if(windows_,
                    [&](const auto& w) { return now - w.second.start >= kRegistrationWindow; });
      if (windows_.size() >= kRegistrationAskers) return false;
    }
    it = windows_.emplace(asker, Window{now, 0}).first;
  }
  Window& w = it->second;
  if (now - w.start >= kRegistrationWindow) w = Window{now, 0};
  if (w.count >= kRegistrationsPerWindow) return false;
  ++w.count;
  return true;
}

void OAuthServer::forget_locked(std::map<std::string, PendingConsent>::iterator it) {
  const std::shared_ptr<ConsentAsk> ask = std::move(it->second.asked);
  const std::string client = it->second.client_id;
  pending_.erase(it);
  if (!ask) return;
  for (const auto& [key, other] : pending_) {
    if (other.asked == ask) return;
  }
  // An answered prompt is gone already; an unanswered one that nothing waits on goes.
  std::lock_guard answered(ask->mu);
  if (!ask->answer) forsaken_.push_back(client);
}

void OAuthServer::purge_locked(Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto next = std::next(it);
    const PendingConsent& p = it->second;
    const bool page_gone = p.asked && p.posts == 0 && now - p.heard > kConsentPollGap;
    if (now - p.created > kConsentLifetime || page_gone) forget_locked(it);
    it = next;
  }
}

void OAuthServer::note_post(const std::string& nonce, Clock::time_point now, bool starts,
                            bool gone) {
  std::lock_guard lock(pending_mu_);
  auto it = pending_.find(base::sha256_hex(nonce));
  if (it == pending_.end()) return;
  PendingConsent& p = it->second;
  p.heard = now;
  if (starts) {
    ++p.posts;
    return;
  }
  if (p.posts > 0) --p.posts;
  if (gone && p.posts == 0) forget_locked(it);
}

bool OAuthServer::sweep_gone_pages(Clock::time_point now) {
  std::lock_guard lock(pending_mu_);
  purge_locked(now);
  for (const auto& [key, p] : pending_) {
    if (p.asked) return true;
  }
  page_watch_ = false;
  return false;
}

void OAuthServer::end_page_watch() {
  std::lock_guard lock(pending_mu_);
  page_watch_ = false;
}

bool OAuthServer::begin_page_watch() {
  std::lock_guard lock(pending_mu_);
  if (page_watch_) return false;
  page_watch_ = true;
  return true;
}

void OAuthServer::purge_refused_locked() {
  // One look at each prompt, however many consents wait on it.
  std::map<ConsentAsk*, bool> refused;
  for (auto it = pending_.begin(); it != pending_.end();) {
    auto next = std::next(it);
    if (ConsentAsk* ask = it->second.asked.get()) {
      auto [seen, fresh] = refused.try_emplace(ask, false);
      if (fresh) seen->second = ask->refused();
      if (seen->second) forget_locked(it);
    }
    it = next;
  }
}

std::optional<std::string> OAuthServer::new_pending_consent(PendingConsent consent,
                                                            Clock::time_point now) {
  std::lock_guard lock(pending_mu_);
  purge_locked(now);
  purge_refused_locked();
  // The oldest consent that counts against the shared places and that `fits` picks, asked
  // about only when `asked_too`.
  auto oldest = [&](const auto& fits, bool asked_too) {
    auto found = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((it->second.asked && !asked_too) || !fits(it->second)) continue;
      if (found == pending_.end() || it->second.created < found->second.created) found = it;
    }
    return found;
  };
  const auto of_client = [&](const PendingConsent& p) { return p.client_id == consent.client_id; };
  std::map<std::string, std::size_t> held;   // by client
  std::map<std::string, std::size_t> asked;  // by asker, apps allowed before left out
  std::size_t shared = 0;
  for (const auto& [key, p] : pending_) {
    ++held[p.client_id];
    if (p.allowed_before) continue;
    ++asked[p.asker];
    ++shared;
  }
  if (held[consent.client_id] >= kConsentsPerClient) {
    auto gives_way = oldest(of_client, false);
    if (gives_way == pending_.end()) return std::nullopt;
    forget_locked(gives_way);
  } else if (consent.allowed_before) {
    // An app the operator allowed before takes no shared place.
  } else if (asked[consent.asker] >= kConsentsPerAsker) {
    auto gives_way = oldest(
        [&](const PendingConsent& p) { return !p.allowed_before && p.asker == consent.asker; },
        false);
    if (gives_way == pending_.end()) return std::nullopt;
    forget_locked(gives_way);
  } else if (shared >= kPendingConsentLimit) {
    // The asker that holds the most gives way to one that holds fewer: with its oldest that
    // nobody was asked about, else its oldest.
    std::string most;
    std::size_t most_held = 0;
    for (const auto& [who, n] : asked) {
      if (n > most_held) {
        most = who;
        most_held = n;
      }
    }
    if (most_held <= asked[consent.asker]) return std::nullopt;
    const auto of_most = [&](const PendingConsent& p) {
      return !p.allowed_before && p.asker == most;
    };
    auto gives_way = oldest(of_most, false);
    if (gives_way == pending_.end()) gives_way = oldest(of_most, true);
    forget_locked(gives_way);
  }
  std::string nonce = draw_secret();
  consent.created = now;
  consent.asked.reset();
  pending_.emplace(base::sha256_hex(nonce), std::move(consent));
  return nonce;
}

std::map<std::string, PendingConsent>::iterator OAuthServer::find_locked(const std::string& nonce,
                                                                         Clock::time_point now) {
  purge_locked(now);
  return pending_.find(base::sha256_hex(nonce));
}

std::optional<PendingConsent> OAuthServer::peek_pending_consent(const std::string& nonce,
                                                                Clock::time_point now) {
  std::lock_guard lock(pending_mu_);
  auto it = find_locked(nonce, now);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

std::optional<OAuthServer::Asked> OAuthServer::ask_for_consent(
    const std::string& nonce, Clock::time_point now,
    const std::function<std::shared_ptr<ConsentAsk>()>& make) {
  std::lock_guard lock(pending_mu_);
  auto it = find_locked(nonce, now);
  if (it == pending_.end()) return std::nullopt;
  PendingConsent& consent = it->second;
  consent.heard = now;
  if (consent.asked) return Asked{consent.asked, false};
  // The prompt the client's other consents wait on, while it is not answered.
  for (const auto& [key, other] : pending_) {
    if (other.client_id != consent.client_id || !other.asked) continue;
    std::lock_guard answered(other.asked->mu);
    if (other.asked->answer) continue;
    consent.asked = other.asked;
    return Asked{consent.asked, false};
  }
  consent.asked = make();
  return Asked{consent.asked, true};
}

std::optional<PendingConsent> OAuthServer::take_pending_consent(const std::string& nonce,
                                                                Clock::time_point now) {
  std::lock_guard lock(pending_mu_);
  auto it = find_locked(nonce, now);
  if (it == pending_.end()) return std::nullopt;
  PendingConsent out = it->second;
  forget_locked(it);
  if (now - out.created > kConsentLifetime) return std::nullopt;
  return out;
}

std::vector<std::string> OAuthServer::take_forsaken_prompts() {
  std::lock_guard lock(pending_mu_);
  return std::exchange(forsaken_, {});
}

bool OAuthServer::begin_wait(const std::string& client_id) {
  std::lock_guard lock(pending_mu_);
  std::size_t& waiting = waits_[client_id];
  if (waiting >= kConsentWaitsPerClient) return false;
  ++waiting;
  return true;
}

void OAuthServer::end_wait(const std::string& client_id) {
  std::lock_guard lock(pending_mu_);
  auto it = waits_.find(client_id);
  if (it == waits_.end()) return;
  if (--it->second == 0) waits_.erase(it);
}

std::string OAuthServer::issue_code(IssuedCode code, Clock::time_point now) {
  std::lock_guard lock(codes_mu_);
  std::erase_if(codes_, [&](const auto& e) { return now - e.second.issued > kCodeLifetime; });
  std::string text = draw_secret();
  code.issued = now;
  codes_.emplace(base::sha256_hex(text), std::move(code));
  return text;
}

std::optional<IssuedCode> OAuthServer::take_code(const std::string& code, Clock::time_point now) {
  std::lock_guard lock(codes_mu_);
  std::erase_if(codes_, [&](const auto& e) { return now - e.second.issued > kCodeLifetime; });
  auto it = codes_.find(base::sha256_hex(code));
  if (it == codes_.end()) return std::nullopt;
  IssuedCode out = std::move(it->second);
  codes_.erase(it);
  if (now - out.issued > kCodeLifetime) return std::nullopt;
  return out;
}

// ---- pieces with no network ----

bool pkce_s256_matches(std::string_view verifier, std::string_view challenge) {
  const auto digest = base::sha256(verifier);
  const std::string mine = base::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return base::constant_time_equal(mine, challenge);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// An IPv4 host as the URL rules read it (one to four dotted decimal parts); its first octet.
std::optional<unsigned> ipv4_first_octet(const std::string& host) {
  std::vector<unsigned long> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    const std::string part =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 10 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    parts.push_back(std::stoul(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return std::nullopt;
  }
  const unsigned long last_limit =
      parts.size() == 1 ? 0xFFFFFFFFul : (1ul << (8 * (5 - parts.size()))) - 1;
  if (parts.back() > last_limit) return std::nullopt;
  if (parts.size() == 1) return static_cast<unsigned>(parts[0] >> 24);
  return static_cast<unsigned>(parts[0]);
}
}  // namespace

bool is_allowed_redirect_uri(std::string_view uri) {
  if (uri.size() > 512 || uri.find('*') != std::string_view::npos) return false;
  // No control character (CR, LF, NUL, any of C0, DEL) and no space: a URI is sent back in
  // a Location header as it was registered.
  for (const char c : uri) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  if (uri.find('#') != std::string_view::npos) return false;
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      std::isalpha(static_cast<unsigned char>(uri[0])) == 0) {
    return false;
  }
  const std::string scheme = lower_ascii(std::string(uri.substr(0, colon)));
  if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) {
    return false;
  }
  if (scheme != "http" && scheme != "https") return false;
  std::string rest(uri.substr(colon + 1));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  std::size_t at = 0;
  while (at < rest.size() && rest[at] == '/') ++at;
  const std::string tail = rest.substr(at);
  std::string authority = tail.substr(0, tail.find_first_of("/?"));
  if (const auto userinfo = authority.rfind('@'); userinfo != std::string::npos) {
    authority = authority.substr(userinfo + 1);
  }
  std::string host;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    const auto c = authority.find(':');
    host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!port.empty() && (port.size() > 5 || std::stoul(port) > 65535)) return false;
  if (host.empty()) return false;
  if (host.find_first_of(" <>^|%") != std::string::npos) return false;
  host = lower_ascii(host);
  if (scheme == "https") return true;
  if (host == "localhost" || host == "[::1]" || host == "[0:0:0:0:0:0:0:1]") return true;
  const auto octet = ipv4_first_octet(host);
  return octet && *octet == 127;
}

}  // namespace orvane::mcp
