// The other computers of the cloud account: listing them, and asking one, through the
// cloud, for a one-time link an agent opens in its browser.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <limits>
#include <locale>
#include <memory>

#include "cloud/lists.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/messages.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kComputersAudit = "orvane::mcp::audit";

struct AccountComputer {
  std::string id, name;
  bool online = false;
  std::optional<std::string> platform, last_seen;
};

// The account's computers, always asked afresh (the list is cached for others).
Result<std::vector<AccountComputer>> list_account_computers(hub::Hub& hub) {
  ORVANE_ASSIGN(std::vector<cloud::CloudHost> hosts, cloud::fetch_cloud_hosts(hub));
  std::vector<AccountComputer> out;
  for (auto& h : hosts) {
    out.push_back(AccountComputer{std::move(h.host_id), std::move(h.name), h.online,
                                  std::move(h.platform), std::move(h.last_seen_at)});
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
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    if (i + len > utf8.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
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
  const std::string agent = caller_label(hub, caller.client_id) + " on " + hub.machine_name();
  cloud::AgentLinkBody body;
  body.agent = net::CloudAgentRef{caller.client_id, agent};
  if (!caller.session_id.empty()) body.conversation = base::sha256_hex(caller.session_id);
  body.source_id = source_id;
  body.mode = mode;
  body.request_id = request_id;
  ORVANE_ASSIGN(cloud::LinkAnswer answer, cloud::request_agent_link(hub, target->id, body));
  const std::string& name = target->name;
  std::string outcome;
  Result<json::Value> out = fail("");
  if (answer.status == cloud::LinkAnswer::Status::done) {
    if (const auto* link = std::get_if<net::AgentLink>(&answer.result)) {
      const std::string at = rfc3339_ms(link->expires_at_ms);
      std::string text =
          "Open this link in your browser to reach {}:\n{}\n\nIt works once, for one session, "
          "and must be opened before {}. It carries a one-time credential, so don't share it or "
          "write it anywhere.\nThe page publishes orvane_* tools through WebMCP; start with "
          "orvane_session. It opens without video, so use orvane_screenshot to see the screen. "
          "How to drive it: {}";
      for (const std::string& part : {name, link->url, at, link->guide}) {
        text = replace_first(text, part);
      }
      json::Value s = json::Value::object();
      s["status"] = "link";
      s["url"] = link->url;
      s["expiresAt"] = at;
      s["authorization"] = std::string(net::link_authorization_tag(link->authorization));
      s["guide"] = link->guide;
      s["computer"] = target->id;
      outcome = "link";
      out = structured_result(std::move(text), std::move(s), false);
    } else {
      const std::string code(
          net::agent_link_refusal_tag(std::get<net::AgentLinkError>(answer.result).code));
      std::string text;
      if (code == "disabled") {
        text = name +
               " doesn't let cloud agents connect. Someone at that computer can set Connect "
               "to Ask under Cloud agents on Orvane's Agents page.";
      } else if (code == "denied") {
        text = name + " said no to this connection.";
      } else if (code == "timed-out") {
        text = "Nobody at " + name + " answered in time. Try again when someone is there.";
      } else if (code == "invalid-source") {
        text = name +
               " can't open that source or mode. Leave source_id out to choose on the "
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
  } else if (answer.status == cloud::LinkAnswer::Status::waiting) {
    json::Value s = json::Value::object();
    s["status"] = "waiting";
    s["requestId"] = answer.request_id;
    s["computer"] = target->id;
    outcome = "waiting";
    out = structured_result("Waiting for someone at " + name +
                                " to answer. Call connect_to_computer again with request_id \"" +
                                answer.request_id + "\" to keep waiting.",
                            std::move(s), false);
  } else {
    const std::string& reason = answer.reason;
    std::string text;
    if (reason == "offline") {
      text = name + " is offline. It needs the Orvane app running and signed in to Orvane Cloud.";
    } else if (reason == "busy") {
      text = name + " already has requests waiting. Try again in a minute.";
    } else {
      text =
          "That request has ended. Call connect_to_computer again without request_id to ask "
          "again.";
    }
    json::Value s = json::Value::object();
    s["status"] = "failed";
    s["reason"] = reason;
    outcome = "failed";
    out = structured_result(std::move(text), std::move(s), true);
  }
  log::emit(log::Level::info, kComputersAudit, "asked another computer for an agent link",
            {{"agent", agent}, {"computer", target->id}, {"outcome", outcome}});
  return out;
}

}  // namespace orvane::mcp
