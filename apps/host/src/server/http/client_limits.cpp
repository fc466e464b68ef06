#include "server/http/client_limits.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

namespace orvane::server {

// ---- unadmitted connections ----

std::string address_group(const std::string& peer) {
  in_addr v4{};
  if (::inet_pton(AF_INET, peer.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, peer.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      const unsigned char* b = v6.s6_addr + 12;
      return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
             ".0/24";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", v6.s6_addr[0],
                  v6.s6_addr[1], v6.s6_addr[2], v6.s6_addr[3], v6.s6_addr[4], v6.s6_addr[5],
                  v6.s6_addr[6], v6.s6_addr[7]);
    return text;
  }
  return peer;
}

namespace {

// Makes room in a table of addresses that holds `most`: the entry whose time is the
// stalest goes, its standing counting for the least.
template <class Map, class TimeOf>
void make_room(Map& table, std::size_t most, TimeOf time_of) {
  if (table.size() < most) return;
  auto stalest = table.begin();
  for (auto e = table.begin(); e != table.end(); ++e) {
    if (time_of(e->second) < time_of(stalest->second)) stalest = e;
  }
  table.erase(stalest);
}

}  // namespace

const std::string* StrangerTable::device_of(const std::string& peer, Clock::time_point now) const {
  auto p = proved_.find(peer);
  if (p == proved_.end() || now - p->second.since >= kProvedLife) return nullptr;
  return &p->second.device;
}

long StrangerTable::unproved_of(const std::string& peer, Clock::time_point now) const {
  auto it = standing_.find(peer);
  if (it == standing_.end() || now - it->second.last >= kStandingLife) return 0;
  return static_cast<long>(it->second.unproved);
}

long StrangerTable::standing_of(const std::string& peer, Clock::time_point now) const {
  if (device_of(peer, now)) return -1;
  return unproved_of(peer, now);
}

std::size_t StrangerTable::kept_for(const std::string& device) const {
  auto it = kept_.find(device);
  return it == kept_.end() ? 0 : it->second;
}

long StrangerTable::standing_for(const std::string& peer, Clock::time_point now,
                                 std::string& device) const {
  device.clear();
  const std::string* proved = device_of(peer, now);
  if (proved && kept_for(*proved) < limits_.per_peer) {
    device = *proved;
    return -1;
  }
  return unproved_of(peer, now);
}

void StrangerTable::keep(Place& place, long standing, std::string device) {
  if (place.device == device) {
    place.standing = standing;
    return;
  }
  if (!place.device.empty()) {
    auto it = kept_.find(place.device);
    if (it != kept_.end() && --it->second == 0) kept_.erase(it);
  }
  place.device = std::move(device);
  if (!place.device.empty()) ++kept_[place.device];
  place.standing = standing;
}

bool StrangerTable::stands_clear(const std::string& peer, Clock::time_point now) const {
  return standing_of(peer, now) <= 0;
}

void StrangerTable::ended_unproved(const std::string& peer, Clock::time_point now) {
  auto it = standing_.find(peer);
  if (it == standing_.end()) {
    make_room(standing_, kStandingEntries, [](const Standing& s) { return s.last; });
    it = standing_.emplace(peer, Standing{}).first;
  }
  if (now - it->second.last >= kStandingLife) it->second.unproved = 0;
  ++it->second.unproved;
  it->second.last = now;
  restand(peer, now);
}

void StrangerTable::forgive(const std::string& peer, Clock::time_point now) {
  auto it = standing_.find(peer);
  if (it == standing_.end() || it->second.unproved == 0) return;
  if (--it->second.unproved == 0) standing_.erase(it);
  restand(peer, now);
}

void StrangerTable::restand(const std::string& peer, Clock::time_point now) {
  if (held(peer) + on_trial(peer) == 0) return;
  const std::string* proved = device_of(peer, now);
  const long unproved = unproved_of(peer, now);
  for (auto& [id, place] : places_) {
    if (place.peer != peer) continue;
    // A place keeps its device's standing while the address is that device's; the device's
    // share is never more than `per_peer` places.
    if (proved && !place.trial &&
        (place.device == *proved || kept_for(*proved) < limits_.per_peer)) {
      keep(place, -1, *proved);
    } else {
      keep(place, unproved, {});
    }
  }
}

std::optional<std::uint64_t> StrangerTable::oldest_of(const std::string& peer,
                                                      Clock::time_point now) const {
  for (const auto& [id, place] : places_) {
    if (place.peer != peer || place.proving || place.trial) continue;
    // Ids grow with time: the first one of the peer is its oldest.
    if (now - place.since >= limits_.grace) return id;
    return std::nullopt;
  }
  return std::nullopt;
}

std::size_t StrangerTable::on_trial(const std::string& peer) const {
  auto it = per_peer_trials_.find(peer);
  return it == per_peer_trials_.end() ? 0 : it->second;
}

bool StrangerTable::trial_room(const std::string& peer, Clock::time_point now,
                               std::optional<std::uint64_t>& evicted) const {
  if (limits_.trials_per_peer == 0 || limits_.trials == 0) return false;
  const std::size_t mine = on_trial(peer);
  const bool own_full = mine >= limits_.trials_per_peer;
  if (!own_full && trials_ < limits_.trials) return true;
  // The oldest trial past its hold, of the newcomer's own address when that is full, else of
  // one that holds as many trials as the newcomer's would.
  for (const auto& [id, place] : places_) {
    if (!place.trial || place.proving || now - place.since < limits_.trial_hold) continue;
    if (place.peer == peer || (!own_full && on_trial(place.peer) >= mine + 1)) {
      evicted = id;
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> StrangerTable::room_in_full_table(const std::string& peer,
                                                               const std::string& group,
                                                               Clock::time_point now) const {
  auto count = [](const std::map<std::string, std::size_t>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::size_t{0} : it->second;
  };
  std::string device;
  const long newcomer = standing_for(peer, now, device);
  // What may give way by the groups' and addresses' shares: no place whose client is
  // proving itself, and none kept for a device admitted lately, unless the newcomer's is
  // kept so too.
  auto shares = [&](const Place& place) {
    return !place.trial && !place.proving && (place.standing >= 0 || place.standing >= newcomer);
  };
  const std::size_t mine = count(per_peer_, peer);
  const std::size_t ours = count(per_group_, group);
  std::size_t most = 0;
  for (const auto& [g, n] : per_group_) most = std::max(most, n);
  if (most > ours + 1) {
    // Counted again without the places that may not give way.
    std::map<std::string, std::size_t> groups, peers;
    for (const auto& [id, place] : places_) {
      if (!shares(place)) continue;
      ++groups[place.group];
      ++peers[place.peer];
    }
    most = 0;
    for (const auto& [g, n] : groups) most = std::max(most, n);
    if (most > ours + 1) {
      // The largest group gives way: its busiest address, that address's oldest connection.
      // Ids grow with time: walking the places in order finds each one's oldest first.
      std::size_t busiest = 0;
      for (const auto& [id, place] : places_) {
        if (shares(place) && groups[place.group] == most) {
          busiest = std::max(busiest, peers[place.peer]);
        }
      }
      for (const auto& [id, place] : places_) {
        if (shares(place) && groups[place.group] == most && peers[place.peer] == busiest) {
          return id;
        }
      }
    }
  }
  if (ours > mine + 1) {
    std::map<std::string, std::size_t> peers;
    std::size_t busiest_here = 0;
    for (const auto& [id, place] : places_) {
      if (shares(place) && place.group == group) {
        busiest_here = std::max(busiest_here, ++peers[place.peer]);
      }
    }
    if (busiest_here > mine + 1) {
      for (const auto& [id, place] : places_) {
        if (shares(place) && place.group == group && peers[place.peer] == busiest_here) return id;
      }
    }
  }
  // Of an address that stands worse than the newcomer's, or out of its shelter in a group
  // at least as large as the newcomer's would be: the worst standing first, the oldest
  // among equals.
  std::optional<std::uint64_t> chosen;
  long chosen_standing = 0;
  for (const auto& [id, place] : places_) {
    if (place.proving || place.trial) continue;
    if (place.standing <= newcomer &&
        (now < place.sheltered_until || per_group_.at(place.group) < ours + 1)) {
      continue;
    }
    if (!chosen || place.standing > chosen_standing) {
      chosen = id;
      chosen_standing = place.standing;
    }
  }
  return chosen;
}

StrangerTable::Taken StrangerTable::take(const std::string& peer, Clock::time_point now) {
  Taken out;
  const std::string group = address_group(peer);
  bool trial = false;
  if (held(peer) >= limits_.per_peer) {
    out.evicted = oldest_of(peer, now);
    if (!out.evicted) trial = trial_room(peer, now, out.evicted);
  } else if (total() >= limits_.total) {
    out.evicted = room_in_full_table(peer, group, now);
  }
  if ((held(peer) >= limits_.per_peer || total() >= limits_.total) && !out.evicted && !trial) {
    // A refused connection ends unproved too: an address that keeps knocking stands worse.
    ended_unproved(peer, now);
    return out;
  }
  if (out.evicted) forget(*out.evicted, now);
  const std::uint64_t id = next_id_++;
  Place& place = places_.emplace(id, Place{peer, group, now, now + limits_.shelter}).first->second;
  place.trial = trial;
  if (trial) {
    ++per_peer_trials_[peer];
    ++trials_;
    place.standing = unproved_of(peer, now);
  } else {
    std::string device;
    const long standing = standing_for(peer, now, device);
    keep(place, standing, std::move(device));
    ++per_peer_[peer];
    ++per_group_[group];
  }
  out.id = id;
  return out;
}

void StrangerTable::welcomed(std::uint64_t id, Clock::time_point now) {
  auto it = places_.find(id);
  if (it != places_.end()) it->second.sheltered_until = now + limits_.shelter;
}

void StrangerTable::proving(std::uint64_t id) {
  auto it = places_.find(id);
  if (it != places_.end()) it->second.proving = true;
}

void StrangerTable::admitted(std::uint64_t id, Clock::time_point now, const std::string& device) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  it->second.settled = true;
  const std::string peer = it->second.peer;
  auto proof = proved_.find(peer);
  if (proof == proved_.end()) {
    make_room(proved_, kProvedEntries, [](const Proof& p) { return p.since; });
    // Without a device named, the address stands for itself.
    proof = proved_.emplace(peer, Proof{now, device.empty() ? "address " + peer : device}).first;
  } else if (!device.empty()) {
    proof->second.device = device;
  }
  proof->second.since = now;
  standing_.erase(peer);
  restand(peer, now);
}

void StrangerTable::answered(std::uint64_t id) {
  auto it = places_.find(id);
  if (it != places_.end()) it->second.settled = true;
}

void StrangerTable::forget(std::uint64_t id, Clock::time_point now) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  Place& place = it->second;
  keep(place, place.standing, {});
  if (place.trial) {
    auto trials = per_peer_trials_.find(place.peer);
    if (trials != per_peer_trials_.end() && --trials->second == 0) per_peer_trials_.erase(trials);
    --trials_;
  } else {
    auto peer = per_peer_.find(place.peer);
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
    auto group = per_group_.find(place.group);
    if (group != per_group_.end() && --group->second == 0) per_group_.erase(group);
  }
  const std::string peer = place.peer;
  const bool settled = place.settled;
  places_.erase(it);
  if (!settled) ended_unproved(peer, now);
}

void StrangerTable::release(std::uint64_t id, Clock::time_point now) {
  forget(id, now);
}

std::vector<std::uint64_t> StrangerTable::overdue(Clock::time_point now) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, place] : places_) {
    if (now - place.since >= limits_.deadline) {
      out.push_back(id);
    } else if (place.trial && !place.proving && !place.settled && now >= place.sheltered_until) {
      // A trial whose client did not prove itself within its shelter.
      out.push_back(id);
    }
  }
  for (auto id : out) forget(id, now);
  return out;
}

