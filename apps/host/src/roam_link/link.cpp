#include "roam_link/link.hpp"

#include "roam_link/peer_records.hpp"
#include "roam_link/session_reader.hpp"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <deque>

#include "desk_seal/desk_seal.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"
#include "runtime/named_steps.hpp"
#include "runtime/runtime.hpp"
#include "runtime/web_socket.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::roam_link {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using Ws = runtime::WebSocketClient;
using M = net::ClientMessage;

namespace {

constexpr std::string_view kDeskLog = "orvane::desk";
constexpr std::size_t kMostMessage = 64ull * 1024 * 1024;
// Messages of the peer waiting for the loop; a peer that fills them is dropped.
constexpr std::size_t kInboxBound = 1024;
constexpr std::uint64_t kDrainMark = 262'144;
constexpr std::string_view kStoppedAnswering = "it stopped answering";

std::string fill(std::string_view pattern, std::string_view a, std::string_view b = {}) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}") {
      out += used++ == 0 ? a : b;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

namespace {

// A refusal's reason as the other computer sends it, in words: no raw code reaches a page.
std::string refusal_words(const std::string& reason) {
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"unknown-client", "it no longer knows this computer; pair the two again"},
      {"revoked", "this computer was forgotten there; pair the two again"},
      {"bad-token", "it did not accept this computer's key; pair the two again"},
      {"approval-denied", "someone there said no"},
      {"approval-timeout", "nobody there answered in time"},
      {"connect-denied", "connecting is not allowed there"},
      {"protocol-mismatch", "it runs a version that does not match this one"},
      {"refused", "no reason given"},
  };
  for (const auto& [code, words] : kWords)
    if (reason == code) return std::string(words);
  return reason;
}

// Why dialling `address` failed, in words: no raw error code for the most common causes.
std::string dial_failure(const std::string& address, const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  if (ec == error::connection_refused) return "nothing answers at " + address;
  if (ec == error::host_not_found || ec == error::host_not_found_try_again)
    return "this computer can't find " + address;
  if (ec == error::network_unreachable || ec == error::host_unreachable)
    return "this computer has no way to " + address;
  return address + " (" + ec.message() + ")";
}

}  // namespace

std::string link_status_text(const LinkStatus& status) {
  switch (status.kind) {
    case LinkStatus::Kind::awaiting_approval:
      return "waiting for someone over there to allow it";
    case LinkStatus::Kind::needs_approval:
      return "needs its OK to connect";
    case LinkStatus::Kind::refused:
      return "it refused this machine (" + refusal_words(status.detail) + ")";
    case LinkStatus::Kind::unreachable:
      return "can't reach it (" + status.detail + ")";
  }
  return {};
}

std::string adapt_key_name(PlatformClass platform, std::uint8_t modifier_style,
                           std::string_view key) {
  if (platform == PlatformClass::apple && modifier_style != 0) {
    if (key == "Alt") return "Meta";
    if (key == "Meta") return "Alt";
  }
  return std::string(key);
}

