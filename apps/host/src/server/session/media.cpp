// The session's media peer: lobby and mirror starts, the fall back to a lobby, tier
// changes in place or by a rebuild, and the relay credentials' refresh time.
#include <algorithm>
#include <atomic>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session_io.hpp"
#include "sources/sharing.hpp"

namespace orvane::session {

namespace asio = boost::asio;

namespace slots {
wiring::Slot<StartMediaPeer> start_media_peer("sessions.start_media_peer");
wiring::Slot<SourcesMessage> sources_message("sessions.sources_message");
}  // namespace slots

namespace {

constexpr std::string_view kMediaLog = "orvane::server::session";
using net::host::SourceFailure;

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

}  // namespace

// Named, not anonymous: a start is awaited in the frames of the session's coroutines.
namespace peer_start {

constexpr std::string_view kStartJob = "starting a media peer";

// A peer for `sources` (a lobby for none): the request is made here, on the session's
// strand; the peer's pipeline is built and set playing on the blocking pool while the
// session's task waits holding no worker. Without a Hub the start runs here.
[[gnu::noinline]] asio::awaitable<MediaPeerStart> start_peer(SessionState& s,
                                                             std::vector<std::string> sources) {
  ++s.peer_generation;
  auto start = slots::start_media_peer.get();
  if (!start) co_return SourceFailure::unsupported;
  if (!s.data_channel_messages) {
    s.data_channel_messages = std::make_shared<base::Queue<net::ClientMessage>>();
  }
  if (!s.peer_messages) s.peer_messages = std::make_shared<base::Queue<net::HostMessage>>();
  MediaPeerRequest request;
  request.hub = s.hub;
  request.client_id = s.client_id;
  request.client_id_slot = s.client_id_slot;
  request.sources = std::move(sources);
  request.stream_size = s.stream_size;
  request.vp8_only = s.vp8_only;
  request.quality_tier = s.quality_tier;
  request.generation = s.peer_generation;
  request.peer_messages = s.peer_messages;
  request.data_channel_messages = s.data_channel_messages;
  request.wake = s.wake;
  request.stun_server = s.stun_server;
  request.turn_servers = s.relay_servers;
  request.inbound_overrun = [flag = s.channel_overrun, wake = s.wake] {
    flag->store(true);
    if (wake) wake();
  };
  std::shared_ptr<runtime::Runtime> rt = s.hub ? s.hub->runtime() : nullptr;
  if (!rt) {
    base::stall::JobScope job(kStartJob);
    co_return start(request);
  }
  auto starting = runtime::run_blocking(rt->blocking(), std::string(kStartJob),
                                        [start, request] { return start(request); });
  Result<MediaPeerStart> started = co_await std::move(starting);
  if (!started.ok()) {
    log::emit(log::Level::warn, kMediaLog, started.error_text());
    co_return SourceFailure::capture_failed;
  }
  co_return std::move(*started);
}

}  // namespace peer_start

using peer_start::start_peer;

asio::awaitable<MediaPeerStart> start_sized_mirror_peer(SessionState& s,
                                                        const std::string& source_id,
                                                        StreamSize size) {
  stop_media_peer(s);
  s.stream_size = size;
  auto starting = start_peer(s, {source_id});
  MediaPeerStart started = co_await std::move(starting);
  co_return started;
}

std::string_view source_failure_log_name(SourceFailure f) {
  switch (f) {
    case SourceFailure::permission_denied:
      return "PermissionDenied";
    case SourceFailure::unsupported:
      return "Unsupported";
    case SourceFailure::unavailable:
      return "Unavailable";
    case SourceFailure::capture_failed:
      return "CaptureFailed";
    case SourceFailure::codec_unsupported:
      return "CodecUnsupported";
  }
  return "CaptureFailed";
}

// Named, not anonymous: a stop is held across an await, in a coroutine's frame.
namespace peer_stop {

constexpr std::string_view kStopJob = "stopping a media peer";

// A peer's stop as the blocking pool runs it; `ran` tells a job that never ran (the pool
// stopping) from one that did.
struct PeerStop {
  std::shared_ptr<MediaPeer> peer;
  std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
  void operator()() const {
    ran->store(true);
    peer->stop();
  }
  // After the pool's answer: a stop that did not run runs here, one that failed is logged.
  void settle(const Status& outcome) const {
    if (!ran->load()) {
      base::stall::JobScope job(kStopJob);
      if (!base::run_contained([&] { peer->stop(); })) {
        log::emit(log::Level::warn, kMediaLog, "stopping a media peer failed");
      }
    } else if (!outcome.ok()) {
      log::emit(log::Level::warn, kMediaLog, outcome.error_text());
    }
  }
};

PeerStop take_peer(SessionState& s) {
  PeerStop stop{std::move(s.media_peer)};
  s.media_peer.reset();
  return stop;
}

// The Hub's lane for peer stops: one thread, kept for as long as the Hub. Pipelines ended
// on threads that then go (as the runtime's pool lets its idle threads go) leave sockets
// and event descriptors behind with them; ended on this one thread, they leave nothing.
struct StopLane {
  std::shared_ptr<runtime::BlockingPool> pool = runtime::BlockingPool::start(
      {.name = "orvane-peer-stop", .max_threads = 1, .idle_keep = std::chrono::hours(24)});
};

runtime::BlockingPool* lane_of(const SessionState& s) {
  return s.hub ? s.hub->area<StopLane>().pool.get() : nullptr;
}

}  // namespace peer_stop

using peer_stop::kStopJob;
using peer_stop::PeerStop;
using peer_stop::lane_of;
using peer_stop::take_peer;

void stop_media_peer(SessionState& s) {
  if (!s.media_peer) return;
  PeerStop stop = take_peer(s);
  runtime::BlockingPool* lane = lane_of(s);
  if (lane == nullptr) return stop.settle(Status{});
  lane->submit(std::string(kStopJob), stop, [stop](Status outcome) { stop.settle(outcome); });
}

boost::asio::awaitable<void> await_media_peer_stop(SessionState& s) {
  if (!s.media_peer) co_return;
  PeerStop stop = take_peer(s);
  runtime::BlockingPool* lane = lane_of(s);
  Status outcome;
  if (lane != nullptr) {
    auto stopping = runtime::run_blocking(*lane, std::string(kStopJob), stop);
    outcome = co_await std::move(stopping);
  }
  stop.settle(outcome);
}

namespace {

const std::string* first_display(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (id.starts_with("display:")) return &id;
  }
  return nullptr;
}

}  // namespace

