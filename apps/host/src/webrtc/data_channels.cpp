// A peer's data channels: the five channels of a session with their framed, reassembled
// messages, messages held until a channel opens, and the blob channel's carrier.
#include "webrtc/peer_parts.hpp"

#include "orvane/base/log.hpp"
#include "server/net/client_message.hpp"

namespace orvane::webrtc {

struct ChannelHandle {
  std::string label;
  GstWebRTCDataChannel* channel = nullptr;
  InboundSink inbound;
  std::mutex held_mu;
  std::vector<std::string> held;
  std::atomic<std::uint32_t> next_id{0};
  std::unique_ptr<Reassembler> reassembly;
  // Told once when the client goes over the inbound limits.
  std::function<void()> overrun;
  std::mutex sink_mu;
  BinarySink binary_sink;
  std::mutex drain_mu;
  std::vector<std::function<void()>> drain_listeners;

  ~ChannelHandle() {
    if (channel) g_object_unref(channel);
  }
  bool open() const {
    GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &ready, nullptr);
    return ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  }
  void send_string(const std::string& text) {
    GError* err = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(channel, text.c_str(), &err) && err)
      log::debug(kWebrtcLog, "{} data channel refused a frame: {}", label, err->message);
    if (err) g_error_free(err);
  }
  void flush_held_locked() {
    for (const auto& f : held) send_string(f);
    held.clear();
  }
};

namespace peer_internal {

namespace {

using WeakChannel = std::weak_ptr<ChannelHandle>;
void drop_weak_channel(gpointer data, GClosure*) {
  delete static_cast<WeakChannel*>(data);
}
template <class Fn>
void connect_channel(GstWebRTCDataChannel* ch, const char* signal, Fn callback,
                     const std::shared_ptr<ChannelHandle>& h) {
  g_signal_connect_data(ch, signal, G_CALLBACK(callback), new WeakChannel(h), drop_weak_channel,
                        GConnectFlags(0));
}

void on_channel_text(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto h = static_cast<WeakChannel*>(data)->lock();
  if (!h || !text) return;
  auto frame = read_channel_frame(text);
  if (!frame) {
    log::debug(kWebrtcLog, "undecodable {} data-channel frame: {}", h->label, frame.error().text());
    return;
  }
  auto joined = h->reassembly->take(std::move(*frame));
  if (joined.outcome == Reassembler::Outcome::overrun) {
    std::function<void()> tell;
    {
      std::lock_guard lock(h->sink_mu);
      tell = std::exchange(h->overrun, nullptr);
    }
    if (tell) {
      log::warn(kWebrtcLog,
                "{} data channel: the client went over the bytes a message may hold; ending "
                "its session",
                h->label);
      tell();
    }
    return;
  }
  if (joined.outcome == Reassembler::Outcome::refused) {
    log::debug(kWebrtcLog, "{} data channel: refused a frame beyond the reassembly limits",
               h->label);
    return;
  }
  if (joined.outcome != Reassembler::Outcome::whole) return;
  auto message = net::decode_client_message(joined.text);
  if (!message) {
    log::debug(kWebrtcLog, "undecodable {} data-channel message: {}", h->label,
               message.error().text());
    return;
  }
  if (h->inbound) h->inbound(std::move(*message));
}

void on_channel_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto h = static_cast<WeakChannel*>(data)->lock();
  if (!h) return;
  if (h->label != "blob") {
    log::debug(kWebrtcLog, "dropping a binary frame on the {} data channel", h->label);
    return;
  }
  gsize size = 0;
  const void* p = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  std::lock_guard lock(h->sink_mu);
  if (h->binary_sink) h->binary_sink(static_cast<const std::uint8_t*>(p), size);
}

void on_channel_drained(GstWebRTCDataChannel*, gpointer data) {
  auto h = static_cast<WeakChannel*>(data)->lock();
  if (!h) return;
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(h->drain_mu);
    listeners = h->drain_listeners;
  }
  for (auto& l : listeners) l();
}

void on_channel_open(GstWebRTCDataChannel*, gpointer data) {
  auto h = static_cast<WeakChannel*>(data)->lock();
  if (!h) return;
  log::info(kWebrtcLog, "{} data channel open", h->label);
  std::lock_guard lock(h->held_mu);
  if (h->held.empty()) return;
  log::debug(kWebrtcLog, "{}: sending {} held frames", h->label, h->held.size());
  h->flush_held_locked();
}

