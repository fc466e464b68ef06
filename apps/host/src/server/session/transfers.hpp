// Blob transfers on a session: the carrier the session gives its transfer engine (frames
// queued for the session's socket, sealed when the session was sealed for roaming, over
// the media peer's blob channel while one is bound), the inbound path of binary frames,
// and how the session meets the engine and the hub's transfer records. The engine itself
// and the hub's records belong to the transfers area, reached through the slot below.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "server/net/transfer_message.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

// How a transfer engine reaches its peer.
class TransferCarrier {
 public:
  virtual ~TransferCarrier() = default;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& bytes) = 0;
  // The same for a frame the caller gives up: a carrier that queues frames keeps it
  // without a copy.
  virtual bool send_binary_owned(std::string bytes) { return send_binary(bytes); }
  // Takes back the frames given up with send_binary_owned once the carrier is done with
  // them, for the sender to read its next chunks into (their bytes are stale); replaces
  // the previous taker. A carrier that keeps no frames frees them instead.
  virtual void set_frame_return(std::function<void(std::string&&)> taker) { (void)taker; }
  // Bytes handed over and not yet written.
  virtual std::uint64_t buffered_amount() const = 0;
  // Runs every time the carrier drains (the list is kept).
  virtual void on_drained(std::function<void()> callback) = 0;
  // Receives every inbound binary frame; replaces the previous listener.
  virtual void set_frame_listener(std::function<void(const std::string&)> listener) = 0;
  // The same for a listener that keeps the frames it is given: a carrier that holds each
  // inbound frame in a string of its own hands that string over; any other gives a copy.
  virtual void set_owned_frame_listener(std::function<void(std::string&&)> listener) {
    set_frame_listener([listener = std::move(listener)](const std::string& frame) {
      listener(std::string(frame));
    });
  }
  // The largest message the carrier takes, when it has a limit.
  virtual std::optional<std::uint64_t> max_message_size() const = 0;
  // Gives the carrier strings to read inbound messages into: frames the owned listener was
  // given and is done with (their bytes stale, their room kept), or empty ones, so that a
  // message read into one neither allocates nor fills room. A carrier that does not read
  // messages itself ignores it; replaces the previous supply.
  virtual void set_frame_supply(std::function<std::string()> supply) { (void)supply; }
};

// The sealed lane of a session sealed for roaming: frames of kind 0 (text) and 1 (binary).
class FrameSeal {
 public:
  virtual ~FrameSeal() = default;
  // The sealed frame; none when the lane is closed.
  virtual std::optional<std::string> seal(std::uint8_t kind, std::string_view bytes) = 0;
  // (kind, bytes); none when the frame does not open.
  virtual std::optional<std::pair<std::uint8_t, std::string>> open(std::string_view frame) = 0;
};

// A frame for the session's socket. On a sealed session `bytes` are plain and sealed as
// `seal_kind` only when the session writes the frame, so sealed frames leave in the order
// their numbers were given (the session's own messages share the numbering).
struct CarrierFrame {
  bool binary = false;
  std::string bytes;
  std::optional<std::uint8_t> seal_kind;
};

// Senders are woken when the bytes waiting for the socket fall to this or below.
inline constexpr std::uint64_t kCarrierDrainMark = 256 * 1024;

