// The session task: one coroutine per client on a strand of the runtime.
#include "server/session/session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/stall_watch.hpp"
#include "recording/hub_recording.hpp"
#include "runtime/blocking.hpp"
#include "runtime/held_segments.hpp"
#include "runtime/named_steps.hpp"
#include "runtime/runtime.hpp"
#include "server/http/client_limits.hpp"
#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"
#include "server/net/client_message.hpp"
#include "server/session/access_records.hpp"
#include "server/session/feeds.hpp"
#include "server/session/recording_state.hpp"
#include "server/session/session_feeds.hpp"
#include "server/session/session_io.hpp"
#include "server/session/teardown.hpp"
#include "server/session/transfers.hpp"
#include "terminals/registry.hpp"

namespace orvane::session {

namespace slots {
wiring::Slot<DispatchClientMessage> dispatch_client_message("sessions.dispatch_client_message");
}  // namespace slots

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSessionLog = "orvane::server::session";
// The session's reads of the host, each a job of the blocking pool.
constexpr std::string_view kPointerJob = "the host pointer of a client session";
constexpr std::string_view kWindowSizeJob = "a client session's mirrored window size";
constexpr std::string_view kInputFocusJob = "the host's input focus for a client session";
constexpr std::string_view kSourcesJob = "a client session's shown sources";

// The text of an exception that ended a job.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an exception carrying no message";
}
// Messages of the client waiting for the session task.
constexpr std::size_t kMostInbound = 4096;
// A parked session's client whose peer has sent no RTCP for this long (counted from the
// park at the earliest) has let go of its peer connection: its receiver reports come about
// once a second while its browser holds it.
constexpr auto kClientSilence = std::chrono::seconds(3);
// How often a parked session looks whether its peer's client has gone silent.
constexpr auto kClientLook = std::chrono::milliseconds(250);

// The messages of the handshake, the only ones a paired computer's socket carries before
// its lane is sealed. Messages are written with "type" first.
bool is_handshake_text(std::string_view text) {
  for (std::string_view type : {"welcome", "auth-challenge", "auth-result", "desk-seal"}) {
    const std::string head = "{\"type\":\"" + std::string(type) + "\"";
    if (text.starts_with(head)) return true;
  }
  return false;
}

// The session's start and end lines. Anyone who reaches the port opens sessions at will:
// the start lines, and the end lines of sessions never admitted, are written at most once in
// a while for each address, with the count of those held back; an admitted session's end
// line is always written, with its client.
class SessionLog {
 public:
  explicit SessionLog(const SessionState& state) : state_(state), opened_at_(Clock::now()) {
    log::emit_limited(log::Level::info, kSessionLog, "session-opened", state_.remote_address,
                      "session opened", fields());
  }
  ~SessionLog() {
    const auto held = std::max(Clock::duration::zero(), Clock::now() - opened_at_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(held).count();
    auto closed = fields();
    closed.push_back({"held_ms", std::to_string(ms)});
    if (state_.client_id) {
      closed.push_back({"client_id", *state_.client_id});
      log::emit(log::Level::info, kSessionLog, "session closed", std::move(closed));
    } else {
      log::emit_limited(log::Level::info, kSessionLog, "session-closed-unadmitted",
                        state_.remote_address, "session closed", std::move(closed));
    }
  }
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

 private:
  std::vector<log::Field> fields() const {
    std::vector<log::Field> out;
    if (!state_.remote_address.empty()) out.push_back({"peer", state_.remote_address});
    out.push_back({"broker", state_.broker ? "true" : "false"});
    return out;
  }
  const SessionState& state_;
  Clock::time_point opened_at_;
};

// The host's one book of the bytes it holds for the clients of its sessions.
struct SessionBytes {
  std::shared_ptr<server::ByteBook> book = std::make_shared<server::ByteBook>();
};

// Ends a socket from the session's own strand: every read and write pending on it fails.
void shut_socket(server::UpgradedSocket& socket) {
  boost::system::error_code ignored;
  socket.stream().next_layer().socket().shutdown(asio::socket_base::shutdown_both, ignored);
}

class WebSocketTransport : public Transport {
 public:
  WebSocketTransport(std::shared_ptr<server::UpgradedSocket> socket, std::shared_ptr<LaneSeal> lane,
                     std::shared_ptr<server::ByteAccount> bytes)
      : socket_(std::move(socket)), lane_(std::move(lane)), bytes_(std::move(bytes)) {}
  bool is_websocket() const override { return true; }
  void proving() override { socket_->mark_proving(); }
  void proved(const std::string& client_id) override {
    socket_->mark_proved(client_id);
    bytes_->admitted_as(client_id);
  }
  asio::awaitable<Status> send_text(std::string text) override {
    // On a sealed lane every message goes out as a sealed binary frame; until a paired
    // computer's lane is sealed only the handshake goes out.
    if (lane_ && lane_->awaiting() && !is_handshake_text(text)) {
      log::emit(log::Level::debug, kSessionLog,
                "roam: a message held back from a lane that is not sealed yet");
      co_return Status{};
    }
    const auto seal = lane_ ? lane_->get() : nullptr;
    if (seal) {
      auto frame = seal->seal(0, text);
      if (!frame) co_return fail("the sealed lane is closed");
      text = std::move(*frame);
    }
    // What waits to be written counts against the client's budget: a client that does not
    // read what it asked for is closed.
    if (!bytes_->charge(text.size(), socket_->admitted())) {
      log::emit_limited(log::Level::warn, kSessionLog, "over-byte-budget", bytes_->peer(),
                        "closing session: the client holds more of this host than it may",
                        {{"peer", bytes_->peer()}});
      shut_socket(*socket_);
      co_return fail("the client is over its byte budget");
    }
    const server::IoError ec =
        seal ? co_await server::socket_io::write_binary(socket_->stream(), text)
             : co_await server::socket_io::write_text(socket_->stream(), text);
    bytes_->refund(text.size());
    if (ec) co_return fail("socket write failed: " + ec.message());
    co_return Status{};
  }
  // A frame of the transfer carrier, as text or binary.
  asio::awaitable<Status> send_frame(bool binary, const std::string& bytes) {
    if (!bytes_->charge(bytes.size(), socket_->admitted())) {
      log::emit_limited(log::Level::warn, kSessionLog, "over-byte-budget", bytes_->peer(),
                        "closing session: the client holds more of this host than it may",
                        {{"peer", bytes_->peer()}});
      shut_socket(*socket_);
      co_return fail("the client is over its byte budget");
    }
    const server::IoError ec =
        binary ? co_await server::socket_io::write_binary(socket_->stream(), bytes)
               : co_await server::socket_io::write_text(socket_->stream(), bytes);
    bytes_->refund(bytes.size());
    if (ec) co_return fail("socket write failed: " + ec.message());
    co_return Status{};
  }
  server::UpgradedSocket& socket() { return *socket_; }
  std::shared_ptr<server::UpgradedSocket> shared() const { return socket_; }
  // Closes with 1009 (message too big), the answer to a message over the limits.
  asio::awaitable<server::IoError> close_too_big() {
    co_return co_await server::socket_io::close(socket_->stream(),
                                                boost::beast::websocket::close_code::too_big);
  }

 private:
  std::shared_ptr<server::UpgradedSocket> socket_;
  std::shared_ptr<LaneSeal> lane_;
  std::shared_ptr<server::ByteAccount> bytes_;
};

struct Inbound {
  enum class Kind { text, binary, closed } kind = Kind::closed;
  std::string data;
  std::uint64_t socket_number = 0;
};

// A periodic timer that skips the ticks it missed.
// The host pointer feed's steps with nothing to send before it steps at kPointerResting
// instead of every 16 ms: a still pointer costs little, and one that starts to move is
// followed closely again within 150 ms.
constexpr int kPointerQuietSteps = 30;
constexpr auto kPointerResting = std::chrono::milliseconds(150);

struct Ticker {
  Clock::duration period;
  Clock::time_point next;
  explicit Ticker(Clock::duration p) : period(p), next(Clock::now() + p) {}
  bool due(Clock::time_point now) {
    if (now < next) return false;
    const auto behind = (now - next) / period;
    next += period * (behind + 1);
    return true;
  }
};

using Strand = asio::strand<asio::any_io_executor>;

template <class T>
using Receiver = base::BroadcastReceiver<T>;

class SessionTask;

// The parked session as the resume-token registry holds it.
class ParkedHandle : public server::ResumableSession {
 public:
  explicit ParkedHandle(std::function<void()> wake) : wake_(std::move(wake)) {}
  bool take_over(std::shared_ptr<server::UpgradedSocket> socket) override {
    {
      std::lock_guard lock(mu_);
      if (!waiting_ || handed_) return false;
      handed_ = std::move(socket);
    }
    wake_();
    return true;
  }
  // Ends the wait; answers the socket handed over, if any.
  std::shared_ptr<server::UpgradedSocket> close() {
    std::lock_guard lock(mu_);
    waiting_ = false;
    return std::move(handed_);
  }
  bool has_socket() {
    std::lock_guard lock(mu_);
    return handed_ != nullptr;
  }