std::vector<LinkCommand> merge_pointer_moves(std::vector<LinkCommand> batch) {
  std::vector<LinkCommand> out;
  for (auto& c : batch) {
    auto* move = std::get_if<command::Pointer>(&c);
    if (move && move->action == 1 && !out.empty()) {
      auto* before = std::get_if<command::Pointer>(&out.back());
      if (before && before->action == 1 && before->source_id == move->source_id &&
          before->buttons == move->buttons) {
        move->dx += before->dx;
        move->dy += before->dy;
        out.back() = std::move(c);
        continue;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// ---- the lane carrier ----

LaneCarrier::LaneCarrier(std::shared_ptr<desk_seal::DeskSeal> seal,
                         std::shared_ptr<base::Queue<Frame>> out, std::function<void()> wake)
    : seal_(std::move(seal)), out_(std::move(out)), wake_(std::move(wake)) {}

bool LaneCarrier::queue(std::uint8_t kind, std::string bytes) {
  if (!seal_->has_keys() || bytes.size() >= desk_seal::kMostPayload) return false;
  const std::uint64_t length = bytes.size() + desk_seal::kFrameOverhead;
  queued_.fetch_add(length);
  if (!out_->try_push(Frame{kind, std::move(bytes)})) {
    queued_.fetch_sub(length);
    return false;
  }
  if (wake_) wake_();
  return true;
}
bool LaneCarrier::send_text(const std::string& text) {
  return queue(desk_seal::kMessageFrame, text);
}
bool LaneCarrier::send_binary(const std::string& bytes) {
  return queue(desk_seal::kChunkFrame, bytes);
}
bool LaneCarrier::send_binary_owned(std::string bytes) {
  return queue(desk_seal::kChunkFrame, std::move(bytes));
}
void LaneCarrier::on_drained(std::function<void()> callback) {
  std::lock_guard lock(drained_mu_);
  drained_.push_back(std::move(callback));
}
void LaneCarrier::set_frame_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::move(listener);
}
void LaneCarrier::frame_written(std::uint64_t length) {
  const std::uint64_t before = queued_.fetch_sub(length);
  if (before > kDrainMark && before - length <= kDrainMark) {
    std::lock_guard lock(drained_mu_);
    for (auto& d : drained_) d();
  }
}
void LaneCarrier::set_frame_return(std::function<void(std::string&&)> taker) {
  std::lock_guard lock(listener_mu_);
  frame_return_ = std::move(taker);
}
void LaneCarrier::frame_sent(Frame frame) {
  const std::uint64_t length = frame.bytes.size() + desk_seal::kFrameOverhead;
  if (frame.kind == desk_seal::kChunkFrame) {
    std::function<void(std::string&&)> taker;
    {
      std::lock_guard lock(listener_mu_);
      taker = frame_return_;
    }
    if (taker) taker(std::move(frame.bytes));
  }
  frame_written(length);
}
void LaneCarrier::deliver(const std::string& bytes) {
  std::lock_guard lock(listener_mu_);
  if (listener_) listener_(bytes);
}

// ---- one run ----

struct Inbound {
  bool binary = false;
  std::string data;
};

struct LinkHandle::Shared : std::enable_shared_from_this<LinkHandle::Shared> {
  explicit Shared(asio::any_io_executor ex) : strand(std::move(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> woken{false};
  std::atomic<bool> ended{false};
  base::Queue<LinkCommand> commands;
  base::Queue<Inbound> inbox{kInboxBound};
  std::atomic<bool> reader_done{false};
  std::atomic<bool> flooded{false};

  void wake() {
    woken.store(true);
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
  }
};

LinkHandle::~LinkHandle() {
  close();
}
bool LinkHandle::send(LinkCommand command) {
  if (!shared_->commands.push(std::move(command))) return false;
  shared_->wake();
  return true;
}
void LinkHandle::close() {
  shared_->commands.close();
  shared_->wake();
}
bool LinkHandle::ended() const {
  return shared_->ended.load();
}

namespace {

enum class Got : std::uint8_t { text, closed, timed_out };
struct Next {
  Got got = Got::closed;
  std::string text;
};

class Run final : public ReaderSession {
 public:
  Run(LinkStart start, LinkTimes times, std::shared_ptr<LinkHandle::Shared> shared)
      : start_(std::move(start)), times_(times), shared_(std::move(shared)), ws_(shared_->strand) {}

  // What the reader hands the session.
  void transfer_message(const json::Value& message) override {
    if (engine_) engine_->handle_message(message);
  }
  void chunk_frame(const std::string& bytes) override { carrier_->deliver(bytes); }
  void publish(DeskEvent event) override { post(std::move(event)); }

  asio::awaitable<void> go() {
    auto status = co_await handshake();
    if (status) {
      event::PeerLinkState state{start_.peer.host_id, link_status_text(*status), false,
                                 status->kind == LinkStatus::Kind::needs_approval};
      if (status->kind == LinkStatus::Kind::unreachable) state.unreachable = status->detail;
      post(std::move(state));
    } else {
      co_await session();
      // Ending: the hub forgets the peer's offers and transfers, the desk is told.
      if (engine_) engine_->shut_down();
      if (start_.hub) {
        if (const auto* side = session::transfer_side(); side && side->peer_left) {
          side->peer_left(*start_.hub, start_.peer.host_id);
        }
        start_.hub->emit_if_ready("transfers:changed");
      }
      post(event::PeerLinkState{start_.peer.host_id, std::string(kStoppedAnswering), false, false});
    }
    boost::system::error_code ignored;
    ws_.close_socket();
    // Wait for the reader to let go of the socket before the run's state goes.
    while (reader_running_) {
      shared_->timer.expires_after(std::chrono::milliseconds(5));
      co_await shared_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    shared_->commands.close();
    shared_->ended.store(true);
  }

 private:
  void post(DeskEvent e) {
    if (start_.events) (void)start_.events->push(std::move(e));
  }
  const std::string& address() const { return start_.peer.address; }

  asio::awaitable<boost::system::error_code> send_plain(const M& m) {
    const std::string text = net::write_client_message(m);
    const boost::system::error_code ec = co_await ws_.write_text(text);
    co_return ec;
  }

  asio::awaitable<Next> next_text_message(Clock::time_point deadline) {
    for (;;) {
      if (Clock::now() >= deadline) co_return Next{Got::timed_out, {}};
      ws_.expires_at(deadline);
      std::string message;
      const boost::system::error_code ec = co_await ws_.read(message);
      if (ec == beast::error::timeout) co_return Next{Got::timed_out, {}};
      if (ec) co_return Next{Got::closed, {}};
      if (!ws_.got_text()) continue;
      co_return Next{Got::text, std::move(message)};
    }
  }

  // Dialling, the signed challenge and the sealed lane; none once the session may start.
  asio::awaitable<std::optional<LinkStatus>> handshake() {
    using K = LinkStatus::Kind;
    auto unreachable = [](std::string d) { return LinkStatus{K::unreachable, std::move(d)}; };
    const Peer& peer = start_.peer;
    const auto colon = peer.address.rfind(':');
    std::string host = colon == std::string::npos ? peer.address : peer.address.substr(0, colon);
    const std::string port = colon == std::string::npos ? "36400" : peer.address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    ws_.read_message_max(kMostMessage);
    boost::system::error_code ec;
    {
      const auto deadline = Clock::now() + times_.connect;
      ws_.expires_at(deadline);
      // The name lookup is inside the same deadline: a lookup that outlasts it is cancelled.
      auto resolver = std::make_shared<asio::ip::tcp::resolver>(shared_->strand);
      auto lookup_late = std::make_shared<bool>(false);
      asio::steady_timer lookup_limit(shared_->strand);
      lookup_limit.expires_at(deadline);
      lookup_limit.async_wait([weak = std::weak_ptr(resolver), lookup_late](
                                  const boost::system::error_code& waited) {
        if (waited) return;
        *lookup_late = true;
        if (auto r = weak.lock()) r->cancel();
      });
      auto found = co_await resolver->async_resolve(host, port,
                                                    asio::redirect_error(asio::use_awaitable, ec));
      lookup_limit.cancel();
      if (*lookup_late) ec = beast::error::timeout;
      if (!ec) ec = co_await ws_.connect(found);
      if (!ec) {
        ::fcntl(ws_.native_handle(), F_SETFD, FD_CLOEXEC);
        ec = co_await ws_.handshake(peer.address, "/ws");
      }
      if (ec == beast::error::timeout || (!ec && Clock::now() > deadline)) {
        co_return unreachable(fill("{} didn't answer in time", address()));
      }
      if (ec) co_return unreachable(dial_failure(address(), ec));
    }
    const M challenge_request{M::AuthChallenge{}};
    if (auto e = co_await send_plain(challenge_request)) {
      co_return unreachable(fill("couldn't reach {} ({})", address(), e.message()));
    }
    std::string nonce;
    {
      const auto deadline = Clock::now() + times_.challenge;
      for (;;) {
        auto next = co_await next_text_message(deadline);
        if (next.got == Got::closed)
          co_return unreachable(fill("{} closed the connection", address()));
        if (next.got == Got::timed_out) {
          co_return unreachable(fill("{} never offered a challenge to sign", address()));
        }
        auto v = json::parse(next.text);
        if (!v.ok() || text_member(*v, "type") != "auth-challenge") continue;
        auto n = text_member(*v, "nonce");
        if (!n || n->empty())
          co_return unreachable(fill("{} offered an empty challenge", address()));
        nonce = *n;
        break;
      }
    }
    {
      auto signature = start_.sign(desk_seal::peer_auth_statement(nonce, peer.client_id));
      if (!signature.ok()) {
        co_return unreachable(
            fill("couldn't authenticate to {} ({})", address(), signature.error_text()));
      }
      const M signed_answer{M::AuthSigned{peer.client_id, *signature, 3, start_.quiet}};
      if (auto e = co_await send_plain(signed_answer)) {
        co_return unreachable(fill("couldn't authenticate to {} ({})", address(), e.message()));
      }
    }
    {
      const auto deadline = Clock::now() + times_.admission;
      bool pending = false;
      for (;;) {
        auto next = co_await next_text_message(deadline);
        if (next.got == Got::closed)
          co_return unreachable(fill("{} closed the connection", address()));
        if (next.got == Got::timed_out) {
          if (pending) co_return LinkStatus{K::awaiting_approval, {}};
          co_return unreachable(fill("{} never answered the handshake", address()));
        }
        auto v = json::parse(next.text);
        if (!v.ok() || text_member(*v, "type") != "auth-result") continue;
        const auto status = text_member(*v, "status");
        if (status == "admitted") {
          peer_name_ = text_member(*v, "name").value_or("");
          break;
        }
        if (status == "pending") {
          pending = true;
          continue;
        }
        const auto reason = text_member(*v, "reason");
        if (reason == "would-ask") co_return LinkStatus{K::needs_approval, {}};
        co_return LinkStatus{K::refused, reason.value_or("refused")};
      }
    }
    // The sealed lane, before anything of a crossing leaves.
    auto refused = [&] { return LinkStatus{K::refused, std::string(kUnprovenPeer)}; };
    if (!peer.public_key) {
      log::emit(log::Level::warn, kDeskLog,
                "roam: " + peer.host_name + " has no identity key on record; not roaming to it");
      co_return refused();
    }
    auto request = desk_seal::begin_desk_seal_with(
        [this](std::string_view bytes) { return start_.sign(bytes); }, *peer.public_key, nonce,
        peer.client_id);
    if (!request.ok()) co_return refused();
    const M seal_request{M::DeskSeal{request->public_key, request->signature}};
    if (auto e = co_await send_plain(seal_request)) {
      co_return unreachable(fill("couldn't reach {} ({})", address(), e.message()));
    }
    const auto deadline = Clock::now() + times_.seal;
    for (;;) {
      auto next = co_await next_text_message(deadline);
      if (next.got != Got::text) {
        log::emit(log::Level::warn, kDeskLog, "roam: the peer did not answer the desk-seal");
        co_return refused();
      }
      auto v = json::parse(next.text);
      if (!v.ok() || text_member(*v, "type") != "desk-seal") continue;
      const auto outcome = desk_seal::seal_lane_as_initiator(std::move(request->pending), *seal_,
                                                             text_member(*v, "publicKey"),
                                                             text_member(*v, "signature"));
      if (outcome != desk_seal::InitiatorOutcome::sealed) co_return refused();
      break;
    }
    ws_.expires_never();
    co_return std::nullopt;
  }

  // ---- the session ----

  asio::awaitable<bool> send_sealed(const M& m) {
    const std::string text = net::write_client_message(m);
    const bool written = co_await write_frame(desk_seal::kMessageFrame, text);
    co_return written;
  }
  asio::awaitable<bool> write_frame(std::uint8_t kind, std::string_view payload) {
    auto frame = seal_->seal(kind, payload);
    if (!frame) co_return false;
    const boost::system::error_code ec = co_await ws_.write_binary(*frame);
    co_return !ec;
  }

  asio::awaitable<void> read_loop() {
    for (;;) {
      std::string message;
      const boost::system::error_code ec = co_await ws_.read(message);
      if (ec) break;
      if (!shared_->inbox.try_push(Inbound{ws_.got_binary(), std::move(message)})) {
        log::emit(log::Level::warn, kDeskLog,
                  "roam: the peer sends more than it is read; dropping it");
        shared_->flooded.store(true);
        break;
      }
      shared_->wake();
    }
    shared_->reader_done.store(true);
    reader_running_ = false;
    shared_->wake();
  }

  asio::awaitable<void> session() {
    auto lane_out = std::make_shared<base::Queue<LaneCarrier::Frame>>();
    auto shared = shared_;
    carrier_ = std::make_shared<LaneCarrier>(seal_, lane_out, [shared] { shared->wake(); });
    auto transfer_events = std::make_shared<base::Queue<session::TransferEvent>>();
    const auto* side = start_.hub ? session::transfer_side() : nullptr;
    if (side && side->make_desk_engine) {
      engine_ = side->make_desk_engine(*start_.hub, carrier_, transfer_events);
      // The hub finds the engine and keys its records by the host id; the records show
      // the host name.
      if (engine_) {
        engine_->set_peer(start_.peer.host_id);
        engine_->set_peer_name(start_.peer.host_name);
        // The pages' lists of where files can go now hold this computer.
        start_.hub->emit_if_ready("transfers:changed");
      }
    }
    reader_running_ = true;
    asio::co_spawn(runtime::NamedSteps(shared_->strand, "the roam link's reader"), read_loop(),
                   asio::detached);
    post(event::PeerLinkState{start_.peer.host_id, std::nullopt, true, false});
    post(event::PeerGeometry{start_.peer.host_id, reader_.displays(), reader_.platform()});
    if (start_.hub && start_.hub->settings().roam_crossing()) {
      const M ask{M::RequestPermission{net::PermissionResource::Roam}};
      if (!co_await send_sealed(ask)) {
        log::emit(log::Level::info, kDeskLog,
                  "roam: couldn't ask " + start_.peer.host_name + " to let this machine in");
      }
    }
    for (;;) {
      // Commands, as one batch with its pointer moves merged.
      if (auto first = shared_->commands.try_pop()) {
        std::vector<LinkCommand> batch;
        batch.push_back(std::move(*first));
        while (auto more = shared_->commands.try_pop()) batch.push_back(std::move(*more));
        for (auto& c : merge_pointer_moves(std::move(batch))) {
          if (!co_await handle_command(c)) co_return;
        }
        continue;
      }
      if (shared_->commands.closed()) co_return;
      if (auto in = shared_->inbox.try_pop()) {
        if (!reader_.read(in->binary, in->data)) co_return;
        continue;
      }
      if (shared_->reader_done.load() || shared_->flooded.load()) co_return;
      if (auto frame = lane_out->try_pop()) {
        if (!co_await write_frame(frame->kind, frame->bytes)) co_return;
        carrier_->frame_sent(std::move(*frame));
        continue;
      }
      if (auto e = transfer_events->try_pop()) {
        handle_transfer_event(*e);
        continue;
      }
      if (!shared_->woken.exchange(false)) {
        boost::system::error_code ec;
        shared_->timer.expires_after(std::chrono::milliseconds(50));
        co_await shared_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
  }

  asio::awaitable<bool> enter(const std::string& source_id) {
    const M m{M::RoamEnter{source_id}};
    if (!co_await send_sealed(m)) co_return false;
    entered_ = source_id;
    co_return true;
  }

  asio::awaitable<bool> handle_command(const LinkCommand& c) {
    if (auto* p = std::get_if<command::Enter>(&c)) {
      const bool entered = co_await enter(p->source_id);
      co_return entered;
    }
    if (std::get_if<command::Leave>(&c)) {
      // Held keys first, the last pressed first; the first failure ends the session.
      bool ok = true;
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        const M release{M::RoamKey{*it, false}};
        if (!co_await send_sealed(release)) ok = false;
      }
      held_.clear();
      entered_.reset();
      const M leave{M::RoamLeave{}};
      if (!co_await send_sealed(leave)) ok = false;
      co_return ok;
    }
    if (auto* p = std::get_if<command::SetModifierStyle>(&c)) {
      start_.peer.modifier_style = p->style;
      co_return true;
    }
    if (auto* p = std::get_if<command::Pointer>(&c)) {
      if (entered_ != p->source_id && !co_await enter(p->source_id)) co_return false;
      net::PointerSample sample;
      sample.x = p->x;
      sample.y = p->y;
      sample.pointer_type = "mouse";
      sample.buttons = p->buttons;
      sample.dx = p->dx;
      sample.dy = p->dy;
      M m = p->action == 0   ? M{M::PointerDown{sample}}
            : p->action == 2 ? M{M::PointerUp{sample}}
                             : M{M::PointerMove{sample}};
      const bool sent = co_await send_sealed(m);
      co_return sent;
    }
    if (auto* p = std::get_if<command::Scroll>(&c)) {
      const M m{M::Scroll{p->cx, p->cy, p->dx, p->dy, std::nullopt, std::nullopt}};
      const bool sent = co_await send_sealed(m);
      co_return sent;
    }
    if (auto* p = std::get_if<command::Key>(&c)) {
      const std::string key =
          adapt_key_name(reader_.platform(), start_.peer.modifier_style, p->key);
      if (p->down) {
        if (std::find(held_.begin(), held_.end(), key) == held_.end()) held_.push_back(key);
      } else {
        std::erase(held_, key);
      }
      const M m{M::RoamKey{key, p->down}};
      const bool sent = co_await send_sealed(m);
      co_return sent;
    }
    if (auto* p = std::get_if<command::Send>(&c)) {
      const bool sent = co_await send_sealed(p->message);
      co_return sent;
    }
    co_return true;
  }

  void handle_transfer_event(const session::TransferEvent& e) {
    const auto* side = session::transfer_side();
    if (!start_.hub || !side || !engine_) return;
    auto& hub = *start_.hub;
    const std::string& id = start_.peer.host_id;
    if (auto* p = std::get_if<session::TransferProgress>(&e)) {
      if (side->note_progress) side->note_progress(hub, *p);
    } else if (auto* w = std::get_if<session::OfferWithdrawn>(&e)) {
      if (side->drop_plugin_offer) side->drop_plugin_offer(hub, id, w->key);
      if (side->withdraw_offer) side->withdraw_offer(hub, id, w->key);
    } else if (auto* o = std::get_if<session::IncomingOffer>(&e)) {
      if (o->consumer == "plugins") {
        if (side->note_plugin_offer) side->note_plugin_offer(hub, id, *o);
      } else if (o->consumer == "desk-clipboard") {
        post(event::ClipboardOffer{id, *o});
      } else if (o->consumer != "desk-drag") {
        if (side->receive_offer) side->receive_offer(hub, *engine_, id, *o);
      }
    }
  }

  LinkStart start_;
  LinkTimes times_;
  std::shared_ptr<LinkHandle::Shared> shared_;
  Ws ws_;
  std::shared_ptr<desk_seal::DeskSeal> seal_ = std::make_shared<desk_seal::DeskSeal>();
  std::shared_ptr<LaneCarrier> carrier_;
  std::shared_ptr<session::TransferEngine> engine_;
  std::string peer_name_;
  SessionReader reader_{start_.peer.host_id, seal_, *this, start_.display_scale};
  std::optional<std::string> entered_;
  std::vector<std::string> held_;
  bool reader_running_ = false;
};

asio::awaitable<void> run_link(std::shared_ptr<Run> run) {
  co_await run->go();
}

}  // namespace

std::unique_ptr<LinkHandle> dial_roam_peer(runtime::Runtime& runtime, LinkStart start,
                                           LinkTimes times) {
  auto shared = std::make_shared<LinkHandle::Shared>(runtime.io().get_executor());
  log::emit(log::Level::info, kDeskLog,
            "roam: dialing " + start.peer.host_name + " (" + start.peer.address + ")");
  auto run = std::make_shared<Run>(std::move(start), times, shared);
  asio::co_spawn(runtime::NamedSteps(shared->strand, "the roam link"), run_link(std::move(run)),
                 asio::detached);
  return std::make_unique<LinkHandle>(std::move(shared));
}

}  // namespace orvane::roam_link
