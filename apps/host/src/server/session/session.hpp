// Client sessions: one task per connected client on the program's runtime. It greets the
// client, hands what it sends to the dispatcher, pushes host state unasked, delivers what
// other parts queue for it, parks an admitted LAN client whose socket dropped while its
// stream runs, and tears down what the client held when it ends.
//
// The media peer is reached through the interface below; until a peer starter is wired a
// live session has none (it talks over its socket only and never parks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/sync.hpp"
#include "server/net/host_message.hpp"
#include "server/net/turn_server.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::net {
struct ClientMessage;
}

namespace orvane::session {

class TransferCarrier;  // server/session/transfers.hpp
class TransferEngine;
class SocketCarrier;
class FrameSeal;

// Which of a media peer's data channels a message belongs on; the value is the index.
enum class ChannelClass : std::uint8_t { input = 0, sync = 1, control = 2, term = 3, blob = 4 };
// "Input", "Sync", "Control", "Term", "Blob".
std::string_view channel_log_name(ChannelClass c);

// One data channel of a media peer.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  // Sends the text when the channel is open; a channel still connecting keeps it when
  // `queue_while_connecting` and sends it once open. False when it took nothing.
  virtual bool send_text(const std::string& text, bool queue_while_connecting) = 0;
  // Bytes handed to the channel and not yet sent.
  virtual std::size_t buffered_amount() const = 0;
};

// A client's media peer: a lobby peer (data channels only) or a mirror peer (a stream too).
class MediaPeer {
 public:
  virtual ~MediaPeer() = default;
  // The channel of that class, or none when the peer has no such channel.
  virtual DataChannel* channel(ChannelClass c) = 0;
  virtual std::uint32_t generation() const = 0;
  // Why the peer failed ({source id, reason}), or none while it is healthy.
  struct Failure {
    std::string source_id;
    std::string reason;
  };
  virtual std::optional<Failure> failure() const = 0;
  // The estimated outgoing bitrate in bits per second, when the peer has one.
  virtual std::optional<std::uint64_t> estimated_bitrate() const = 0;
  virtual void set_host_audio_gate(bool open) = 0;
  // Applies a quality tier (0 high, 1 balanced, 2 data saver) to the running stream; false
  // when it cannot be changed in place.
  virtual bool apply_quality_tier(std::uint8_t tier) = 0;
  // Paces a paired computer's picture of its lent screen: 0 one frame a second, 1 ten,
  // 2 no pacing with a fresh picture at once. False when the peer cannot pace.
  virtual bool set_frame_gate_mode(int /*mode*/) { return false; }
  // While the client is away (its session parked), nothing is captured or encoded for it;
  // back, its stream goes on at once.
  virtual void set_viewer_away(bool /*away*/) {}
  // What the peer last heard of the client's end: when its media reports last came (none
  // before the first), and whether the peer connection failed or closed. A parked session
  // lets go of a peer whose client's end is lost or silent.
  struct Hearing {
    std::optional<std::chrono::steady_clock::time_point> last_heard;
    bool connection_lost = false;
  };
  virtual Hearing client_hearing() const { return {}; }
  // Stops the pipeline; called once before the peer is dropped.
  virtual void stop() = 0;
  // The tier for a stream of that size (none: the source's own); by default the size is
  // not the peer's concern.
  virtual bool apply_quality_tier_at(std::optional<std::pair<std::uint32_t, std::uint32_t>> size,
                                     std::uint8_t tier) {
    (void)size;
    return apply_quality_tier(tier);
  }
  // The mirrored sources whose video the client's answer rejected; an answer is applied
  // once, offers and candidates of this peer come out through its session's queue.
  virtual std::vector<std::string> apply_remote_answer(const std::string& sdp) {
    (void)sdp;
    return {};
  }
  virtual void add_ice_candidate(std::uint32_t m_line_index, const std::string& candidate) {
    (void)m_line_index;
    (void)candidate;
  }
  // The DTLS fingerprint of the peer's local description, once it has one.
  virtual std::optional<std::string> local_dtls_fingerprint() const { return std::nullopt; }
  // The blob channel as a transfer carrier, once the peer has one.
  virtual std::shared_ptr<TransferCarrier> blob_carrier() { return nullptr; }
};