 private:
  std::mutex mu_;
  bool waiting_ = true;
  std::shared_ptr<server::UpgradedSocket> handed_;
  std::function<void()> wake_;
};

// The grace period of a parked session, held per Hub.
struct ParkGrace {
  std::mutex mu;
  std::chrono::milliseconds grace{180'000};
};

class SessionTask : public std::enable_shared_from_this<SessionTask> {
 public:
  SessionTask(std::shared_ptr<hub::Hub> hub, std::shared_ptr<server::UpgradedSocket> socket,
              std::string local_ip, Strand strand)
      : strand_(strand), wake_(strand), local_addr_(std::move(local_ip)) {
    state_.hub = std::move(hub);
    state_.local_address = local_addr_;
    boost::system::error_code ec;
    const auto remote = socket->stream().next_layer().socket().remote_endpoint(ec);
    if (!ec) state_.remote_address = remote.address().to_string();
    bytes_ = std::make_shared<server::ByteAccount>(state_.hub->area<SessionBytes>().book,
                                                   state_.remote_address);
    auto socket_transport =
        std::make_unique<WebSocketTransport>(std::move(socket), state_.lane, bytes_);
    ws_ = socket_transport.get();
    transport_ = std::move(socket_transport);
  }

  // A session on the broker path: the client's texts come through the relay.
  SessionTask(std::shared_ptr<hub::Hub> hub, RelayPath relay, std::function<void()> ended,
              Strand strand)
      : strand_(strand), wake_(strand), relay_(std::move(relay)), ended_(std::move(ended)) {
    state_.hub = std::move(hub);
    state_.broker = true;
    state_.relay_servers = relay_.turn_servers;
    state_.stun_server = relay_.stun_server;
    transport_ = std::make_unique<BrokerTransport>(
        relay_.peer, [send = relay_.send](RelayItem item) { return send(std::move(item.text)); });
  }
  ~SessionTask() {
    if (ended_) ended_();
  }

  // Runs the session to its end; `self` keeps the task alive meanwhile.
  static asio::awaitable<void> run(std::shared_ptr<SessionTask> self) { co_await self->run_loop(); }
  asio::awaitable<void> run_loop();
  // The session's loop, from its state's building to its end; the teardown is the caller's.
  asio::awaitable<void> serve();

 private:
  hub::Hub& hub() { return *state_.hub; }
  WebSocketTransport& ws() { return *ws_; }
  MediaPeer* peer() { return state_.media_peer.get(); }
  bool admitted() const { return state_.client_id.has_value(); }

  void wake() {
    asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
  }
  static asio::awaitable<void> read_socket(std::shared_ptr<SessionTask> self,
                                           std::shared_ptr<server::UpgradedSocket> socket,
                                           std::uint64_t number);
  void start_reader() {
    ++socket_number_;
    if (ws_ == nullptr) {
      relay_.set_wake([weak = weak_from_this()] {
        if (auto task = weak.lock()) task->wake();
      });
      return;
    }
    asio::co_spawn(runtime::NamedSteps(strand_, "a client session's reader"),
                   read_socket(shared_from_this(), ws().shared(), socket_number_), asio::detached);
  }
  // Answers false when the session must end.
  asio::awaitable<bool> handle_text(std::string text);
  asio::awaitable<bool> handle_message(const net::ClientMessage& message);
  // Writes a frame of the carrier and those queued behind it as one run (see below).
  asio::awaitable<bool> write_carrier_run(CarrierFrame frame);
  // Nothing waits that the loop serves before the carrier's frames.
  bool nothing_served_first() const { return inbound_.empty() && channel_messages_->size() == 0; }
  asio::awaitable<bool> on_admitted_checks();
  asio::awaitable<bool> poll_notices();
  asio::awaitable<bool> push_burst();
  asio::awaitable<bool> deliver(net::HostMessage m) {
    Status s =
        co_await deliver_host_message(*transport_, peer(), std::move(m), ChannelClass::control);
    co_return s.ok();
  }
  net::host::ResourceAccess access_record(access::PermissionResource r);
  // The input state to tell the client, when it is not the one told last: a change of
  // access that leaves it as it was (another of a role's records written, a role's name)
  // is not told again.
  std::optional<net::HostMessage> input_state_change();
  bool may_park();
  bool answer_is_for(const json::Value& answer, const std::string& client_id);
  // Answers true when the session resumed on a new socket.
  asio::awaitable<bool> park();
  asio::awaitable<void> teardown();

