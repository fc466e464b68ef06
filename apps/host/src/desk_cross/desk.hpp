// The desk task: the one owner of the roam desk's live state on this machine. It decides
// whether the pointer is here or away on a screen of a paired peer, reacts to everything
// the peers, the input hold, the front-end commands and its timers report, and brings the
// pointer home with a reason whenever a crossing ends. It handles one event at a time; the
// few records other threads must see (the geometry, the pointer share, the crossing
// summary) are shared under their own locks, never two held at once.
//
// Input always comes home: an ended link, a quiet peer, a refused hold, the hold's watchdog
// or the escape chord each put the pointer back, release the hold and show the cursor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk_cross/channel.hpp"
#include "desk_layout/desk_peer.hpp"
#include "desk_layout/desk_peers.hpp"
#include "desk_layout/desk_view.hpp"
#include "desk_layout/geometry.hpp"
#include "local_input/clipboard.hpp"
#include "local_input/grab.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "platform/local_input/clipboard.hpp"
#include "platform/local_input/raw_input.hpp"
#include "roam_link/link.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::runtime {
class Runtime;
}

namespace orvane::desk_cross {

using desk_layout::CrossingSummary;
using desk_layout::DeskGeometry;
using desk_layout::DeskPeer;
using desk_layout::Point;

// Where the crossing reads the desk's layout: the published geometry, taken as a counted
// reference (the slot's lock only for the copy). Tests hand their own.
using GeometrySource = std::function<std::shared_ptr<const DeskGeometry>()>;
GeometrySource published_geometry();
// A machine's screen by id: among its own screens first, then its borrowed ones.
std::optional<desk_layout::Rect> find_screen(const DeskGeometry& g, std::string_view machine,
                                             std::string_view screen);

// What the input-hold handler needs while the pointer is away.
struct PointerShare {
  std::string away_host, away_screen;
  Point away_position;
  Point home_position;
  std::uint16_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
  bool locked = false;
  std::uint8_t drag_state = 2;  // 2 nothing in hand, 0 carrying a drag back, 1 brought back
  std::uint8_t button_released = 0;
};
struct SharedPointer {
  std::mutex mu;
  PointerShare share;
};

// The crossing in progress.
struct Away {
  std::string host_id;
  std::string screen;
  std::optional<std::string> drag_label;
  std::uint64_t drag_bytes = 0;
  Clock::time_point crossed_at{};
  std::optional<Clock::time_point> ack_deadline;
  Point entry;
  bool locked = false;
  std::uint8_t drag = 0;  // 0 nothing, 1 dragged items, 2 a gesture left running here
};

// The services the desk drives this machine with.
struct DeskSystem {
  local_input::GrabSystem grab;
  std::shared_ptr<platform::RawInput> raw_input;  // the edge watch; none: no crossing out
  // One absolute pointer move marked as this program's own; false when refused.
  std::function<bool(double x, double y)> warp;
  // The crossing's reason of the cursor-hide mask.
  std::function<void(bool hide)> hide_cursor;
  std::function<void()> cancel_held_drag;
  std::function<void()> close_drag_proxy;
  // Emits a front-end event without payload.
  std::function<void(std::string_view event)> emit;
  // The roam_crossing setting.
  std::function<bool()> crossing_on;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Where the crossing reads the geometry.
  GeometrySource geometry;
  // Puts one command on a peer's link queue; false when its run has ended.
  std::function<bool(DeskPeer&, roam_link::LinkCommand)> send = [](DeskPeer& peer,
                                                                   roam_link::LinkCommand c) {
    return peer.link && peer.link->send(std::move(c));
  };
  // This machine's clipboard text for a peer (none when empty, too long or concealed), its
  // clipboard written, and a peer's clipboard offer taken as a promise. Off the desk task.
  std::function<std::optional<std::string>()> clipboard_text;
  std::function<void(std::string text)> write_clipboard;
  std::function<void(const std::string& host, const desk_event::PeerClipboardOffer& offer)>
      take_clipboard_offer;
  // Offers the rest of this machine's pasteboard to the peer ("desk-clipboard").
  std::function<void(const std::string& host)> offer_pasteboard;
  // Starts one link run for a peer; its reports go to `reports`.
  std::function<std::unique_ptr<roam_link::LinkHandle>(
      const roam_link::Peer& peer, bool quiet,
      std::shared_ptr<base::Queue<roam_link::DeskEvent>> reports)>
      start_link;
  // Stores the crossing in the desk view; answers whether the away host id changed.
  std::function<bool(std::optional<CrossingSummary>)> publish_summary;
};

// The returning drag (armed when the pointer starts back home).
struct ReturningDragState {
  std::string host_id;
  std::string request_id;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool started = false;
};
struct ClipboardWindow {
  std::string host_id;
  Clock::time_point deadline{};
  bool expect_text = false;
  bool expect_offer = false;
};

class Desk;
// The handlers other parts of the desk install: the peers and refresh, the loans, the
// lent pointer, the clipboard and drags. An unset hook does nothing.
struct DeskParts {
  // Runs once on the desk task when the desk is made, before its first refresh.
  std::function<void(Desk&)> attach;
  std::function<void(Desk&, const desk_event::LoanNews&)> loan_news;
  std::function<void(Desk&, const desk_event::LentScreenSignal&)> lent_screen_signal;
  std::function<void(Desk&)> crossing_published;  // lent screens and pointer in line
  std::function<void(Desk&, const std::string& host, const std::string& screen, double nx,
                     double ny)>
      point_lent_pointer;
  std::function<void(Desk&, const DeskEvent&)> drag_event;  // returning drags, drops
  // Drags that go with a crossing: the files of the drag held here (with the file of each),
  // and handing them to the peer being entered.
  std::function<std::vector<local_input::LocalOfferItem>(Desk&)> peek_held_drag;
  std::function<void(Desk&, const std::string& host, const std::string& label,
                     std::vector<local_input::LocalOfferItem> items)>
      send_drag_to_peer;
  std::function<void(Desk&, const std::string& host, const std::string& label, std::uint64_t bytes)>
      retract_drag_offer;
};

class Desk {
 public:
  Desk(std::shared_ptr<hub::Hub> hub, DeskSystem system, DeskParts parts, DeskSender self);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Handles one event to completion.
  void desk_task(DeskEvent event);
  // Runs what fell due by `now`: the hold check, the ack and returning-drag deadlines.
  void tick(Clock::time_point now);
  // The earliest moment `tick` has work.
  std::optional<Clock::time_point> next_due() const;

