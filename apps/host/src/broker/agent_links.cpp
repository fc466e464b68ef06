#include "broker/agent_links.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "access/model.hpp"
#include "access/tokens.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "runtime/timer.hpp"

namespace orvane::broker {

namespace {

using net::AgentLinkRefusal;
constexpr std::string_view kAudit = "orvane::mcp::audit";
constexpr auto kOperatorWait = std::chrono::seconds(300);
constexpr auto kCheckEvery = std::chrono::milliseconds(1000);
constexpr std::int64_t kRelayTokenLifeMs = 86'400'000;

// The refusal reasons this decision gives, with their codes.
struct Reason {
  const char* text;
  AgentLinkRefusal code;
};
constexpr Reason kUnauthorized{"the requesting app is not authorized", AgentLinkRefusal::denied};
constexpr Reason kNotShared{"the requested source is not currently shared with clients",
                            AgentLinkRefusal::invalid_source};
constexpr Reason kBadMode{
    "unsupported mode; expected one of view, input, drawing, screenshot, record",
    AgentLinkRefusal::invalid_source};
constexpr Reason kNoInput{
    "Input is not enabled on the host; ask the operator to enable it or request a different mode",
    AgentLinkRefusal::invalid_source};
constexpr Reason kNoDrawing{
    "Drawing is not enabled on the host; ask the operator to enable it or request a different "
    "mode",
    AgentLinkRefusal::invalid_source};
constexpr Reason kBlocked{
    "the operator has blocked this app from opening client sessions; they can change "
    "\"Connect\" for it in Orvane's Permissions",
    AgentLinkRefusal::disabled};
constexpr Reason kLimit{"too many connection requests are waiting on the operator",
                        AgentLinkRefusal::limit};
constexpr Reason kDenied{"the operator denied the connection request", AgentLinkRefusal::denied};
constexpr Reason kTimedOut{"the connection request timed out waiting for the operator",
                           AgentLinkRefusal::timed_out};

bool clean_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < id.size()) {
      const auto n = static_cast<unsigned char>(id[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<access::ConnectionMode> mode_of(std::string_view m) {
  using M = access::ConnectionMode;
  if (m == "view") return M::view;
  if (m == "input") return M::input;
  if (m == "drawing") return M::drawing;
  if (m == "screenshot") return M::screenshot;
  if (m == "record") return M::record;
  return std::nullopt;
}

std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

net::AgentLinkResult refuse(const Reason& r) {
  log::emit(log::Level::info, kAudit, "refused a cloud agent link", {{"reason", r.text}});
  return net::AgentLinkError{r.code};
}

// Everything needed to finish once the authorization is known.
struct Decision {
  std::shared_ptr<hub::Hub> hub;
  net::broker::AgentLinkRequest request;
  std::string web_client_address, api_origin, display_name;
  std::optional<std::string> source_id, source_title;
  std::optional<access::ConnectionMode> mode;
  std::function<void(net::AgentLinkResult)> done;
};

net::AgentLinkResult mint(const Decision& d, net::LinkAuthorization how) {
  auto& hub = *d.hub;
  if (d.request.conversation) {
    access::touch_cloud_conversation(hub, d.request.agent.id, *d.request.conversation,
                                     d.display_name);
  }
  const access::MintedClient minted = access::mint_agent_client(
      hub,
      access::AgentClientOwner{access::PrincipalKind::cloud_agent, d.request.agent.id,
                               d.request.conversation},
      d.display_name, d.source_id, d.source_title, d.mode);
  static const char* kNames[] = {"Standing", "Approved", "Granted"};
  log::emit(log::Level::info, kAudit, "minted a cloud agent link",
            {{"authorization", kNames[static_cast<int>(how)]}});
  const std::optional<std::string> mode =
      d.mode ? std::optional<std::string>(std::string(access::wire_name(*d.mode))) : std::nullopt;
  return net::AgentLink{
      cloud_link_url(hub, minted, d.source_id, mode, d.web_client_address, d.api_origin),
      minted.expires_at_ms, how, d.web_client_address + "/llms.txt"};
}

}  // namespace

std::string cloud_link_url(hub::Hub& hub, const access::MintedClient& minted,
                           const std::optional<std::string>& source_id,
                           const std::optional<std::string>& mode,
                           const std::string& web_client_address, const std::string& api_origin) {
  const std::int64_t relay_exp = now_ms() + kRelayTokenLifeMs;
  access::HostTicket t;
  t.host_id = hub.host_id();
  t.host_name = hub.machine_name();
  t.host_public_key = hub.identity().public_key_base64();
  t.client_id = minted.client_id;
  t.token = minted.token;
  t.expires_at_ms = minted.expires_at_ms;
  t.source_id = source_id;
  t.mode = mode;
  t.api_origin = api_origin;
  auto relay = access::sign_host_assertion(hub.identity(), relay_exp);
  t.relay_token = relay.ok() ? *relay : std::string();
  t.relay_token_exp_ms = relay_exp;
  t.picture = false;
  std::string address = web_client_address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address + "/?r=" + base::base64url_encode(base::random_bytes(6)) +
         "#agent=" + base::base64url_encode(access::write_host_ticket(t));
}

std::function<void()> handle_agent_link_request(std::shared_ptr<hub::Hub> hub,
                                                net::broker::AgentLinkRequest request,
                                                std::string web_client_address,
                                                std::string api_origin,
                                                std::function<void(net::AgentLinkResult)> done) {
  auto& h = *hub;
  // An answer given at once: nothing is left to abort.
  auto answer = [&done](net::AgentLinkResult r) -> std::function<void()> {
    done(std::move(r));
    return {};
  };
  const access::Principal principal{request.agent.id, access::PrincipalKind::cloud_agent};
  if (!clean_id(request.agent.id) || (request.conversation && !clean_id(*request.conversation))) {
    return answer(refuse(kUnauthorized));
  }
  const auto state = access::connect_permission_state(h, principal);
  if (state == access::PermissionState::denied || state == access::PermissionState::unavailable) {
    return answer(refuse(kBlocked));
  }
  Decision d;
  d.display_name = access::clean_device_name(request.agent.name);
  access::record_cloud_agent(h, request.agent.id, d.display_name);
  if (request.source_id) {
    json::Value sources = json::Value::array();
    if (auto list = access::slots::shared_sources.get()) sources = list();
    for (const auto& s : sources) {
      if (!s.is_object()) continue;
      const std::string id = s.value("id", s.value("sourceId", std::string()));
      if (id == *request.source_id) {
        d.source_id = id;
        d.source_title = s.value("title", s.value("name", std::string()));
        break;
      }
    }
    if (!d.source_id) return answer(refuse(kNotShared));
  }
  if (request.mode) {
    d.mode = mode_of(*request.mode);
    if (!d.mode) return answer(refuse(kBadMode));
    if (*d.mode == access::ConnectionMode::input &&
        !access::principal_may_use(h, principal, access::PermissionResource::input)) {
      return answer(refuse(kNoInput));
    }
    if (*d.mode == access::ConnectionMode::drawing &&
        !access::principal_may_use(h, principal, access::PermissionResource::drawing)) {
      return answer(refuse(kNoDrawing));
    }
  }
  d.hub = hub;
  d.request = std::move(request);
  d.web_client_address = std::move(web_client_address);
  d.api_origin = std::move(api_origin);
  if (state == access::PermissionState::allowed) {
    const bool granted =
        access::active_grant(h, principal, access::PermissionResource::connect).active;
    return answer(
        mint(d, granted ? net::LinkAuthorization::granted : net::LinkAuthorization::standing));
  }
  // Ask: a live conversation grant lets it through; else the operator decides.
  if (d.request.conversation &&
      access::cloud_conversation_answer(h, d.request.agent.id, *d.request.conversation,
                                        access::PermissionResource::connect) == true) {
    return answer(mint(d, net::LinkAuthorization::granted));
  }
  if (access::count_pending_agent_connections(h, access::PrincipalKind::cloud_agent) >= 3) {
    return answer(refuse(kLimit));
  }
  // The operator is asked. The wait ends once: with the answer, when the access clock
  // passes the deadline (looked at every second), or when the owner aborts it; whichever
  // ends it withdraws the prompt.
  struct Waiting {
    std::mutex mu;
    bool settled = false;
    std::string request_id;
    runtime::Timer timer;
    // Takes the end of the wait; false when it had already ended.
    bool settle() {
      std::lock_guard lock(mu);
      if (settled) return false;
      settled = true;
      return true;
    }
    std::string id() {
      std::lock_guard lock(mu);
      return request_id;
    }
    void stop_timer() {
      runtime::Timer gone;
      {
        std::lock_guard lock(mu);
        gone = std::move(timer);
      }
      gone.cancel();
    }
  };
  auto waiting = std::make_shared<Waiting>();
  auto shared = std::make_shared<Decision>(std::move(d));
  shared->done = std::move(done);
  access::PendingAgentConnection pending;
  pending.agent_name = shared->display_name;
  pending.owner = access::AgentClientOwner{access::PrincipalKind::cloud_agent,
                                           shared->request.agent.id, shared->request.conversation};
  pending.source_id = shared->source_id;
  pending.source_title = shared->source_title;
  pending.mode = shared->mode;
  pending.last_grant =
      access::remembered_prompt_scope(h, principal, access::PermissionResource::connect);
  pending.answer = [waiting, shared, hub](bool approve) {
    if (!waiting->settle()) return false;
    waiting->stop_timer();
    // Without an id yet, the raising side withdraws it once it has the id.
    if (const std::string id = waiting->id(); !id.empty()) {
      access::withdraw_agent_connection(*hub, id);
    }
    shared->done(approve ? mint(*shared, net::LinkAuthorization::approved) : refuse(kDenied));
    return true;
  };
  const auto clock = access::clock_of(h);
  const auto deadline = clock->steady_now() + kOperatorWait;
  const std::string id = access::raise_agent_connection(h, std::move(pending));
  bool answered_early = false;
  {
    std::lock_guard lock(waiting->mu);
    waiting->request_id = id;
    answered_early = waiting->settled;
    if (!answered_early) {
      waiting->timer =
          runtime::Timer::every(hub->runtime(), kCheckEvery, kCheckEvery,
                                [weak = std::weak_ptr<Waiting>(waiting), shared,
                                 weak_hub = std::weak_ptr<hub::Hub>(hub), clock, deadline] {
                                  auto w = weak.lock();
                                  auto hub = weak_hub.lock();
                                  if (!w || !hub || clock->steady_now() < deadline || !w->settle())
                                    return;
                                  w->stop_timer();
                                  access::withdraw_agent_connection(*hub, w->id());
                                  shared->done(refuse(kTimedOut));
                                });
    }
  }
  // Answered before the prompt had its id here: it is withdrawn now.
  if (answered_early) access::withdraw_agent_connection(h, id);
  return [waiting, hub] {
    if (!waiting->settle()) return;
    waiting->stop_timer();
    const std::string id = waiting->id();
    if (!id.empty()) access::withdraw_agent_connection(*hub, id);
  };
}

}  // namespace orvane::broker
