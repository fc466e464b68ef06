// The router: every decoded message of a session, in arrival order, to its arm.
#include "server/dispatch/dispatch.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "access/devices.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "server/dispatch/admission.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/handshake.hpp"
#include "server/dispatch/loans.hpp"
#include "server/dispatch/session_side.hpp"
#include "server/dispatch/sources.hpp"
#include "server/net/transfer_message.hpp"
#include "server/session/session_io.hpp"
#include "server/session/transfers.hpp"

namespace orvane::dispatch {

// Admission and the reply senders (admission.cpp). Each answers true when the session must
// end.
boost::asio::awaitable<bool> admit_client(SessionState& s, session::Transport& transport,
                                          std::string client_id, Credential credential,
                                          std::uint32_t protocol_version, bool quiet);
boost::asio::awaitable<bool> send_reply(SessionState& s, session::Transport& transport,
                                        Outgoing out);
boost::asio::awaitable<bool> send_replies(SessionState& s, session::Transport& transport,
                                          Replies replies);
// Sends a paired computer's held opening messages once its lane is sealed.
boost::asio::awaitable<bool> send_held_opening(SessionState& s, session::Transport& transport);

namespace {

namespace asio = boost::asio;
namespace h = net::host;
using M = net::ClientMessage;

constexpr std::string_view kRouterLog = "orvane::server::client_message";

bool is_transfer(const M& m) {
  return m.get_if<M::BlobOffer>() || m.get_if<M::BlobOfferRetract>() || m.get_if<M::BlobFetch>() ||
         m.get_if<M::BlobCredit>() || m.get_if<M::BlobFetchEnd>();
}

bool is_input(const M& m) {
  return m.get_if<M::PointerDown>() || m.get_if<M::PointerMove>() || m.get_if<M::PointerUp>() ||
         m.get_if<M::Scroll>() || m.get_if<M::Zoom>() || m.get_if<M::Key>() || m.get_if<M::Text>();
}

bool is_drawing(const M& m) {
  return m.get_if<M::DrawOps>() || m.get_if<M::DrawProvisional>() || m.get_if<M::DrawTransform>() ||
         m.get_if<M::DrawCursor>() || m.get_if<M::Capture>();
}

bool is_ax(const M& m) {
  return m.get_if<M::RequestAxTree>() || m.get_if<M::RequestAxSubtree>() ||
         m.get_if<M::RequestAxAction>() || m.get_if<M::RequestAxMenu>() ||
         m.get_if<M::CloseAxMenu>() || m.get_if<M::RequestAttachTargets>() ||
         m.get_if<M::AttachBindings>();
}

bool is_roam(const M& m) {
  return m.get_if<M::RoamEnter>() || m.get_if<M::RoamLeave>() || m.get_if<M::RoamReturn>() ||
         m.get_if<M::RoamKey>() || m.get_if<M::RoamClipboard>() || m.get_if<M::RoamDrag>();
}

bool is_terminal(const M& m) {
  return m.get_if<M::TerminalOpen>() || m.get_if<M::TerminalData>() ||
         m.get_if<M::TerminalResize>() || m.get_if<M::TerminalClose>() ||
         m.get_if<M::TerminalDetach>() || m.get_if<M::TerminalAttach>();
}

asio::awaitable<bool> handle_auth_signed(SessionState& s, session::Transport& transport,
                                         const M::AuthSigned& m) {
  auto& x = extras_of(s);
  std::optional<std::string> nonce = std::move(x.live_nonce);
  x.live_nonce.reset();
  if (!nonce) {
    log::emit_limited(log::Level::debug, kRouterLog, "auth-signed-unasked", s.remote_address,
                      "auth-signed with no live challenge on this socket");
    net::HostMessage refusal =
        h::AuthResult{h::AdmissionStatus::rejected, h::AuthRefusal::bad_token, std::nullopt};
    Status ignored = co_await session::deliver_host_message(
        transport, s.media_peer.get(), std::move(refusal), ChannelClass::control);
    (void)ignored;
    co_return true;
  }
  x.signed_nonce = *nonce;
  if (!s.broker && !s.local_address.empty()) x.seal->mark_sealed();
  // Named, not a temporary of the co_await expression (which GCC 12 may destroy twice).
  Credential credential = SignedCredential{*nonce, m.signature};
  const bool end = co_await admit_client(s, transport, m.client_id, std::move(credential),
                                         m.protocol_version, m.quiet);
  co_return end;
}

// Kept out of line: an inlined coroutine ramp misleads g++ 12 about the frame's allocator.
[[gnu::noinline]] asio::awaitable<Replies> list_sources_replies(SessionState& s) {
  Replies r;
  auto listing = read_sources_for_client(s.hub, s.client_id);
  auto listed = co_await std::move(listing);
  if (!listed.ok()) {
    log::emit(log::Level::debug, kRouterLog, listed.error_text());
    co_return r;
  }
  r.deliver(h::Sources{std::move(*listed)});
  co_return r;
}

asio::awaitable<bool> route(SessionState& s, session::Transport& transport, const M& m) {
  auto& x = extras_of(s);
  x.held_roam_keys.renew(std::chrono::steady_clock::now());
  const bool in = s.client_id.has_value();

  // Until a paired computer's lane is sealed, only the desk-seal passes.
  if (s.lane->awaiting() && !m.get_if<M::DeskSeal>()) {
    log::emit_limited(log::Level::debug, kRouterLog, "before-lane-sealed", s.remote_address,
                      "roam: a message before the lane is sealed; ignoring");
    co_return false;
  }
  if (is_transfer(m)) {
    if (!in) {
      log::emit_limited(log::Level::debug, kRouterLog, "transfer-before-admission",
                        s.remote_address, "transfer message before admission; ignoring");
    } else if (x.seal->is_sealed()) {
      log::emit_limited(log::Level::debug, kRouterLog, "unsealed-transfer", s.remote_address,
                        "an unsealed transfer message on a sealed session; ignoring");
    } else if (s.transfer_engine) {
      if (auto message = net::as_transfer_message(m)) s.transfer_engine->handle_transfer(*message);
    } else {
      log::emit_limited(log::Level::debug, kRouterLog, "transfer-without-engine",
                        s.remote_address,
                        "transfer message dropped: this session has no transfer engine");
    }
    co_return false;
  }
  if (auto* p = m.get_if<M::SelectSource>()) {
    if (p->video_decoders) x.vp8_only = prefers_vp8(*p->video_decoders);
  } else if (auto* p = m.get_if<M::ShowSources>()) {
    if (p->video_decoders) x.vp8_only = prefers_vp8(*p->video_decoders);
  }
  s.vp8_only = x.vp8_only;

  Replies replies;
  if (auto* p = m.get_if<M::Ping>()) {
    replies.deliver(h::Pong{p->id, p->ts});
  } else if (auto* p = m.get_if<M::Auth>()) {
    Credential credential = TokenCredential{p->token};
    const bool end = co_await admit_client(s, transport, p->client_id, std::move(credential),
                                           p->protocol_version, false);
    co_return end;
  } else if (m.get_if<M::AuthChallenge>()) {
    replies = handle_auth_challenge(s);
  } else if (auto* p = m.get_if<M::AuthSigned>()) {
    const bool end = co_await handle_auth_signed(s, transport, *p);
    co_return end;
  } else if (auto* p = m.get_if<M::VerifyHost>()) {
    replies = handle_verify_host(s, *p);
  } else if (auto* p = m.get_if<M::PairRequest>()) {
    replies = handle_pair_request(s, *p);
  } else if (auto* p = m.get_if<M::VouchRequest>()) {
    replies = co_await handle_vouch_request(s, *p);
  } else if (auto* p = m.get_if<M::DeskSeal>()) {
    const bool end = co_await send_replies(s, transport, handle_desk_seal(s, *p));
    if (end) co_return true;
    co_return co_await send_held_opening(s, transport);
  } else if (m.get_if<M::LoanOpen>() || m.get_if<M::LoanClose>() || m.get_if<M::LoanPicture>()) {
    replies = handle_loan_message(s, m);
  } else if (m.get_if<M::WebrtcAnswer>()) {
    auto answered = handle_webrtc_answer(s, *m.get_if<M::WebrtcAnswer>());
    replies = co_await std::move(answered);
  } else if (m.get_if<M::WebrtcIce>()) {
    replies = handle_webrtc_ice(s, *m.get_if<M::WebrtcIce>());
  } else if (is_roam(m)) {
    replies = handle_roam_message(s, m);
  } else if (!in) {
    // Every other message needs an admitted client: dropped without a word.
    co_return false;
  } else if (m.get_if<M::ListSources>()) {
    auto listing = list_sources_replies(s);
    replies = co_await std::move(listing);
  } else if (m.get_if<M::RequestSourcePreviews>()) {
    replies = handle_previews_request(s);
  } else if ((m.get_if<M::SelectSource>() || m.get_if<M::ShowSources>()) &&
             access::is_paired_computer(*s.hub, *s.client_id)) {
    // A paired computer sees only the screen it borrowed.
    std::vector<std::string> ids;
    if (auto* p = m.get_if<M::SelectSource>(); p && p->source_id) ids.push_back(*p->source_id);
    if (auto* p = m.get_if<M::ShowSources>()) ids = distinct_ids(p->source_ids);
    auto served = serve_computer_picture(s, std::move(ids));
    replies = co_await std::move(served);
  } else if (auto* p = m.get_if<M::SelectSource>()) {
    std::vector<std::string> ids;
    if (p->source_id) ids.push_back(*p->source_id);
    auto shown = handle_show_sources(s, std::move(ids), p->picture);
    replies = co_await std::move(shown);
  } else if (auto* p = m.get_if<M::ShowSources>()) {
    auto shown = handle_show_sources(s, p->source_ids, p->picture);
    replies = co_await std::move(shown);
  } else if (auto* p = m.get_if<M::Viewport>()) {
    auto followed = handle_viewport(s, *p);
    replies = co_await std::move(followed);
  } else if (is_input(m)) {
    replies = handle_control_message(s, m);
  } else if (is_drawing(m)) {
    auto drawn = handle_drawing_message(s, m);
    replies = co_await std::move(drawn);
  } else if (is_ax(m)) {
    replies = handle_ax_message(s, m);
  } else if (m.get_if<M::DragOut>() || m.get_if<M::DragTake>() || m.get_if<M::DragLetGo>()) {
    replies = handle_drag_message(s, m);
  } else if (auto* p = m.get_if<M::TerminalAttach>()) {
    auto attach = handle_terminal_attach(s, *p);
    replies = co_await std::move(attach);
  } else if (auto* p = m.get_if<M::TerminalOpen>()) {
    auto open = handle_terminal_open(s, *p);
    replies = co_await std::move(open);
  } else if (is_terminal(m)) {
    replies = handle_terminal_message(s, m);
  } else if (m.get_if<M::TerminalHello>()) {
    replies = handle_terminal_hello(s);
  } else if (auto* p = m.get_if<M::ShellRun>()) {
    replies = handle_shell_run_message(s, *p);
  } else {
    replies = handle_feature_request(s, m);
  }
  const bool end = co_await send_replies(s, transport, std::move(replies));
  co_return end;
}

}  // namespace

DispatchExtras& extras_of(SessionState& s) {
  if (!s.extras) s.extras = std::make_shared<DispatchExtras>();
  return *s.extras;
}

void wire_dispatch_slots() {
  // The session's own epoch counts every peer start, so the one given here is not used.
  slots::start_sized_mirror.fill([](SessionState& s, const std::string& source_id,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint32_t /*epoch*/) {
    return session::start_sized_mirror_peer(s, source_id, session::StreamSize{width, height});
  });
  session::slots::sources_message.fill(
      [](hub::Hub& hub, const std::optional<std::string>& client_id) -> net::HostMessage {
        return h::Sources{sources_for_client(hub, client_id)};
      });
  wire_session_side();
  session::slots::dispatch_client_message.fill(
      [](SessionState& s, session::Transport& transport,
         const net::ClientMessage& m) -> asio::awaitable<bool> {
        const bool end = co_await route(s, transport, m);
        co_return end;
      });
}

}  // namespace orvane::dispatch
