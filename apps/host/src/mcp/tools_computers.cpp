// The other computers of the cloud account: listing them, and asking one, through the
// cloud, for a one-time link an agent opens in its browser.
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <limits>
#include <locale>
#include <memory>

#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/messages.hpp"

namespace orvane::mcp {

namespace {

constexpr long kComputersTimeoutMs = 30000;
constexpr std::string_view kComputersAudit = "orvane::mcp::audit";

struct CloudAccount {
  std::string origin;
  std::string api_key;
};

struct AccountComputer {
  std::string id, name;
  bool online = false;
  std::optional<std::string> platform, last_seen;
};

std::optional<CloudAccount> cloud_account(hub::Hub& hub) {
  const auto text = hub.cloud().cloud_credentials();
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto origin = v->find("origin");
  auto key = v->find("apiKey");
  if (origin == v->end() || !origin->is_string() || key == v->end() || !key->is_string()) {
    return std::nullopt;
  }
  return CloudAccount{origin->get<std::string>(), key->get<std::string>()};
}

bool loopback_cloud(std::string_view origin) {
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                             "http://localhost/", "http://[::1]:"}) {
    if (origin.substr(0, p.size()) == p) return true;
  }
  return origin == "http://127.0.0.1" || origin == "http://localhost";
}

std::size_t gather_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CloudReply {
  long status = 0;
  std::string body;
};

// One request to the cloud with the account's key; the error text when it cannot be sent.
Result<CloudReply> cloud_request(const CloudAccount& account, const std::string& path,
                                 const std::optional<std::string>& post_body) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("couldn't build an HTTP client (curl_easy_init failed)");
  const std::string url = account.origin + path;
  const std::string key = "x-api-key: " + account.api_key;
  curl_slist* headers = curl_slist_append(nullptr, key.c_str());
  if (post_body) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> owned(headers, curl_slist_free_all);
  CloudReply reply;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR,
                   loopback_cloud(account.origin) ? "http,https" : "https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kComputersTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &gather_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  if (post_body) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    const std::string detail = error[0] != 0 ? std::string(error) : curl_easy_strerror(code);
    return fail("can't reach " + account.origin + " (" + detail + ")");
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The "error" and "message" of a failed answer, else its status.
std::string cloud_error_text(const CloudReply& reply) {
  if (auto v = json::parse(reply.body); v.ok() && v->is_object()) {
    std::string text;
    if (auto e = v->find("error"); e != v->end()) {
      if (e->is_string()) text = e->get<std::string>();
      if (e->is_object() && e->contains("message") && (*e)["message"].is_string()) {
        text = (*e)["message"].get<std::string>();
      }
    }
    if (auto m = v->find("message"); m != v->end() && m->is_string()) {
      text = text.empty() ? m->get<std::string>() : text + ": " + m->get<std::string>();
    }
    if (!text.empty()) return text;
  }
  return "status " + std::to_string(reply.status);
}

std::optional<std::string> optional_text(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::vector<AccountComputer>> list_account_computers(hub::Hub& hub) {
  const auto account = cloud_account(hub);
  if (!account) return fail("this computer isn't signed in to Orvane Cloud");
  ORVANE_ASSIGN(CloudReply reply, cloud_request(*account, "/v1/hosts", std::nullopt));
  if (reply.status < 200 || reply.status > 299) {
    return fail("Orvane Cloud wouldn't list your computers: " + cloud_error_text(reply));
  }
  auto v = json::parse(reply.body);
  if (!v.ok()) return fail(account->origin + " didn't answer with JSON (" + v.error().text() + ")");
  std::vector<AccountComputer> out;
  if (!v->is_object()) return out;
  auto hosts = v->find("hosts");
  if (hosts == v->end() || !hosts->is_array()) return out;
  for (const auto& h : *hosts) {
    if (!h.is_object()) continue;
    AccountComputer c;
    c.id = optional_text(h, "hostId").value_or(optional_text(h, "id").value_or(""));
    c.name = optional_text(h, "name").value_or("");
    auto online = h.find("online");
    c.online = online != h.end() && online->is_boolean() && online->get<bool>();
    c.platform = optional_text(h, "platform");
    c.last_seen = optional_text(h, "lastSeenAt");
    if (!c.id.empty()) out.push_back(std::move(c));
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto la = std::tolower(static_cast<unsigned char>(a[i]));
    const auto lb = std::tolower(static_cast<unsigned char>(b[i]));
    if (la != lb) return false;
  }
  return true;
}

// Lower case through the Unicode tables of the C.UTF-8 locale.
std::wstring lowered(std::string_view utf8) {
  static const std::locale unicode = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  std::wstring out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > utf8.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(std::use_facet<std::ctype<wchar_t>>(unicode).tolower(static_cast<wchar_t>(cp)));
    i += len;
  }
  return out;
}

