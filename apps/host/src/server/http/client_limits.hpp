// What a client of the session port may hold of this host before it is admitted, and after:
// a place among the unadmitted connections, for a limited time, and a budget of bytes for
// what the host holds for it (messages read and not yet handled, messages being written).
//
// Both are plain values told the time by their caller; the server keeps them behind its
// own locks. Nothing here touches a socket: the caller closes what these answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::server {

// A connection that no session has admitted within this time is closed.
inline constexpr std::chrono::seconds kAdmissionDeadline{120};
// An address at its own limit makes room for its newcomer by closing its own oldest
// connection only when that one is older than this; a younger one is in the middle of its
// handshake and is left alone.
inline constexpr std::chrono::seconds kEvictionGrace{5};

// Byte budgets. Until its client is admitted a session may hold 4 MiB, the sessions of one
// address 16 MiB and all unadmitted sessions 64 MiB together; an admitted session may hold
// 160 MiB (two of its largest messages and more) and the sessions of one address 320 MiB.
inline constexpr std::size_t kUnadmittedSessionBytes = 4u << 20;
inline constexpr std::size_t kUnadmittedPeerBytes = 16u << 20;
inline constexpr std::size_t kUnadmittedAllBytes = 64u << 20;
inline constexpr std::size_t kAdmittedSessionBytes = 160u << 20;
inline constexpr std::size_t kAdmittedPeerBytes = 320u << 20;

// A connection is sheltered for this long after it was taken, and again for this long from
// when its welcome was written: long enough for a real device on a slow network to prove
// itself, the time its welcome took not counted.
inline constexpr std::chrono::seconds kAdmissionShelter{2};
// A connection let in on trial is not closed for another's trial before this.
inline constexpr std::chrono::milliseconds kTrialHold{500};

// The group of addresses that a peer's address shares its places with: its /24 for IPv4
// (an IPv4 address mapped into IPv6 counts as IPv4), its /64 for IPv6; a text that is not
// an address is a group of its own.
std::string address_group(const std::string& peer);

// How long what an address's connections did counts for it: how many ended without being
// admitted or answered (or were refused), and that one of them was admitted.
inline constexpr std::chrono::seconds kStandingLife{60};
inline constexpr std::chrono::minutes kProvedLife{10};
// The addresses whose standing the table keeps: the stalest is forgotten for a new one.
inline constexpr std::size_t kStandingEntries = 8192;
inline constexpr std::size_t kProvedEntries = 256;

