// The operator's permission prompts: raising, folding, counting, expiry and answers.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/oauth.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

namespace orvane::access {
namespace {

constexpr std::string_view kTarget = "orvane::hub::permissions::prompts";

json::Value resolved_payload(std::string_view request_id, bool allowed) {
  json::Value v = json::Value::object();
  v["requestId"] = std::string(request_id);
  v["allowed"] = allowed;
  return v;
}

json::Value to_json(Hub& hub, const PendingPrompt& p) {
  json::Value v = json::Value::object();
  v["requestId"] = p.request_id;
  v["clientId"] = p.principal_id;
  v["resource"] = std::string(wire_name(p.resource));
  v["resourceLabel"] = std::string(label(p.resource));
  v["principalKind"] = std::string(wire_name(p.kind));
  v["principalName"] = p.principal_name;
  // A device, computer or agent app is named as the lists name it: with its short id where
  // another bears its name.
  const bool peer = p.kind == PrincipalKind::device || p.kind == PrincipalKind::computer;
  if (peer) {
    v["shownName"] = shown_peer_name(hub, p.principal_id, p.principal_name);
  } else if (p.kind == PrincipalKind::agent) {
    v["shownName"] = shown_app_name(hub, p.principal_id, p.principal_name);
  } else {
    v["shownName"] = p.principal_name;
  }
  v["requestedAt"] = p.requested_at;
  v["expiresAtMs"] = p.expires_at_ms;
  v["timesAsked"] = p.times_asked;
  v["detail"] = p.detail ? json::Value(*p.detail) : json::Value(nullptr);
  if (p.last_grant) v["lastGrant"] = std::string(wire_name(*p.last_grant));
  return v;
}

// Takes out the prompts that `gone` picks, announces each resolved (not allowed) and, when
// any went, tells the permission listeners once.
template <class Pick>
void take_prompts_away(Hub& hub, Pick gone) {
  auto& st = state(hub);
  std::vector<std::string> taken;
  {
    std::lock_guard lock(st.prompts_mu);
    for (auto it = st.prompts.begin(); it != st.prompts.end();) {
      if (!it->second.answering && gone(it->second)) {
        taken.push_back(it->first);
        it = st.prompts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& id : taken) hub.emit_if_ready("permission:resolved", resolved_payload(id, false));
  if (!taken.empty()) hub::notify(hub.channels().permissions);
}

// The prompts whose deadline has come.
void expire_overdue(Hub& hub) {
  const auto now = clock_of(hub)->steady_now();
  take_prompts_away(hub, [&](const PendingPrompt& p) { return now >= p.deadline; });
}

}  // namespace

void set_prompt_surfacer(Hub& hub, std::function<void()> surface) {
  auto& st = state(hub);
  std::lock_guard lock(st.surface_mu);
  st.surface = std::move(surface);
}

Principal principal_of_prompt(Hub& hub, const PendingPrompt& prompt) {
  switch (prompt.kind) {
    case PrincipalKind::agent:
      if (auto client = agent_session_client(hub, prompt.principal_id)) {
        return Principal{*client, PrincipalKind::agent};
      }
      if (auto p = agent_client_principal(hub, prompt.principal_id)) return *p;
      break;
    case PrincipalKind::cloud_agent:
      if (auto p = agent_client_principal(hub, prompt.principal_id)) return *p;
      break;
    default:
      break;
  }
  return Principal{prompt.principal_id, prompt.kind};
}

std::uint32_t count_times_asked(Hub& hub, std::string_view principal_id, PermissionResource r) {
  auto& st = state(hub);
  std::lock_guard lock(st.asked_mu);
  return ++st.times_asked[{std::string(principal_id), r}];
}

bool reset_times_asked(Hub& hub, std::string_view principal_id, PermissionResource r) {
  auto& st = state(hub);
  std::lock_guard lock(st.asked_mu);
  return st.times_asked.erase({std::string(principal_id), r}) != 0;
}

void ask_operator_permission(Hub& hub, std::string_view principal_id, PrincipalKind kind,
                             std::string_view principal_name, PermissionResource r,
                             std::optional<std::string> detail) {
  expire_overdue(hub);
  auto& st = state(hub);
  auto clock = clock_of(hub);
  PendingPrompt prompt;
  prompt.request_id = base::uuid_v4();
  {
    std::lock_guard lock(st.prompts_mu);
    for (const auto& [id, p] : st.prompts) {
      if (p.principal_id == principal_id && p.resource == r) return;
    }
    prompt.principal_id = std::string(principal_id);
    prompt.principal_name = std::string(principal_name);
    prompt.kind = kind;
    prompt.resource = r;
    prompt.requested_at = clock->rfc3339_now();
    prompt.deadline = clock->steady_now() + kPromptLifetime;
    prompt.expires_at_ms = (clock->unix_seconds() + kPromptLifetime.count()) * 1000;
    prompt.times_asked = count_times_asked(hub, principal_id, r);
    prompt.detail = std::move(detail);
    prompt.last_grant = remembered_prompt_scope(hub, principal_of_prompt(hub, prompt), r);
    st.prompts.emplace(prompt.request_id, prompt);
  }
  log::emit(log::Level::info, kTarget, "asking the operator for permission",
            {{"resource", std::string(wire_name(r))}});
  if (!hub.can_emit()) return;
  std::function<void()> surface;
  {
    std::lock_guard lock(st.surface_mu);
    surface = st.surface;
  }
  if (surface) surface();
  hub.emit_if_ready("permission:requested", to_json(hub, prompt));
}

bool respond_permission(Hub& hub, std::string_view request_id, bool allowed,
                        std::optional<GrantScope> scope) {
  auto& st = state(hub);
  PendingPrompt prompt;
  {
    std::lock_guard lock(st.prompts_mu);
    auto it = st.prompts.find(std::string(request_id));
    if (it == st.prompts.end() || it->second.answering) return false;
    it->second.answering = true;
    prompt = it->second;
  }
  const GrantScope given = scope.value_or(GrantScope::session);
  bool lasting = false;
  if (allowed) lasting = apply_prompt_scope(hub, principal_of_prompt(hub, prompt), prompt.resource, given);
  if (!allowed || !lasting) {
    remember_answer(hub, remembered_answer_key(hub, prompt.principal_id), prompt.resource, allowed);
  }
  if (allowed) reset_times_asked(hub, prompt.principal_id, prompt.resource);
  {
    std::lock_guard lock(st.prompts_mu);
    st.prompts.erase(prompt.request_id);
  }
  log::emit(log::Level::info, kTarget, "operator answered a permission request",
            {{"resource", std::string(wire_name(prompt.resource))},
             {"allowed", allowed ? "true" : "false"},
             {"grant", std::string(wire_name(given))}});
  hub.emit_if_ready("permission:resolved", resolved_payload(prompt.request_id, allowed));
  hub::notify(hub.channels().permissions);
  json::Value answer = json::Value::object();
  answer["principalId"] = prompt.principal_id;
  answer["resource"] = std::string(wire_name(prompt.resource));
  answer["allowed"] = allowed;
  hub.channels().permission_answers.send(std::make_shared<const json::Value>(std::move(answer)));
  return true;
}

bool deny_permission_always(Hub& hub, std::string_view request_id) {
  auto& st = state(hub);
  std::optional<PendingPrompt> prompt;
  {
    std::lock_guard lock(st.prompts_mu);
    auto it = st.prompts.find(std::string(request_id));
    if (it == st.prompts.end()) return false;
    prompt = it->second;
  }
  Status set = set_principal_setting(hub, principal_of_prompt(hub, *prompt), prompt->resource,
                                     PermissionSetting::deny);
  if (!set.ok()) return false;
  log::emit(log::Level::info, kTarget, "setting a capability to never after repeated requests",
            {{"resource", std::string(wire_name(prompt->resource))}});
  reset_times_asked(hub, prompt->principal_id, prompt->resource);
  return respond_permission(hub, request_id, false, GrantScope::session);
}

json::Value list_pending_permissions(Hub& hub) {
  expire_overdue(hub);
  std::vector<PendingPrompt> all;
  {
    auto& st = state(hub);
    std::lock_guard lock(st.prompts_mu);
    for (const auto& [id, p] : st.prompts) all.push_back(p);
  }
  std::stable_sort(all.begin(), all.end(), [](const PendingPrompt& a, const PendingPrompt& b) {
    return a.requested_at < b.requested_at;
  });
  json::Value out = json::Value::array();
  for (const auto& p : all) out.push_back(to_json(hub, p));
  return out;
}

bool permission_prompt_pending(Hub& hub, std::string_view principal_id, PermissionResource r) {
  expire_overdue(hub);
  auto& st = state(hub);
  std::lock_guard lock(st.prompts_mu);
  for (const auto& [id, p] : st.prompts) {
    if (p.principal_id == principal_id && p.resource == r) return true;
  }
  return false;
}

void withdraw_permission_prompt(Hub& hub, std::string_view principal_id, PermissionResource r) {
  take_prompts_away(
      hub, [&](const PendingPrompt& p) { return p.principal_id == principal_id && p.resource == r; });
}

void forget_principal_prompts(Hub& hub, std::string_view principal_id) {
  // Its questions go first, so that no answer comes in for them once its answers are forgotten.
  take_prompts_away(hub, [&](const PendingPrompt& p) { return p.principal_id == principal_id; });
  forget_permission_answers(hub, principal_id);
  auto& st = state(hub);
  std::lock_guard lock(st.asked_mu);
  std::erase_if(st.times_asked, [&](const auto& e) { return e.first.first == principal_id; });
}

}  // namespace orvane::access