  void cross_out(const desk_event::EdgeCrossing& e);
  void come_home(std::optional<Point> point, const std::string& reason);
  void arm_edge_watch(bool crossing_on);
  void publish_crossing();
  std::optional<CrossingSummary> crossing_summary() const;
  // False when the host has no peer or its link's queue is closed (the command is dropped).
  bool send_to_peer(const std::string& host_id, roam_link::LinkCommand command);

  // State, read by the other parts of the desk and by tests.
  std::shared_ptr<hub::Hub> hub;
  DeskSystem system;
  DeskParts parts;
  DeskSender self;
  std::shared_ptr<SharedPointer> pointer;
  // The paired peers, their links and the laid-out desk.
  desk_layout::PeerDesk peer_desk;
  // What every peer link reports, drained into the desk between channel events.
  std::shared_ptr<base::Queue<roam_link::DeskEvent>> link_reports =
      std::make_shared<base::Queue<roam_link::DeskEvent>>();
  std::shared_ptr<std::atomic<bool>> edge_pause = std::make_shared<std::atomic<bool>>(false);
  std::optional<Away> away;
  std::optional<ClipboardWindow> clipboard_window;
  std::optional<ReturningDragState> returning_drag;
  std::shared_ptr<local_input::InputGrab> hold;
  std::unique_ptr<platform::RawInputWatch> edge_watch;
  Clock::time_point next_hold_check{};
  Clock::time_point next_refresh{};

 private:
  void on_crossing_answer(const desk_event::CrossingAnswer& e);
  void on_peer_pointer(const desk_event::PeerPointer& e);
  void on_grabbed(const desk_event::GrabbedInput& e);
  void send_clipboard_on_entry(const std::string& host);
  void take_clipboard_text(const desk_event::PeerClipboard& e);
  void take_clipboard_offer(const desk_event::PeerClipboardOffer& e);
  void on_pointer_on(const desk_event::grabbed::PointerOn& e);
  Point home_return_point(const Away& away);
};

// "desk-drag/" and the Unix time in nanoseconds.
std::string drag_request_id();

// Keys sent and keys swallowed in the current crossing.
void count_key_sent();
void count_key_swallowed();
std::pair<std::uint64_t, std::uint64_t> take_key_counts();

// The input-hold handler: turns each held event into desk events and a verdict. Never
// blocks: no I/O, the share's lock only, at most two posts.
local_input::GrabSink away_input_handler(GeometrySource geometry,
                                         std::shared_ptr<SharedPointer> pointer, DeskSender sender);

// The edge watch's reading of one raw record.
struct EdgeWatchState {
  std::optional<std::pair<std::int32_t, std::int32_t>> previous_absolute;
  bool held = false;
  double speed = 1;
};
struct RawMotion {
  Point cursor;
  Point motion;
  bool button_down = false;
  bool held_before = false;
  bool injected = false;
};
std::optional<RawMotion> raw_mouse_motion(
    const platform::RawMouseRecord& record, EdgeWatchState& state,
    const std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>& cursor);

// Subscribes the raw-input edge watch ("roam-border"): every movement of this machine's own
// mouse that pushes through an edge onto a live peer posts one EdgeCrossing and sets the
// pause; a push against a connected peer that has not let this machine in posts
// AskPermission at most once per 5 s. This program's own warps never cross.
std::unique_ptr<platform::RawInputWatch> start_edge_watch(std::shared_ptr<platform::RawInput> input,
                                                          GeometrySource geometry,
                                                          std::shared_ptr<std::atomic<bool>> pause,
                                                          DeskSender sender);

// The desk task, run for the life of the process: one owned thread.
struct DeskTask {
  ~DeskTask();
  DeskSender sender_;
  base::OwnedThread thread_;
};
// Starts the desk task once; later calls answer the running one.
std::shared_ptr<DeskTask> init_desk(std::shared_ptr<hub::Hub> hub, DeskSystem system,
                                    DeskParts parts = {});
// The program's services on the display named by DISPLAY, over local input's raw input.
DeskSystem desktop_desk_system(const std::shared_ptr<hub::Hub>& hub,
                               std::shared_ptr<platform::RawInput> raw_input,
                               std::shared_ptr<platform::SystemClipboard> clipboard);

}  // namespace orvane::desk_cross
