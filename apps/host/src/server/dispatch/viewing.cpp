// Viewing on a session: the sources a client shows, the mirror that streams them or the
// lobby that carries only the data channels, the picture following the client's viewport,
// and the client's half of the WebRTC negotiation.
#include <algorithm>

#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/sources.hpp"
#include "server/session/feeds.hpp"
#include "server/session/session_io.hpp"

namespace orvane::dispatch {

namespace {

namespace h = net::host;
using M = net::ClientMessage;

constexpr std::string_view kViewingLog = "orvane::server::client_message";
constexpr std::size_t kMostShownSources = 6;
constexpr std::uint32_t kViewportStep = 33;

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// Whether the session may take part in a negotiation: an admitted client, or the broker
// path (where the peer carries the session itself, so it comes before admission).
bool negotiates(const SessionState& s) {
  return (s.client_id || s.broker) && s.media_peer;
}

// Whether a viewport side moved far enough to count.
bool moved(std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) >= kViewportStep; }

// The session's lobby, awaited (a peer starts on the blocking pool).
boost::asio::awaitable<void> lobby(SessionState& s) {
  auto starting = session::start_session_lobby(s);
  co_await std::move(starting);
}

}  // namespace

boost::asio::awaitable<Replies> handle_show_sources(SessionState& s,
                                                    std::vector<std::string> requested,
                                                    bool picture) {
  Replies r;
  if (!s.client_id) co_return r;
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  session::stop_media_peer(s);
  session::release_viewed_display(s);
  s.shown_sources.clear();
  s.sources_chosen = false;
  release_session_overlay(s);
  const auto ids = distinct_ids(requested);
  if (ids.empty()) {
    co_await lobby(s);
    co_return r;
  }
  if (ids.size() > kMostShownSources) {
    log::emit(log::Level::debug, kViewingLog,
              "show-sources asked for " + std::to_string(ids.size()) + " pictures; refusing");
    co_await lobby(s);
    r.deliver(h::SourceError{h::SourceFailure::unavailable, ids.front()});
    co_return r;
  }
  if (auto unshared = first_unshared_source(ids, hub, s.client_id)) {
    co_await lobby(s);
    r.deliver(h::SourceError{h::SourceFailure::unavailable, *unshared});
    co_return r;
  }
  // The requested sources are marked on the overlays while the peer changes; letting go of
  // the marks at the end leaves the overlays of what is shown now.
  auto marking = mark_shown_sources(hub, ids);
  const auto marks = co_await std::move(marking);
  if (picture) {
    ++x.mirror_counter;
    auto starting = session::start_mirror_peer(s, ids);
    if (auto failure = co_await std::move(starting)) {
      log::emit(log::Level::debug, kViewingLog,
                "show-sources " + joined(ids) +
                    " failed: " + std::string(session::source_failure_log_name(*failure)));
      r.deliver(h::SourceError{*failure, ids.front()});
      co_return r;
    }
    s.shown_sources = ids;
    s.sources_chosen = true;
    // A new picture: its tier rests on its own bandwidth, not on the last one's.
    s.adaptive.reset();
  } else {
    s.shown_sources = ids;
    s.sources_chosen = false;
    co_await lobby(s);
  }
  session::note_viewed_display(s);
  for (const auto& id : ids) r.deliver(session::saved_areas_message(hub, id));
  co_return r;
}

boost::asio::awaitable<Replies> handle_viewport(SessionState& s, const M::Viewport& m) {
  Replies r;
  if (!s.client_id) co_return r;
  auto& x = extras_of(s);
  const std::uint32_t w = std::max<std::uint32_t>(m.width, 1);
  const std::uint32_t hgt = std::max<std::uint32_t>(m.height, 1);
  const bool counts = !x.viewport || moved(x.viewport->first, w) || moved(x.viewport->second, hgt);
  x.viewport = std::make_pair(w, hgt);
  s.stream_size = session::StreamSize{w, hgt};
  if (!counts || !s.sources_chosen || s.shown_sources.empty()) co_return r;
  s.adaptive.reset();
  if (s.media_peer && s.media_peer->apply_quality_tier_at(s.stream_size, s.quality_tier)) {
    co_return r;
  }
  const std::vector<std::string> shown = s.shown_sources;
  auto starting = session::start_mirror_peer(s, shown);
  if (auto failure = co_await std::move(starting)) {
    s.sources_chosen = false;
    r.deliver(h::SourceError{*failure, shown.front()});
  }
  co_return r;
}

boost::asio::awaitable<Replies> handle_webrtc_answer(SessionState& s, const M::WebrtcAnswer& m) {
  Replies r;
  if (!negotiates(s)) co_return r;
  if (m.epoch && *m.epoch != s.media_peer->generation()) {
    log::emit(log::Level::debug, kViewingLog,
              "dropping stale webrtc answer (epoch " + std::to_string(*m.epoch) + ", current " +
                  std::to_string(s.media_peer->generation()) + ")");
    co_return r;
  }
  const auto rejected = s.media_peer->apply_remote_answer(m.sdp);
  if (rejected.empty()) {
    s.peer_answered = true;
    co_return r;
  }
  session::stop_media_peer(s);
  s.sources_chosen = false;
  co_await lobby(s);
  r.deliver(h::SourceError{h::SourceFailure::codec_unsupported, rejected.front()});
  co_return r;
}

Replies handle_webrtc_ice(SessionState& s, const M::WebrtcIce& m) {
  if (!negotiates(s)) return {};
  if (m.epoch && *m.epoch != s.media_peer->generation()) {
    log::emit(log::Level::debug, kViewingLog,
              "dropping stale webrtc ICE (epoch " + std::to_string(*m.epoch) + ", current " +
                  std::to_string(s.media_peer->generation()) + ")");
    return {};
  }
  s.media_peer->add_ice_candidate(m.sdp_m_line_index, m.candidate);
  return {};
}

}  // namespace orvane::dispatch