std::size_t StrangerTable::held(const std::string& peer) const {
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

// ---- the agent listener's connections ----

RequestTable::Queue RequestTable::queue_of(Awaited a) {
  switch (a) {
    case Awaited::host:
      return none;
    case Awaited::request:
      return requests;
    case Awaited::reader:
    case Awaited::person:
    case Awaited::ahead:
      return answers;
  }
  return none;
}

bool RequestTable::served_lately(const std::string& peer, Clock::time_point now) const {
  auto it = served_.find(peer);
  return it != served_.end() && now - it->second < kServedLife;
}

std::optional<std::uint64_t> RequestTable::first_to_go(const std::string& newcomer, bool own_only,
                                                       Clock::time_point now) const {
  // An address that would hold this many with the newcomer may close its own places, and
  // those of addresses that hold at least as many.
  const std::size_t after = held(newcomer) + 1;
  const bool newcomer_served = served_lately(newcomer, now);
  auto shares = [&](const Place& place) {
    return place.peer == newcomer || (!own_only && held(place.peer) >= after);
  };
  // Answers left unread past their grace, the longest waiting first.
  for (const auto& [turn, id] : waiting_[answers]) {
    const Place& place = places_.at(id);
    if (now - place.since >= limits_.read_grace && shares(place)) return id;
  }
  // Heads never sent whole: of addresses never served, which a newcomer of a served
  // address may close wherever they are; then of any address.
  for (const auto& [turn, id] : waiting_[requests]) {
    const Place& place = places_.at(id);
    if (place.served || served_lately(place.peer, now)) continue;
    if (shares(place) || (newcomer_served && !own_only)) return id;
  }
  for (const auto& [turn, id] : waiting_[requests]) {
    const Place& place = places_.at(id);
    if (!place.served && shares(place)) return id;
  }
  // Kept-alive connections between requests, for an agent's own newcomer only.
  if (!newcomer_served) return std::nullopt;
  for (const auto& [turn, id] : waiting_[requests]) {
    const Place& place = places_.at(id);
    if (shares(place)) return id;
  }
  return std::nullopt;
}

RequestTable::Taken RequestTable::take(const std::string& peer, Clock::time_point now) {
  Taken out;
  if (held(peer) >= limits_.per_peer) {
    out.evicted = first_to_go(peer, true, now);
    if (!out.evicted) return out;
  } else if (places_.size() >= limits_.total) {
    out.evicted = first_to_go(peer, false, now);
    if (!out.evicted) return out;
  }
  if (out.evicted) forget(*out.evicted);
  const std::uint64_t id = next_id_++;
  const std::uint64_t turn = next_turn_++;
  places_.emplace(id, Place{peer, requests, turn, turn, now});
  waiting_[requests].emplace(turn, id);
  ++per_peer_[peer];
  out.id = id;
  return out;
}

void RequestTable::serve(std::uint64_t id, Awaited awaited, Clock::time_point now) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  Place& place = it->second;
  const Queue queue = queue_of(awaited);
  if (awaited == Awaited::host && !place.served) {
    place.served = true;
    if (!served_.count(place.peer)) {
      make_room(served_, kServedEntries, [](Clock::time_point at) { return at; });
    }
  }
  if (awaited == Awaited::host) served_[place.peer] = now;
  // A connection that goes on waiting in the same way keeps its turn: it has waited since.
  if (queue == place.queue) return;
  if (place.queue != none) waiting_[place.queue].erase(place.turn);
  place.queue = queue;
  if (queue == none) return;
  // One that asks ahead of reading has waited on its reader past its grace already.
  place.since = awaited == Awaited::ahead ? now - limits_.read_grace : now;
  // Among those that wait for a request, the oldest connection goes first: one that reads
  // pipelined requests out of its buffer queues anew at each, and would pass a newcomer by
  // that the host has not read yet.
  place.turn = queue == requests ? place.born : next_turn_++;
  waiting_[queue].emplace(place.turn, id);
}