// ---- adaptive quality ----

// The tier chooser of the "adaptive" preset: a sliding window of bitrate samples (kbps),
// stepping down to the data saver tier when the 25th percentile falls below a floor and
// back up to high when the median rises above a ceiling, each after a dwell. Tiers: 0 high,
// 1 balanced, 2 data saver. Settings come from ORVANE_Q_WINDOW (2..60, default 8),
// ORVANE_Q_DOWN_DWELL (3), ORVANE_Q_UP_DWELL (15), ORVANE_Q_DOWN_KBPS (3500) and
// ORVANE_Q_UP_KBPS (5500), read when a window is made.
class AdaptiveQuality {
 public:
  AdaptiveQuality();
  void push(std::uint32_t kbps);
  std::uint32_t percentile(std::uint32_t p) const;
  // The tier to switch to (0 or 2), or none to keep `current`.
  std::optional<std::uint8_t> decide(std::uint8_t current) const;
  void reset();

  std::uint64_t window() const { return window_; }
  std::uint32_t since_reset() const { return since_reset_; }

 private:
  std::deque<std::uint32_t> samples_;
  std::uint64_t window_ = 8;
  std::uint32_t down_dwell_ = 3, up_dwell_ = 15, down_kbps_ = 3500, up_kbps_ = 5500;
  std::uint32_t since_reset_ = 0;
};

// An unsigned 32-bit setting from the environment: the text trimmed, digits with an
// optional leading "+"; none for anything else (absent, empty, signed, too large).
std::optional<std::uint32_t> env_u32(const char* name);

// ---- session values shared with the dispatcher ----

// 22 characters, each uniform over A-Z, a-z, 0-9, from the system's cryptographic source.
std::string new_resume_token();
// A number no other session of the process has, under which it views a source.
std::uint64_t new_viewer_id();