std::string rfc3339_ms(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto frac = ms % 1000;
  std::string out = buf;
  if (frac != 0) {
    char f[8];
    std::snprintf(f, sizeof f, ".%03lld", static_cast<long long>(frac));
    out += f;
  }
  return out + "Z";
}

json::Value structured_result(std::string text, json::Value structured, bool is_error) {
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({text_content(std::move(text))});
  out["structuredContent"] = std::move(structured);
  if (is_error) out["isError"] = true;
  return out;
}

std::string replace_first(std::string text, std::string_view with) {
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, with);
  return text;
}

// The other computer's answer to a link request, tagged by "outcome".
struct AgentLinkResult {
  std::string outcome;  // "link" or "error"
  std::string url, authorization, guide;
  std::int64_t expires_at_ms = 0;
  std::string code;
};

Result<std::string> named_member(const json::Value& record, std::string_view key,
                                 std::initializer_list<std::string_view> names) {
  auto it = record.find(std::string(key));
  if (it == record.end()) return fail(json::missing_field(key));
  if (!it->is_string()) return fail(json::invalid_type(json::found(*it), json::kVariantIdentifier));
  const std::string value = it->get<std::string>();
  if (names.size() != 0 && std::find(names.begin(), names.end(), value) == names.end()) {
    return fail(json::unknown_variant(value, names));
  }
  return value;
}

Result<std::string> text_member(const json::Value& record, std::string_view key) {
  auto it = record.find(std::string(key));
  if (it == record.end()) return fail(json::missing_field(key));
  if (!it->is_string()) return fail(json::invalid_type(json::found(*it), "a string"));
  return it->get<std::string>();
}

Result<AgentLinkResult> read_agent_link_result(const json::Value& v) {
  if (!v.is_object()) {
    return fail(json::invalid_type(json::found(v), "internally tagged enum AgentLinkResult"));
  }
  AgentLinkResult r;
  ORVANE_ASSIGN(r.outcome, named_member(v, "outcome", {"link", "error"}));
  if (r.outcome == "error") {
    ORVANE_ASSIGN(r.code, named_member(v, "code", {"disabled", "denied", "timed-out",
                                                   "invalid-source", "limit"}));
    return r;
  }
  for (const char* key : {"url", "expiresAtMs", "authorization", "guide"}) {
    if (!v.contains(key)) return fail(json::missing_field(key));
  }
  ORVANE_ASSIGN(r.url, text_member(v, "url"));
  const json::Value& expires = v["expiresAtMs"];
  if (!expires.is_number_integer() ||
      (expires.is_number_unsigned() &&
       expires.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    return fail(json::invalid_type(json::found(expires), "i64"));
  }
  r.expires_at_ms = expires.get<std::int64_t>();
  ORVANE_ASSIGN(r.authorization, named_member(v, "authorization", {"standing", "approved", "granted"}));
  ORVANE_ASSIGN(r.guide, text_member(v, "guide"));
  return r;
}

}  // namespace