class SocketCarrier final : public TransferCarrier,
                            public std::enable_shared_from_this<SocketCarrier> {
 public:
  // `frames` is the session's queue of frames for its socket, `wake` wakes the session;
  // on the broker path (`websocket` false) nothing goes into the queue.
  static std::shared_ptr<SocketCarrier> create(std::shared_ptr<base::Queue<CarrierFrame>> frames,
                                               std::function<void()> wake, bool websocket);

  bool send_text(const std::string& text) override;
  bool send_binary(const std::string& bytes) override;
  bool send_binary_owned(std::string bytes) override;
  void set_frame_return(std::function<void(std::string&&)> taker) override;
  std::uint64_t buffered_amount() const override;
  void on_drained(std::function<void()> callback) override;
  void set_frame_listener(std::function<void(const std::string&)> listener) override;
  void set_owned_frame_listener(std::function<void(std::string&&)> listener) override;
  std::optional<std::uint64_t> max_message_size() const override;
  void set_frame_supply(std::function<std::string()> supply) override;
  // A string for the session to read its socket's next message into: one from the supply,
  // or an empty one.
  std::string inbound_string() const;

  // Binds the media peer's blob channel carrier (none unbinds); true when that changed.
  bool bind(std::shared_ptr<TransferCarrier> channel);
  // Seals every frame from now on (once, by the roam handshake).
  void set_seal(std::shared_ptr<FrameSeal> seal);
  // Takes nothing until a seal is set (a paired computer's socket).
  void require_seal() { seal_required_.store(true); }
  std::shared_ptr<FrameSeal> seal() const;
  // The session wrote a frame of `length` bytes: the drained callbacks run when the bytes
  // waiting fall from above the mark to it or below.
  void frame_written(std::uint64_t length);
  // The same for the frame itself, which goes back to its sender when it was a plain
  // binary frame.
  void frame_sent(CarrierFrame frame);
  // Hands an inbound frame to the listener, given up by the caller.
  void deliver_inbound(std::string bytes);
  // What the session writes for a queued frame: sealed when the frame asks for it; none
  // when the lane is closed.
  std::optional<std::string> wire_bytes(const CarrierFrame& frame) const;

 private:
  SocketCarrier(std::shared_ptr<base::Queue<CarrierFrame>> frames, std::function<void()> wake,
                bool websocket);
  bool queue_frame(CarrierFrame frame);
  bool send_sealed_or_plain(std::uint8_t kind, const std::string& bytes);
  std::shared_ptr<TransferCarrier> bound() const;
  void drained();

  std::shared_ptr<base::Queue<CarrierFrame>> frames_;
  std::function<void()> wake_;
  const bool websocket_;
  std::atomic<std::uint64_t> queued_bytes_{0};
  std::atomic<bool> seal_required_{false};
  mutable std::mutex bound_mu_;
  std::shared_ptr<TransferCarrier> bound_;
  mutable std::mutex seal_mu_;
  std::shared_ptr<FrameSeal> seal_;
  mutable std::mutex listeners_mu_;
  std::vector<std::function<void()>> drained_;
  std::function<void(std::string&&)> frame_listener_;
  std::function<void(std::string&&)> frame_return_;
  std::function<std::string()> frame_supply_;
};

// What the engine tells the session.
struct IncomingOffer {
  std::string key;       // the offer's key among the peer's offers
  std::string consumer;  // "files", "plugins", "drawing", "desk-clipboard", ...
  std::vector<std::pair<std::string, std::uint64_t>> blobs;  // (hash, size)
  std::uint64_t total_bytes = 0;
  json::Value offer;  // the offer as the peer wrote it
};
struct OfferWithdrawn {
  std::string key;
};
struct TransferProgress {
  json::Value record;
};
// A file offer the peer made while this computer takes no files: the session answers it.
struct OfferRefused {
  std::string key;
  std::string consumer;
};
using TransferEvent = std::variant<IncomingOffer, OfferWithdrawn, TransferProgress, OfferRefused>;

// A session's transfer engine as the session drives it.
class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  // One transfer message from the peer (a sealed text).
  virtual void handle_message(const json::Value& message) = 0;
  // The transfer switch went off: own offers retracted, fetches ended, the peer's offers
  // forgotten (each reported withdrawn). The engine stays usable.
  virtual void close() = 0;
  // The session is ending: everything cancelled, nothing sent; refuses all from now on.
  virtual void shut_down() = 0;
  // Posts the hub's standing offers for the peer (none before admission); true when some
  // offer still waits for the carrier.
  virtual bool post_standing_offers(const std::optional<std::string>& client_id) = 0;
  // The peer is the admitted client with this id (a roam link's: the peer's host id).
  virtual void set_peer(const std::string& /*client_id*/) {}
  // The peer's display name, which the hub's transfer records show for it when nothing of
  // the hub's own names it.
  virtual void set_peer_name(const std::string& /*name*/) {}
  // One transfer message the session's dispatcher decoded.
  virtual void handle_transfer(const net::TransferMessage& /*message*/) {}
};