// The admitted client's id, also read by the media peer's threads.
class ClientIdSlot {
 public:
  void set(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    id_ = std::move(id);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return id_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> id_;
};

// ---- media peer starts ----

using StreamSize = std::pair<std::uint32_t, std::uint32_t>;

// What a media peer is started with: a lobby when `sources` is empty, else a mirror.
struct MediaPeerRequest {
  std::shared_ptr<hub::Hub> hub;
  std::optional<std::string> client_id;
  std::shared_ptr<ClientIdSlot> client_id_slot;
  std::vector<std::string> sources;
  std::optional<StreamSize> stream_size;
  bool vp8_only = false;
  std::uint8_t quality_tier = 1;
  std::uint32_t generation = 0;
  // Where the peer's signalling goes and where what the client sends over the data channels
  // arrives; `wake` after each push (from any thread).
  std::shared_ptr<base::Queue<net::HostMessage>> peer_messages;
  std::shared_ptr<base::Queue<net::ClientMessage>> data_channel_messages;
  std::function<void()> wake;
  // The relay servers of the broker path (none on a direct socket).
  std::optional<std::string> stun_server;
  std::vector<net::TurnServer> turn_servers;
  // Called once when the client goes over the inbound limits of the data channels.
  std::function<void()> inbound_overrun;
};
// A running peer, or why it could not start.
using MediaPeerStart = std::variant<std::shared_ptr<MediaPeer>, net::host::SourceFailure>;

namespace slots {
// Starts a WebRTC peer for a session; filled by the WebRTC area at start-up. While empty
// every start fails as unsupported.
using StartMediaPeer = std::function<MediaPeerStart(const MediaPeerRequest&)>;
extern wiring::Slot<StartMediaPeer> start_media_peer;
// The "sources" message with what is offered to that client; filled by the dispatcher.
using SourcesMessage =
    std::function<net::HostMessage(hub::Hub&, const std::optional<std::string>& client_id)>;
extern wiring::Slot<SourcesMessage> sources_message;
}  // namespace slots

// ---- terminal streams ----

// What a terminal reports to its one subscriber: output bytes, or its end (with the exit
// code when it has one); nothing follows an end.
struct TerminalEvent {
  std::string output;
  bool exited = false;
  std::optional<std::int32_t> exit_code;
};
struct TabEvent {
  std::string tab_id;
  TerminalEvent event;
};
// Terminal output waits while the term channel holds this much or more.
inline constexpr std::size_t kTermChannelHold = 512 * 1024;
inline constexpr std::size_t kTerminalEventCapacity = 32;

// Carries one tab's terminal events into its session's queue: it waits for room there and
// never drops output. Ends when the subscription closes, the session's queue closes, or
// it is dropped (which stops and joins it).
class TerminalPump {
 public:
  TerminalPump(std::string tab_id, std::shared_ptr<base::Queue<TerminalEvent>> subscription,
               std::shared_ptr<base::Queue<TabEvent>> events, std::function<void()> wake);
  ~TerminalPump();
  TerminalPump(const TerminalPump&) = delete;
  TerminalPump& operator=(const TerminalPump&) = delete;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

// What the dispatcher keeps of its own in a session (defined by the dispatcher).
struct DispatchExtras;

// The sealed lane of a session's socket, filled by the dispatcher once a paired computer
// and this host agreed on its keys: every message then goes out as a sealed binary frame
// and only sealed frames are taken in.
struct LaneSeal {
  std::mutex mu;
  // Seals and opens the session's frames once the lane is up: kind 0 carries a message
  // (a client or host message, or a transfer message), kind 1 a transfer's binary frame.
  std::shared_ptr<FrameSeal> frames;
  std::shared_ptr<FrameSeal> get() {
    std::lock_guard lock(mu);
    return frames;
  }
  bool up() { return get() != nullptr; }
  // A paired computer's socket carries nothing but the handshake until its lane is
  // sealed, and is closed when that has not happened by the deadline.
  void await_seal(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mu);
    seal_deadline = deadline;
  }
  bool awaiting() {
    std::lock_guard lock(mu);
    return seal_deadline.has_value() && frames == nullptr;
  }
  bool seal_overdue(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu);
    return seal_deadline.has_value() && frames == nullptr && now >= *seal_deadline;
  }
  std::optional<std::chrono::steady_clock::time_point> seal_deadline;
};