// The open connections that no session has admitted, per peer address, per group of
// addresses (address_group) and in all. A newcomer's place is decided before it can say
// who it is, so places are shared by group, then by address, then by what each address's
// connections have done. When the table is full,
//  - a group that holds more than one place more than the newcomer's gives way (the group
//    that holds the most; its busiest address, and that address's oldest connection,
//    however young): strangers that fill the table from a few networks hold it only among
//    themselves, and a client from any other network is never refused while they do;
//  - else, within the newcomer's own group, an address that holds more than one place more
//    than the newcomer's gives way in the same way;
//  - else a place gives way whose address stands worse than the newcomer's, or that is out
//    of its shelter (kAdmissionShelter) in a group at least as large as the newcomer's
//    would be: of those, the one whose address stands worst, and among equals the oldest.
//    An address stands by what its connections did lately: one admitted within kProvedLife
//    stands best, then one none of whose connections ended unproved within kStandingLife,
//    then the more of them ended so, the worse. So a newcomer is never refused while a
//    stranger of a network as large as its own, older than its shelter, holds a place;
//    strangers whose connections keep ending unproved take each other's places and never a
//    younger one of an address that stands better; and a device from a quiet address gets
//    a place however many strangers reconnect, from however many networks;
//  - a place whose client is proving itself (its proof is being checked, or waits for the
//    operator) never gives way, and one of an address admitted lately does not give way by
//    the shares of groups and addresses but to a newcomer admitted lately too; when nothing
//    may give way, the newcomer is refused.
// A place kept for an address admitted lately is kept for the device that was admitted from
// it: one device's places stand so wherever they come from, at most `per_peer` of them in
// all, and its other places stand as any address's would. So a device that proved itself
// once from many addresses holds no more of the table than from one.
// A newcomer from an address at its own limit takes the place of that address's oldest
// connection once it is past its grace. Else it is let in on trial, beside the address's
// places: a connection whose client does not send its proof within its shelter is closed,
// and one that does stays while it is checked. Trials are few (`trials_per_peer` an address,
// `trials` in all); a newcomer takes the place of the oldest trial of its own address (or, all
// of them taken, of one that holds as many) that is older than `trial_hold` and not proving,
// and is refused when there is none. So strangers on a device's own address do not keep it
// out: the device's connection proves itself beside theirs. A connection past its
// deadline is answered by `overdue`. A connection that ends neither admitted nor answered
// (a plain request that got its answer) counts as unproved for its address; so does one
// that was closed to make room, and one that was refused.
class StrangerTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t per_peer;
    std::size_t total;
    Clock::duration grace = kEvictionGrace;
    Clock::duration deadline = kAdmissionDeadline;
    Clock::duration shelter = kAdmissionShelter;
    std::size_t trials_per_peer = 0;
    std::size_t trials = 0;
    Clock::duration trial_hold = kTrialHold;
  };
  struct Taken {
    std::optional<std::uint64_t> id;       // none: refused
    std::optional<std::uint64_t> evicted;  // the connection to close to make room
  };

  explicit StrangerTable(Limits limits) : limits_(limits) {}

  Taken take(const std::string& peer, Clock::time_point now);
  // The connection's welcome has been written: it is sheltered afresh from `now`.
  void welcomed(std::uint64_t id, Clock::time_point now);
  // Its client sent its proof: the place is kept while it is checked.
  void proving(std::uint64_t id);
  // Its client, the device `device`, was admitted (its address stands best from now, for
  // that device), or its plain request was answered: it does not count as unproved when it
  // ends. Without a device named, the address's device stays what it was.
  void admitted(std::uint64_t id, Clock::time_point now, const std::string& device = {});
  void answered(std::uint64_t id);
  // The connection was admitted or closed: its place is free. Unknown ids are ignored.
  void release(std::uint64_t id, Clock::time_point now);
  // The connections past their deadline, forgotten here, for the caller to close.
  std::vector<std::uint64_t> overdue(Clock::time_point now);
  // A connection of the address that held no place ended unproved; one counted so (a
  // refused one) did not after all.
  void ended_unproved(const std::string& peer, Clock::time_point now);
  void forgive(const std::string& peer, Clock::time_point now);
  // Whether none of the address's connections ended unproved lately.
  bool stands_clear(const std::string& peer, Clock::time_point now) const;
  std::size_t held(const std::string& peer) const;
  std::size_t total() const { return places_.size() - trials_; }
  // The connections on trial, of the address and in all.
  std::size_t on_trial(const std::string& peer) const;
  std::size_t on_trial() const { return trials_; }

 private:
  struct Place {
    std::string peer;
    std::string group;
    Clock::time_point since;
    Clock::time_point sheltered_until;
    long standing = 0;  // its address's (standing_of), as of its last change
    bool proving = false;
    bool settled = false;  // admitted or answered
    bool trial = false;
    std::string device;  // the device it is kept for, when its standing is its device's
  };
  struct Proof {
    Clock::time_point since;
    std::string device;
  };
  struct Standing {
    std::uint32_t unproved = 0;
    Clock::time_point last;
  };
  // How the address stands: -1 admitted lately, else its connections that ended unproved
  // lately. Higher gives way first.
  long standing_of(const std::string& peer, Clock::time_point now) const;
  long unproved_of(const std::string& peer, Clock::time_point now) const;
  // The device admitted lately from the address, if any.
  const std::string* device_of(const std::string& peer, Clock::time_point now) const;
  // How a new place of the address stands, and the device it is kept for.
  long standing_for(const std::string& peer, Clock::time_point now, std::string& device) const;
  std::size_t kept_for(const std::string& device) const;
  void keep(Place& place, long standing, std::string device);
  // Room for a trial of the address: whether there is, and the trial to close for it.
  bool trial_room(const std::string& peer, Clock::time_point now,
                  std::optional<std::uint64_t>& evicted) const;
  // The standing the address's places carry, made what it is now.
  void restand(const std::string& peer, Clock::time_point now);
  std::optional<std::uint64_t> oldest_of(const std::string& peer, Clock::time_point now) const;
  std::optional<std::uint64_t> room_in_full_table(const std::string& peer, const std::string& group,
                                                  Clock::time_point now) const;
  void forget(std::uint64_t id, Clock::time_point now);

  Limits limits_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Place> places_;  // by id: oldest first
  std::map<std::string, std::size_t> per_peer_;
  std::map<std::string, std::size_t> per_group_;
  std::map<std::string, Standing> standing_;  // by address, at most kStandingEntries
  std::map<std::string, Proof> proved_;       // by address, at most kProvedEntries
  std::map<std::string, std::size_t> kept_;   // places kept per device
  std::map<std::string, std::size_t> per_peer_trials_;
  std::size_t trials_ = 0;
};