std::uint64_t new_viewer_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void note_viewed_display(SessionState& s) {
  if (!s.hub) return;
  if (const std::string* display = first_display(s.shown_sources)) {
    s.hub->note_viewer(s.viewer_id, *display);
  }
}

void release_viewed_display(SessionState& s) {
  if (!s.hub) return;
  s.hub->release_viewer(s.viewer_id);
}

asio::awaitable<void> start_session_lobby(SessionState& s) {
  if (s.media_peer) co_return;
  auto starting = start_peer(s, {});
  MediaPeerStart started = co_await std::move(starting);
  if (auto* peer = std::get_if<std::shared_ptr<MediaPeer>>(&started)) {
    s.media_peer = std::move(*peer);
    co_return;
  }
  log::emit(log::Level::warn, kMediaLog,
            "lobby peer rebuild failed: " +
                std::string(source_failure_log_name(std::get<SourceFailure>(started))));
}

asio::awaitable<std::optional<SourceFailure>> start_mirror_peer(
    SessionState& s, std::vector<std::string> sources) {
  stop_media_peer(s);
  // A mirror shows something: with nothing to show it fails as a capture would.
  MediaPeerStart started = SourceFailure::capture_failed;
  if (sources.empty()) {
    ++s.peer_generation;
  } else {
    auto starting = start_peer(s, sources);
    started = co_await std::move(starting);
  }
  if (auto* peer = std::get_if<std::shared_ptr<MediaPeer>>(&started)) {
    s.media_peer = std::move(*peer);
    co_return std::nullopt;
  }
  const SourceFailure failure = std::get<SourceFailure>(started);
  log::emit(log::Level::debug, kMediaLog,
            "media rebuild for " + joined(sources) +
                " failed: " + std::string(source_failure_log_name(failure)));
  auto lobby = start_session_lobby(s);
  co_await std::move(lobby);
  co_return failure;
}

boost::asio::awaitable<Status> start_session_mirror(Transport& transport, SessionState& s) {
  const std::vector<std::string> shown = s.shown_sources;
  auto starting = start_mirror_peer(s, shown);
  const std::optional<SourceFailure> failure = co_await std::move(starting);
  if (!failure) co_return Status{};
  net::host::SourceError err;
  err.reason = *failure;
  if (!shown.empty()) err.source_id = shown.front();
  net::HostMessage out = err;
  Status sent = co_await deliver_host_message(transport, s.media_peer.get(), std::move(out),
                                              ChannelClass::control);
  co_return sent;
}

