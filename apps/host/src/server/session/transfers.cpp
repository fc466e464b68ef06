// The session's side of blob transfers.
#include "server/session/transfers.hpp"

#include "access/gates.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::session {

namespace slots {
wiring::Slot<std::function<const TransferSide*()>> transfer_side("sessions.transfer_side");
}  // namespace slots

namespace {
constexpr std::uint8_t kTextFrame = 0;
constexpr std::uint8_t kBinaryFrame = 1;
}  // namespace

std::shared_ptr<SocketCarrier> SocketCarrier::create(
    std::shared_ptr<base::Queue<CarrierFrame>> frames, std::function<void()> wake, bool websocket) {
  return std::shared_ptr<SocketCarrier>(
      new SocketCarrier(std::move(frames), std::move(wake), websocket));
}

SocketCarrier::SocketCarrier(std::shared_ptr<base::Queue<CarrierFrame>> frames,
                             std::function<void()> wake, bool websocket)
    : frames_(std::move(frames)), wake_(std::move(wake)), websocket_(websocket) {}

std::shared_ptr<TransferCarrier> SocketCarrier::bound() const {
  std::lock_guard lock(bound_mu_);
  return bound_;
}

std::shared_ptr<FrameSeal> SocketCarrier::seal() const {
  std::lock_guard lock(seal_mu_);
  return seal_;
}

void SocketCarrier::set_seal(std::shared_ptr<FrameSeal> seal) {
  std::lock_guard lock(seal_mu_);
  seal_ = std::move(seal);
}

bool SocketCarrier::queue_frame(CarrierFrame frame) {
  const std::uint64_t length = frame.bytes.size();
  queued_bytes_.fetch_add(length);
  if (!frames_->push(std::move(frame))) {
    queued_bytes_.fetch_sub(length);
    return false;
  }
  if (wake_) wake_();
  return true;
}

// A sealed session sends everything as sealed binary frames.
bool SocketCarrier::send_sealed_or_plain(std::uint8_t kind, const std::string& bytes) {
  auto lane = seal();
  if (!lane && seal_required_.load()) return false;
  if (lane) {
    if (auto channel = bound()) {
      auto sealed = lane->seal(kind, bytes);
      if (!sealed) return false;
      return channel->send_binary(*sealed);
    }
    if (!websocket_) return false;
    return queue_frame(CarrierFrame{true, bytes, kind});
  }
  if (auto channel = bound()) {
    return kind == kTextFrame ? channel->send_text(bytes) : channel->send_binary(bytes);
  }
  if (!websocket_) return false;
  return queue_frame(CarrierFrame{kind == kBinaryFrame, bytes});
}

bool SocketCarrier::send_text(const std::string& text) {
  return send_sealed_or_plain(kTextFrame, text);
}

bool SocketCarrier::send_binary(const std::string& bytes) {
  return send_sealed_or_plain(kBinaryFrame, bytes);
}

bool SocketCarrier::send_binary_owned(std::string bytes) {
  // Only a plain frame for the session's own socket goes into its queue as it is.
  if (!seal() && !bound()) {
    if (!websocket_) return false;
    return queue_frame(CarrierFrame{true, std::move(bytes)});
  }
  return send_sealed_or_plain(kBinaryFrame, bytes);
}

std::uint64_t SocketCarrier::buffered_amount() const {
  const auto channel = bound();
  return (channel ? channel->buffered_amount() : 0) + queued_bytes_.load();
}

void SocketCarrier::on_drained(std::function<void()> callback) {
  std::lock_guard lock(listeners_mu_);
  drained_.push_back(std::move(callback));
}

void SocketCarrier::set_frame_return(std::function<void(std::string&&)> taker) {
  std::lock_guard lock(listeners_mu_);
  frame_return_ = std::move(taker);
}

void SocketCarrier::set_frame_listener(std::function<void(const std::string&)> listener) {
  set_owned_frame_listener([listener = std::move(listener)](std::string&& bytes) {
    listener(bytes);
  });
}

void SocketCarrier::set_owned_frame_listener(std::function<void(std::string&&)> listener) {
  std::lock_guard lock(listeners_mu_);
  frame_listener_ = std::move(listener);
}

void SocketCarrier::set_frame_supply(std::function<std::string()> supply) {
  std::lock_guard lock(listeners_mu_);
  frame_supply_ = std::move(supply);
}

std::string SocketCarrier::inbound_string() const {
  std::function<std::string()> supply;
  {
    std::lock_guard lock(listeners_mu_);
    supply = frame_supply_;
  }
  return supply ? supply() : std::string();
}

std::optional<std::uint64_t> SocketCarrier::max_message_size() const {
  const auto channel = bound();
  if (!channel) return std::nullopt;
  return channel->max_message_size();
}

void SocketCarrier::drained() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(listeners_mu_);
    callbacks = drained_;
  }
  for (const auto& c : callbacks) c();
}

void SocketCarrier::deliver_inbound(std::string bytes) {
  std::function<void(std::string&&)> listener;
  {
    std::lock_guard lock(listeners_mu_);
    listener = frame_listener_;
  }
  if (listener) listener(std::move(bytes));
}

std::optional<std::string> SocketCarrier::wire_bytes(const CarrierFrame& frame) const {
  if (!frame.seal_kind) return frame.bytes;
  const auto lane = seal();
  if (!lane) return std::nullopt;
  return lane->seal(*frame.seal_kind, frame.bytes);
}