// The open connections of the agent listener, per peer address and in all. Agents are
// admitted per request, and any local user may connect from any loopback address, so
// places go by what connections do. A connection is worked on while the host makes its
// answer; otherwise it waits on someone: on its peer to take or read its answers, on a
// person to answer (an operator's prompt behind its request), or on its peer for its
// request head (the first, or the next on a kept-alive connection). A connection that has
// sent a whole request and is being answered is never closed for a newcomer. When a peer or
// the listener is full, what gives way is, in this order:
//  - the connection that has waited on its answers' reader (or person) the longest, once it
//    has waited so for kAnswerReadGrace: its peer does not take what it asked for; one whose
//    peer sends requests ahead of taking its answers waits so from its first, past its grace;
//  - of those that wait for a request head, the oldest that never sent a whole one, of an
//    address none of whose connections did lately (kServedLife);
//  - the oldest that never sent a whole one, of any address;
//  - the one that has waited longest for its next request after an answer, only for a
//    newcomer of an address served lately.
// Each of the newcomer's own address, or, on a full listener, of any address that holds as
// many places as the newcomer's would with it; a newcomer of an address served lately may
// also close a half-open connection of an address never served. So half-open requests from
// however many addresses close their own kind, never an agent's request being answered nor
// its kept-alive connections; a flood from a few addresses closes its own connections. When
// no place may give way the newcomer is refused.
// An answer's reader has this long to take it before its connection may be closed.
inline constexpr std::chrono::seconds kAnswerReadGrace{1};
// How long an address counts as served after one of its connections sent a whole request,
// and how many such addresses the agent listener keeps (the stalest is forgotten).
inline constexpr std::chrono::minutes kServedLife{10};
inline constexpr std::size_t kServedEntries = 4096;

enum class Awaited : std::uint8_t {
  host,     // the host works on its request
  request,  // its peer's next request head
  reader,   // its peer to take and read its answers
  person,   // a person's answer to its request
  ahead,    // its peer to take its answers, having sent more requests before taking them
};

class RequestTable {
 public:
  using Clock = StrangerTable::Clock;
  struct Limits {
    std::size_t per_peer;
    std::size_t total;
    Clock::duration read_grace = kAnswerReadGrace;
  };
  using Taken = StrangerTable::Taken;

  explicit RequestTable(Limits limits) : limits_(limits) {}

  // A place for a new connection, waiting for its request head; `evicted` is the one to
  // close for it.
  Taken take(const std::string& peer, Clock::time_point now);
  // Who the connection waits on from `now`. A connection that goes on waiting in the same
  // way keeps its turn; one that waits anew queues behind the others. Unknown ids are
  // ignored.
  void serve(std::uint64_t id, Awaited awaited, Clock::time_point now);
  void release(std::uint64_t id);
  std::size_t held(const std::string& peer) const;
  std::size_t total() const { return places_.size(); }

