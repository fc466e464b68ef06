#include "server/http/client_limits.hpp"

#include <algorithm>

namespace orvane::server {

// ---- unadmitted connections ----

std::optional<std::uint64_t> StrangerTable::oldest_of(const std::string& peer,
                                                      Clock::time_point now) const {
  for (const auto& [id, place] : places_) {
    if (place.peer != peer) continue;
    // Ids grow with time: the first one of the peer is its oldest.
    if (now - place.since >= limits_.grace) return id;
    return std::nullopt;
  }
  return std::nullopt;
}

StrangerTable::Taken StrangerTable::take(const std::string& peer, Clock::time_point now) {
  Taken out;
  const auto mine_it = per_peer_.find(peer);
  const std::size_t mine = mine_it == per_peer_.end() ? 0 : mine_it->second;
  if (mine >= limits_.per_peer) {
    out.evicted = oldest_of(peer, now);
    if (!out.evicted) return out;
  } else if (places_.size() >= limits_.total) {
    // The address that holds the most gives way; among equals, the one whose oldest
    // connection is oldest.
    std::size_t most = 0;
    for (const auto& [p, n] : per_peer_) most = std::max(most, n);
    if (most <= mine) return out;  // the newcomer's address holds as many as any other
    // However young: the busiest address's connections are strangers that keep the table
    // full, and a grace for them would keep every quieter address out (ids grow with time,
    // so the first found is the oldest).
    for (const auto& [id, place] : places_) {
      if (per_peer_[place.peer] != most) continue;
      out.evicted = id;
      break;
    }
  }
  if (out.evicted) forget(*out.evicted);
  const std::uint64_t id = next_id_++;
  places_.emplace(id, Place{peer, now});
  ++per_peer_[peer];
  out.id = id;
  return out;
}

void StrangerTable::forget(std::uint64_t id) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  auto peer = per_peer_.find(it->second.peer);
  if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  places_.erase(it);
}

void StrangerTable::release(std::uint64_t id) { forget(id); }

std::vector<std::uint64_t> StrangerTable::overdue(Clock::time_point now) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, place] : places_) {
    if (now - place.since < limits_.deadline) break;  // the rest are younger
    out.push_back(id);
  }
  for (auto id : out) forget(id);
  return out;
}

std::size_t StrangerTable::held(const std::string& peer) const {
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

// ---- the agent listener's connections ----

std::optional<std::uint64_t> RequestTable::longest_waiting(const std::string* peer) const {
  for (const auto& [turn, id] : unfinished_) {
    if (!peer || places_.at(id).peer == *peer) return id;
  }
  return std::nullopt;
}

RequestTable::Taken RequestTable::take(const std::string& peer) {
  Taken out;
  if (held(peer) >= limits_.per_peer) {
    out.evicted = longest_waiting(&peer);
    if (!out.evicted) return out;
  } else if (places_.size() >= limits_.total) {
    out.evicted = longest_waiting(nullptr);
    if (!out.evicted) return out;
  }
  if (out.evicted) forget(*out.evicted);
  const std::uint64_t id = next_id_++;
  const std::uint64_t turn = next_turn_++;
  places_.emplace(id, Place{peer, turn});
  unfinished_.emplace(turn, id);
  ++per_peer_[peer];
  out.id = id;
  return out;
}

void RequestTable::serve(std::uint64_t id, bool working) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  // A connection that goes on waiting keeps its turn: it has waited since then.
  if (!working && it->second.waiting) return;
  if (it->second.waiting) unfinished_.erase(*it->second.waiting);
  it->second.waiting.reset();
  if (!working) {
    const std::uint64_t turn = next_turn_++;
    it->second.waiting = turn;
    unfinished_.emplace(turn, id);
  }
}

void RequestTable::forget(std::uint64_t id) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  if (it->second.waiting) unfinished_.erase(*it->second.waiting);
  auto peer = per_peer_.find(it->second.peer);
  if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  places_.erase(it);
}

void RequestTable::release(std::uint64_t id) { forget(id); }

std::size_t RequestTable::held(const std::string& peer) const {
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

// ---- bytes ----

bool ByteBook::charge(const std::string& peer, Held& session, std::size_t bytes,
                      bool admitted) {
  std::lock_guard lock(mu_);
  const std::size_t session_limit =
      admitted ? limits_.admitted_session : limits_.unadmitted_session;
  const std::size_t peer_limit = admitted ? limits_.admitted_peer : limits_.unadmitted_peer;
  auto it = per_peer_.find(peer);
  const std::size_t peer_held = it == per_peer_.end() ? 0 : it->second;
  if (bytes > session_limit - std::min(session_limit, session.all)) return false;
  if (bytes > peer_limit - std::min(peer_limit, peer_held)) return false;
  if (!admitted &&
      bytes > limits_.unadmitted_all - std::min(limits_.unadmitted_all, unadmitted_)) {
    return false;
  }
  session.all += bytes;
  per_peer_[peer] = peer_held + bytes;
  if (!admitted) {
    session.unadmitted += bytes;
    unadmitted_ += bytes;
  }
  return true;
}

void ByteBook::refund(const std::string& peer, Held& session, std::size_t bytes) {
  std::lock_guard lock(mu_);
  bytes = std::min(bytes, session.all);
  if (bytes == 0) return;
  session.all -= bytes;
  const std::size_t strange = std::min(bytes, session.unadmitted);
  session.unadmitted -= strange;
  unadmitted_ -= std::min(unadmitted_, strange);
  auto it = per_peer_.find(peer);
  if (it == per_peer_.end()) return;
  it->second -= std::min(it->second, bytes);
  if (it->second == 0) per_peer_.erase(it);
}

std::size_t ByteBook::held(const std::string& peer) const {
  std::lock_guard lock(mu_);
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

}  // namespace orvane::server
