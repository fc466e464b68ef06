// The desk command channel: everything the roam desk reacts to reaches its one task as a
// DeskEvent on one queue with many senders. The peer links report what their peers said,
// the raw-input edge watch reports pushes through a screen edge, the input-hold handler
// reports this machine's held mouse and keys, and the front-end commands ask for things.
//
// The queue is bounded: a sender that outruns the desk finds it full and its event is
// handed back (dropped), so a flooding peer or a runaway hook cannot grow it without end.
// Posting never waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desk_layout/crossing.hpp"
#include "roam_link/link.hpp"
#include "roam_link/peer_records.hpp"

namespace orvane::desk_cross {

using Clock = std::chrono::steady_clock;

using desk_layout::CrossingTarget;

namespace desk_event {

// Kinds the peer links post, as the link reports them.
using PeerLinkState = roam_link::event::PeerLinkState;
using PeerScreens = roam_link::event::PeerGeometry;
using CrossingAnswer = roam_link::event::PeerCrossing;
using PeerClipboard = roam_link::event::PeerClipboard;
using PeerClipboardOffer = roam_link::event::ClipboardOffer;
using ReturningDrag = roam_link::event::PeerReturning;
using PeerPointer = roam_link::event::PeerPointer;
struct LoanNews {
  std::string host_id;
  roam_link::LoanNews news;
};

// The local drop of a returning drag ended.
struct DragOutcome {
  std::string host_id;
  std::optional<std::string> error;
};
// The pointer pushed through an edge of this machine's screens onto a live peer.
struct EdgeCrossing {
  CrossingTarget target;
  Clock::time_point event_time{};
  double entry_x = 0, entry_y = 0;  // the cursor on this machine when the push was seen
  bool held = false;                // a mouse button was down before the push
};
struct AskPermission {
  std::string host_id;
};
struct ConnectPeer {
  std::string host_id;
};
struct AskPeers {
  std::string topic;
};

// This machine's held input while the pointer is away.
namespace grabbed {
struct Scroll {
  std::string host_id, screen_id;
  double nx = 0, ny = 0;
  double dx = 0, dy = 0;  // wheel amounts over the screen's width and height
};
struct Key {
  std::string host_id;
  std::string name;
  bool down = false;
};
struct BackHome {
  double x = 0, y = 0;
};
struct NowhereLeft {};
struct ButtonUp {};
struct PointerOn {
  std::string host_id, screen_id;
  double nx = 0, ny = 0;
  double dx = 0, dy = 0;  // the move over the screen's width and height
  std::uint16_t buttons = 0;
  std::uint8_t change = 1;  // 0 a button went down, 1 moved, 2 a button came up
};
}  // namespace grabbed
using GrabbedInput = std::variant<grabbed::Scroll, grabbed::Key, grabbed::BackHome,
                                  grabbed::NowhereLeft, grabbed::ButtonUp, grabbed::PointerOn>;

// A signal of one of this machine's lent screens (its id in `screen`).
namespace lent {
struct Answer {
  std::string sdp;
  std::optional<std::uint32_t> epoch;
};
struct Ice {
  std::string candidate;
  std::uint32_t sdp_m_line_index = 0;
  std::optional<std::uint32_t> epoch;
};
struct Enter {
  double x = 0, y = 0;  // fractions of the picture-in-picture box
};
struct Pip {
  bool shown = false;
};
}  // namespace lent
struct LentScreenSignal {
  std::string screen;
  std::variant<lent::Answer, lent::Ice, lent::Enter, lent::Pip> signal;
};

}  // namespace desk_event

using DeskEvent =
    std::variant<desk_event::PeerLinkState, desk_event::PeerScreens, desk_event::CrossingAnswer,
                 desk_event::PeerClipboard, desk_event::PeerClipboardOffer,
                 desk_event::ReturningDrag, desk_event::PeerPointer, desk_event::DragOutcome,
                 desk_event::EdgeCrossing, desk_event::AskPermission, desk_event::ConnectPeer,
                 desk_event::AskPeers, desk_event::GrabbedInput, desk_event::LoanNews,
                 desk_event::LentScreenSignal>;

// A link's report as a desk event; none for loan news that does not read.
std::optional<DeskEvent> desk_event_of(roam_link::DeskEvent link_event);

// The channel: many senders, one reader, first in first out per sender.
class DeskChannel {
 public:
  static constexpr std::size_t kCapacity = 4096;
  explicit DeskChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Appends the event and wakes the reader; the event comes back when the channel is
  // closed or full. Never waits.
  std::optional<DeskEvent> post(DeskEvent event);
  // The next event, or none once `deadline` passed or the channel closed and drained.
  std::optional<DeskEvent> receive_until(Clock::time_point deadline);
  std::optional<DeskEvent> try_receive();
  // Wakes a waiting reader without an event (new link news to drain).
  void wake();
  void close();
  bool closed() const;
  std::size_t size() const;
  // Events refused because the channel was full.
  std::uint64_t refused() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<DeskEvent> items_;
  std::size_t capacity_;
  bool closed_ = false;
  bool woken_ = false;
  std::uint64_t refused_ = 0;
};
using DeskSender = std::shared_ptr<DeskChannel>;

// Posts through a held sending end; the event comes back when it could not be queued.
std::optional<DeskEvent> post_desk_event(const DeskSender& sender, DeskEvent event);

// The process-wide sending end: filled once, by the first desk task.
bool set_desk_sender(DeskSender sender);
DeskSender desk_sender();

// The front-end commands' posts through the process-wide sending end: false when no desk
// task has started or its channel is closed or full.
bool queue_ask_permission(std::string host_id);
bool queue_connect_peer(std::string host_id);
bool queue_ask_peers(std::string topic);
bool queue_lent_screen_signal(desk_event::LentScreenSignal signal);

}  // namespace orvane::desk_cross