Result<json::Value> list_computers(hub::Hub& hub) {
  ORVANE_ASSIGN(std::vector<AccountComputer> all, list_account_computers(hub));
  std::string lines;
  json::Value list = json::Value::array();
  for (const auto& c : all) {
    if (c.id == hub.host_id()) continue;
    if (!lines.empty()) lines += "\n";
    lines += "- " + c.name + " (id " + c.id + "): " + (c.online ? "online" : "offline");
    json::Value v = json::Value::object();
    v["id"] = c.id;
    v["name"] = c.name;
    v["online"] = c.online;
    v["platform"] = c.platform ? json::Value(*c.platform) : json::Value();
    v["lastSeenAt"] = c.last_seen ? json::Value(*c.last_seen) : json::Value();
    list.push_back(std::move(v));
  }
  if (lines.empty()) {
    lines =
        "No other computers are signed in to this Orvane account. In the Orvane app on another "
        "computer, sign in to Orvane Cloud in Settings.";
  }
  json::Value s = json::Value::object();
  s["computers"] = std::move(list);
  return structured_result(std::move(lines), std::move(s), false);
}

Result<json::Value> connect_to_computer(hub::Hub& hub, const json::Value& args,
                                        const ToolCaller& caller) {
  std::string wanted;
  if (args.is_object()) {
    if (auto it = args.find("computer"); it != args.end() && it->is_string()) {
      const std::string raw = it->get<std::string>();
      const auto first = raw.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string::npos) {
        wanted = raw.substr(first, raw.find_last_not_of(" \t\r\n\f\v") - first + 1);
      }
    }
  }
  if (wanted.empty()) {
    return fail(ErrorKind::invalid_input,
                "connect_to_computer requires a \"computer\" id or name from list_computers");
  }
  ORVANE_ASSIGN(std::optional<std::string> source_id, read_optional_string(args, "source_id"));
  ORVANE_ASSIGN(std::optional<std::string> mode, read_optional_string(args, "mode"));
  ORVANE_ASSIGN(std::optional<std::string> request_id, read_optional_string(args, "request_id"));
  if (mode && *mode != "view" && *mode != "input" && *mode != "drawing" && *mode != "screenshot" &&
      *mode != "record") {
    return fail(ErrorKind::invalid_input,
                "mode must be one of view, input, drawing, screenshot or record");
  }
  ORVANE_ASSIGN(std::vector<AccountComputer> all, list_account_computers(hub));
  const std::string self = hub.host_id();
  const AccountComputer* target = nullptr;
  for (const auto& c : all) {
    if (c.id != self && ascii_iequal(c.id, wanted)) {
      target = &c;
      break;
    }
  }
  if (target == nullptr) {
    const std::wstring name = lowered(wanted);
    std::size_t matches = 0;
    for (const auto& c : all) {
      if (c.id != self && lowered(c.name) == name) {
        if (matches++ == 0) target = &c;
      }
    }
    if (matches > 1) {
      return fail(ErrorKind::invalid_input, "More than one computer is called " + wanted +
                                                ". Pass its id from list_computers.");
    }
    if (matches == 0) {
      if (ascii_iequal(wanted, self) || name == lowered(hub.machine_name())) {
        return fail(ErrorKind::invalid_input,
                    "That is this computer. Use request_client_connection to reach it instead.");
      }
      return fail(ErrorKind::not_found, "No other computer called " + wanted +
                                            " on this account. list_computers lists them.");
    }
  }
  const auto account = cloud_account(hub);
  if (!account) return fail("this computer isn't signed in to Orvane Cloud");

  const std::string agent = caller_label(hub, caller.client_id) + " on " + hub.machine_name();
  json::Value body = json::Value::object();
  body["agent"] = agent;
  if (!caller.session_id.empty()) {
    const auto digest = base::sha256(caller.session_id);
    body["conversation"] =
        base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
  }
  if (source_id) body["sourceId"] = *source_id;
  if (mode) body["mode"] = *mode;
  if (request_id) body["requestId"] = *request_id;
  ORVANE_ASSIGN(CloudReply reply,
                cloud_request(*account, "/v1/hosts/" + target->id + "/agent-link", json::write(body)));
  if (reply.status < 200 || reply.status > 299) {
    return fail("Orvane Cloud wouldn't pass the request on: " + cloud_error_text(reply));
  }
  const auto unexpected = [&](const std::string& why) {
    return fail(account->origin + " answered with something unexpected (" + why + ")");
  };
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  auto answer = json::parse(reply.body, strict);
  if (!answer.ok()) return unexpected(answer.error().text());
  if (!answer->is_object()) return unexpected("not an object");
  const std::string status = optional_text(*answer, "status").value_or("");
  const std::string& name = target->name;
  std::string outcome;
  Result<json::Value> out = fail("");
  if (status == "done") {
    auto result = answer->find("result");
    if (result == answer->end()) return unexpected(json::missing_field("result"));
    auto read = read_agent_link_result(*result);
    if (!read.ok()) return unexpected(read.error().text());
    if (read->outcome == "link") {
      const std::string at = rfc3339_ms(read->expires_at_ms);
      std::string text =
          "Open this link in your browser to reach {}:\n{}\n\nIt works once, for one session, "
          "and must be opened before {}. It carries a one-time credential, so don't share it or "
          "write it anywhere.\nThe page publishes orvane_* tools through WebMCP; start with "
          "orvane_session. It opens without video, so use orvane_screenshot to see the screen. "
          "How to drive it: {}";
      for (const std::string& part : {name, read->url, at, read->guide}) {
        text = replace_first(text, part);
      }
      json::Value s = json::Value::object();
      s["status"] = "link";
      s["url"] = read->url;
      s["expiresAt"] = at;
      s["authorization"] = read->authorization;
      s["guide"] = read->guide;
      s["computer"] = target->id;
      outcome = "link";
      out = structured_result(std::move(text), std::move(s), false);
    } else {
      const std::string& code = read->code;
      std::string text;
      if (code == "disabled") {
        text = name + " doesn't let cloud agents connect. Someone at that computer can set Connect "
                      "to Ask under Cloud agents on Orvane's Agents page.";
      } else if (code == "denied") {
        text = name + " said no to this connection.";
      } else if (code == "timed-out") {
        text = "Nobody at " + name + " answered in time. Try again when someone is there.";
      } else if (code == "invalid-source") {
        text = name + " can't open that source or mode. Leave source_id out to choose on the "
                      "page, or ask for another mode.";
      } else {
        text = name + " already has requests waiting. Try again in a minute.";
      }
      json::Value s = json::Value::object();
      s["status"] = "error";
      s["code"] = code;
      outcome = "refused";
      out = structured_result(std::move(text), std::move(s), true);
    }
  } else if (status == "waiting") {
    const auto id = optional_text(*answer, "requestId");
    if (!id) return unexpected("missing field `requestId`");
    json::Value s = json::Value::object();
    s["status"] = "waiting";
    s["requestId"] = *id;
    s["computer"] = target->id;
    outcome = "waiting";
    out = structured_result("Waiting for someone at " + name +
                                " to answer. Call connect_to_computer again with request_id \"" +
                                *id + "\" to keep waiting.",
                            std::move(s), false);
  } else if (status == "failed") {
    const std::string reason = optional_text(*answer, "reason").value_or("");
    std::string text;
    if (reason == "offline") {
      text = name + " is offline. It needs the Orvane app running and signed in to Orvane Cloud.";
    } else if (reason == "busy") {
      text = name + " already has requests waiting. Try again in a minute.";
    } else if (reason == "unknown-request") {
      text = "That request has ended. Call connect_to_computer again without request_id to ask "
             "again.";
    } else {
      return unexpected("unknown reason " + json::write(json::Value(reason)));
    }
    json::Value s = json::Value::object();
    s["status"] = "failed";
    s["reason"] = reason;
    outcome = "failed";
    out = structured_result(std::move(text), std::move(s), true);
  } else {
    return unexpected("unknown status " + json::write(json::Value(status)));
  }
  log::emit(log::Level::info, kComputersAudit, "asked another computer for an agent link",
            {{"agent", agent}, {"computer", target->id}, {"outcome", outcome}});
  return out;
}

}  // namespace orvane::mcp