// The transfers area as a session needs it.
struct TransferSide {
  // The session's engine on its carrier, reporting on `events`, registered with the hub.
  std::function<std::shared_ptr<TransferEngine>(hub::Hub&, std::shared_ptr<TransferCarrier>,
                                                std::shared_ptr<base::Queue<TransferEvent>>)>
      make_engine;
  // A roam link's engine: the same, gated by what a desk peer may use.
  std::function<std::shared_ptr<TransferEngine>(hub::Hub&, std::shared_ptr<TransferCarrier>,
                                                std::shared_ptr<base::Queue<TransferEvent>>)>
      make_desk_engine;
  std::function<void(hub::Hub&, TransferEngine&, const std::string& client_id,
                     const IncomingOffer&)>
      receive_offer;
  std::function<void(hub::Hub&, const std::string& client_id, const std::string& key)>
      withdraw_offer;
  std::function<void(hub::Hub&, const std::string& client_id, const IncomingOffer&)>
      note_plugin_offer;
  std::function<void(hub::Hub&, const std::string& client_id, const std::string& key)>
      drop_plugin_offer;
  std::function<void(hub::Hub&, const TransferProgress&)> note_progress;
  // The admitted peer's connection ended.
  std::function<void(hub::Hub&, const std::string& client_id)> peer_left;
  // Starts fetching one picture of a drawing offer and claiming it when it arrives.
  std::function<void(hub::Hub&, TransferEngine&, const std::string& hash, std::uint64_t size)>
      fetch_drawing_picture;
  // Starts taking a clipboard offer of a crossing in.
  std::function<void(hub::Hub&, const std::string& client_id, const IncomingOffer&)>
      take_clipboard_offer;
  // Offers one local file to a connected peer for `consumer` ("files", "desk-files");
  // answers the transfer id ("out/<peer>/<uuid>") or the refusal's text.
  std::function<Result<std::string>(hub::Hub&, const std::string& peer_id,
                                    const std::filesystem::path& path, const std::string& consumer)>
      send_transfer;
};

namespace slots {
// Unfilled: sessions have no transfer engine (binary frames are dropped).
extern wiring::Slot<std::function<const TransferSide*()>> transfer_side;
}  // namespace slots

// The transfers area, or none while it is not there.
const TransferSide* transfer_side();

// An opened frame of a session on a sealed lane: a binary frame (kind 1) goes to the
// carrier's listener and a transfer message (kind 0, "blob-*") to the engine, both only
// with an engine (an admitted client's); the text of any other kind-0 frame is answered
// for the dispatcher. Unknown kinds are dropped.
std::optional<std::string> route_sealed_frame(TransferEngine* engine, SocketCarrier& carrier,
                                              std::uint8_t kind, std::string bytes);
// The session's inbound path for a binary frame of an admitted client.
void receive_binary_frame(TransferEngine& engine, SocketCarrier& carrier, std::string frame);

// Drawing pictures above this total size are not fetched.
inline constexpr std::uint64_t kDrawingOfferCap = 64ull * 1024 * 1024;
// Fetches the pictures of a peer's drawing offer, unless it is above the cap.
void fetch_drawing_offer(hub::Hub& hub, TransferEngine& engine, const IncomingOffer& offer);
// Whether the client is a paired computer or a paired roam peer of the desk.
bool is_paired_peer(hub::Hub& hub, const std::string& client_id);

// What the session does with one engine event. `crossing` says whether a roam crossing is
// under way. Offers and withdrawals need an admitted client.
void handle_transfer_event(hub::Hub& hub, TransferEngine& engine,
                           const std::optional<std::string>& client_id, bool crossing,
                           const TransferEvent& event);

}  // namespace orvane::session