boost::asio::awaitable<Status> drop_to_lobby(Transport& transport, SessionState& s,
                                             SourceFailure reason,
                                             std::optional<std::string> source_id) {
  stop_media_peer(s);
  release_viewed_display(s);
  s.shown_sources.clear();
  s.sources_chosen = false;
  auto lobby = start_session_lobby(s);
  co_await std::move(lobby);
  net::HostMessage out = net::host::SourceError{reason, std::move(source_id)};
  Status sent = co_await deliver_host_message(transport, s.media_peer.get(), std::move(out),
                                              ChannelClass::control);
  co_return sent;
}

boost::asio::awaitable<Status> apply_or_rebuild(Transport& transport, SessionState& s) {
  if (s.media_peer && s.media_peer->apply_quality_tier_at(s.stream_size, s.quality_tier)) {
    co_return Status{};
  }
  Status rebuilt = co_await start_session_mirror(transport, s);
  co_return rebuilt;
}

ShownSourcesFound read_shown_sources(hub::Hub& hub, const std::optional<std::string>& client_id,
                                     const std::vector<std::string>& shown, bool chosen,
                                     bool displays_changed,
                                     const std::function<bool(std::string_view)>& display_there) {
  ShownSourcesFound found;
  if (!client_id) return found;
  if (chosen && !shown.empty()) {
    for (const auto& id : shown) {
      // A closed window ends its view here instead of leaving a frozen picture.
      const bool closed_window = id.rfind("window:", 0) == 0 && !display_there(id);
      if (!closed_window && sources::is_shared_with_client(hub, client_id, id)) continue;
      found.gone = id;
      return found;
    }
    const auto display = std::find_if(shown.begin(), shown.end(), [](const std::string& id) {
      return id.rfind("display:", 0) == 0;
    });
    if (displays_changed && display != shown.end()) {
      if (!display_there(*display)) {
        found.gone = *display;
        return found;
      }
      found.rebuild = true;
    }
  }
  if (const auto sources = slots::sources_message.get()) found.sources = sources(hub, client_id);
  return found;
}

boost::asio::awaitable<Status> check_shown_sources(Transport& transport, SessionState& s,
                                                   ShownSourcesFound found) {
  if (!s.client_id) co_return Status{};
  if (found.gone) {
    const std::string gone = *found.gone;
    Status dropped = co_await drop_to_lobby(transport, s, SourceFailure::unavailable, gone);
    co_return dropped;
  }
  if (found.rebuild) {
    Status rebuilt = co_await start_session_mirror(transport, s);
    if (!rebuilt.ok()) co_return rebuilt;
  }
  if (!found.sources) co_return Status{};
  Status sent = co_await deliver_host_message(transport, s.media_peer.get(),
                                              std::move(*found.sources), ChannelClass::control);
  co_return sent;
}

bool WindowSizeFollow::step(const std::optional<std::string>& window,
                            std::optional<std::pair<double, double>> size) {
  if (!window) {
    window_.reset();
    sample_.reset();
    applied_.reset();
    return false;
  }
  if (window_ != window) {
    window_ = window;
    sample_.reset();
    applied_.reset();
  }
  if (!size) return false;
  auto whole = [](double v) {
    if (!(v > 0)) return std::uint32_t{0};
    if (v >= 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(std::llround(v));
  };
  const StreamSize now{whole(size->first), whole(size->second)};
  if (now.first == 0 || now.second == 0) return false;
  if (sample_ != now) {
    sample_ = now;
    return false;
  }
  if (applied_ == now) return false;
  const bool first = !applied_.has_value();
  applied_ = now;
  return !first;
}

std::optional<std::chrono::milliseconds> relay_refresh_wait(
    const std::vector<net::TurnServer>& servers, std::int64_t now_unix_s) {
  std::optional<std::uint64_t> earliest;
  for (const auto& server : servers) {
    if (server.expires_at)
      earliest = std::min(earliest.value_or(*server.expires_at), *server.expires_at);
  }
  if (!earliest || now_unix_s < 0) return std::nullopt;
  const auto now = static_cast<std::uint64_t>(now_unix_s);
  const std::uint64_t remaining = *earliest > now ? *earliest - now : 0;
  // In milliseconds, so that half of an odd count of seconds keeps its half second.
  const std::uint64_t early = remaining > 600 ? (remaining - 600) * 1000 : 0;
  const std::uint64_t half = remaining * 500;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(early, half)));
}

void RelayRefresh::take(const std::vector<net::TurnServer>& servers, Clock::time_point now,
                        std::int64_t now_unix_s) {
  const auto wait = relay_refresh_wait(servers, now_unix_s);
  at_.reset();
  if (wait) at_ = now + *wait;
}

bool RelayRefresh::due(Clock::time_point now) {
  if (!at_ || now < *at_) return false;
  at_ = now + std::chrono::seconds(60);
  return true;
}

}  // namespace orvane::session
