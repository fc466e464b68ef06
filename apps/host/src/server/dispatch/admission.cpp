#include "server/dispatch/admission.hpp"
#include "server/dispatch/loans.hpp"
#include "server/session/access_records.hpp"
#include "server/session/recording_state.hpp"
#include "server/session/session_io.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "access/tokens.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/handshake.hpp"
#include "server/dispatch/sources.hpp"
#include "store/rows.hpp"

namespace orvane::dispatch {

// What admission decided (kept outside the unnamed namespace: a coroutine frame holds it).
struct AdmissionDecision {
  net::host::AdmissionStatus status = net::host::AdmissionStatus::rejected;
  std::optional<net::host::AuthRefusal> reason;
  std::optional<std::string> name;
  static AdmissionDecision rejected(net::host::AuthRefusal r) {
    return AdmissionDecision{net::host::AdmissionStatus::rejected, r, {}};
  }
  static AdmissionDecision admitted(std::string name) {
    return AdmissionDecision{net::host::AdmissionStatus::admitted, std::nullopt, std::move(name)};
  }
};

namespace {

namespace asio = boost::asio;
namespace h = net::host;
using access::PermissionResource;

constexpr std::string_view kAdmitLog = "orvane::server::admit";

// The operator's answer to one connection approval, as the waiting admission sees it.
struct ApprovalBox {
  std::atomic<int> answer{-1};  // -1 none, 0 no, 1 yes
  std::atomic<bool> closed{false};
  std::atomic<bool> waiting{true};
};
// Marks the box closed when the table lets go of the entry's answer.
struct ApprovalCloser {
  explicit ApprovalCloser(std::shared_ptr<ApprovalBox> b) : box(std::move(b)) {}
  ApprovalCloser(const ApprovalCloser&) = delete;
  ApprovalCloser& operator=(const ApprovalCloser&) = delete;
  ~ApprovalCloser() { box->closed.store(true); }
  std::shared_ptr<ApprovalBox> box;
};

enum class Approval : std::uint8_t { yes, no, closed, timed_out };

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

h::AuthRefusal refusal_of(access::LaunchRefusal r) {
  switch (r) {
    case access::LaunchRefusal::bad_token:
      return h::AuthRefusal::bad_token;
    case access::LaunchRefusal::revoked:
      return h::AuthRefusal::revoked;
    case access::LaunchRefusal::connect_denied:
      return h::AuthRefusal::connect_denied;
  }
  return h::AuthRefusal::bad_token;
}

// Puts the connection to the operator and waits for the answer.
asio::awaitable<Approval> ask_operator(SessionState& s, session::Transport& transport,
                                       const std::string& client_id, const std::string& name,
                                       const access::Principal& principal) {
  auto& hub = *s.hub;
  {
    net::HostMessage pending =
        h::AuthResult{h::AdmissionStatus::pending, std::nullopt, std::nullopt};
    Status ignored = co_await session::deliver_host_message(
        transport, s.media_peer.get(), std::move(pending), ChannelClass::control);
    (void)ignored;
  }
  auto box = std::make_shared<ApprovalBox>();
  // A second connection of a client that waits already waits on the same prompt: the
  // operator is asked once, and the answer lets both in or neither.
  std::function<bool(bool)> answer = [box, closer = std::make_shared<ApprovalCloser>(box)](
                                         bool yes) {
    box->answer.store(yes ? 1 : 0);
    return box->waiting.load();
  };
  access::PendingApproval entry;
  entry.client_id = client_id;
  entry.name = name;
  entry.requested_at = access::clock_of(hub)->rfc3339_now();
  entry.via = access::is_account_paired(hub, client_id) ? "account" : "code";
  entry.last_grant = access::remembered_prompt_scope(hub, principal, PermissionResource::connect);
  entry.answer = std::move(answer);
  access::PendingApproval shown = entry;
  shown.answer = nullptr;
  // The wait is timed from before the operator can see the approval: the time it is listed
  // counts, however late this connection's task runs on after it.
  const auto clock = access::clock_of(hub);
  const auto deadline = clock->steady_now() + kApprovalWait;
  // Joined or added under one lock: connections that come together wait on one approval.
  const access::ApprovalWait waiting = access::add_pending_approval(hub, std::move(entry));
  if (waiting.asked) {
    shown.times_asked = waiting.times_asked;
    const json::Value payload = access::approval_record(hub, shown);
    if (hub.can_emit()) {
      std::function<void()> surface;
      {
        auto& st = access::state(hub);
        std::lock_guard lock(st.surface_mu);
        surface = st.surface;
      }
      if (surface) surface();
    }
    hub.emit_if_ready("approval:requested", payload);
  }
  // Only the table holds the answer now: the box is closed once the table lets go of it.
  answer = nullptr;

  Approval outcome = Approval::timed_out;
  for (;;) {
    const int answer = box->answer.load();
    if (answer >= 0) {
      outcome = answer == 1 ? Approval::yes : Approval::no;
      break;
    }
    if (box->closed.load()) {
      outcome = Approval::closed;
      break;
    }
    if (clock->steady_now() >= deadline) break;
    co_await pause(std::chrono::milliseconds(20));
  }
  box->waiting.store(false);
  if (outcome == Approval::yes) {
    access::reset_times_asked(hub, client_id, PermissionResource::connect);
  }
  // The approval is resolved once: by the operator's answer, or by the waiter that takes it
  // away unanswered.
  const bool taken_away = access::remove_pending_approval(hub, client_id, waiting.generation);
  if (taken_away || (waiting.asked && (outcome == Approval::yes || outcome == Approval::no))) {
    hub.emit_if_ready("approval:resolved",
                      json::Value{{"clientId", client_id}, {"approved", outcome == Approval::yes}});
  }
  log::emit(log::Level::info, kAdmitLog,
            outcome == Approval::yes  ? "the operator approved a connection"
            : outcome == Approval::no ? "the operator refused a connection"
                                      : "a connection approval went unanswered",
            {{"client_id", client_id}});
  co_return outcome;
}

asio::awaitable<AdmissionDecision> decide(SessionState& s, session::Transport& transport,
                                          const std::string& client_id,
                                          const Credential& credential,
                                          std::uint32_t protocol_version, bool quiet) {
  auto& hub = *s.hub;
  if (protocol_version != kHostProtocolVersion) {
    co_return AdmissionDecision::rejected(h::AuthRefusal::protocol_mismatch);
  }
  if (const auto* token = std::get_if<TokenCredential>(&credential)) {
    const bool again = s.client_id && *s.client_id == client_id;
    auto agent = again ? access::verify_agent_client(hub, client_id, token->token)
                       : access::redeem_agent_client(hub, client_id, token->token);
    if (agent) {
      if (const auto* refusal = std::get_if<access::LaunchRefusal>(&*agent)) {
        co_return AdmissionDecision::rejected(refusal_of(*refusal));
      }
      co_return AdmissionDecision::admitted(std::get<std::string>(*agent));
    }
  }
  std::optional<store::DeviceRow> row;
  {
    auto db = hub.store();
    auto read = store::select_device(*db, client_id);
    if (read.ok()) row = *read;
  }
  if (!row) co_return AdmissionDecision::rejected(h::AuthRefusal::unknown_client);
  bool matches = false;
  if (row->public_key) {
    if (const auto* sig = std::get_if<SignedCredential>(&credential)) {
      matches = signed_challenge_matches(*row->public_key, sig->nonce, client_id, sig->signature);
    }
  } else if (const auto* token = std::get_if<TokenCredential>(&credential)) {
    matches = access::device_token_matches(*row, token->token, false);
  }
  if (!matches) co_return AdmissionDecision::rejected(h::AuthRefusal::bad_token);

  const access::Principal principal = access::device_principal(hub, client_id);
  const bool disconnected = access::is_disconnected_device(hub, client_id);
  const auto state = access::connect_permission_state(hub, principal);
  if (state == access::PermissionState::denied || state == access::PermissionState::unavailable) {
    co_return AdmissionDecision::rejected(h::AuthRefusal::connect_denied);
  }
  if (state != access::PermissionState::allowed || disconnected) {
    if (quiet) co_return AdmissionDecision::rejected(h::AuthRefusal::would_ask);
    const Approval answer = co_await ask_operator(s, transport, client_id, row->name, principal);
    if (answer == Approval::no)
      co_return AdmissionDecision::rejected(h::AuthRefusal::approval_denied);
    if (answer != Approval::yes)
      co_return AdmissionDecision::rejected(h::AuthRefusal::approval_timeout);
    access::clear_disconnected_device(hub, client_id);
  }
  // The store writes its journal to the disk: on the blocking pool.
  auto touch = [hub = s.hub, client_id] {
    auto db = hub->store();
    (void)store::touch_device(*db, client_id);
  };
  if (auto runtime = hub.runtime()) {
    auto touching = runtime::run_blocking(runtime->blocking(), "noting a device's last visit", touch);
    (void)co_await std::move(touching);
  } else {
    touch();
  }
  co_return AdmissionDecision::admitted(row->name);
}

// The state messages an admitted client starts with, in their order; `sources` are the
// client's, read beforehand.
std::vector<net::HostMessage> opening_messages(SessionState& s,
                                               std::vector<net::host::MediaSource> sources) {
  auto& hub = *s.hub;
  const auto& id = s.client_id;
  std::vector<net::HostMessage> out;
  out.push_back(h::Sources{std::move(sources)});
  const auto input = session::client_resource_access(hub, id, PermissionResource::input);
  s.input_told = input;
  out.push_back(h::InputState{input});
  h::InputFocus focus;
  focus.focused = hub.input().editable_focus();
  if (focus.focused) {
    if (auto rect = hub.input().focus_record()) {
      focus.rect = h::FocusRect{rect->x, rect->y, rect->width, rect->height};
    }
  }
  out.push_back(focus);
  // The same records every later push of the session carries.
  for (auto& m : session::capability_state_messages(hub, id)) out.push_back(std::move(m));
  out.push_back(
      h::TransferState{hub.settings().host_switch(hub::HostSwitch::transfer), std::nullopt});
  const auto preset = hub.settings().quality_preset();
  h::QualityState q;
  q.preset = static_cast<h::QualityPreset>(preset);
  q.effective_tier = static_cast<h::QualityTier>(s.quality_tier);
  q.adaptive = preset == hub::QualityPreset::adaptive;
  out.push_back(q);
  out.push_back(session::recording_state_of(hub));
  out.push_back(h::KeymapState{hub.settings().keychord()});
  out.push_back(
      h::ClientLogging{static_cast<h::ClientLogLevel>(hub.settings().client_log_level())});
  out.push_back(lendable_sources(s));
  return out;
}

void note_connected_client(SessionState& s, const std::string& client_id) {
  auto& hub = *s.hub;
  std::optional<std::string_view> local;
  if (!s.broker) local = s.local_address;
  access::note_client_connected(hub, client_id, access::connection_route(hub, local));
  hub.emit_if_ready("devices:changed");
  if (access::agent_client_principal(hub, client_id)) hub.emit_if_ready("oauth:changed");
}

}  // namespace

asio::awaitable<bool> send_reply(SessionState& s, session::Transport& transport, Outgoing out) {
  auto* peer = s.media_peer.get();
  if (out.how == Send::send_or_end) {
    Status sent =
        co_await session::send_or_end_session(transport, peer, std::move(out.message), out.lane);
    co_return !sent.ok();
  }
  Status sent =
      co_await session::deliver_host_message(transport, peer, std::move(out.message), out.lane);
  co_return !sent.ok() && out.how == Send::deliver;
}

asio::awaitable<bool> send_replies(SessionState& s, session::Transport& transport,
                                   Replies replies) {
  for (auto& out : replies.out) {
    const bool end = co_await send_reply(s, transport, std::move(out));
    if (end) co_return true;
  }
  if (!replies.end && replies.after) replies.after();
  co_return replies.end;
}

asio::awaitable<bool> send_held_opening(SessionState& s, session::Transport& transport) {
  auto& x = extras_of(s);
  if (x.held_opening.empty() || !s.lane->up()) co_return false;
  auto held = std::move(x.held_opening);
  x.held_opening.clear();
  for (auto& m : held) {
    Status sent = co_await session::deliver_host_message(transport, s.media_peer.get(),
                                                         std::move(m), ChannelClass::control);
    if (!sent.ok()) co_return true;
  }
  co_return false;
}

asio::awaitable<bool> admit_client(SessionState& s, session::Transport& transport,
                                   std::string client_id, Credential credential,
                                   std::uint32_t protocol_version, bool quiet) {
  transport.proving();
  const AdmissionDecision d =
      co_await decide(s, transport, client_id, credential, protocol_version, quiet);
  const std::string broker = s.broker ? "true" : "false";
  if (d.status == h::AdmissionStatus::rejected) {
    log::emit_limited(log::Level::info, kAdmitLog,
                      "auth-rejected:" + std::string(h::wire_name(*d.reason)), s.remote_address,
                      "auth rejected",
                      {{"reason", std::string(h::wire_name(*d.reason))},
                       {"broker", broker},
                       {"peer", s.remote_address}});
  } else {
    transport.proved(client_id);
    log::emit(log::Level::info, kAdmitLog, "auth admitted",
              {{"client_id", client_id}, {"broker", broker}});
  }
  {
    net::HostMessage answer = h::AuthResult{d.status, d.reason, d.name};
    Status sent = co_await session::send_or_end_session(transport, s.media_peer.get(),
                                                        std::move(answer), ChannelClass::control);
    if (!sent.ok()) co_return true;
  }
  if (d.status != h::AdmissionStatus::admitted) co_return true;

  note_connected_client(s, client_id);
  s.client_id = client_id;
  s.client_id_slot->set(client_id);
  auto reading = read_sources_for_client(s.hub, s.client_id);
  auto sources = co_await std::move(reading);
  if (!sources.ok()) co_return true;  // the program is stopping
  // A paired computer that signed in on a direct socket gets nothing but the handshake
  // until its lane is sealed: keys, clipboard text and pointer cross this socket.
  if (std::holds_alternative<SignedCredential>(credential) && !s.broker &&
      !s.local_address.empty() && access::is_paired_computer(*s.hub, client_id)) {
    s.lane->await_seal(std::chrono::steady_clock::now() + kSealWait);
    if (s.transfer_carrier) s.transfer_carrier->require_seal();
    extras_of(s).held_opening = opening_messages(s, std::move(*sources));
    co_return false;
  }
  for (auto& m : opening_messages(s, std::move(*sources))) {
    Status sent = co_await session::deliver_host_message(transport, s.media_peer.get(),
                                                         std::move(m), ChannelClass::control);
    if (!sent.ok()) co_return true;
  }
  if (s.broker) {
    auto& hub = *s.hub;
    // The broker accepts the token for a day.
    constexpr std::int64_t kBrokerTokenSecs = 24 * 3600;
    const std::int64_t exp = access::unix_ms_after_secs(hub, kBrokerTokenSecs);
    auto token = access::sign_host_assertion(hub.identity(), exp);
    if (!token.ok()) co_return true;
    net::HostMessage out = h::BrokerToken{*token, exp};
    Status sent = co_await session::send_or_end_session(transport, s.media_peer.get(),
                                                        std::move(out), ChannelClass::control);
    if (!sent.ok()) co_return true;
  }
  co_return false;
}

}  // namespace orvane::dispatch