// What the dispatcher works on inside the session task. Only that task touches it
// (the client-id slot excepted).
struct SessionState {
  std::shared_ptr<hub::Hub> hub;
  // The address of this host's interface that the socket came in on; empty on the
  // broker path.
  std::string local_address;
  // The client's address on a direct socket; empty on the broker path.
  std::string remote_address;
  // Made by the dispatcher on the first message; dropped with the session.
  std::shared_ptr<DispatchExtras> extras;
  std::optional<std::string> client_id;  // set on admission
  std::shared_ptr<ClientIdSlot> client_id_slot = std::make_shared<ClientIdSlot>();
  std::shared_ptr<MediaPeer> media_peer;
  std::uint32_t peer_generation = 0;
  std::vector<std::string> shown_sources;
  // The number under which the session views its sources in the Hub.
  std::uint64_t viewer_id = new_viewer_id();
  bool sources_chosen = false;
  // Whether the client ever answered one of the session's media peers.
  bool peer_answered = false;
  // The size the client's view asks of a mirror (its viewport), and whether it decodes
  // only VP8.
  std::optional<StreamSize> stream_size;
  bool vp8_only = false;
  // What the client sends over the media peer's data channels, handled like its socket's
  // texts.
  std::shared_ptr<base::Queue<net::ClientMessage>> data_channel_messages;
  // Set (from any thread) when the client went over the bytes its data-channel messages
  // may hold; the session then ends.
  std::shared_ptr<std::atomic<bool>> channel_overrun = std::make_shared<std::atomic<bool>>(false);
  std::uint8_t quality_tier = 1;
  // The bitrate samples the adaptive preset chooses the tier from: they belong to one
  // picture at one size, and start again when the picture or the viewport changes.
  AdaptiveQuality adaptive;
  // The input state last told to the client (its opening messages, then each change): a
  // change of access that leaves it as it was is not told again, for a client may act on
  // each one it is told.
  std::optional<net::host::ResourceAccess> input_told;
  bool host_audio_wanted = false;
  bool broker = false;
  // The relay and STUN servers handed to every media peer start (broker path only).
  std::vector<net::TurnServer> relay_servers;
  std::optional<std::string> stun_server;
  // Signalling the media peer queues for the client (offers, ICE candidates).
  std::shared_ptr<base::Queue<net::HostMessage>> peer_messages;
  // Results of background work the dispatcher started (capacity 16).
  std::shared_ptr<base::Queue<net::HostMessage>> task_messages;
  // Wakes the session task after a push into one of its queues; safe from any thread.
  std::function<void()> wake;
  // Every pump of the session sends into this queue (capacity 32).
  std::shared_ptr<base::Queue<TabEvent>> terminal_events =
      std::make_shared<base::Queue<TabEvent>>(kTerminalEventCapacity);
  // One pump per tab id.
  std::map<std::string, std::unique_ptr<TerminalPump>> terminals;
  // Set by the dispatcher; the session task acts on them on its next turn: the answer to
  // "terminal-hello" (the client's live terminals, then "terminal-sessions"), and a
  // "terminal-sessions" alone (after a detached terminal was adopted, or one detached).
  bool terminal_hello_due = false;
  bool terminal_sessions_due = false;
  std::shared_ptr<LaneSeal> lane = std::make_shared<LaneSeal>();
  // Set by the dispatcher: run by the session task about once a second (the held-key
  // lease of a crossed-in peer).
  void (*on_tick)(SessionState&) = nullptr;
  // A library was asked for while some standing offer still waited for the carrier: the
  // session posts the standing offers again until they are out.
  bool standing_offers_due = false;
  // The session's transfer engine (none while the transfers area is not there) and the
  // carrier it sends through, sealed by the roam handshake when the session is.
  // The key of this session's attach bindings with the attach tracker (one per session).
  std::uint64_t attach_key = 0;
  std::shared_ptr<TransferEngine> transfer_engine;
  std::shared_ptr<SocketCarrier> transfer_carrier;
  // Ready messages the input layer produces for a roam crossing; delivered while the
  // crossing lasts, dropped otherwise.
  std::shared_ptr<base::Queue<net::HostMessage>> crossing_messages =
      std::make_shared<base::Queue<net::HostMessage>>();
};

// ---- media peers of a session (the waiting parts are in session_io.hpp) ----

// "PermissionDenied", "Unsupported", "Unavailable", "CaptureFailed", "CodecUnsupported".
std::string_view source_failure_log_name(net::host::SourceFailure f);
// Drops the session's peer, if any, and hands its stop to a blocking thread of the Hub's
// own (a pipeline set to its null state waits for its threads); without a Hub, or when that
// thread takes no more work, the peer is stopped here.
void stop_media_peer(SessionState& s);
// The first display among the session's shown sources becomes the session's viewed source
// in the Hub (nothing changes when none is a display); `release_viewed_display` gives it up
// again, leaving the other sessions' views alone.
void note_viewed_display(SessionState& s);
void release_viewed_display(SessionState& s);
// The starts of a session's peers are in session_io.hpp (they are awaited).

// The size a mirrored window is followed at: a size counts once it held for two samples
// in a row; the first such size of a window is only noted, any later different one asks
// for a rebuild of the stream.
class WindowSizeFollow {
 public:
  // One sample of the first shown window (none when no window is shown) and its size (none
  // when unknown). True when the stream must be rebuilt for a new size.
  bool step(const std::optional<std::string>& window,
            std::optional<std::pair<double, double>> size);

 private:
  std::optional<std::string> window_;
  std::optional<StreamSize> sample_, applied_;
};

// Starts the pump of a tab's subscription; an older pump of that tab id is stopped first.
void start_terminal_pump(SessionState& session, const std::string& tab_id,
                         std::shared_ptr<base::Queue<TerminalEvent>> subscription);

