#include "server/net/broker_message.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <span>

#include "orvane/json/reader.hpp"

namespace orvane::net {

namespace {

constexpr std::array<std::string_view, 3> kAuthorizations = {"standing", "approved", "granted"};
constexpr std::array<std::string_view, 5> kRefusals = {"disabled", "denied", "timed-out",
                                                       "invalid-source", "limit"};
constexpr std::array<std::string_view, 7> kBrokerTags = {
    "registered", "peer-joined", "turn", "peer-left", "signal", "error", "agent-link-request"};

std::string as_json_text(std::string_view s) {
  return json::json_string(s);
}

const char* kind_of(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

Status wrong_type(std::string_view field, const json::Value& v, std::string_view expected) {
  return fail("field `" + std::string(field) + "` is " + kind_of(v) + ", expected " +
              std::string(expected));
}

// The members of one object; a member that names no field is dropped by the reader.
class Members {
 public:
  explicit Members(const json::Value& object) : object_(object) {}
  const json::Value* find(std::string_view key) const {
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
  }
  Result<std::string> text(std::string_view key) const {
    const json::Value* v = find(key);
    if (v == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (!v->is_string()) return wrong_type(key, *v, "a string").error();
    return v->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const json::Value* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return wrong_type(key, *v, "a string or null").error();
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<std::vector<std::string>> texts(std::string_view key) const {
    const json::Value* v = find(key);
    if (v == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (!v->is_array()) return wrong_type(key, *v, "a list of strings").error();
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) return wrong_type(key, e, "a string element").error();
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  Result<std::vector<TurnServer>> turn_servers(std::string_view key, bool required) const {
    const json::Value* v = find(key);
    if (v == nullptr) {
      if (required) return fail("missing field `" + std::string(key) + "`");
      return std::vector<TurnServer>();
    }
    if (!v->is_array()) return wrong_type(key, *v, "a list of TURN servers").error();
    std::vector<TurnServer> out;
    for (const auto& e : *v) {
      if (!e.is_object()) return wrong_type(key, e, "a TURN server object").error();
      auto server = read_turn_server(e);
      if (!server.ok()) return fail("in `" + std::string(key) + "`: " + server.error_text());
      out.push_back(std::move(*server));
    }
    return out;
  }
  Result<std::string> tag(std::string_view key, std::span<const std::string_view> names) const {
    ORVANE_ASSIGN(std::string value, text(key));
    for (auto n : names) {
      if (n == value) return value;
    }
    return fail("unknown " + std::string(key) + " " + as_json_text(value));
  }

 private:
  const json::Value& object_;
};

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view v) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == v) return i;
  }
  return N;
}

void put(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  json::append_quoted(out, key);
  out += ':';
  json::append_quoted(out, value);
}

void open_typed(std::string& out, std::string_view type) {
  out += "{\"type\":";
  json::append_quoted(out, type);
}

Result<BrokerToHost> read_object(const json::Value& v) {
  if (!v.is_object()) return fail(std::string("expected an object, found ") + kind_of(v));
  Members m(v);
  const json::Value* type = m.find("type");
  if (type == nullptr) return fail("missing field `type`");
  if (!type->is_string()) return wrong_type("type", *type, "a string").error();
  const std::string tag = type->get<std::string>();
  switch (index_of(kBrokerTags, tag)) {
    case 0: {
      ORVANE_ASSIGN(auto ice, m.texts("iceServers"));
      return BrokerToHost(broker::Registered{std::move(ice)});
    }
    case 1: {
      ORVANE_ASSIGN(auto peer, m.text("peer"));
      ORVANE_ASSIGN(auto turn, m.turn_servers("turnServers", false));
      return BrokerToHost(broker::PeerJoined{std::move(peer), std::move(turn)});
    }
    case 2: {
      ORVANE_ASSIGN(auto peer, m.text("peer"));
      ORVANE_ASSIGN(auto turn, m.turn_servers("turnServers", true));
      return BrokerToHost(broker::Turn{std::move(peer), std::move(turn)});
    }
    case 3: {
      ORVANE_ASSIGN(auto peer, m.text("peer"));
      return BrokerToHost(broker::PeerLeft{std::move(peer)});
    }
    case 4: {
      ORVANE_ASSIGN(auto peer, m.text("peer"));
      ORVANE_ASSIGN(auto payload, m.text("payload"));
      return BrokerToHost(broker::Signal{std::move(peer), std::move(payload)});
    }
    case 5: {
      ORVANE_ASSIGN(auto code, m.text("code"));
      return BrokerToHost(broker::Error{std::move(code)});
    }
    case 6: {
      broker::AgentLinkRequest r;
      ORVANE_ASSIGN(r.request_id, m.text("requestId"));
      const json::Value* agent = m.find("agent");
      if (agent == nullptr) return fail("missing field `agent`");
      if (!agent->is_object()) return wrong_type("agent", *agent, "an agent object").error();
      Members a(*agent);
      ORVANE_ASSIGN(r.agent.id, a.text("id"));
      ORVANE_ASSIGN(r.agent.name, a.text("name"));
      ORVANE_ASSIGN(r.conversation, m.optional_text("conversation"));
      ORVANE_ASSIGN(r.source_id, m.optional_text("sourceId"));
      ORVANE_ASSIGN(r.mode, m.optional_text("mode"));
      return BrokerToHost(std::move(r));
    }
    default:
      return fail("unknown type " + as_json_text(tag));
  }
}

}  // namespace

std::string_view link_authorization_tag(LinkAuthorization a) {
  return kAuthorizations[static_cast<std::size_t>(a)];
}
std::string_view agent_link_refusal_tag(AgentLinkRefusal r) {
  return kRefusals[static_cast<std::size_t>(r)];
}

void write_agent_link_result(const AgentLinkResult& result, std::string& out) {
  if (const auto* link = std::get_if<AgentLink>(&result)) {
    out += "{\"outcome\":\"link\"";
    put(out, "url", link->url);
    out += ",\"expiresAtMs\":" + std::to_string(link->expires_at_ms);
    put(out, "authorization", link_authorization_tag(link->authorization));
    put(out, "guide", link->guide);
    out += '}';
    return;
  }
  out += "{\"outcome\":\"error\"";
  put(out, "code", agent_link_refusal_tag(std::get<AgentLinkError>(result).code));
  out += '}';
}

namespace {
constexpr std::array<std::string_view, 2> kOutcomes = {"link", "error"};
}  // namespace

Status read_json(json::Reader& r, LinkAuthorization& out) {
  return json::read_enum(r, out, kAuthorizations);
}
Status read_json(json::Reader& r, AgentLinkRefusal& out) {
  return json::read_enum(r, out, kRefusals);
}

Status read_json(json::Reader& r, AgentLinkResult& out) {
  std::size_t outcome = 0;
  json::Content rest;
  ORVANE_TRY(
      r.read_tagged("internally tagged enum AgentLinkResult", "outcome", kOutcomes, outcome, rest));
  return json::decode_content(rest, [&](json::Reader& v) -> Status {
    if (outcome == 0) {
      AgentLink link;
      ORVANE_TRY(v.read_record(
          "struct variant AgentLinkResult::Link",
          {json::required("url", link.url), json::required("expiresAtMs", link.expires_at_ms),
           json::required("authorization", link.authorization),
           json::required("guide", link.guide)}));
      out = std::move(link);
      return {};
    }
    AgentLinkError error;
    ORVANE_TRY(v.read_record("struct variant AgentLinkResult::Error",
                             {json::required("code", error.code)}));
    out = error;
    return {};
  });
}

Result<AgentLinkResult> read_agent_link_result(const json::Value& value) {
  AgentLinkResult out;
  ORVANE_TRY(json::decode_value(value, [&](json::Reader& r) { return read_json(r, out); }));
  return out;
}

Result<BrokerToHost> read_broker_to_host(std::string_view text) {
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  auto v = json::parse(text, strict);
  if (!v.ok()) return v.error();
  return read_object(*v);
}

std::string write_host_to_broker(const HostToBroker& message) {
  std::string out;
  out.reserve(128);
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, broker::SignalOut>) {
          open_typed(out, "signal");
          put(out, "peer", m.peer);
          put(out, "payload", m.payload);
        } else if constexpr (std::is_same_v<T, broker::DropPeer>) {
          open_typed(out, "drop-peer");
          put(out, "peer", m.peer);
        } else if constexpr (std::is_same_v<T, broker::RefreshTurn>) {
          open_typed(out, "refresh-turn");
          put(out, "peer", m.peer);
        } else {
          open_typed(out, "agent-link");
          put(out, "requestId", m.request_id);
          out += ",\"result\":";
          write_agent_link_result(m.result, out);
        }
        out += '}';
      },
      message);
  return out;
}

}  // namespace orvane::net