std::shared_ptr<ChannelHandle> create_session_channel(GstElement* webrtc, const char* label,
                                                      const InboundSink& inbound,
                                                      const std::shared_ptr<InboundBudget>& budget,
                                                      const std::function<void()>& overrun) {
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(webrtc, "create-data-channel", label, nullptr, &ch);
  if (!ch) {
    log::warn(kWebrtcLog, "could not create the {} data channel; it will use the WebSocket", label);
    return nullptr;
  }
  auto h = std::make_shared<ChannelHandle>();
  h->label = label;
  h->channel = ch;
  h->inbound = inbound;
  h->reassembly = std::make_unique<Reassembler>(budget);
  h->overrun = overrun;
  connect_channel(ch, "on-message-string", on_channel_text, h);
  connect_channel(ch, "on-message-data", on_channel_data, h);
  if (h->label == "blob") {
    g_object_set(ch, "buffered-amount-low-threshold", static_cast<guint64>(262144), nullptr);
    connect_channel(ch, "on-buffered-amount-low", on_channel_drained, h);
  }
  connect_channel(ch, "on-open", on_channel_open, h);
  log::debug(kWebrtcLog, "{} data channel created", label);
  return h;
}

}  // namespace

void create_channels(const StatePtr& st) {
  for (const char* label : kChannelLabels) {
    auto h = create_session_channel(st->webrtc.e, label, st->inbound, st->inbound_budget,
                                    st->inbound_overrun);
    if (h && h->label == "blob") st->blob = std::make_shared<BlobCarrier>(h, st->max_message_size);
    st->channels.push_back(std::move(h));
  }
}

}  // namespace peer_internal

namespace {
std::shared_ptr<ChannelHandle> channel_of(const WebRtcPeer::State& st, std::string_view label) {
  for (const auto& h : st.channels)
    if (h && h->label == label) return h;
  return nullptr;
}
}  // namespace

bool WebRtcPeer::send_on_channel(std::string_view label, const net::HostMessage& message,
                                 bool hold_until_open) {
  return send_text_on_channel(label, net::write_host_message(message), hold_until_open);
}

std::uint64_t WebRtcPeer::channel_buffered_amount(std::string_view label) const {
  auto h = channel_of(*state_, label);
  if (!h || !h->channel) return 0;
  guint64 amount = 0;
  g_object_get(h->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

bool WebRtcPeer::send_text_on_channel(std::string_view label, const std::string& json_text,
                                      bool hold_until_open) {
  auto h = channel_of(*state_, label);
  if (!h) return false;
  const bool was_open = h->open();
  if (!hold_until_open && !was_open) return false;
  const std::uint32_t id = h->next_id.fetch_add(1);
  auto frames = frame_message(h->label, json_text, id);
  std::lock_guard lock(h->held_mu);
  if (was_open) {
    h->flush_held_locked();
    for (const auto& f : frames) h->send_string(f);
    return true;
  }
  if (h->held.size() + frames.size() > kHeldFramesMax) {
    log::warn(kWebrtcLog,
              "{}: dropping a message — {} frames already held for a channel that hasn't opened",
              h->label, h->held.size());
    return false;
  }
  for (auto& f : frames) h->held.push_back(std::move(f));
  if (h->open()) h->flush_held_locked();
  return true;
}

bool WebRtcPeer::has_channel(std::string_view label) const {
  return channel_of(*state_, label) != nullptr;
}

bool WebRtcPeer::channel_open(std::string_view label) const {
  auto h = channel_of(*state_, label);
  return h && h->open();
}

std::size_t WebRtcPeer::channel_count() const {
  std::size_t n = 0;
  for (const auto& h : state_->channels) n += h ? 1 : 0;
  return n;
}

std::shared_ptr<BlobCarrier> WebRtcPeer::blob_carrier() const {
  return state_->blob;
}

BlobCarrier::BlobCarrier(std::shared_ptr<ChannelHandle> channel,
                         std::shared_ptr<std::atomic<std::uint64_t>> max_size)
    : channel_(std::move(channel)), max_size_(std::move(max_size)) {}

bool BlobCarrier::send_text(const std::string& text) {
  if (!channel_->open()) return false;
  const std::uint32_t id = channel_->next_id.fetch_add(1);
  auto pieces = cut_message_text(text);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    channel_->send_string(write_channel_frame(
        ChannelFrame{id, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(pieces.size()),
                     std::string(pieces[i]), false}));
  return true;
}

bool BlobCarrier::send_binary(std::vector<std::uint8_t> bytes) {
  if (!channel_->open()) return false;
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer d) { delete static_cast<std::vector<std::uint8_t>*>(d); }, owned);
  GError* err = nullptr;
  bool ok = gst_webrtc_data_channel_send_data_full(channel_->channel, b, &err);
  if (err) g_error_free(err);
  g_bytes_unref(b);
  return ok;
}

std::uint64_t BlobCarrier::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

void BlobCarrier::on_drained(std::function<void()> listener) {
  std::lock_guard lock(channel_->drain_mu);
  channel_->drain_listeners.push_back(std::move(listener));
}

void BlobCarrier::set_binary_sink(BinarySink sink) {
  std::lock_guard lock(channel_->sink_mu);
  channel_->binary_sink = std::move(sink);
}

std::optional<std::uint64_t> BlobCarrier::max_message_size() const {
  auto v = max_size_->load();
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace orvane::webrtc
