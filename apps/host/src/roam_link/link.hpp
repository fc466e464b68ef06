// This host as a client of a paired peer host: one run of the link dials the peer's
// session socket, proves with this host's identity key that it is the paired computer,
// seals the lane (desk-seal) and then carries the desk's commands to the peer and the
// peer's news back to the desk, every message both ways in sealed frames, until the
// connection ends. Each run ends with exactly one PeerLinkState; the desk decides about
// dialling again.
//
// Nothing of a crossing leaves before the lane is sealed: a peer without a recorded
// identity key, or one whose desk-seal answer is missing after 10 s, unsigned by that key or
// contributes nothing, ends the run as refused ("it could not prove it is the paired
// computer").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "server/net/client_message.hpp"
#include "server/session/transfers.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::runtime {
class Runtime;
}
namespace orvane::desk_seal {
class DeskSeal;
}

namespace orvane::roam_link {

// One screen of a machine: its id on that machine and its rectangle in that machine's
// screen coordinates (y downward).
struct DeskDisplay {
  std::string id;
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DeskDisplay&) const = default;
};

// Which modifier a peer copies with.
enum class ShortcutModifier : std::uint8_t { command = 0, control = 1 };

// A paired peer as the desk holds it (the stored form is paired_peers.hpp's).
struct Peer {
  std::string host_id;
  std::string host_name;
  std::string address;  // host:port, no scheme
  std::string client_id;
  std::optional<std::string> public_key;  // the peer's identity key (Base64), from pairing
  std::uint8_t modifier_style = 0;        // 0: "role", 1: "position"
  // The peer's screens as last reported, stored scale-neutral.
  std::vector<DeskDisplay> screens;
  // Its copy modifier; none: not reported yet.
  std::optional<ShortcutModifier> shortcut;
  bool operator==(const Peer&) const = default;
};

// How a run that did not reach the session ended.
struct LinkStatus {
  enum class Kind : std::uint8_t { awaiting_approval, needs_approval, refused, unreachable };
  Kind kind = Kind::unreachable;
  std::string detail;  // the reason (refused) or the detail (unreachable)
  bool operator==(const LinkStatus&) const = default;
};
std::string link_status_text(const LinkStatus& status);
inline constexpr std::string_view kUnprovenPeer = "it could not prove it is the paired computer";

// ---- the desk's commands ----

namespace command {
struct Enter {
  std::string source_id;
};
struct Leave {};
struct SetModifierStyle {
  std::uint8_t style = 0;
};
struct Pointer {
  std::uint8_t action = 1;  // 0 down, 1 move, 2 up
  std::uint16_t buttons = 0;
  double x = 0, y = 0;
  double dx = 0, dy = 0;
  std::string source_id;
};
struct Scroll {
  double cx = 0, cy = 0, dx = 0, dy = 0;
};
struct Key {
  std::string key;
  bool down = false;
};
// Any other command, as the message it sends (roam-return, request-permission,
// library-want, roam-drag, roam-clipboard, loan-open, loan-close, select-source,
// loan-picture, webrtc-answer, webrtc-ice).
struct Send {
  net::ClientMessage message;
};
}  // namespace command
using LinkCommand = std::variant<command::Enter, command::Leave, command::SetModifierStyle,
                                 command::Pointer, command::Scroll, command::Key, command::Send>;

// ---- what the link tells the desk ----

enum class PlatformClass : std::uint8_t { apple = 0, other = 1, unknown = 2 };
PlatformClass platform_class_of(std::string_view platform);

struct DeskPointerAt {
  std::string source_id;
  double x = 0, y = 0;
  bool operator==(const DeskPointerAt&) const = default;
};

namespace event {
struct PeerLinkState {
  std::string host_id;
  std::optional<std::string> detail;
  bool connected = false;
  bool needs_approval = false;
  // What stood in the way when the peer could not be reached ("nothing answers at
  // 192.168.1.20:36400"), for the page to say "Can't reach <name>: " before it.
  std::optional<std::string> unreachable;
};
struct PeerGeometry {
  std::string host_id;
  std::vector<DeskDisplay> displays;
  PlatformClass platform = PlatformClass::unknown;
};
struct PeerCrossing {
  std::string host_id;
  std::optional<std::string> source_id, reason;
};
struct PeerClipboard {
  std::string host_id;
  std::optional<std::string> text;
};
struct PeerPointer {
  std::string host_id;
  std::optional<DeskPointerAt> at;
  bool locked = false;
};
struct PeerReturning {
  std::string host_id;
  std::string request_id;
  json::Value items;
};
// One screen-loan message of the peer, as it came.
struct PeerLoanNews {
  std::string host_id;
  json::Value news;
};
struct ClipboardOffer {
  std::string host_id;
  session::IncomingOffer offer;
};
}  // namespace event
using DeskEvent = std::variant<event::PeerLinkState, event::PeerGeometry, event::PeerCrossing,
                               event::PeerClipboard, event::PeerPointer, event::PeerReturning,
                               event::PeerLoanNews, event::ClipboardOffer>;

