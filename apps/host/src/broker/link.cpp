#include "broker/link.hpp"

#include <curl/curl.h>
#include <fcntl.h>

#include <random>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include "broker/status.hpp"
#include "cloud/account.hpp"
#include "cloud/http.hpp"
#include "hub/channels.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/named_steps.hpp"
#include "runtime/runtime.hpp"
#include "runtime/web_socket.hpp"

namespace orvane::broker {

namespace slots {
wiring::Slot<RunBrokerPathSession> run_broker_path_session("broker.run_broker_path_session");
wiring::Slot<AgentLinkHandler> agent_link_request("broker.agent_link_request");
}  // namespace slots

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Ws = runtime::WebSocketClient;

constexpr std::string_view kLog = "orvane::broker";
constexpr auto kKeepalive = 30s;
constexpr auto kReannounceWindow = 3s;
constexpr auto kPreserveWindow = 25s;
constexpr auto kStable = 60s;

struct PeerLink {
  std::shared_ptr<Inbox<std::string>> signals;
  std::shared_ptr<Inbox<std::vector<net::TurnServer>>> turns;
  void close() const {
    signals->close();
    turns->close();
  }
};

struct SessionEnd {
  std::string detail;
  bool was_stable = false;
};

// What outlives one registration.
struct Supervisor {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<BrokerStatusCell> cell;
  std::string version;
  std::map<std::string, PeerLink> peers;
  std::shared_ptr<Outbound> out = std::make_shared<Outbound>();
  Recovery recovery;
  base::BroadcastReceiver<hub::Notice> changes;

