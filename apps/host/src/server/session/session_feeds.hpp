// What a session tells its client between the client's own messages about the sources it
// shows and about a roam crossing into this machine: saved areas, layout shifts, changes of
// the watched accessibility tree and attach targets, attach poses, the protected windows
// of a lent screen; the roam switch, the held-key lease, this machine's own hand and the
// input layer's crossing messages. The session task polls these in its order of wake-ups
// and sends what they answer; nothing here writes to the client itself.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/net/host_message.hpp"
#include "server/session/feeds.hpp"
#include "server/session/session.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

// One message for the client and the lane it takes.
struct Push {
  net::HostMessage message;
  ChannelClass lane = ChannelClass::control;
};
// What one poll found: whether a wake-up source was ready (then the task starts its next
// turn), the messages to send in order, and whether the session must end.
struct FeedTurn {
  bool handled = false;
  bool end = false;
  std::vector<Push> out;
};

// The dispatcher's side of the session, or an empty one while the slot is unfilled.
const DispatcherSide& dispatcher_side();

// Ends the crossing under way: the record taken out, the own-hand watcher stopped, the
// held keys emptied, everything injected let go, a cross-machine drag abandoned and the
// hub's crossing slot freed (when this client holds it). False, touching nothing, when no
// crossing was under way.
bool end_roam_crossing(SessionState& s);

class SessionFeeds {
 public:
  using Clock = std::chrono::steady_clock;
  // Subscribes to the hub's roam switch, saved areas and layout shifts and to the
  // process-wide accessibility and attach-pose notices.
  explicit SessionFeeds(hub::Hub& hub);
  ~SessionFeeds();
  SessionFeeds(const SessionFeeds&) = delete;
  SessionFeeds& operator=(const SessionFeeds&) = delete;

  // Every turn: a watch on the accessibility tree source and one on the attach source,
  // each only while that source is shown.
  void keep_watches(SessionState& s);
  // Roam switch, then the held-key lease, then crossing messages.
  FeedTurn poll_roam(SessionState& s, Clock::time_point now);
  // The 100 ms lent-screen check, saved areas, layout shifts, accessibility changes,
  // attach poses, then this machine's own hand.
  FeedTurn poll_sources(SessionState& s, FeedSensors& sensors, Clock::time_point now);
  // After the permissions were edited and the client may still connect: injected input,
  // overlay, terminals and crossing let go as the new permissions say. Answers the
  // crossing's refusal when one ended.
  FeedTurn after_permissions_edited(SessionState& s);
  // "draw-ops" with every operation of the first shown source, when drawing is allowed
  // now (a lagged drawing notice).
  std::optional<Push> drawing_resync(SessionState& s);
  // At the session's end: both watches given back.
  void release(SessionState& s);

  Clock::time_point next_loan_check() const { return next_loan_check_; }

 private:
  struct Receivers;
  std::unique_ptr<Receivers> rx_;
  std::optional<std::string> ax_watch_, attach_watch_;
  LoanView loan_view_;
  Clock::time_point next_loan_check_;
};

}  // namespace orvane::session