// The dispatcher's share of a session that the task acts on between client messages: the
// roam crossing with its held keys and own-hand watcher, the injected input, the overlay,
// and the sources the client watches for accessibility trees and attach targets with the
// answers built for them. Every member is set by whoever fills the slot below.
struct DispatcherSide {
  using Clock = std::chrono::steady_clock;
  std::function<bool(SessionState&)> crossing_under_way;
  // Takes the crossing record out; false when there was none.
  std::function<bool(SessionState&)> take_crossing;
  // Stops the own-hand watcher, if one runs, and forgets it.
  std::function<void(SessionState&)> stop_own_hand;
  // True once when the running watcher reported this machine's own hand.
  std::function<bool(SessionState&)> own_hand_reported;
  std::function<std::optional<Clock::time_point>(SessionState&)> held_key_lease;
  // Empties the held keys and clears their lease.
  std::function<void(SessionState&)> clear_held_keys;
  // Lets go of every key and button the session holds injected.
  std::function<void(SessionState&)> release_injected_input;
  std::function<void(SessionState&)> release_session_overlay;
  // At the session's end: the client's virtual monitor goes (before the rest of the
  // client's holdings on the host), and later everything else the dispatcher holds for the
  // session (injection thread, overlay mark, lent screen, terminal bridges, sealed lane).
  std::function<void(SessionState&)> release_client_monitor;
  std::function<void(SessionState&)> release_dispatch_state;
  std::function<std::optional<std::string>(SessionState&)> ax_tree_source;
  std::function<std::optional<std::string>(SessionState&)> attach_source;
  // A fresh accessibility tree answer, and fresh "attach-targets", for a watched source.
  std::function<std::optional<net::HostMessage>(SessionState&, const std::string&)> ax_tree_answer;
  std::function<std::optional<net::HostMessage>(SessionState&, const std::string&)>
      attach_targets_answer;
  // "roam-geometry": the sources this client may borrow.
  std::function<net::HostMessage(SessionState&)> lendable_sources;
};

namespace slots {
// The dispatcher's side; unfilled: no crossing, no watched sources, empty answers.
extern wiring::Slot<std::function<const DispatcherSide*()>> dispatcher_side;
// Binds a session's attach targets of a source with the program's attach tracker under the
// session's key (no ids: clears them); unfilled: nothing is tracked.
extern wiring::Slot<std::function<void(std::uint64_t key, const std::string& source,
                                       const std::vector<std::string>& ids)>>
    bind_attach_targets;
// Removes every attach binding under the key.
extern wiring::Slot<std::function<void(std::uint64_t key)>> unregister_attach_bindings;
}  // namespace slots

// A client that reaches this host through the cloud broker: what its session reads and
// sends through the broker link.
struct RelayPath {
  std::string peer;
  std::vector<net::TurnServer> turn_servers;
  std::optional<std::string> stun_server;
  // The next text the client sent, and whether the relay has ended and all were read.
  std::function<std::optional<std::string>()> pop_signal;
  std::function<bool()> signals_finished;
  // A fresh list of relay servers, when one came.
  std::function<std::optional<std::vector<net::TurnServer>>()> pop_turns;
  // Registers the session's wake-up, called when either of the above has something.
  std::function<void(std::function<void()>)> set_wake;
  // A text for the client; false when the link is gone.
  std::function<bool(std::string)> send;
  // Asks the broker for fresh relay credentials.
  std::function<void()> refresh;
};
// Runs one session on the broker path (no "welcome", a lobby peer at once, never parked);
// `ended` is called once when it has ended.
void start_broker_session(std::shared_ptr<hub::Hub> hub, RelayPath relay,
                          std::function<void()> ended);

// Fills the session server's "/ws" starter with the session task, for sessions of `hub`.
void wire_session_slots(std::shared_ptr<hub::Hub> hub);
// How long a parked session waits for its client to come back (180 seconds at start).
void set_resume_grace(hub::Hub& hub, std::chrono::milliseconds grace);

}  // namespace orvane::session