  void drop_peer(const std::string& peer) {
    auto it = peers.find(peer);
    if (it == peers.end()) return;
    it->second.close();
    peers.erase(it);
  }
  void drop_all() {
    for (auto& [id, link] : peers) link.close();
    peers.clear();
  }
};

// Wakes the run's loop from any thread.
struct Waker {
  explicit Waker(asio::any_io_executor ex) : strand(ex), timer(ex) {}
  asio::any_io_executor strand;
  asio::steady_timer timer;
  void wake(const std::shared_ptr<Waker>& self) {
    asio::post(strand, [self] { self->timer.cancel(); });
  }
};

struct Frames {
  std::deque<std::string> texts;
  std::optional<std::string> ended;  // "broker closed the socket" or "socket error: ..."
  bool reader_done = false;
};

bool header_safe_key(std::string_view key) {
  for (unsigned char c : key) {
    if (c == 0x09 || (c >= 0x20 && c != 0x7F)) continue;
    return false;
  }
  return true;
}

struct Target {
  std::string scheme, host, port, target;
};

Result<Target> split_url(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  auto get = [&](CURLUPart part) -> std::string {
    char* out = nullptr;
    if (curl_url_get(u.get(), part, &out, 0) != CURLUE_OK) return "";
    std::string s(out);
    curl_free(out);
    return s;
  };
  Target t{get(CURLUPART_SCHEME), get(CURLUPART_HOST), get(CURLUPART_PORT), get(CURLUPART_PATH)};
  const std::string query = get(CURLUPART_QUERY);
  if (!query.empty()) t.target += "?" + query;
  if (t.port.empty()) t.port = t.scheme == "wss" ? "443" : "80";
  if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

asio::awaitable<Status> send_text(Ws& ws, std::string text) {
  const boost::system::error_code ec = co_await ws.write_text(text);
  if (ec) co_return fail(ec.message());
  co_return Status{};
}

// The text of a message to the broker (a named value: the sends below keep their
// temporaries out of co_await expressions).
std::string to_broker(const net::HostToBroker& message) {
  return net::write_host_to_broker(message);
}

asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, std::shared_ptr<Frames> frames,
                                  std::shared_ptr<Waker> waker) {
  std::string message;
  for (;;) {
    const boost::system::error_code ec = co_await ws->read(message);
    if (ec) {
      frames->ended = ec == websocket::error::closed || ec == asio::error::eof ||
                              ec == asio::ssl::error::stream_truncated
                          ? std::string("broker closed the socket")
                          : "socket error: " + ec.message();
      break;
    }
    if (ws->got_text()) frames->texts.push_back(std::move(message));
    waker->timer.cancel();
  }
  frames->reader_done = true;
  waker->timer.cancel();
}

std::string turn_count(const std::vector<net::TurnServer>& t) {
  return std::to_string(t.size());
}

// One registration, from connecting to its end: none on success (opt-out or sign-out).
// g++ 12 takes Asio's recycled coroutine frames for plain allocations and warns of a
// mismatched delete where it inlines their allocation into this start.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<SessionEnd>> run_registration(Supervisor& s, std::string origin,
                                                            std::string api_key) {
  std::optional<Clock::time_point> registered_at;
  auto end = [&](std::string detail) {
    return std::optional<SessionEnd>(
        SessionEnd{std::move(detail), held_stable(registered_at, Clock::now())});
  };
  auto url = broker_url(*s.hub, origin, s.version);
  if (!url.ok()) co_return end("bad broker origin: " + url.error_text());
  auto target = split_url(*url);
  if (!target.ok()) co_return end("bad broker url: " + target.error_text());
  if (!header_safe_key(api_key)) co_return end("api key is not a valid header value");
  if (target->scheme != "wss") co_return end("connect failed: the broker is reached over wss only");

  auto ex = co_await asio::this_coro::executor;
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  if (auto trust = cloud::cloud_trust_file()) {
    tls.load_verify_file(*trust, ec);
  } else {
    tls.set_default_verify_paths(ec);
  }
  if (ec) co_return end("connect failed: " + ec.message());
  auto ws = std::make_shared<Ws>(ex, tls);
  {
    asio::ip::tcp::resolver resolver(ex);
    auto found = co_await resolver.async_resolve(target->host, target->port,
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return end("connect failed: " + ec.message());
    ec = co_await ws->connect(found);
    if (ec) co_return end("connect failed: " + ec.message());
    // Close-on-exec: a program started later must not keep the relay open.
    ::fcntl(ws->native_handle(), F_SETFD, FD_CLOEXEC);
    boost::system::error_code is_ip;
    (void)asio::ip::make_address(target->host, is_ip);
    if (is_ip && !ws->set_server_name(target->host)) {
      co_return end("connect failed: the host name does not fit TLS");
    }
    ec = co_await ws->tls_handshake(target->host);
    if (ec) co_return end("connect failed: " + ec.message());
    ws->expires_never();
    ws->set_request_header("x-api-key", api_key);
    const std::string host_header =
        target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host;
    const std::string host_port = host_header + ":" + target->port;
    ec = co_await ws->handshake(host_port, target->target);
    if (ec) co_return end("connect failed: " + ec.message());
  }
  log::emit(log::Level::info, kLog, "broker socket connected to " + origin);

  auto waker = std::make_shared<Waker>(ex);
  auto frames = std::make_shared<Frames>();
  s.out->items.set_wake([weak = std::weak_ptr<Waker>(waker)] {
    if (auto w = weak.lock()) w->wake(w);
  });
  // Finished agent links, by the run's own number for each request, and what aborts the
  // requests still waiting on the operator.
  struct LinkDone {
    std::uint64_t number;
    std::string request_id;
    net::AgentLinkResult result;
  };
  auto links = std::make_shared<Inbox<LinkDone>>();
  std::map<std::uint64_t, std::function<void()>> link_aborts;
  std::uint64_t link_count = 0;
  links->set_wake([weak = std::weak_ptr<Waker>(waker)] {
    if (auto w = weak.lock()) w->wake(w);
  });
  asio::co_spawn(ex, read_frames(ws, frames, waker), asio::detached);

  const std::string web_client_address =
      cloud::cloud_app_origin() + "/v/" + cloud::cloud_client_version(s.version);
  std::string api_origin = origin;
  while (!api_origin.empty() && api_origin.back() == '/') api_origin.pop_back();
  std::optional<std::string> stun_server;
  std::set<std::string> unconfirmed;
  std::optional<Clock::time_point> reannounce_deadline;
  auto next_ping = Clock::now();
  std::optional<SessionEnd> result;
  bool opted_out = false;

  auto start_session = [&](const net::broker::PeerJoined& joined) {
    log::emit(log::Level::info, kLog, "broker peer joined",
              {{"peer", joined.peer}, {"turn", turn_count(joined.turn_servers)}});
    PeerLink link{std::make_shared<Inbox<std::string>>(kPeerInboxBound),
                  std::make_shared<Inbox<std::vector<net::TurnServer>>>(16)};
    s.peers[joined.peer] = link;
    BrokerPath path{joined.peer, joined.turn_servers, stun_server, link.signals, link.turns, s.out,
                    s.hub};
    auto ended = [out = s.out, peer = joined.peer] {
      out->items.push(Outbound::Item{Outbound::Item::Kind::done, peer, {}});
    };
    if (auto run = slots::run_broker_path_session.get()) {
      run(std::move(path), std::move(ended));
    } else {
      ended();
    }
  };

  // Each pass handles one ready source; the look begins at a source chosen at random, so
  // that none of them can hold the others back.
  enum class Pass { idle, handled, end };
  constexpr int kSources = 6;
  std::minstd_rand pick(std::random_device{}());
  for (;;) {
    Pass pass = Pass::idle;
    const int first = static_cast<int>(pick() % kSources);
    for (int i = 0; i < kSources && pass == Pass::idle; ++i) {
      switch ((first + i) % kSources) {
        case 0: {  // what the broker sent
          if (!frames->texts.empty()) {
            std::string text = std::move(frames->texts.front());
            frames->texts.pop_front();
            auto message = net::read_broker_to_host(text);
            if (text == "pong") {
              // The broker's answer to "ping".
            } else if (!message.ok()) {
              log::emit(log::Level::debug, kLog,
                        "undecodable broker envelope: " + message.error_text());
            } else if (auto* m = std::get_if<net::broker::Registered>(&*message)) {
              stun_server = m->ice_servers.empty()
                                ? std::nullopt
                                : std::optional<std::string>(m->ice_servers.front());
              if (s.recovery.down_since() && !s.peers.empty()) {
                unconfirmed.clear();
                for (const auto& [id, link] : s.peers) unconfirmed.insert(id);
                reannounce_deadline = Clock::now() + kReannounceWindow;
              }
              s.recovery.link_up();
              registered_at = Clock::now();
              set_broker_status(*s.cell, *s.hub, BrokerStatus{BrokerStatus::State::online, {}});
              log::emit(log::Level::info, kLog, "broker registration accepted");
            } else if (auto* m = std::get_if<net::broker::PeerJoined>(&*message)) {
              unconfirmed.erase(m->peer);
              if (s.peers.count(m->peer)) {
                log::emit(log::Level::info, kLog,
                          "broker re-announced a live peer; keeping session", {{"peer", m->peer}});
              } else {
                start_session(*m);
              }
            } else if (auto* m = std::get_if<net::broker::Turn>(&*message)) {
              if (auto it = s.peers.find(m->peer); it != s.peers.end()) {
                (void)it->second.turns->push(std::move(m->turn_servers));
              }
            } else if (auto* m = std::get_if<net::broker::PeerLeft>(&*message)) {
              log::emit(log::Level::info, kLog, "broker peer left", {{"peer", m->peer}});
              s.drop_peer(m->peer);
            } else if (auto* m = std::get_if<net::broker::Signal>(&*message)) {
              auto it = s.peers.find(m->peer);
              if (it == s.peers.end()) {
                {
                  std::string out_text = to_broker(net::broker::DropPeer{m->peer});
                  Status ignored = co_await send_text(*ws, std::move(out_text));
                  (void)ignored;
                }
              } else if (!it->second.signals->push(std::move(m->payload)) &&
                         !it->second.signals->finished()) {
                // The session fell too far behind its client: it goes, and so does the peer.
                log::emit(log::Level::warn, kLog,
                          "broker peer overran its relay queue; dropping it", {{"peer", m->peer}});
                s.drop_peer(m->peer);
                {
                  std::string out_text = to_broker(net::broker::DropPeer{m->peer});
                  Status ignored = co_await send_text(*ws, std::move(out_text));
                  (void)ignored;
                }
              }
            } else if (auto* m = std::get_if<net::broker::Error>(&*message)) {
              log::emit(log::Level::warn, kLog, "broker error: " + m->code);
            } else if (auto* m = std::get_if<net::broker::AgentLinkRequest>(&*message)) {
              const std::uint64_t number = ++link_count;
              auto done = [links, number, id = m->request_id](net::AgentLinkResult r) {
                (void)links->push(LinkDone{number, id, std::move(r)});
              };
              if (auto handle = slots::agent_link_request.get()) {
                if (auto abort =
                        handle(s.hub, *m, web_client_address, api_origin, std::move(done))) {
                  link_aborts[number] = std::move(abort);
                }
              } else {
                done(net::AgentLinkError{net::AgentLinkRefusal::disabled});
              }
            }
            pass = Pass::handled;
          } else if (frames->ended) {
            result = end(*frames->ended);
            pass = Pass::end;
          }
          break;
        }
        case 1: {  // finished agent links
          if (auto link = links->try_pop()) {
            link_aborts.erase(link->number);
            std::string out_text = to_broker(
                net::broker::AgentLinkAnswer{std::move(link->request_id), std::move(link->result)});
            Status sent = co_await send_text(*ws, std::move(out_text));
            pass = sent.ok() ? Pass::handled : Pass::end;
            if (!sent.ok()) result = end("send failed");
          }
          break;
        }
        case 2: {  // what the sessions queued
          if (auto item = s.out->items.try_pop()) {
            using Kind = Outbound::Item::Kind;
            pass = Pass::handled;
            if (item->kind == Kind::done) {
              unconfirmed.erase(item->peer);
              if (s.peers.count(item->peer)) {
                s.drop_peer(item->peer);
                std::string out_text = to_broker(net::broker::DropPeer{item->peer});
                Status ignored = co_await send_text(*ws, std::move(out_text));
                (void)ignored;
              }
            } else if (s.peers.count(item->peer)) {
              net::HostToBroker out =
                  item->kind == Kind::signal
                      ? net::HostToBroker(net::broker::SignalOut{item->peer, item->payload})
                      : net::HostToBroker(net::broker::RefreshTurn{item->peer});
              std::string out_text = to_broker(out);
              Status sent = co_await send_text(*ws, std::move(out_text));
              if (!sent.ok()) {
                result = end("send failed");
                pass = Pass::end;
              }
            }
          }
          break;
        }
        case 3: {  // the re-announce window closes
          if (reannounce_deadline && Clock::now() >= *reannounce_deadline) {
            reannounce_deadline.reset();
            for (const auto& peer : std::exchange(unconfirmed, {})) {
              if (!s.peers.count(peer)) continue;
              s.drop_peer(peer);
              log::emit(log::Level::info, kLog,
                        "pruning session the broker no longer holds after reconnect",
                        {{"peer", peer}});
              std::string out_text = to_broker(net::broker::DropPeer{peer});
              Status ignored = co_await send_text(*ws, std::move(out_text));
              (void)ignored;
            }
            pass = Pass::handled;
          }
          break;
        }
        case 4: {  // keepalive
          if (const auto now = Clock::now(); now >= next_ping) {
            next_ping = now + kKeepalive;
            std::string ping = "ping";
            Status sent = co_await send_text(*ws, std::move(ping));
            pass = sent.ok() ? Pass::handled : Pass::end;
            if (!sent.ok()) result = end("keepalive send failed");
          }
          break;
        }
        case 5: {  // the switch or the account changed
          auto change = s.changes.try_recv();
          if (change.kind == base::Received<hub::Notice>::Kind::closed) {
            result = end("cloud subscription closed");
            pass = Pass::end;
          } else if (change.kind != base::Received<hub::Notice>::Kind::empty) {
            pass = Pass::handled;
            if (!s.hub->cloud().broker_enabled() || !cloud::cloud_credentials_read(*s.hub)) {
              log::emit(log::Level::info, kLog,
                        "broker registration dropping (opt-out or sign-out)");
              // Off at once: the page says so before the broker has answered the close,
              // which gets a second at most.
              set_broker_status(*s.cell, *s.hub, BrokerStatus{});
              ws->expires_after(1s);
              ec = co_await ws->close();
              opted_out = true;
              pass = Pass::end;
            }
          }
          break;
        }
      }
    }
    if (pass == Pass::end) break;
    if (pass == Pass::handled) continue;
    // Nothing ready: sleep until the next ping or deadline, or a wake-up; the account's
    // changes are looked at every 100 ms.
    auto wake_at = std::min(next_ping, Clock::now() + 100ms);
    if (reannounce_deadline) wake_at = std::min(wake_at, *reannounce_deadline);
    waker->timer.expires_at(wake_at);
    co_await waker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // The run ends: requests still waiting on the operator are aborted (their prompts are
  // withdrawn) and answers that come late are dropped; the socket goes.
  links->close();
  for (auto& [number, abort] : std::exchange(link_aborts, {})) abort();
  s.out->items.set_wake({});
  ws->close_socket();
  while (!frames->reader_done) {
    waker->timer.expires_after(50ms);
    co_await waker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (opted_out) co_return std::nullopt;
  co_return result;
}
#pragma GCC diagnostic pop

asio::awaitable<void> supervise(std::shared_ptr<Supervisor> s) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  // While the link is off the supervisor sleeps until the cloud channel tells it of a
  // change: a send there wakes it.
  auto idle = std::make_shared<Waker>(ex);
  const std::shared_ptr<void> cloud_wake =
      s->hub->channels().cloud.on_send([weak = std::weak_ptr<Waker>(idle)] {
        if (auto w = weak.lock()) w->wake(w);
      });
  for (;;) {
    auto creds = cloud::cloud_api_credentials(*s->hub);
    if (creds && s->hub->cloud().broker_enabled()) {
      set_broker_status(*s->cell, *s->hub, BrokerStatus{BrokerStatus::State::connecting, {}});
      auto outcome = co_await run_registration(*s, creds->origin, std::move(creds->api_key));
      creds.reset();
      if (!outcome) {
        s->recovery.ended_well();
        continue;
      }
      log::emit(log::Level::warn, kLog, "broker connection lost: " + outcome->detail);
      set_broker_status(*s->cell, *s->hub, BrokerStatus::error(outcome->detail));
      const Recovery::Step step =
          s->recovery.failed(Clock::now(), outcome->was_stable, s->peers.size());
      if (step.tear_down) {
        log::emit(log::Level::info, kLog,
                  "broker down past the preserve window; tearing down orphaned sessions",
                  {{"peers", std::to_string(s->peers.size())}});
        s->drop_all();
      }
      timer.expires_after(step.wait);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    creds.reset();
    s->drop_all();
    s->recovery.link_up();
    set_broker_status(*s->cell, *s->hub, BrokerStatus{});
    // Wait for the switch or the account to change.
    for (;;) {
      auto r = s->changes.try_recv();
      if (r.kind == base::Received<hub::Notice>::Kind::closed) {
        s->changes = s->hub->channels().cloud.subscribe();
        timer.expires_after(1s);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      if (r.kind != base::Received<hub::Notice>::Kind::empty) break;
      // A send after the look above posts its wake-up behind this step, so it still ends
      // the wait; the bound only keeps the deadline finite.
      idle->timer.expires_after(std::chrono::hours(1));
      boost::system::error_code ec;
      co_await idle->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

}  // namespace

std::chrono::seconds backoff_wait(std::uint32_t backoff_secs, bool sessions_held) {
  return std::chrono::seconds(sessions_held ? std::min<std::uint32_t>(backoff_secs, 5)
                                            : backoff_secs);
}

bool held_stable(std::optional<std::chrono::steady_clock::time_point> registered_at,
                 std::chrono::steady_clock::time_point now) {
  return registered_at && now - *registered_at >= kStable;
}

Recovery::Step Recovery::failed(Clock::time_point now, bool was_stable, std::size_t sessions_held) {
  if (was_stable) backoff_secs_ = 1;
  if (!down_since_) down_since_ = now;
  Step step;
  step.tear_down = sessions_held != 0 && now - *down_since_ >= kPreserveWindow;
  if (step.tear_down) sessions_held = 0;
  step.wait = backoff_wait(backoff_secs_, sessions_held != 0);
  backoff_secs_ = std::min<std::uint32_t>(backoff_secs_ * 2, 60);
  return step;
}

void start_broker(std::shared_ptr<hub::Hub> hub, std::shared_ptr<BrokerStatusCell> cell,
                  std::string version) {
  auto s = std::make_shared<Supervisor>();
  s->changes = hub->channels().cloud.subscribe();
  s->hub = hub;
  s->cell = std::move(cell);
  s->version = std::move(version);
  auto strand = asio::make_strand(hub->runtime()->io());
  asio::co_spawn(runtime::NamedSteps(strand, "the broker link"), supervise(std::move(s)),
                 [](std::exception_ptr ex) {
                   if (ex)
                     log::emit(log::Level::error, kLog,
                               "the broker supervisor stopped unexpectedly");
                 });
}

}  // namespace orvane::broker