  Strand strand_;
  asio::steady_timer wake_;
  std::unique_ptr<Transport> transport_;
  WebSocketTransport* ws_ = nullptr;  // none on the broker path
  RelayPath relay_;
  std::function<void()> ended_;
  bool relay_closed_ = false;
  RelayRefresh relay_refresh_;
  void arm_relay_refresh();
  std::string local_addr_;
  SessionState state_;
  std::optional<std::string> resume_token_;
  bool resume_token_sent_ = false;
  std::deque<Inbound> inbound_;
  // What the client's messages waiting in `inbound_` and the writes to it hold of the host;
  // none on the broker path.
  std::shared_ptr<server::ByteAccount> bytes_;
  // The next message the client sent, its bytes refunded.
  Inbound pop_inbound() {
    Inbound item = std::move(inbound_.front());
    inbound_.pop_front();
    if (bytes_) bytes_->refund(item.data.size());
    return item;
  }
  void clear_inbound() {
    while (!inbound_.empty()) (void)pop_inbound();
  }
  bool flooded_ = false;
  // The peer was stopped at a park: never answered, or its client's end was lost.
  bool peer_let_go_ = false;
  // When the client went, for a session that waited for it in vain (RFC 3339).
  std::optional<std::string> left_at_;
  bool offer_again_ = false;  // and the client came back: it gets a fresh one
  std::uint64_t socket_number_ = 0;
  std::shared_ptr<base::Queue<net::HostMessage>> task_messages_ =
      std::make_shared<base::Queue<net::HostMessage>>(16);
  std::shared_ptr<base::Queue<net::HostMessage>> peer_messages_ =
      std::make_shared<base::Queue<net::HostMessage>>();
  std::shared_ptr<base::Queue<net::ClientMessage>> channel_messages_ =
      std::make_shared<base::Queue<net::ClientMessage>>();
  // Steps of the one-second timer that need the session's state.
  asio::awaitable<bool> adaptive_step();
  asio::awaitable<bool> handle_terminal_event(TabEvent item);
  bool audio_allowed_now();
  std::unique_ptr<FeedSensors> sensors_;
  TmuxRefresh tmux_;
  std::unique_ptr<MouseMarks> mouse_marks_;
  std::optional<std::string> last_client_id_;
  std::optional<std::uint32_t> terminals_announced_for_;
  asio::awaitable<bool> terminal_steps();
  HostPointerFeed pointer_feed_;
  // Steps in a row of the pointer feed that had nothing to send.
  int pointer_quiet_steps_ = 0;
  WindowSizeFollow window_follow_;
  asio::awaitable<bool> follow_window_size();
  asio::awaitable<bool> pointer_step(Clock::time_point now);
  // Runs `read`, which reads the host through the sensors (round trips to the display
  // server, which a busy one answers late), on the runtime's blocking pool and awaits it;
  // in place where there is no runtime. The session is suspended meanwhile, so nothing else
  // of it touches the sensors or the feeds the read steps.
  template <class F>
  asio::awaitable<runtime::blocked_t<F>> read_host(std::string_view name, F read);
  std::unique_ptr<SessionFeeds> feeds_;
  // Blob transfers: the carrier's frames for the socket, the engine's events, and the
  // retry of standing offers while one waits for the carrier.
  std::shared_ptr<base::Queue<CarrierFrame>> carrier_frames_ =
      std::make_shared<base::Queue<CarrierFrame>>();
  std::shared_ptr<base::Queue<TransferEvent>> transfer_events_ =
      std::make_shared<base::Queue<TransferEvent>>();
  std::shared_ptr<SocketCarrier> carrier_;
  std::shared_ptr<TransferEngine> engine_;
  bool standing_offers_pending_ = false;
  bool was_admitted_ = false;
  void start_transfers();
  void bind_carrier();
  // Sends what a feed answered; false when the session must end.
  asio::awaitable<bool> deliver_turn(FeedTurn turn);
};

asio::awaitable<bool> SessionTask::deliver_turn(FeedTurn turn) {
  for (auto& push : turn.out) {
    Status s =
        co_await deliver_host_message(*transport_, peer(), std::move(push.message), push.lane);
    if (!s.ok()) co_return false;
  }
  co_return !turn.end;
}

// After admission and on each new media peer: the tmux list starts over for a new client
// id, and the client's terminals are announced again with their recent output. Answers
// false when the session must end.
asio::awaitable<bool> SessionTask::terminal_steps() {
  if (!admitted()) co_return true;
  const std::string& id = *state_.client_id;
  if (last_client_id_ != id) {
    last_client_id_ = id;
    tmux_.reset();
    tmux_.start(hub(), id, state_.wake);
    const bool ended = co_await tmux_.deliver(*transport_, peer());
    if (ended) co_return false;
  }
  if (std::exchange(state_.terminal_hello_due, false)) {
    state_.terminal_sessions_due = false;  // the answer ends with the list
    const bool ended = co_await announce_terminals(*transport_, peer(), hub(), id, false);
    if (ended) co_return false;
  }
  if (std::exchange(state_.terminal_sessions_due, false)) {
    const bool ended = co_await send_terminal_sessions(*transport_, peer(), hub(), id);
    if (ended) co_return false;
  }
  if (state_.media_peer && terminals_announced_for_ != state_.media_peer->generation()) {
    terminals_announced_for_ = state_.media_peer->generation();
    const bool ended = co_await announce_terminals(*transport_, peer(), hub(), id, true);
    if (ended) co_return false;
  }
  co_return true;
}

// A mirrored window that settled at a new size gets a stream of that size, and every
// session a fresh source list.
asio::awaitable<bool> SessionTask::follow_window_size() {
  if (!admitted() || !state_.sources_chosen) {
    window_follow_.step(std::nullopt, std::nullopt);
    co_return true;
  }
  // The stream's size is not followed while a recording runs.
  if (recording::is_recording(hub())) co_return true;
  std::optional<std::string> window;
  for (const auto& id : state_.shown_sources) {
    if (id.rfind("window:", 0) == 0) {
      window = id;
      break;
    }
  }
  std::optional<std::pair<double, double>> size;
  if (window) {
    auto reading = read_host(kWindowSizeJob, [this, id = *window] {
      return sensors_->source_rect(id);
    });
    auto rect = co_await std::move(reading);
    if (rect.ok() && *rect) size = std::make_pair((*rect)->width, (*rect)->height);
  }
  if (!window_follow_.step(window, size)) co_return true;
  state_.adaptive.reset();
  Status rebuilt = co_await start_session_mirror(*transport_, state_);
  if (!rebuilt.ok()) co_return false;
  hub::notify(hub().channels().sources);
  co_return true;
}

template <class F>
asio::awaitable<runtime::blocked_t<F>> SessionTask::read_host(std::string_view name, F read) {
  if (!sensors_) sensors_ = make_feed_sensors(hub());
  std::shared_ptr<runtime::Runtime> rt = hub().runtime();
  if (!rt) {
    base::stall::JobScope job(name);
    co_return runtime::blocked_t<F>(read());
  }
  // The job holds the session, whose sensors and feeds it reads, until it ends. (The
  // operation is made before it is awaited: a temporary inside the awaiting expression
  // would be destroyed twice by this compiler.)
  auto reading = runtime::run_blocking(
      rt->blocking(), std::string(name),
      [self = shared_from_this(), read = std::move(read)]() mutable { return read(); });
  co_return co_await std::move(reading);
}

asio::awaitable<bool> SessionTask::pointer_step(Clock::time_point now) {
  if (!sensors_) sensors_ = make_feed_sensors(hub());
  std::vector<net::HostMessage> messages;
  if (!admitted() || state_.shown_sources.empty()) {
    // Nothing to follow: the feed reads nothing and forgets what it followed.
    messages = pointer_feed_.step(*sensors_, state_.shown_sources, false, now);
  } else {
    auto stepping = read_host(kPointerJob, [this, shown = state_.shown_sources, now] {
      return pointer_feed_.step(*sensors_, shown, true, now);
    });
    auto stepped = co_await std::move(stepping);
    if (!stepped.ok()) {
      log::emit(log::Level::debug, kSessionLog, stepped.error_text());
      co_return true;
    }
    messages = std::move(*stepped);
  }
  pointer_quiet_steps_ = messages.empty() ? pointer_quiet_steps_ + 1 : 0;
  for (auto& m : messages) {
    const ChannelClass c = std::holds_alternative<net::host::HostPointer>(m)
                               ? ChannelClass::input
                               : ChannelClass::control;
    Status s = co_await deliver_host_message(*transport_, peer(), std::move(m), c);
    if (!s.ok()) co_return false;
  }
  co_return true;
}

asio::awaitable<void> SessionTask::read_socket(std::shared_ptr<SessionTask> self,
                                               std::shared_ptr<server::UpgradedSocket> socket,
                                               std::uint64_t number) {
  for (;;) {
    // Into a frame the transfer engine is done with, while it has one.
    std::string message = self->carrier_ ? self->carrier_->inbound_string() : std::string();
    if (co_await server::socket_io::read(socket->stream(), message)) {
      self->inbound_.push_back(Inbound{Inbound::Kind::closed, {}, number});
      self->wake_.cancel();
      co_return;
    }
    // A client that sends faster than its messages are handled is dropped, and so is one
    // whose waiting messages, with what is being written to it, go over its byte budget.
    const bool over_count = self->inbound_.size() >= kMostInbound;
    if (over_count || !self->bytes_->charge(message.size(), socket->admitted())) {
      log::emit_limited(
          log::Level::warn, kSessionLog, over_count ? "over-message-count" : "over-byte-budget",
          self->state_.remote_address,
          over_count ? "closing session: the client sends more than it is read"
                     : "closing session: the client holds more of this host than it may",
          {{"peer", self->state_.remote_address}});
      self->clear_inbound();
      self->inbound_.push_back(Inbound{Inbound::Kind::closed, {}, number});
      self->flooded_ = true;
      shut_socket(*socket);
      self->wake_.cancel();
      co_return;
    }
    const bool text = socket->stream().got_text();
    self->inbound_.push_back(
        Inbound{text ? Inbound::Kind::text : Inbound::Kind::binary, std::move(message), number});
    self->wake_.cancel();
  }
}

net::host::ResourceAccess SessionTask::access_record(access::PermissionResource r) {
  return client_resource_access(hub(), state_.client_id, r);
}

std::optional<net::HostMessage> SessionTask::input_state_change() {
  const auto now = access_record(access::PermissionResource::input);
  if (state_.input_told == now) return std::nullopt;
  state_.input_told = now;
  return net::HostMessage(net::host::InputState{now});
}

asio::awaitable<bool> SessionTask::push_burst() {
  namespace h = net::host;
  // The input state first, when it changed.
  std::vector<net::HostMessage> burst = capability_state_messages(hub(), state_.client_id);
  burst.push_back(terminal_state_message(hub(), state_.client_id));
  burst.push_back(
      h::TransferState{hub().settings().host_switch(hub::HostSwitch::transfer), std::nullopt});
  burst.push_back(dispatcher_side().lendable_sources ? dispatcher_side().lendable_sources(state_)
                                                     : net::HostMessage(h::RoamGeometry{}));
  if (auto input = input_state_change()) burst.insert(burst.begin(), std::move(*input));
  for (auto& m : burst) {
    net::HostMessage out = std::move(m);
    const bool sent = co_await deliver(std::move(out));
    if (!sent) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> SessionTask::handle_text(std::string text) {
  auto parsed = net::decode_client_message(text);
  if (!parsed.ok()) {
    // Anyone who reaches the port can send these as fast as the link allows.
    log::emit_limited(log::Level::debug, kSessionLog, "unrecognized-message",
                      state_.remote_address, "ignoring unrecognized client message",
                      {{"peer", state_.remote_address}});
    co_return true;
  }
  const bool kept = co_await handle_message(parsed.value());
  co_return kept;
}

asio::awaitable<bool> SessionTask::handle_message(const net::ClientMessage& message) {
  if (auto dispatch = slots::dispatch_client_message.get()) {
    const bool end = co_await dispatch(state_, *transport_, message);
    if (end) co_return false;
  }
  co_return true;
}

// The carrier's frames that are waiting go out one after the other while nothing the loop
// serves first (what the client sent, on the socket or the data channels) waits, the
// socket holding part-filled segments until the run ends, so that a transfer's chunks fill
// whole segments (runtime/held_segments.hpp). The run ends before the loop goes on to
// anything else: none of the session's own messages is written while the socket holds.
// False when the session must end.
asio::awaitable<bool> SessionTask::write_carrier_run(CarrierFrame frame) {
  runtime::HeldSegments held;
  const int fd = ws().socket().stream().next_layer().socket().native_handle();
  std::size_t run = 0;
  for (;;) {
    // A plain frame is written as it is; a sealed one is sealed now.
    std::optional<std::string> sealed;
    if (frame.seal_kind) {
      sealed = carrier_->wire_bytes(frame);
      if (!sealed) co_return false;  // the sealed lane is closed
    }
    const std::string& bytes = sealed ? *sealed : frame.bytes;
    run += bytes.size();
    const bool more = run < runtime::HeldSegments::kMostBytes && nothing_served_first() &&
                      carrier_frames_->size() > 0;
    if (more) held.hold(fd);
    Status s = co_await ws().send_frame(frame.binary, bytes);
    if (!s.ok()) co_return false;
    carrier_->frame_sent(std::move(frame));
    if (!more || !nothing_served_first()) co_return true;
    auto next = carrier_frames_->try_pop();
    if (!next) co_return true;
    frame = std::move(*next);
  }
}

// Runs after each handled item: what changes once the client is admitted.
asio::awaitable<bool> SessionTask::on_admitted_checks() {
  if (!admitted()) co_return true;
  if (ws_ != nullptr && !ws().socket().admitted()) ws().socket().mark_admitted();
  if (state_.lane->seal_overdue(Clock::now())) {
    log::emit(log::Level::warn, kSessionLog,
              "roam: " + *state_.client_id + " did not seal its lane in time; closing");
    co_return false;
  }
  if (resume_token_ && !resume_token_sent_ && !state_.lane->awaiting()) {
    resume_token_sent_ = true;
    net::HostMessage token = net::host::ResumeToken{*resume_token_};
    Status s =
        co_await send_or_end_session(*transport_, peer(), std::move(token), ChannelClass::control);
    if (!s.ok()) co_return false;
  }
  co_return true;
}

bool SessionTask::answer_is_for(const json::Value& answer, const std::string& client_id) {
  const std::string principal = answer.value("principalId", std::string());
  return principal == client_id || principal == access::client_principal(hub(), client_id).id;
}

asio::awaitable<bool> SessionTask::handle_terminal_event(TabEvent item) {
  net::HostMessage out;
  if (item.event.exited) {
    state_.terminals.erase(item.tab_id);
    if (admitted()) {
      terminals::kill_terminal(hub(), terminals::TerminalKey{*state_.client_id, item.tab_id});
    }
    out = net::host::TerminalExit{item.tab_id, item.event.exit_code, std::nullopt};
  } else {
    out = net::host::TerminalOutput{item.tab_id, base::base64_encode(item.event.output), false};
  }
  Status s = co_await deliver_host_message(*transport_, peer(), std::move(out), ChannelClass::term);
  co_return s.ok();
}

bool SessionTask::audio_allowed_now() {
  return admitted() && access_record(access::PermissionResource::audio).enabled;
}

asio::awaitable<bool> SessionTask::adaptive_step() {
  if (!admitted() || !state_.media_peer || !state_.sources_chosen || state_.shown_sources.empty()) {
    co_return true;
  }
  if (hub().settings().quality_preset() != hub::QualityPreset::adaptive) co_return true;
  // No adaptive steps while a recording runs.
  if (recording::is_recording(hub())) co_return true;
  const auto estimate = state_.media_peer->estimated_bitrate();
  if (!estimate) co_return true;
  const auto kbps = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(*estimate / 1000, std::numeric_limits<std::uint32_t>::max()));
  state_.adaptive.push(kbps);
  const auto tier = state_.adaptive.decide(state_.quality_tier);
  if (!tier) co_return true;
  state_.quality_tier = *tier;
  state_.adaptive.reset();
  static constexpr std::string_view kTierNames[] = {"High", "Balanced", "DataSaver"};
  log::emit(log::Level::info, kSessionLog,
            "adaptive quality -> " + std::string(kTierNames[*tier]) + " (est " +
                std::to_string(kbps) + " kbps)");
  if (!state_.shown_sources.empty()) {
    Status applied = co_await apply_or_rebuild(*transport_, state_);
    if (!applied.ok()) co_return false;
  }
  net::host::QualityState q;
  q.preset = net::host::QualityPreset::adaptive;
  q.effective_tier = static_cast<net::host::QualityTier>(*tier);
  q.adaptive = true;
  net::HostMessage out = q;
  const bool sent = co_await deliver(std::move(out));
  co_return sent;
}

bool SessionTask::may_park() {
  if (!admitted() || !resume_token_) return false;
  if (access::is_paired_computer(hub(), *state_.client_id)) return false;
  // A session whose peer was let go at an earlier park parks as it did then.
  if (peer_let_go_ && !state_.media_peer) return true;
  return state_.media_peer && !state_.media_peer->failure();
}

asio::awaitable<bool> SessionTask::park() {
  auto self = shared_from_this();
  auto handle = std::make_shared<ParkedHandle>([weak = weak_from_this()] {
    if (auto s = weak.lock()) s->wake();
  });
  auto devices = hub().channels().revocations.subscribe();
  auto principals = hub().channels().principals.subscribe();
  auto interfaces = hub().channels().interfaces.subscribe();
  // A notice wakes the wait below at once, as a socket handed over does.
  const auto nudge = [weak = weak_from_this()] {
    if (auto s = weak.lock()) s->wake();
  };
  const std::array<std::shared_ptr<void>, 3> nudged = {hub().channels().revocations.on_send(nudge),
                                                       hub().channels().principals.on_send(nudge),
                                                       hub().channels().interfaces.on_send(nudge)};
  access::remember_resume_token(hub(), *resume_token_, handle);
  log::emit(log::Level::info, kSessionLog,
            "LAN session parked; awaiting a resume reconnect within grace");
  // A peer whose offer the client never answered streams nothing the client could keep:
  // it is let go for the park, with its pipeline, descriptors and threads, and a fresh one
  // is offered if the client comes back.
  const bool peer_dropped = !state_.peer_answered && state_.media_peer;
  if (peer_dropped) {
    stop_media_peer(state_);
    peer_let_go_ = true;
  }
  // The client is away meanwhile: shown so, and nothing is captured or encoded for it.
  const auto away = [this](bool on) {
    access::note_client_away(hub(), *state_.client_id, on);
    hub().set_viewer_away(state_.viewer_id, on);
    if (state_.media_peer) state_.media_peer->set_viewer_away(on);
  };
  away(true);
  std::chrono::milliseconds grace;
  {
    auto& g = hub().area<ParkGrace>();
    std::lock_guard lock(g.mu);
    grace = g.grace;
  }
  const auto parked_at = Clock::now();
  const auto deadline = parked_at + grace;
  // The client's end of the peer is gone: its connection failed or closed, or it was heard
  // before and has been silent since. A client that comes back then makes a new one.
  const auto client_left_peer = [&] {
    if (!state_.media_peer) return false;
    const auto hearing = state_.media_peer->client_hearing();
    if (hearing.connection_lost) return true;
    return hearing.last_heard &&
           Clock::now() - std::max(*hearing.last_heard, parked_at) >= kClientSilence;
  };
  bool peer_left = false;
  for (;;) {
    if (handle->has_socket() || Clock::now() >= deadline) break;
    // The peer nobody holds the other end of is let go for the rest of the park, with its
    // pipeline, threads and the capture and encoding for it; a fresh one is offered if the
    // client comes back.
    if (client_left_peer()) {
      log::emit(log::Level::info, kSessionLog,
                "the parked session's client left its peer connection; the peer is let go");
      stop_media_peer(state_);
      peer_let_go_ = true;
      peer_left = true;
    }
    using K = base::Received<hub::Notice>::Kind;
    if (devices.try_recv().kind != K::empty || principals.try_recv().kind != K::empty ||
        interfaces.try_recv().kind != K::empty) {
      break;
    }
    // Nothing else to look at but the held peer's client, now and then.
    wake_.expires_at(state_.media_peer ? std::min(deadline, Clock::now() + kClientLook)
                                       : deadline);
    boost::system::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  auto socket = handle->close();
  access::forget_resume_token(hub(), *resume_token_);
  if (socket && !(state_.media_peer && state_.media_peer->failure())) {
    // Back: its stream goes on at once.
    away(false);
    auto socket_transport =
        std::make_unique<WebSocketTransport>(std::move(socket), state_.lane, bytes_);
    ws_ = socket_transport.get();
    transport_ = std::move(socket_transport);
    ws().socket().mark_admitted();
    net::HostMessage resumed = net::host::Resumed{};
    Status s = co_await send_on_transport(*transport_, std::move(resumed));
    if (!s.ok()) co_return false;
    log::emit(log::Level::info, kSessionLog, "LAN session resumed on a reconnected socket");
    offer_again_ = peer_dropped || peer_left;
    start_reader();
    co_return true;
  }
  // The session ends: its view and its peer go with it. The client was last seen as it went.
  left_at_ = access::client_away_since(hub(), *state_.client_id);
  access::note_client_away(hub(), *state_.client_id, false);
  if (socket) {
    log::emit(log::Level::info, kSessionLog,
              "LAN resume declined; the media peer died during the park");
  } else {
    log::emit(log::Level::info, kSessionLog, "LAN resume grace expired; tearing the session down");
  }
  co_return false;
}

// Each session's attach bindings go under a key of its own.
std::atomic<std::uint64_t> last_attach_key{0};

void SessionTask::start_transfers() {
  carrier_ = SocketCarrier::create(carrier_frames_, state_.wake, true);
  if (const TransferSide* side = transfer_side(); side && side->make_engine) {
    engine_ = side->make_engine(hub(), carrier_, transfer_events_);
  }
  state_.transfer_carrier = carrier_;
  state_.transfer_engine = engine_;
}

// The carrier follows the media peer's blob channel; standing offers are posted again when
// that changes or the client was just admitted.
void SessionTask::bind_carrier() {
  if (!carrier_) return;
  const bool changed =
      carrier_->bind(state_.media_peer ? state_.media_peer->blob_carrier() : nullptr);
  if (admitted() && !was_admitted_ && engine_) engine_->set_peer(*state_.client_id);
  if (changed || (admitted() && !was_admitted_)) standing_offers_pending_ = true;
  was_admitted_ = admitted();
}

asio::awaitable<void> SessionTask::teardown() {
  // Each step is its own: one that throws is logged and the rest still run.
  auto step = [](std::string_view name, auto&& body) {
    try {
      body();
    } catch (...) {
      log::emit(log::Level::warn, kSessionLog,
                "session teardown: " + std::string(name) + " failed: " +
                    failure_text(std::current_exception()));
    }
  };
  // What this client viewed is viewed no more.
  step("viewed source", [&] { release_viewed_display(state_); });
  // Transfers first: the carrier lets go of the channel and the engine cancels everything.
  step("transfers", [&] {
    if (carrier_) (void)carrier_->bind(nullptr);
    carrier_frames_->close();
    if (engine_) engine_->shut_down();
    transfer_events_->close();
  });
  step("feeds", [&] {
    if (feeds_) feeds_->release(state_);
  });
  step("attach bindings", [&] {
    if (auto unbind = slots::unregister_attach_bindings.get()) unbind(state_.attach_key);
  });
  const auto& side = dispatcher_side();
  step("virtual monitor", [&] {
    if (admitted() && side.release_client_monitor) side.release_client_monitor(state_);
  });
  step("roam crossing", [&] { (void)end_roam_crossing(state_); });
  if (admitted()) {
    step("transfer peer", [&] {
      if (const TransferSide* transfers = transfer_side();
          transfers && transfers->peer_left && engine_) {
        transfers->peer_left(hub(), *state_.client_id);
      }
    });
    co_await client_left(hub(), *state_.client_id, left_at_);
  }
  step("mouse marks", [&] { mouse_marks_.reset(); });
  step("terminal streams", [&] {
    state_.terminals.clear();  // stops and joins every pump
    state_.terminal_events->close();
  });
  step("input state", [&] {
    if (side.release_dispatch_state) side.release_dispatch_state(state_);
  });
  task_messages_->close();
  peer_messages_->close();
  channel_messages_->close();
  try {
    co_await await_media_peer_stop(state_);
  } catch (...) {
    log::emit(log::Level::warn, kSessionLog,
              "session teardown: media peer failed: " + failure_text(std::current_exception()));
  }
  step("inbound", [&] { clear_inbound(); });
}

}  // namespace

namespace {

// A hub notification followed by the session: fired on a value or lagged; a closed
// channel is subscribed again.
template <class T>
struct Follow {
  base::Broadcast<T>* channel;
  base::BroadcastReceiver<T> rx;
  explicit Follow(base::Broadcast<T>& c) : channel(&c), rx(c.subscribe()) {}
  base::Received<T> poll() {
    auto r = rx.try_recv();
    if (r.kind == base::Received<T>::Kind::closed) rx = channel->subscribe();
    return r;
  }
  bool fired() {
    const auto k = poll().kind;
    return k == base::Received<T>::Kind::value || k == base::Received<T>::Kind::lagged;
  }
};

}  // namespace

asio::awaitable<void> SessionTask::run_loop() {
  SessionLog session_log(state_);
  if (!state_.broker) {
    net::HostMessage greeting =
        net::host::Welcome{hub().host_id(), hub().machine_name(), server::kProtocolVersion};
    Status welcome = co_await send_on_transport(*transport_, std::move(greeting));
    if (!welcome.ok()) co_return;
    // The device has its time to prove itself from now, however long the welcome took.
    if (ws_ != nullptr) ws().socket().mark_welcomed();
  }
  // Whatever ends the session, a job that throws included, the teardown runs whole.
  std::exception_ptr failure;
  try {
    co_await serve();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::emit(log::Level::warn, kSessionLog,
              "session task failed: " + failure_text(failure) + "; ending the session");
  }
  co_await teardown();
  if (ws_ != nullptr) {
    boost::system::error_code ec;
    ws().socket().stream().next_layer().socket().close(ec);
  }
}

asio::awaitable<void> SessionTask::serve() {
  auto& ch = hub().channels();
  Follow transfer_switch(ch.transfer_switch), terminals(ch.terminals), input(ch.input_switch),
      drawing(ch.drawing_switch), keychord(ch.drawing_shortcut), camera(ch.camera_switch),
      microphone(ch.microphone_switch), audio(ch.audio_switch), permissions(ch.permissions),
      log_level(ch.client_log_level), virtual_monitor(ch.virtual_monitor), recording(ch.recording),
      quality(ch.quality), interfaces(ch.interfaces), devices(ch.revocations);
  Follow answers(ch.permission_answers);
  Follow focus(ch.input_focus);
  Follow draw_frames(ch.drawing_frames);
  Follow shared_sources(ch.sources), displays(ch.displays);
  feeds_ = std::make_unique<SessionFeeds>(hub());
  const auto preset = hub().settings().quality_preset();
  state_.quality_tier = preset == hub::QualityPreset::high         ? 0
                        : preset == hub::QualityPreset::data_saver ? 2
                                                                   : 1;
  if (!state_.broker) resume_token_ = new_resume_token();
  state_.task_messages = task_messages_;
  state_.peer_messages = peer_messages_;
  state_.data_channel_messages = channel_messages_;
  state_.wake = [weak = weak_from_this()] {
    if (auto task = weak.lock()) task->wake();
  };
  Ticker tick_5s(5s), tick_1s(1s), tick_300ms(300ms), tick_16ms(16ms), tick_500ms(500ms);
  start_transfers();
  state_.attach_key = ++last_attach_key;
  if (auto subscribe = slots::subscribe_mouse_marks.get()) mouse_marks_ = subscribe();
  start_reader();
  // On the broker path the client reaches the data channels only through a lobby peer.
  if (state_.broker) {
    auto lobby = start_session_lobby(state_);
    co_await std::move(lobby);
    arm_relay_refresh();
  }

  bool go_on = true;
  while (go_on) {
    // The relayed texts, and the relay's end, as the socket's would be.
    if (ws_ == nullptr && !relay_closed_) {
      while (auto text = relay_.pop_signal()) {
        inbound_.push_back(Inbound{Inbound::Kind::text, std::move(*text), socket_number_});
      }
      if (relay_.signals_finished()) {
        relay_closed_ = true;
        inbound_.push_back(Inbound{Inbound::Kind::closed, {}, socket_number_});
      }
    }
    const bool checked = co_await on_admitted_checks();
    if (!checked) break;
    const bool terminals_kept = co_await terminal_steps();
    if (!terminals_kept) break;
    feeds_->keep_watches(state_);
    bind_carrier();
    // 0: what the client sent.
    if (!inbound_.empty()) {
      Inbound item = pop_inbound();
      if (item.socket_number != socket_number_) continue;  // a socket replaced by a resume
      switch (item.kind) {
        case Inbound::Kind::text: {
          if (state_.lane->up()) {
            log::emit_limited(log::Level::debug, kSessionLog, "plain-on-sealed-lane",
                              state_.remote_address, "a plain message on a sealed lane; ignoring");
            break;
          }
          const bool kept = co_await handle_text(std::move(item.data));
          go_on = kept;
          break;
        }
        case Inbound::Kind::binary: {
          // On a sealed lane every frame is sealed: messages, and the transfers' messages
          // and frames, in one numbering; otherwise frames belong to transfers.
          const auto seal = state_.lane->get();
          // Only an admitted client's frames reach the engine.
          TransferEngine* engine = admitted() ? engine_.get() : nullptr;
          if (!seal) {
            // A paired computer's socket carries no plain frames.
            if (engine && !state_.lane->awaiting()) {
              receive_binary_frame(*engine, *carrier_, std::move(item.data));
            }
            break;
          }
          auto opened = seal->open(item.data);
          if (!opened) {
            log::emit(log::Level::warn, kSessionLog,
                      "roam: a sealed frame would not open; the lane is closed");
            go_on = false;
            break;
          }
          auto text =
              route_sealed_frame(engine, *carrier_, opened->first, std::move(opened->second));
          if (!text) break;
          const bool kept = co_await handle_text(std::move(*text));
          go_on = kept;
          break;
        }
        case Inbound::Kind::closed:
          go_on = false;
          if (!flooded_ && may_park()) go_on = co_await park();
          if (go_on && std::exchange(offer_again_, false)) {
            if (state_.sources_chosen && !state_.shown_sources.empty()) {
              Status rebuilt = co_await start_session_mirror(*transport_, state_);
              go_on = rebuilt.ok();
            } else {
              auto lobby = start_session_lobby(state_);
              co_await std::move(lobby);
            }
          }
          break;
      }
      continue;
    }
    // 1: what the client sent over the media peer's data channels; a client that went over
    // what their messages may hold is refused as an over-long WebSocket message is.
    if (state_.channel_overrun->load()) {
      log::emit(log::Level::warn, kSessionLog,
                "closing session: a data-channel message went over its limits");
      if (ws_ != nullptr) (void)co_await ws().close_too_big();
      break;
    }
    if (auto m = channel_messages_->try_pop()) {
      const bool kept = co_await handle_message(*m);
      if (!kept) break;
      continue;
    }
    // 2: frames the carrier queued for the socket.
    if (auto frame = carrier_frames_->try_pop()) {
      if (ws_ == nullptr) continue;  // the broker path carries no socket frames
      const bool written = co_await write_carrier_run(std::move(*frame));
      if (!written) break;
      continue;
    }
    // 3: what the transfer engine reports.
    if (auto event = transfer_events_->try_pop()) {
      // A file offer refused because this computer takes no files: the client is told that
      // transfers are off here (a refusal for another reason is not answered).
      if (std::holds_alternative<OfferRefused>(*event)) {
        if (admitted() && !hub().settings().host_switch(hub::HostSwitch::transfer)) {
          // A device may offer as often as it likes: its refusals share the peers' budget.
          log::emit_limited(log::Level::info, kSessionLog, "offer-refused", *state_.client_id,
                            "transfer: a file offer refused, file transfers are off");
          net::HostMessage out = net::host::TransferState{false, std::nullopt};
          if (!co_await deliver(std::move(out))) break;
        }
        continue;
      }
      if (engine_) {
        const auto& side = dispatcher_side();
        const bool crossing = side.crossing_under_way && side.crossing_under_way(state_);
        handle_transfer_event(hub(), *engine_, state_.client_id, crossing, *event);
      }
      continue;
    }
    // 5: standing offers, every 500 ms while one waits for the carrier.
    if (state_.standing_offers_due) {
      state_.standing_offers_due = false;
      standing_offers_pending_ = true;
    }
    if (standing_offers_pending_ && tick_500ms.due(Clock::now())) {
      standing_offers_pending_ = engine_ && engine_->post_standing_offers(state_.client_id);
      continue;
    }
    // 5 and 6: terminal output flows while the term channel holds less than 512 KiB; while
    // it holds more, the 16 ms wake-up re-reads the amount (nothing else is waited for).
    DataChannel* term = peer() != nullptr ? peer()->channel(ChannelClass::term) : nullptr;
    const bool term_held = term != nullptr && term->buffered_amount() >= kTermChannelHold;
    if (!term_held) {
      if (auto item = state_.terminal_events->try_pop()) {
        const bool kept = co_await handle_terminal_event(std::move(*item));
        if (!kept) break;
        continue;
      }
    }
    // 7: what background tasks queued for the client.
    if (auto m = task_messages_->try_pop()) {
      const ChannelClass c = task_message_class(*m);
      net::HostMessage out = std::move(*m);
      Status s = co_await deliver_host_message(*transport_, peer(), std::move(out), c);
      if (!s.ok()) break;
      continue;
    }
    // 40 in the table, taken early here: signalling keeps a negotiation moving.
    if (auto m = peer_messages_->try_pop()) {
      if (!state_.media_peer) continue;
      std::optional<std::uint32_t> epoch;
      if (auto* offer = std::get_if<net::host::WebrtcOffer>(&*m)) epoch = offer->epoch;
      if (auto* ice = std::get_if<net::host::WebrtcIce>(&*m)) epoch = ice->epoch;
      if (epoch && *epoch != state_.media_peer->generation()) continue;  // a stale peer's
      net::HostMessage out = std::move(*m);
      Status s = co_await send_on_transport(*transport_, std::move(out));
      if (!s.ok()) break;
      continue;
    }
    // Fresh relay credentials; asking for them when they are due.
    if (ws_ != nullptr) {
    } else if (auto turns = relay_.pop_turns()) {
      state_.relay_servers = std::move(*turns);
      log::emit(log::Level::info, kSessionLog, "relay credentials refreshed");
      arm_relay_refresh();
      continue;
    } else if (relay_refresh_.due(Clock::now())) {
      relay_.refresh();
      continue;
    }
    const bool in = admitted();
    using access::PermissionResource;
    namespace h = net::host;
    if (transfer_switch.fired()) {
      if (in) {
        const bool on = hub().settings().host_switch(hub::HostSwitch::transfer);
        if (!on && engine_) engine_->close();
        net::HostMessage out =
            h::TransferState{hub().settings().host_switch(hub::HostSwitch::transfer), std::nullopt};
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (terminals.fired()) {
      if (in) {
        net::HostMessage out = terminal_state_message(hub(), state_.client_id);
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
        const bool ended =
            co_await send_terminal_sessions(*transport_, peer(), hub(), *state_.client_id);
        if (ended) break;
      }
      continue;
    }
    // The roam switch, the held-key lease and the crossing's own messages.
    if (auto turn = feeds_->poll_roam(state_, Clock::now()); turn.handled) {
      const bool kept = co_await deliver_turn(std::move(turn));
      if (!kept) break;
      continue;
    }
    if (input.fired()) {
      if (in) {
        const auto& side = dispatcher_side();
        if (!access::permission_allowed_now(hub(), *state_.client_id, PermissionResource::input) &&
            side.release_injected_input) {
          side.release_injected_input(state_);
        }
        if (auto out = input_state_change()) {
          const bool sent = co_await deliver(std::move(*out));
          if (!sent) break;
        }
      }
      continue;
    }
    if (drawing.fired()) {
      if (in) {
        const auto& side = dispatcher_side();
        if (!access::permission_allowed_now(hub(), *state_.client_id,
                                            PermissionResource::drawing) &&
            side.release_session_overlay) {
          side.release_session_overlay(state_);
        }
        net::HostMessage out = h::DrawingState{access_record(PermissionResource::drawing)};
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (keychord.fired()) {
      if (in) {
        net::HostMessage out = h::KeymapState{hub().settings().keychord()};
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (camera.fired()) {
      if (in) {
        net::HostMessage out = h::CameraState{camera_or_mic_access(hub(), state_.client_id, false)};
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (microphone.fired()) {
      if (in) {
        net::HostMessage out = mic_state_message(hub(), state_.client_id);
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (audio.fired()) {
      if (in) {
        // The stream gains or loses its sound; a running recording's stream is left as it is.
        if (state_.sources_chosen && !state_.shown_sources.empty() &&
            !recording::is_recording(hub())) {
          Status rebuilt = co_await start_session_mirror(*transport_, state_);
          if (!rebuilt.ok()) break;
        }
        if (state_.media_peer) {
          state_.media_peer->set_host_audio_gate(state_.host_audio_wanted && audio_allowed_now());
        }
        net::HostMessage out = h::AudioState{access_record(PermissionResource::audio)};
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (auto a = answers.poll();
        a.kind == base::Received<std::shared_ptr<const json::Value>>::Kind::value) {
      const auto& v = **a.value;
      if (in && v.is_object() && answer_is_for(v, *state_.client_id)) {
        h::PermissionResult result;
        result.allowed = v.value("allowed", false);
        const std::string resource = v.value("resource", std::string());
        for (std::size_t i = 0; i < std::size(net::kPermissionResourceTags); ++i) {
          if (net::kPermissionResourceTags[i] == resource) {
            result.resource = static_cast<net::PermissionResource>(i);
          }
        }
        {
          net::HostMessage out = result;
          const bool sent = co_await deliver(std::move(out));
          if (!sent) break;
        }
      }
      continue;
    } else if (a.kind != base::Received<std::shared_ptr<const json::Value>>::Kind::empty) {
      continue;
    }
    if (permissions.fired()) {
      if (!in) continue;
      if (connect_refused(hub(), *state_.client_id)) {
        log::emit(log::Level::debug, kSessionLog,
                  "closing session: principal may no longer connect",
                  {{"client_id", *state_.client_id}});
        break;
      }
      const bool kept = co_await deliver_turn(feeds_->after_permissions_edited(state_));
      if (!kept) break;
      if (state_.media_peer) {
        state_.media_peer->set_host_audio_gate(state_.host_audio_wanted && audio_allowed_now());
      }
      const bool pushed = co_await push_burst();
      if (!pushed) break;
      continue;
    }
    if (log_level.fired()) {
      if (in) {
        const auto level = hub().settings().client_log_level();
        {
          net::HostMessage out = h::ClientLogging{static_cast<net::host::ClientLogLevel>(level)};
          const bool sent = co_await deliver(std::move(out));
          if (!sent) break;
        }
      }
      continue;
    }
    if (virtual_monitor.fired()) {
      if (in) {
        net::HostMessage out = virtual_monitor_state_message(hub(), state_.client_id);
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (recording.fired()) {
      if (in) {
        net::HostMessage out = recording_state_of(hub());
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      continue;
    }
    if (quality.fired()) {
      if (in) {
        const auto p = hub().settings().quality_preset();
        if (p != hub::QualityPreset::adaptive) {
          state_.quality_tier = p == hub::QualityPreset::high       ? 0
                                : p == hub::QualityPreset::balanced ? 1
                                                                    : 2;
        }
        state_.adaptive.reset();
        // While a recording runs the stream keeps its quality; the client still hears of it.
        if (state_.sources_chosen && !state_.shown_sources.empty() &&
            !recording::is_recording(hub())) {
          Status applied = co_await apply_or_rebuild(*transport_, state_);
          if (!applied.ok()) break;
        }
        h::QualityState q;
        q.preset = static_cast<net::host::QualityPreset>(p);
        q.effective_tier = static_cast<net::host::QualityTier>(state_.quality_tier);
        q.adaptive = p == hub::QualityPreset::adaptive;
        {
          net::HostMessage out = q;
          const bool sent = co_await deliver(std::move(out));
          if (!sent) break;
        }
      }
      continue;
    }
    // A mirror of a source no longer shared, or of a display gone, gives way to a lobby.
    if (const bool display_change = displays.fired(); display_change || shared_sources.fired()) {
      if (in) {
        auto reading = read_host(kSourcesJob, [this, client = state_.client_id,
                                                shown = state_.shown_sources,
                                                chosen = state_.sources_chosen, display_change] {
          return read_shown_sources(hub(), client, shown, chosen, display_change,
                                    [this](std::string_view id) {
                                      return sensors_->source_rect(id).has_value();
                                    });
        });
        auto found = co_await std::move(reading);
        if (!found.ok()) {
          log::emit(log::Level::debug, kSessionLog, found.error_text());
          continue;
        }
        Status checked = co_await check_shown_sources(*transport_, state_, std::move(*found));
        if (!checked.ok()) break;
        // Input is refused while nothing is shared: what is shared may have changed that.
        if (auto out = input_state_change()) {
          const bool sent = co_await deliver(std::move(*out));
          if (!sent) break;
        }
      }
      continue;
    }
    // The host's input focus, relative to the first shown source.
    if (auto f = focus.poll(); f.kind != base::Received<hub::InputFocus>::Kind::empty) {
      if (f.kind == base::Received<hub::InputFocus>::Kind::closed || !in) continue;
      std::optional<FeedRect> rect;
      bool editable = false;
      std::optional<std::uint32_t> process;
      if (f.kind == base::Received<hub::InputFocus>::Kind::value) {
        if (f.value->rect)
          rect = FeedRect{f.value->rect->x, f.value->rect->y, f.value->rect->width,
                          f.value->rect->height};
        editable = f.value->editable;
        process = f.value->process;
      } else {
        if (auto r = hub().input().focus_record()) rect = FeedRect{r->x, r->y, r->width, r->height};
        editable = hub().input().editable_focus();
        process = hub().input().focused_process_id();
      }
      std::optional<std::string> first;
      if (!state_.shown_sources.empty()) first = state_.shown_sources.front();
      auto reading = read_host(kInputFocusJob, [this, first, rect, editable, process] {
        return net::HostMessage(input_focus_message(*sensors_, first, rect, editable, process));
      });
      auto message = co_await std::move(reading);
      if (!message.ok()) {
        log::emit(log::Level::debug, kSessionLog, message.error_text());
        continue;
      }
      const bool sent = co_await deliver(std::move(*message));
      if (!sent) break;
      continue;
    }
    // Drawing frames of a shown source, while drawing is allowed for the client.
    if (auto d = draw_frames.poll(); d.kind != base::Received<hub::DrawFrameMessage>::Kind::empty) {
      if (d.kind == base::Received<hub::DrawFrameMessage>::Kind::lagged && in) {
        // Some drawing went by unseen: the client gets the whole of its first source.
        if (auto resync = feeds_->drawing_resync(state_)) {
          Status s = co_await deliver_host_message(*transport_, peer(), std::move(resync->message),
                                                   resync->lane);
          if (!s.ok()) break;
        }
        continue;
      }
      if (d.kind != base::Received<hub::DrawFrameMessage>::Kind::value || !in || !d.value->frame) {
        continue;
      }
      const auto& shown = state_.shown_sources;
      if (std::find(shown.begin(), shown.end(), d.value->source_id) == shown.end()) continue;
      if (!access::permission_allowed_now(hub(), *state_.client_id, PermissionResource::drawing)) {
        continue;
      }
      const json::Value& frame = *d.value->frame;
      const std::string type = frame.is_object() ? frame.value("type", std::string()) : "";
      net::HostMessage out;
      ChannelClass lane = ChannelClass::input;
      if (type == "draw-ops") {
        out = h::DrawOps{
            frame.value("source", std::string()), frame.value("epoch", std::uint64_t{0}),
            frame.value("base", std::uint64_t{0}), frame.value("ops", json::Value::array())};
        lane = ChannelClass::sync;
      } else if (type == "draw-provisional") {
        out = h::DrawProvisional{frame.value("frame", json::Value())};
      } else if (type == "draw-transform") {
        out = h::DrawTransform{frame.value("frame", json::Value())};
      } else {
        continue;
      }
      Status s = co_await deliver_host_message(*transport_, peer(), std::move(out), lane);
      if (!s.ok()) break;
      continue;
    }
    // The lent screen, saved areas, layout shifts, accessibility and attach notices, and
    // this machine's own hand during a crossing.
    {
      if (!sensors_) sensors_ = make_feed_sensors(hub());
      if (auto turn = feeds_->poll_sources(state_, *sensors_, Clock::now()); turn.handled) {
        const bool kept = co_await deliver_turn(std::move(turn));
        if (!kept) break;
        continue;
      }
    }
    // The host's own mouse clicks and scrolls over the first shown source.
    if (mouse_marks_) {
      auto mark = mouse_marks_->poll();
      using MK = base::Received<MouseMark>::Kind;
      if (mark.kind == MK::closed) {
        mouse_marks_.reset();
        continue;
      }
      if (mark.kind == MK::lagged) {
        log::emit(log::Level::debug, kSessionLog,
                  "mouse marks lagged; dropped " + std::to_string(mark.missed));
        continue;
      }
      if (mark.kind == MK::value) {
        if (in) {
          if (auto m = host_mouse_message(pointer_feed_.tracker(), *mark.value)) {
            Status s = co_await deliver_host_message(*transport_, peer(), std::move(*m),
                                                     ChannelClass::input);
            if (!s.ok()) break;
          }
        }
        continue;
      }
    }
    // A finished tmux listing goes out when it changed.
    if (tmux_.ready()) {
      const bool ended = co_await tmux_.deliver(*transport_, peer());
      if (ended) break;
      continue;
    }
    const auto now = Clock::now();
    if (tick_5s.due(now)) {
      if (in) tmux_.start(hub(), *state_.client_id, state_.wake);
      continue;
    }
    if (tick_1s.due(now)) {
      if (state_.on_tick) state_.on_tick(state_);
      // While a recording runs the client's elapsed time moves on every second.
      if (in && recording::is_recording(hub())) {
        net::HostMessage out = recording_state_of(hub());
        const bool sent = co_await deliver(std::move(out));
        if (!sent) break;
      }
      const bool stepped = co_await adaptive_step();
      if (!stepped) break;
      if (state_.media_peer) {
        state_.media_peer->set_host_audio_gate(state_.host_audio_wanted && audio_allowed_now());
      }
      // Media peer health: a failed peer is dropped (the client keeps its socket).
      if (state_.media_peer) {
        if (auto failure = state_.media_peer->failure()) {
          log::emit(log::Level::warn, kSessionLog,
                    failure->reason + " for " + failure->source_id + "; surfacing source-error");
          Status dropped = co_await drop_to_lobby(
              *transport_, state_, net::host::SourceFailure::capture_failed, failure->source_id);
          if (!dropped.ok()) break;
        }
      }
      continue;
    }
    if (interfaces.fired()) {
      if (!local_addr_.empty() && !hub().network().is_local_address_enabled(local_addr_)) {
        log::emit(log::Level::debug, kSessionLog, "closing session: its interface was disabled",
                  {{"local_ip", local_addr_}});
        net::HostMessage refusal = h::NetworkDisallowed{};
        Status ignored = co_await send_on_transport(*transport_, std::move(refusal));
        (void)ignored;
        break;
      }
      continue;
    }
    if (devices.fired()) {
      if (!in) continue;
      const std::string& id = *state_.client_id;
      if (principal_revoked(hub(), id)) {
        log::emit(log::Level::debug, kSessionLog, "closing session: principal was revoked",
                  {{"client_id", id}});
        break;
      }
      if (access::is_disconnected_device(hub(), id)) {
        log::emit(log::Level::debug, kSessionLog, "closing session: the operator disconnected it",
                  {{"client_id", id}});
        break;
      }
      continue;
    }
    if (tick_300ms.due(now)) {
      const bool followed = co_await follow_window_size();
      if (!followed) break;
      continue;
    }
    // The host pointer in the first shown source.
    if (tick_16ms.due(now)) {
      const bool fed = co_await pointer_step(now);
      if (!fed) break;
      // A pointer at rest is read less often, and closely again once it moves.
      const auto period = pointer_quiet_steps_ >= kPointerQuietSteps ? kPointerResting : 16ms;
      if (period != tick_16ms.period) {
        tick_16ms.period = period;
        tick_16ms.next = Clock::now() + period;
      }
      continue;
    }
    // Nothing ready: sleep until the next tick or a wake-up.
    auto wake_at = std::min(
        {tick_16ms.next, tick_300ms.next, tick_1s.next, tick_5s.next, feeds_->next_loan_check()});
    if (standing_offers_pending_) wake_at = std::min(wake_at, tick_500ms.next);
    if (auto at = relay_refresh_.next()) wake_at = std::min(wake_at, *at);
    wake_.expires_at(wake_at);
    boost::system::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void SessionTask::arm_relay_refresh() {
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  relay_refresh_.take(state_.relay_servers, Clock::now(), now_s);
}

void start_broker_session(std::shared_ptr<hub::Hub> hub, RelayPath relay,
                          std::function<void()> ended) {
  auto strand = asio::make_strand(hub->runtime()->io());
  auto task =
      std::make_shared<SessionTask>(std::move(hub), std::move(relay), std::move(ended), strand);
  // Each step of the session is named for the stall watch.
  asio::co_spawn(runtime::NamedSteps(strand, "a relayed client session"), SessionTask::run(task),
                 [](std::exception_ptr ex) {
                   if (ex) log::emit(log::Level::warn, kSessionLog, "session task failed");
                 });
}

void wire_session_slots(std::shared_ptr<hub::Hub> hub_ref) {
  std::weak_ptr<hub::Hub> weak_hub = hub_ref;
  server::slots::start_session.fill(
      [weak_hub](std::shared_ptr<server::UpgradedSocket> socket, std::string local_ip) {
        auto strand = asio::make_strand(socket->stream().get_executor());
        auto hub = weak_hub.lock();
        if (!hub) return;
        auto task = std::make_shared<SessionTask>(std::move(hub), std::move(socket),
                                                  std::move(local_ip), strand);
        asio::co_spawn(runtime::NamedSteps(strand, "a client session"), SessionTask::run(task),
                       [](std::exception_ptr ex) {
                         if (ex) log::emit(log::Level::warn, kSessionLog, "session task failed");
                       });
      });
}

}  // namespace orvane::session

namespace orvane::session {
void set_resume_grace(hub::Hub& hub, std::chrono::milliseconds grace) {
  auto& g = hub.area<ParkGrace>();
  std::lock_guard lock(g.mu);
  g.grace = grace;
}
}  // namespace orvane::session