void RequestTable::forget(std::uint64_t id) {
  auto it = places_.find(id);
  if (it == places_.end()) return;
  if (it->second.queue != none) waiting_[it->second.queue].erase(it->second.turn);
  auto peer = per_peer_.find(it->second.peer);
  if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  places_.erase(it);
}

void RequestTable::release(std::uint64_t id) {
  forget(id);
}

std::size_t RequestTable::held(const std::string& peer) const {
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

// ---- bytes ----

bool ByteBook::charge(const std::string& peer, Held& session, std::size_t bytes, bool admitted) {
  std::lock_guard lock(mu_);
  const std::size_t session_limit =
      admitted ? limits_.admitted_session : limits_.unadmitted_session;
  const std::size_t peer_limit = admitted ? limits_.admitted_peer : limits_.unadmitted_peer;
  auto it = per_peer_.find(peer);
  const std::size_t peer_held = it == per_peer_.end() ? 0 : it->second;
  if (bytes > session_limit - std::min(session_limit, session.all)) return false;
  if (bytes > peer_limit - std::min(peer_limit, peer_held)) return false;
  if (!admitted && bytes > limits_.unadmitted_all - std::min(limits_.unadmitted_all, unadmitted_)) {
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

void ByteBook::move(const std::string& from, const std::string& to, const Held& session) {
  std::lock_guard lock(mu_);
  if (session.all == 0) return;
  auto it = per_peer_.find(from);
  if (it != per_peer_.end()) {
    it->second -= std::min(it->second, session.all);
    if (it->second == 0) per_peer_.erase(it);
  }
  per_peer_[to] += session.all;
}

std::size_t ByteBook::held(const std::string& peer) const {
  std::lock_guard lock(mu_);
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

}  // namespace orvane::server