// ---- one run ----

struct LinkStart {
  Peer peer;
  // The hub whose transfers reach the peer (none: no transfers) and whose roam_crossing
  // setting asks for permission at session start.
  std::shared_ptr<hub::Hub> hub;
  // Signs bytes with this host's identity key: standard Base64 of the signature.
  std::function<Result<std::string>(std::string_view)> sign;
  std::shared_ptr<base::Queue<DeskEvent>> events;
  bool quiet = false;
  // The display scale at the desktop's point (0, 0); 1 when absent.
  std::function<double()> display_scale;
};

// Waits of one run.
struct LinkTimes {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds challenge{10'000};
  std::chrono::milliseconds admission{120'000};
  std::chrono::milliseconds seal{10'000};
};

// The desk's end of one run: its commands, handled in order.
class LinkHandle {
 public:
  struct Shared;
  explicit LinkHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~LinkHandle();
  LinkHandle(const LinkHandle&) = delete;
  LinkHandle& operator=(const LinkHandle&) = delete;
  // False once the run has ended.
  bool send(LinkCommand command);
  // The desk forgets the peer: the run ends (also when the handle goes).
  void close();
  // Whether the run has ended.
  bool ended() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// Starts one run on the runtime.
std::unique_ptr<LinkHandle> dial_roam_peer(runtime::Runtime& runtime, LinkStart start,
                                           LinkTimes times = {});

// The lane's carrier for its transfer engine: transfer messages (kind 0) and chunk frames
// (kind 1) are queued for the link, which seals them as it writes them; nothing is taken
// before the lane has keys or after it closed.
class LaneCarrier final : public session::TransferCarrier {
 public:
  struct Frame {
    std::uint8_t kind = 0;
    std::string bytes;
  };
  LaneCarrier(std::shared_ptr<desk_seal::DeskSeal> seal, std::shared_ptr<base::Queue<Frame>> out,
              std::function<void()> wake);
  bool send_text(const std::string& text) override;
  bool send_binary(const std::string& bytes) override;
  bool send_binary_owned(std::string bytes) override;
  std::uint64_t buffered_amount() const override { return queued_.load(); }
  void on_drained(std::function<void()> callback) override;
  void set_frame_listener(std::function<void(const std::string&)> listener) override;
  void set_frame_return(std::function<void(std::string&&)> taker) override;
  std::optional<std::uint64_t> max_message_size() const override { return std::nullopt; }

  // The link wrote a sealed frame of `length` bytes: the drained listeners run when the
  // queued amount falls from above the mark to it or below.
  void frame_written(std::uint64_t length);
  // The same for the frame the link sealed and wrote, which goes back to its sender when it
  // was a chunk.
  void frame_sent(Frame frame);
  // An opened chunk frame for the engine.
  void deliver(const std::string& bytes);

 private:
  bool queue(std::uint8_t kind, std::string bytes);
  std::shared_ptr<desk_seal::DeskSeal> seal_;
  std::shared_ptr<base::Queue<Frame>> out_;
  std::function<void()> wake_;
  std::atomic<std::uint64_t> queued_{0};
  std::mutex drained_mu_;
  std::vector<std::function<void()>> drained_;
  std::mutex listener_mu_;
  std::function<void(const std::string&)> listener_;
  std::function<void(std::string&&)> frame_return_;
};

// The key name sent for a key: Alt and Meta swap for an Apple peer with the "position"
// style; every other name stays.
std::string adapt_key_name(PlatformClass platform, std::uint8_t modifier_style,
                           std::string_view key);

// A batch of commands with runs of pointer moves merged: a move directly after a move of
// the same source and buttons takes the earlier one's movement into its own.
std::vector<LinkCommand> merge_pointer_moves(std::vector<LinkCommand> batch);

}  // namespace orvane::roam_link