 private:
  // The two queues of places that may give way: those that wait on their answers' taker
  // (a reader or a person) go first.
  enum Queue : std::uint8_t { answers, requests, none };
  static Queue queue_of(Awaited a);
  struct Place {
    std::string peer;
    Queue queue = requests;
    std::uint64_t turn = 0;   // its turn in its queue
    std::uint64_t born = 0;   // its turn when it was taken
    Clock::time_point since;  // when it began to wait in its queue
    bool served = false;      // it sent a whole request
  };
  // The place to close for a newcomer from `newcomer`: of its own address only, or also of
  // those that hold as many places as the newcomer's would with it.
  std::optional<std::uint64_t> first_to_go(const std::string& newcomer, bool own_only,
                                           Clock::time_point now) const;
  bool served_lately(const std::string& peer, Clock::time_point now) const;
  void forget(std::uint64_t id);

  Limits limits_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_turn_ = 1;
  std::map<std::uint64_t, Place> places_;
  std::map<std::uint64_t, std::uint64_t> waiting_[2];  // per queue, turn -> id: longest first
  std::map<std::string, std::size_t> per_peer_;
  std::map<std::string, Clock::time_point> served_;  // by address, at most kServedEntries
};

// The bytes the host holds for its sessions, per peer address, and for all unadmitted
// sessions together.
class ByteBook {
 public:
  // What one session holds: in all, and the part it took before its client was admitted
  // (refunded first: what a session holds is handed on in the order it came).
  struct Held {
    std::size_t all = 0;
    std::size_t unadmitted = 0;
  };
  struct Limits {
    std::size_t unadmitted_session = kUnadmittedSessionBytes;
    std::size_t unadmitted_peer = kUnadmittedPeerBytes;
    std::size_t unadmitted_all = kUnadmittedAllBytes;
    std::size_t admitted_session = kAdmittedSessionBytes;
    std::size_t admitted_peer = kAdmittedPeerBytes;
  };
  ByteBook() = default;
  explicit ByteBook(Limits limits) : limits_(limits) {}

  // Counts `bytes` more for a session from `peer` that holds `session` already; false, and
  // nothing counted, when that would take the session, its address or (unadmitted) all
  // unadmitted sessions over their budget.
  bool charge(const std::string& peer, Held& session, std::size_t bytes, bool admitted);
  void refund(const std::string& peer, Held& session, std::size_t bytes);
  // What the session holds counts for `to` from now on, no longer for `from`.
  void move(const std::string& from, const std::string& to, const Held& session);
  std::size_t held(const std::string& peer) const;

 private:
  Limits limits_;
  mutable std::mutex mu_;
  std::map<std::string, std::size_t> per_peer_;
  std::size_t unadmitted_ = 0;
};

// One session's share of a ByteBook; what it still holds is refunded when it ends. Until
// its client is admitted it counts for its address; from then on for its client, so that one
// device's sessions share one budget wherever they come from.
class ByteAccount {
 public:
  ByteAccount(std::shared_ptr<ByteBook> book, std::string peer)
      : book_(std::move(book)), peer_(std::move(peer)), key_(peer_) {}
  ~ByteAccount() { book_->refund(key_, held_, held_.all); }
  ByteAccount(const ByteAccount&) = delete;
  ByteAccount& operator=(const ByteAccount&) = delete;

  bool charge(std::size_t bytes, bool admitted) {
    return book_->charge(key_, held_, bytes, admitted);
  }
  void refund(std::size_t bytes) { book_->refund(key_, held_, bytes); }
  // Its client proved itself as `client`.
  void admitted_as(const std::string& client) {
    std::string key = "client " + client;
    if (key == key_) return;
    book_->move(key_, key, held_);
    key_ = std::move(key);
  }
  std::size_t held() const { return held_.all; }
  const std::string& peer() const { return peer_; }

 private:
  std::shared_ptr<ByteBook> book_;
  std::string peer_;
  std::string key_;  // what it counts for in the book: its address, then its client
  ByteBook::Held held_;
};

}  // namespace orvane::server