bool SocketCarrier::bind(std::shared_ptr<TransferCarrier> channel) {
  {
    std::lock_guard lock(bound_mu_);
    if (bound_ == channel) return false;
  }
  if (channel) {
    // The channel never keeps a gone session's carrier alive.
    std::weak_ptr<SocketCarrier> weak = weak_from_this();
    channel->on_drained([weak] {
      if (auto self = weak.lock()) self->drained();
    });
    channel->set_owned_frame_listener([weak](std::string&& bytes) {
      if (auto self = weak.lock()) self->deliver_inbound(std::move(bytes));
    });
  }
  std::lock_guard lock(bound_mu_);
  bound_ = std::move(channel);
  return true;
}

void SocketCarrier::frame_written(std::uint64_t length) {
  std::uint64_t before = queued_bytes_.load();
  std::uint64_t after = 0;
  do {
    after = before - std::min(length, before);
  } while (!queued_bytes_.compare_exchange_weak(before, after));
  if (before > kCarrierDrainMark && after <= kCarrierDrainMark) drained();
}

void SocketCarrier::frame_sent(CarrierFrame frame) {
  const std::uint64_t length = frame.bytes.size();
  if (frame.binary && !frame.seal_kind) {
    std::function<void(std::string&&)> taker;
    {
      std::lock_guard lock(listeners_mu_);
      taker = frame_return_;
    }
    if (taker) taker(std::move(frame.bytes));
  }
  frame_written(length);
}

const TransferSide* transfer_side() {
  auto get = slots::transfer_side.get();
  return get ? get() : nullptr;
}

std::optional<std::string> route_sealed_frame(TransferEngine* engine, SocketCarrier& carrier,
                                              std::uint8_t kind, std::string bytes) {
  if (kind == kBinaryFrame) {
    if (engine) carrier.deliver_inbound(std::move(bytes));
    return std::nullopt;
  }
  if (kind != kTextFrame) return std::nullopt;
  auto message = json::decode_text<json::Value>(bytes);
  const bool transfer = message.ok() && message->is_object() && message->contains("type") &&
                        (*message)["type"].is_string() &&
                        (*message)["type"].get<std::string>().starts_with("blob-");
  if (!transfer) return bytes;
  if (engine) engine->handle_message(*message);
  return std::nullopt;
}

void receive_binary_frame(TransferEngine& engine, SocketCarrier& carrier, std::string frame) {
  auto lane = carrier.seal();
  if (!lane) {
    carrier.deliver_inbound(std::move(frame));
    return;
  }
  auto opened = lane->open(frame);
  if (!opened) return;
  if (opened->first == kBinaryFrame) {
    carrier.deliver_inbound(std::move(opened->second));
  } else if (opened->first == kTextFrame) {
    auto message = json::decode_text<json::Value>(opened->second);
    const bool transfer_message = message.ok() && message->is_object() &&
                                  message->contains("type") && (*message)["type"].is_string();
    if (!transfer_message) {
      log::emit_limited(log::Level::debug, "orvane::server::client_message",
                        "sealed-frame-not-transfer", "",
                        "a sealed frame was not a transfer message");
      return;
    }
    engine.handle_message(*message);
  }
}

void fetch_drawing_offer(hub::Hub& hub, TransferEngine& engine, const IncomingOffer& offer) {
  if (offer.total_bytes > kDrawingOfferCap) {
    log::emit_limited(log::Level::debug, "orvane::hub::drawing_images", "drawing-past-cap", "",
                      "drawing: a picture past the cap was not fetched");
    return;
  }
  const TransferSide* side = transfer_side();
  if (!side || !side->fetch_drawing_picture) return;
  for (const auto& [hash, size] : offer.blobs) side->fetch_drawing_picture(hub, engine, hash, size);
}

bool is_paired_peer(hub::Hub& hub, const std::string& client_id) {
  return access::is_roam_peer(hub, client_id);
}

void handle_transfer_event(hub::Hub& hub, TransferEngine& engine,
                           const std::optional<std::string>& client_id, bool crossing,
                           const TransferEvent& event) {
  const TransferSide* side = transfer_side();
  if (const auto* progress = std::get_if<TransferProgress>(&event)) {
    if (side && side->note_progress) side->note_progress(hub, *progress);
    return;
  }
  if (!client_id) return;  // offers before admission are dropped
  const std::string& id = *client_id;
  if (const auto* gone = std::get_if<OfferWithdrawn>(&event)) {
    if (side && side->drop_plugin_offer) side->drop_plugin_offer(hub, id, gone->key);
    if (side && side->withdraw_offer) side->withdraw_offer(hub, id, gone->key);
    return;
  }
  if (std::holds_alternative<OfferRefused>(event)) return;  // the session answers it
  const auto& offer = std::get<IncomingOffer>(event);
  if (offer.consumer == "plugins" && is_paired_peer(hub, id)) {
    if (side && side->note_plugin_offer) side->note_plugin_offer(hub, id, offer);
    return;
  }
  if (offer.consumer == "drawing") {
    fetch_drawing_offer(hub, engine, offer);
    return;
  }
  if (offer.consumer == "desk-clipboard") {
    if (!crossing) {
      log::emit_limited(log::Level::debug, "orvane::server::session", "clipboard-no-crossing", id,
                        "roam: a clipboard offer with no crossing; ignoring",
                        {{"blobs", std::to_string(offer.blobs.size())},
                         {"bytes", std::to_string(offer.total_bytes)}});
      return;
    }
    if (side && side->take_clipboard_offer) side->take_clipboard_offer(hub, id, offer);
    return;
  }
  if (side && side->receive_offer) side->receive_offer(hub, engine, id, offer);
}

}  // namespace orvane::session
