#include "webrtc/peer.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "audio_capture/host_audio.hpp"
#include "camera_ext/vcam_server.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "surface/camera_preview.hpp"
#include "webrtc/channel_frames.hpp"
#include "webrtc/feed_rules.hpp"
#include "webrtc/inbound_camera.hpp"
#include "webrtc/inbound_mic.hpp"
#include "webrtc/path_rate.hpp"
#include "webrtc/shared_capture.hpp"

namespace orvane::webrtc {

namespace peer_internal {

constexpr auto kNoMediaAfter = std::chrono::seconds(8);
constexpr auto kNoOfferAfter = std::chrono::seconds(15);
constexpr std::array<const char*, 5> kChannelLabels = {"input", "sync", "control", "term", "blob"};

struct GstRef {
  GstElement* e = nullptr;
  GstRef() = default;
  explicit GstRef(GstElement* owned) : e(owned) {}
  GstRef(GstRef&& o) noexcept : e(std::exchange(o.e, nullptr)) {}
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) {
      reset();
      e = std::exchange(o.e, nullptr);
    }
    return *this;
  }
  ~GstRef() { reset(); }
  void reset() {
    if (e) gst_object_unref(e);
    e = nullptr;
  }
};

bool has_factory_peer(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

bool ensure_gstreamer() {
  auto ready = platform::ensure_gstreamer();
  if (!ready.ok()) log::error(kWebrtcLog, "GStreamer init failed: {}", ready.error_text());
  return ready.ok();
}

struct LastPush {
  std::mutex mu;
  std::optional<MirrorFrame> frame;
  std::optional<std::chrono::steady_clock::time_point> at;
};

// Paces a paired-computer viewer. Each source has a gate of its own, so that a frame held
// for one source never enters another source's appsrc.
struct FrameGate {
  std::mutex mu;
  std::optional<MirrorFrame> held;
  std::atomic<std::uint32_t> interval_ms{0};
  std::optional<MirrorFrame> take_held() {
    std::lock_guard lock(mu);
    return std::exchange(held, std::nullopt);
  }
};

}  // namespace peer_internal
using namespace peer_internal;

// A viewer's place in an encode group: the viewer's own appsrc for that source's encoded
// pictures, and the bitrate the viewer's path asks for.
struct EncodeMember {
  std::uint64_t id = 0;
  GstRef appsrc;
  GstCaps* caps = nullptr;  // the caps last set on `appsrc`, owned; under the group's lock
  bool keyed = false;       // a keyframe went in: the pictures after it decode
  std::atomic<std::uint32_t> want_kbps{0};
  std::atomic<bool> gone{false};
  EncodeMember() = default;
  EncodeMember(const EncodeMember&) = delete;
  EncodeMember& operator=(const EncodeMember&) = delete;
  ~EncodeMember() {
    if (caps) gst_caps_unref(caps);
  }
};

// One conversion and one encoder of a source at one stream setting (codec, tier, size,
// rate), shared by every viewer that shows that source at that setting. Its encoded
// pictures go into each member's appsrc, so that each viewer pays and sends them on its own
// and keeps its own path estimate; the encoder runs at the lowest bitrate its members ask
// for. The pictures come from one member's capture subscription at a time (the feeder).
struct EncodeGroup {
  std::string key;
  std::string source_id;
  GstRef pipeline;
  GstRef appsrc;  // none for a test picture
  GstRef encoder;
  std::atomic<std::uint32_t> fps{30};
  std::shared_ptr<LastPush> last;   // none for a test picture
  std::shared_ptr<FrameGate> gate;  // only in the group of a paired-computer viewer
  base::OwnedThread keepalive;
  std::mutex caps_mu;
  std::uint32_t caps_w = 0, caps_h = 0, caps_fps = 0;
  bool caps_padded = false;
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> feeder{0};
  std::mutex members_mu;
  std::vector<std::shared_ptr<EncodeMember>> members;
  std::chrono::steady_clock::time_point key_asked{};
  std::mutex rate_mu;
  std::uint32_t applied_kbps = 0;
  EncodeGroup() = default;
  EncodeGroup(const EncodeGroup&) = delete;
  EncodeGroup& operator=(const EncodeGroup&) = delete;
  ~EncodeGroup();
};

// One source of a viewer: the viewer's appsrc and its hold on the source's encode group.
struct Branch {
  std::string source_id;
  GstRef appsrc;
  std::mutex mu;  // guards the four below, which a tier change replaces
  std::string key;
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  SourceSubscription subscription;
  Branch() = default;
  Branch(const Branch&) = delete;
  Branch& operator=(const Branch&) = delete;
  ~Branch();
  std::shared_ptr<EncodeGroup> current_group() {
    std::lock_guard lock(mu);
    return group;
  }
};

struct WebRtcPeer::State {
  std::vector<std::string> mirrors;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  GstRef pipeline;
  GstRef webrtc;
  std::vector<std::unique_ptr<Branch>> branches;
  bool paired_computer = false;
  GstRef audsrc;
  std::atomic<bool> stop{false}, failed{false}, audio_on{false}, offered{false}, playing{false};
  std::shared_ptr<std::atomic<std::uint64_t>> max_message_size =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::shared_ptr<ChannelHandle>>
      channels;  // set before the pipeline plays, then read only
  std::shared_ptr<BlobCarrier> blob;
  OutboundSink outbound;
  InboundSink inbound;
  // The partial inbound messages of all five channels count against one budget.
  std::shared_ptr<InboundBudget> inbound_budget = std::make_shared<InboundBudget>();
  std::function<void()> inbound_overrun;
  std::uint32_t epoch = 0;
  VideoCodec codec = VideoCodec::H264;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> client_slot;
  base::OwnedThread bus_thread, audio_thread;
  std::mutex limits_mu;
  TierRow limits{};
  std::mutex estimator_mu;
  GstRef estimator;
  // Without an estimator element: the estimate from the receiver's reports.
  std::unique_ptr<PathRateEstimator> path_estimator;
  SubscribeFn subscribe;
  PipelinePlan plan;  // what the sources' encoders are made of

  void send_out(net::HostMessage m) {
    if (outbound) outbound(std::move(m));
  }
};

namespace {

using StatePtr = std::shared_ptr<WebRtcPeer::State>;
using WeakState = std::weak_ptr<WebRtcPeer::State>;

void drop_weak_state(gpointer data, GClosure*) {
  delete static_cast<WeakState*>(data);
}

template <class Fn>
gulong connect_weak(gpointer instance, const char* signal, Fn callback, const StatePtr& state) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WeakState(state),
                               drop_weak_state, GConnectFlags(0));
}

StatePtr lock_state(gpointer data) {
  return static_cast<WeakState*>(data)->lock();
}

// ---- negotiation ----

void offer_ready(GstPromise* promise, gpointer data) {
  auto st = lock_state(data);
  GstPromiseResult result = gst_promise_wait(promise);
  if (!st) {
    gst_promise_unref(promise);
    return;
  }
  if (result != GST_PROMISE_RESULT_REPLIED) {
    log::warn(kWebrtcLog, "create-offer failed: {}", static_cast<int>(result));
    gst_promise_unref(promise);
    return;
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply) {
    log::warn(kWebrtcLog, "create-offer produced no reply");
    gst_promise_unref(promise);
    return;
  }
  GstWebRTCSessionDescription* offer = nullptr;
  if (!gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr) ||
      !offer) {
    log::warn(kWebrtcLog,
              "create-offer reply missing offer: no field \"offer\" of a session description");
    gst_promise_unref(promise);
    return;
  }
  gst_promise_unref(promise);
  g_signal_emit_by_name(st->webrtc.e, "set-local-description", offer, nullptr);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  gst_webrtc_session_description_free(offer);
  if (!text) {
    log::warn(kWebrtcLog, "offer SDP not serializable: no text");
    return;
  }
  std::string sdp(text);
  g_free(text);
  auto pairing = pair_video_mids(sdp, st->mirrors);
  for (const auto& id : pairing.unnamed)
    log::warn(kWebrtcLog, "offer has a video m-line with no mid; {} unnameable", id);
  net::host::WebrtcOffer msg;
  msg.sdp = std::move(sdp);
  msg.epoch = st->epoch;
  for (auto& [mid, source] : pairing.pairs)
    msg.mirrors.push_back(net::host::MirrorTrack{mid, source});
  st->send_out(std::move(msg));
}

void request_offer(const StatePtr& st) {
  GstPromise* promise = gst_promise_new_with_change_func(
      offer_ready, new WeakState(st), [](gpointer d) { delete static_cast<WeakState*>(d); });
  g_signal_emit_by_name(st->webrtc.e, "create-offer", nullptr, promise);
}

void on_negotiation_needed(GstElement*, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  if (st->offered.exchange(true)) {
    log::debug(kWebrtcLog, "ignoring on-negotiation-needed after the offer");
    return;
  }
  request_offer(st);
}

void on_ice_candidate(GstElement*, guint m_line, gchar* candidate, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  net::host::WebrtcIce msg;
  msg.candidate = candidate ? candidate : "";
  msg.sdp_m_line_index = m_line;
  msg.epoch = st->epoch;
  st->send_out(std::move(msg));
}

bool force_group_keyframe(EncodeGroup& g) {
  if (!g.encoder.e) return false;
  GstPad* pad = gst_element_get_static_pad(g.encoder.e, "src");
  if (!pad) return false;
  GstStructure* s =
      gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
  const bool sent = gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
  gst_object_unref(pad);
  return sent;
}

bool force_keyframe(WebRtcPeer::State& st) {
  bool any = false;
  for (const auto& b : st.branches)
    if (auto g = b->current_group(); g && force_group_keyframe(*g)) any = true;
  return any;
}

void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && force_keyframe(*st))
    log::debug(kWebrtcLog, "forced keyframe on peer connect");
}

// ---- loss recovery and inbound transceivers ----

bool class_has(gpointer object, const char* property) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), property) != nullptr;
}

void configure_loss_recovery(GstWebRTCRTPTransceiver* trans, const LossRecovery& lr) {
  if (class_has(trans, "do-nack"))
    g_object_set(trans, "do-nack", TRUE, nullptr);
  else
    log::debug(kWebrtcLog, "transceiver has no `do-nack` property; RTX not enabled");
  if (!lr.fec) return;
  if (!class_has(trans, "fec-type")) {
    log::debug(kWebrtcLog, "transceiver has no `fec-type` property; FEC not enabled");
    return;
  }
  gst_util_set_object_arg(G_OBJECT(trans), "fec-type", "ulp-red");
  g_object_set(trans, "fec-percentage", static_cast<guint>(lr.fec_pct), nullptr);
  log::info(kWebrtcLog, "ULPFEC enabled on transceiver ({}%)", lr.fec_pct);
}

struct LossRecoveryBox {
  LossRecovery lr;
};

void on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* trans, gpointer data) {
  configure_loss_recovery(trans, static_cast<LossRecoveryBox*>(data)->lr);
}

// Chrome refuses a whole offer that asks for NACK on an Opus m-line.
void clear_nack(GstWebRTCRTPTransceiver* trans) {
  if (trans && class_has(trans, "do-nack")) g_object_set(trans, "do-nack", FALSE, nullptr);
}

void clear_opus_nack(GstElement* pipeline, GstElement* webrtc) {
  bool done = false;
  if (GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "audpay")) {
    GstPad* src = gst_element_get_static_pad(pay, "src");
    GstPad* next = src ? gst_pad_get_peer(src) : nullptr;
    GstElement* filter = next ? gst_pad_get_parent_element(next) : nullptr;
    GstPad* fsrc = filter ? gst_element_get_static_pad(filter, "src") : nullptr;
    GstPad* sinkpad = fsrc ? gst_pad_get_peer(fsrc) : nullptr;
    if (sinkpad && GST_PAD_PARENT(sinkpad) == webrtc && class_has(sinkpad, "transceiver")) {
      GstWebRTCRTPTransceiver* trans = nullptr;
      g_object_get(sinkpad, "transceiver", &trans, nullptr);
      if (trans) {
        clear_nack(trans);
        gst_object_unref(trans);
        done = true;
        log::debug(kWebrtcLog, "cleared NACK/RTX on the Opus transceiver");
      }
    }
    for (GstPad* pad : {src, next, fsrc, sinkpad})
      if (pad) gst_object_unref(pad);
    if (filter) gst_object_unref(filter);
    gst_object_unref(pay);
  }
  if (!done)
    log::debug(kWebrtcLog, "audio transceiver pad not found; leaving loss-recovery default");
}

void add_camera_transceiver(GstElement* webrtc) {
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=(string)video,encoding-name=(string)H264,"
      "clock-rate=(int)90000,payload=(int)97");
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                        caps, &trans);
  gst_caps_unref(caps);
  if (trans) gst_object_unref(trans);
  log::debug(kWebrtcLog, "added recvonly camera transceiver (inbound client webcam)");
}

void add_mic_transceiver(GstElement* webrtc) {
  GstCaps* caps = gst_caps_from_string(
      "application/x-rtp,media=(string)audio,encoding-name=(string)OPUS,"
      "clock-rate=(int)48000,encoding-params=(string)2,payload=(int)112");
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                        caps, &trans);
  gst_caps_unref(caps);
  if (!trans) {
    log::warn(kWebrtcLog,
              "add-transceiver gave back no mic transceiver; NACK may stay on the inbound Opus "
              "m-line, which Chrome "
              "answers by rejecting the whole offer");
    return;
  }
  clear_nack(trans);
  gst_object_unref(trans);
  log::debug(kWebrtcLog, "added recvonly mic transceiver (inbound client microphone)");
}

// ---- inbound camera and microphone ----

// The client's camera and microphone go to their decode bins (inbound_camera.hpp,
// inbound_mic.hpp); any other inbound pad ends in a sink.
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto st = lock_state(data);
  if (!st || st->stop) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string media, encoding;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* v = gst_structure_get_string(s, "media")) media = v;
    if (const char* v = gst_structure_get_string(s, "encoding-name")) encoding = v;
  }
  if (caps) gst_caps_unref(caps);
  if (st->hub) {
    const InboundPadContext ctx{st->hub, st->client_slot, st->pipeline.e};
    if (is_inbound_camera(media, encoding)) {
      on_inbound_camera_pad(pad, ctx);
      return;
    }
    if (is_inbound_mic(media, encoding)) {
      on_inbound_mic_pad(pad, ctx, [] {
        static const auto endpoints = platform::pulse_audio_endpoints();
        return platform::probe_audio_cable(*endpoints);
      });
      return;
    }
  }
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description("fakesink sync=false async=false", TRUE, &err);
  if (err) {
    log::warn(kWebrtcLog, "inbound {} branch not built: {}", media, err->message);
    g_error_free(err);
    return;
  }
  gst_bin_add(GST_BIN(st->pipeline.e), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
  if (sinkpad) {
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
  }
}

// ---- data channels ----

}  // namespace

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

void create_channels(const StatePtr& st) {
  for (const char* label : kChannelLabels) {
    auto h = create_session_channel(st->webrtc.e, label, st->inbound, st->inbound_budget,
                                    st->inbound_overrun);
    if (h && h->label == "blob") st->blob = std::make_shared<BlobCarrier>(h, st->max_message_size);
    st->channels.push_back(std::move(h));
  }
}

// ---- ICE servers ----

// ORVANE_WEBRTC_ICE_ADDRESSES (comma-separated) limits candidate gathering to those local
// addresses; the ICE agent otherwise skips loopback interfaces. Tests set it to 127.0.0.1.
void restrict_ice_addresses(GstElement* webrtc) {
  const auto list = env_text("ORVANE_WEBRTC_ICE_ADDRESSES");
  if (!list || list->empty()) return;
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  if (g_signal_lookup("add-local-ip-address", G_OBJECT_TYPE(ice)) == 0) {
    log::warn(kWebrtcLog, "the ICE agent takes no local address list; gathering on all");
    g_object_unref(ice);
    return;
  }
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string address(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (address.empty()) continue;
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
    if (!ok) log::warn(kWebrtcLog, "the ICE agent refused the local address {}", address);
  }
  g_object_unref(ice);
}

void apply_stun_server(GstElement* webrtc, const std::optional<std::string>& stun) {
  if (!stun) return;
  auto value = stun_server_value(*stun);
  g_object_set(webrtc, "stun-server", value.c_str(), nullptr);
  log::debug(kWebrtcLog, "webrtc STUN server set to {}", value);
}

void add_turn_servers(GstElement* webrtc, const std::vector<net::TurnServer>& servers) {
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto full = turn_server_url(url, server.username, server.credential);
      if (!full) {
        log::warn(kWebrtcLog, "skipping malformed TURN url: {}", url);
        continue;
      }
      gboolean ok = FALSE;
      g_signal_emit_by_name(webrtc, "add-turn-server", full->c_str(), &ok);
      // Only the url as configured is logged, never the one carrying the credentials.
      if (ok)
        log::debug(kWebrtcLog, "webrtc TURN server added ({})", url);
      else
        log::warn(kWebrtcLog, "webrtcbin rejected TURN server ({})", url);
    }
  }
}

// ---- threads ----

// Runs a shared encoder at the lowest bitrate its viewers ask for: a picture the slowest
// path cannot carry is of no use to it.
void apply_group_bitrate(EncodeGroup& g) {
  std::uint32_t kbps = 0;
  {
    std::lock_guard lock(g.members_mu);
    for (const auto& m : g.members) {
      const std::uint32_t want = m->want_kbps.load();
      if (want != 0 && (kbps == 0 || want < kbps)) kbps = want;
    }
  }
  if (kbps == 0 || !g.encoder.e) return;
  std::lock_guard lock(g.rate_mu);
  if (kbps == g.applied_kbps) return;
  g.applied_kbps = kbps;
  set_encoder_bitrate(g.encoder.e, kbps);
}

// Gives the encoders their share of an estimate, within the tier's bounds.
void apply_estimate(WebRtcPeer::State& st, std::uint32_t bps) {
  std::uint32_t min_kbps, max_kbps;
  {
    std::lock_guard lock(st.limits_mu);
    min_kbps = st.limits.min_kbps;
    max_kbps = st.limits.max_kbps;
  }
  const std::uint32_t kbps = std::clamp<std::uint32_t>(bps / 1000, min_kbps, max_kbps);
  const std::size_t count = st.branches.empty() ? 1 : st.branches.size();
  for (const auto& b : st.branches) {
    std::shared_ptr<EncodeGroup> group;
    {
      std::lock_guard lock(b->mu);
      if (!b->member) continue;
      b->member->want_kbps = static_cast<std::uint32_t>(kbps / count);
      group = b->group;
    }
    apply_group_bitrate(*group);
  }
  log::trace(kWebrtcLog, "adaptive bitrate -> {} kbps over {} branches", kbps, st.branches.size());
}

// ---- the estimate from the receiver's reports ----

constexpr auto kPathReportPeriod = std::chrono::milliseconds(500);

std::optional<double> number_field(const GstStructure* s, const char* name) {
  const GValue* v = gst_structure_get_value(s, name);
  if (!v) return std::nullopt;
  if (G_VALUE_HOLDS_DOUBLE(v)) return g_value_get_double(v);
  if (G_VALUE_HOLDS_FLOAT(v)) return g_value_get_float(v);
  if (G_VALUE_HOLDS_UINT64(v)) return static_cast<double>(g_value_get_uint64(v));
  if (G_VALUE_HOLDS_INT64(v)) return static_cast<double>(g_value_get_int64(v));
  if (G_VALUE_HOLDS_UINT(v)) return g_value_get_uint(v);
  if (G_VALUE_HOLDS_INT(v)) return g_value_get_int(v);
  return std::nullopt;
}

struct StatsWalk {
  PathReport report;
  bool any_outbound = false;
};

gboolean walk_stats_field(GQuark, const GValue* value, gpointer data) {
  auto* walk = static_cast<StatsWalk*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  GstWebRTCStatsType type;
  if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                              reinterpret_cast<gint*>(&type))) {
    return TRUE;
  }
  if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
    if (auto bytes = number_field(s, "bytes-sent")) {
      walk->report.bytes_sent += static_cast<std::uint64_t>(*bytes);
      walk->any_outbound = true;
    }
  } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
    // The worst stream speaks for the path.
    if (auto lost = number_field(s, "fraction-lost")) {
      walk->report.fraction_lost = std::max(walk->report.fraction_lost.value_or(0), *lost);
    }
    if (auto rtt = number_field(s, "round-trip-time"); rtt && *rtt > 0) {
      walk->report.round_trip_s = std::max(walk->report.round_trip_s.value_or(0), *rtt);
    }
    if (auto jitter = number_field(s, "jitter")) {
      walk->report.jitter_s = std::max(walk->report.jitter_s.value_or(0), *jitter);
    }
  }
  return TRUE;
}

void on_path_stats(GstPromise* promise, gpointer data) {
  auto st = static_cast<WeakState*>(data)->lock();
  if (!st || st->stop || gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return;
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply) return;
  StatsWalk walk;
  walk.report.at = std::chrono::steady_clock::now();
  gst_structure_foreach(reply, walk_stats_field, &walk);
  if (!walk.any_outbound) return;
  PathStep step = PathStep::none;
  std::uint32_t bps = 0;
  double sent = 0;
  {
    std::lock_guard lock(st->estimator_mu);
    if (!st->path_estimator) return;
    step = st->path_estimator->update(walk.report);
    bps = st->path_estimator->estimate_bps();
    sent = st->path_estimator->sent_bps();
  }
  if (step == PathStep::none) return;
  if (log::enabled(log::Level::debug, kWebrtcLog)) {
    const char* direction = step == PathStep::up          ? "up"
                            : step == PathStep::down_loss ? "down-loss"
                                                          : "down-delay";
    log::emit(
        log::Level::debug, kWebrtcLog, "adaptive bitrate step",
        {{"step", direction},
         {"estimate_kbps", std::to_string(bps / 1000)},
         {"sent_kbps", std::to_string(static_cast<std::uint64_t>(sent / 1000))},
         {"lost_percent",
          std::to_string(static_cast<int>(walk.report.fraction_lost.value_or(0) * 100 + 0.5))},
         {"round_trip_ms",
          std::to_string(static_cast<int>(walk.report.round_trip_s.value_or(0) * 1000 + 0.5))}});
  }
  apply_estimate(*st, bps);
}

// Asks webrtcbin for its statistics; the answer comes back on webrtcbin's thread.
void request_path_stats(const StatePtr& st) {
  if (!st->webrtc.e) return;
  GstPromise* promise = gst_promise_new_with_change_func(
      on_path_stats, new WeakState(st), [](gpointer d) { delete static_cast<WeakState*>(d); });
  g_signal_emit_by_name(st->webrtc.e, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

void watch_peer_bus(const StatePtr& st, std::string label) {
  GstBus* bus = gst_element_get_bus(st->pipeline.e);
  if (!bus) return;
  WeakState weak = st;
  st->bus_thread = base::OwnedThread("orvane-webrtc-bus", [bus, weak,
                                                           label](const base::CancelToken& token) {
    auto next_report = std::chrono::steady_clock::now() + kPathReportPeriod;
    while (!token.cancelled()) {
      auto s = weak.lock();
      if (!s || s->stop) break;
      if (std::chrono::steady_clock::now() >= next_report) {
        next_report += kPathReportPeriod;
        bool estimating = false;
        {
          std::lock_guard lock(s->estimator_mu);
          estimating = s->path_estimator != nullptr;
        }
        if (estimating && s->playing) request_path_stats(s);
      }
      s.reset();
      GstMessage* msg = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
      if (!msg) continue;
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING ||
          GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* dbg = nullptr;
        bool is_error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        if (is_error)
          gst_message_parse_error(msg, &err, &dbg);
        else
          gst_message_parse_warning(msg, &err, &dbg);
        gchar* path =
            GST_MESSAGE_SRC(msg) ? gst_object_get_path_string(GST_MESSAGE_SRC(msg)) : nullptr;
        std::string where = path ? path : "?";
        std::string text = err ? err->message : "";
        std::string detail = dbg ? dbg : "";
        g_free(path);
        g_free(dbg);
        if (err) g_error_free(err);
        if (!is_error) {
          log::debug(kWebrtcLog, "webrtc[{}] warning from {}: {} ({})", label, where, text, detail);
        } else if (auto s2 = weak.lock(); s2 && !s2->failed.exchange(true)) {
          log::warn(kWebrtcLog, "webrtc[{}] pipeline error from {}: {} ({})", label, where, text,
                    detail);
        }
      }
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
  });
}

void drop_chunk_holder(gpointer data) {
  delete static_cast<audio_capture::Chunk*>(data);
}

// One buffer into the Opus branch, stamped by the count of sample frames sent so far: the
// chunk's bytes without copying, or zeroed bytes of `silence` frames.
bool push_sound(GstElement* audsrc, const audio_capture::Chunk& chunk, std::uint64_t silence,
                std::uint64_t& sent) {
  GstBuffer* buf = nullptr;
  std::uint64_t frames = 0;
  if (chunk) {
    frames = chunk->size() / audio_capture::kFrameBytes;
    if (frames == 0) return true;
    auto* holder = new audio_capture::Chunk(chunk);
    buf = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(chunk->data()), chunk->size(), 0,
        frames * audio_capture::kFrameBytes, holder, drop_chunk_holder);
  } else {
    frames = silence;
    if (frames == 0) return true;
    const gsize bytes = frames * audio_capture::kFrameBytes;
    buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buf, 0, 0, bytes);
  }
  GST_BUFFER_PTS(buf) = sample_frames_to_ns(sent);
  GST_BUFFER_DURATION(buf) = sample_frames_to_ns(frames);
  if (gst_app_src_push_buffer(GST_APP_SRC(audsrc), buf) != GST_FLOW_OK) return false;
  sent += frames;
  return true;
}

// Keeps the Opus track on the clock: the host's sound while the client may hear it, silence
// otherwise or when the sound is late, stamped by the samples sent rather than by arrival.
void run_audio_pump(const StatePtr& st) {
  WeakState weak = st;
  st->audio_thread = base::OwnedThread("orvane-audio-pump", [weak](const base::CancelToken& token) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kCycle = std::chrono::milliseconds(20);
    const auto started = Clock::now();
    std::uint64_t sent = 0;
    std::unique_ptr<audio_capture::HostAudioSubscription> sound;
    std::optional<Clock::time_point> resubscribe_at;
    const auto expected = [&] { return expected_sample_frames(Clock::now() - started); };
    while (!token.cancelled()) {
      std::shared_ptr<hub::Hub> hub;
      GstRef audsrc;
      bool on = false;
      {
        auto s = weak.lock();
        if (!s || s->stop || !s->audsrc.e) break;
        audsrc = GstRef(GST_ELEMENT(gst_object_ref(s->audsrc.e)));
        hub = s->hub;
        on = s->audio_on.load();
      }
      if (on && hub && !sound && (!resubscribe_at || Clock::now() >= *resubscribe_at)) {
        sound = audio_capture::start_host_audio_capture(*hub);
        resubscribe_at.reset();
      }
      if (!on || !sound) {
        sound.reset();
        std::this_thread::sleep_for(kCycle);
        if (!push_sound(audsrc.e, nullptr, silence_owed(expected(), sent), sent)) break;
        continue;
      }
      bool closed = false;
      if (auto chunk = sound->receive(kCycle, &closed)) {
        if (chunk_ahead_of_clock(expected(), sent)) continue;
        if (!push_sound(audsrc.e, *chunk, 0, sent)) break;
      } else if (closed) {
        // The capture ended; a new one is asked for a little later.
        sound.reset();
        resubscribe_at = Clock::now() + std::chrono::seconds(1);
      } else if (!push_sound(audsrc.e, nullptr, gap_silence(expected(), sent), sent)) {
        break;
      }
    }
  });
}

// ---- shared encoders ----

bool has_property(GstElement* e, const char* name);
GstElement* element_named(GstElement* pipeline, const std::string& name);

void drop_frame_holder(gpointer data) {
  delete static_cast<std::shared_ptr<const void>*>(data);
}

GstFlowReturn push_frame_buffer(EncodeGroup& g, const MirrorFrame& f) {
  std::uint32_t fps = std::max<std::uint32_t>(g.fps.load(), 1);
  {
    std::lock_guard lock(g.caps_mu);
    if (f.width != g.caps_w || f.height != g.caps_h || fps != g.caps_fps ||
        f.padded != g.caps_padded) {
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                          f.padded ? "BGRx" : "BGRA", "width",
                                          G_TYPE_INT, static_cast<int>(f.width), "height",
                                          G_TYPE_INT, static_cast<int>(f.height), "framerate",
                                          GST_TYPE_FRACTION, static_cast<int>(fps), 1, nullptr);
      // An H.264 encoder's even sides: black on the right and at the bottom, not a stretch. Set
      // before the caps go out: the streaming thread may take them on at once, and an encoder
      // that met the odd sides first does not start.
      if (GstElement* even = element_named(g.pipeline.e, "even")) {
        const auto [ew, eh] = platform::h264_frame_size(f.width, f.height);
        g_object_set(even, "right", -static_cast<gint>(ew - f.width), "bottom",
                     -static_cast<gint>(eh - f.height), nullptr);
        gst_object_unref(even);
      }
      gst_app_src_set_caps(GST_APP_SRC(g.appsrc.e), caps);
      gst_caps_unref(caps);
      g.caps_w = f.width;
      g.caps_h = f.height;
      g.caps_fps = fps;
      g.caps_padded = f.padded;
      log::info(kWebrtcLog, "webrtc frames: {}x{} {} at {} fps", f.width, f.height,
                f.padded ? "BGRx" : "BGRA", fps);
    }
  }
  const std::size_t size = static_cast<std::size_t>(f.stride) * f.height;
  auto* holder = new std::shared_ptr<const void>(f.keeper());
  GstBuffer* buf =
      gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(f.data()),
                                  size, 0, size, holder, drop_frame_holder);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
  gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(f.stride)};
  gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE,
                                 f.padded ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_BGRA, f.width,
                                 f.height, 1, offsets, strides);
  return gst_app_src_push_buffer(GST_APP_SRC(g.appsrc.e), buf);
}

void note_push(EncodeGroup& g, const MirrorFrame& f) {
  std::lock_guard lock(g.last->mu);
  g.last->frame = f;
  g.last->at = std::chrono::steady_clock::now();
}

// A captured picture from a member's subscription; only the feeder's go in, the others'
// are the same pictures again.
bool feed_group(const std::shared_ptr<EncodeGroup>& g, const EncodeMember& m,
                const MirrorFrame& f) {
  if (m.gone || g->feeder.load() != m.id) return true;
  if (!f.data() || f.width == 0 || f.height == 0 || f.stride < f.width * 4 ||
      f.size() < static_cast<std::size_t>(f.stride) * f.height)
    return true;  // a malformed picture is dropped, the delivery goes on
  if (g->gate) {
    std::optional<FeedMillis> since;
    {
      std::lock_guard lock(g->last->mu);
      if (g->last->at)
        since =
            std::chrono::duration_cast<FeedMillis>(std::chrono::steady_clock::now() - *g->last->at);
    }
    std::lock_guard lock(g->gate->mu);
    if (admit_frame(g->gate->interval_ms.load(), since) == GateDecision::hold) {
      g->gate->held = f;
      return true;
    }
    g->gate->held.reset();
  }
  GstFlowReturn flow = push_frame_buffer(*g, f);
  if (flow == GST_FLOW_OK)
    note_push(*g, f);
  else if (flow != GST_FLOW_FLUSHING && flow != GST_FLOW_EOS)
    log::debug(kWebrtcLog, "appsrc push failed: {}", gst_flow_get_name(flow));
  return true;
}

// Re-sends the last picture of a source whose picture does not change, and the newest
// frame a paced viewer was kept from.
void run_source_keepalive(const std::shared_ptr<EncodeGroup>& group) {
  std::weak_ptr<EncodeGroup> weak = group;
  group->keepalive =
      base::OwnedThread("orvane-webrtc-keepalive", [weak](const base::CancelToken& token) {
        bool logged = false;
        // The wait ends at the group's end, which joins this thread.
        while (!token.wait_for(std::chrono::milliseconds(250))) {
          auto g = weak.lock();
          if (!g || token.cancelled()) break;
          const std::uint32_t interval = g->gate ? g->gate->interval_ms.load() : 0;
          std::optional<MirrorFrame> frame;
          {
            std::lock_guard lock(g->last->mu);
            if (!g->last->at) continue;
            auto since = std::chrono::duration_cast<FeedMillis>(std::chrono::steady_clock::now() -
                                                                *g->last->at);
            bool holds = false;
            if (g->gate) {
              std::lock_guard glock(g->gate->mu);
              holds = g->gate->held.has_value();
            }
            switch (keepalive_choice(interval, since, holds)) {
              case KeepaliveChoice::nothing:
                continue;
              case KeepaliveChoice::held_frame:
                frame = g->gate->take_held();
                break;
              case KeepaliveChoice::last_frame:
                frame = g->last->frame;
                break;
            }
          }
          if (!frame) continue;
          if (push_frame_buffer(*g, *frame) != GST_FLOW_OK) break;
          if (!logged) {
            log::debug(kWebrtcLog, "static-source keepalive active for {}", g->source_id);
            logged = true;
          }
          note_push(*g, *frame);
        }
      });
}

// Asks the encoder for a keyframe for a member that has none yet, at most twice a second.
void ask_member_keyframe(EncodeGroup& g) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(g.members_mu);
    if (now - g.key_asked < std::chrono::milliseconds(500)) return;
    g.key_asked = now;
  }
  force_group_keyframe(g);
}

// An encoded picture, handed to every member: the same memory, stamped again by each
// viewer's appsrc on its own pipeline's clock. A member takes pictures from a keyframe on.
GstFlowReturn on_encoded_sample(GstAppSink* sink, gpointer data) {
  auto* g = static_cast<EncodeGroup*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  bool want_key = false;
  if (buf) {
    const bool key = !GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard lock(g->members_mu);
    for (const auto& m : g->members) {
      if (!key && !m->keyed) {
        want_key = true;
        continue;
      }
      if (caps && caps != m->caps && (!m->caps || !gst_caps_is_equal(caps, m->caps))) {
        gst_app_src_set_caps(GST_APP_SRC(m->appsrc.e), caps);
        gst_caps_replace(&m->caps, caps);
      }
      GstBuffer* copy = gst_buffer_copy(buf);
      GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
      if (gst_app_src_push_buffer(GST_APP_SRC(m->appsrc.e), copy) == GST_FLOW_OK) {
        m->keyed = m->keyed || key;
      } else {
        // Its pipeline is not running: it starts again at a keyframe, with the caps.
        m->keyed = false;
        gst_caps_replace(&m->caps, nullptr);
      }
    }
  }
  gst_sample_unref(sample);
  if (want_key) ask_member_keyframe(*g);
  return GST_FLOW_OK;
}

// A message the handler drops is its own to let go of: each holds its source element, and
// one kept would keep the encoder's pipeline, its bus and the bus's sockets for good.
GstBusSyncReply on_group_bus(GstBus*, GstMessage* msg, gpointer data) {
  auto* g = static_cast<EncodeGroup*>(data);
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && !g->failed.exchange(true)) {
    GError* err = nullptr;
    gchar* dbg = nullptr;
    gst_message_parse_error(msg, &err, &dbg);
    log::warn(kWebrtcLog, "shared encoder of {} failed: {} ({})", g->source_id,
              err ? err->message : "", dbg ? dbg : "");
    g_free(dbg);
    if (err) g_error_free(err);
  }
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

struct GroupRegistry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<EncodeGroup>> groups;
  std::uint64_t next_id = 1;
};
GroupRegistry& group_registry() {
  static auto* registry = new GroupRegistry();  // lives to the end of the process
  return *registry;
}

// What the members of one encode group share.
struct GroupSetting {
  std::string source_id;
  PipelinePlan plan;
  std::optional<Size> size;
  QualityTier tier = QualityTier::High;
  std::uint32_t fps = 30;
  std::uint32_t max_kbps = 0;
  bool own = false;  // a paired-computer viewer's pacing gate is its own
};

std::string group_key(const GroupSetting& s, std::uint64_t unique) {
  std::string key = s.source_id + "|" + std::string(codec_name(s.plan.codec)) + "|" +
                    std::string(tier_name(s.tier)) + "|" +
                    (s.size ? fmt::format("{}x{}", s.size->width, s.size->height) : "source") +
                    "|" + std::to_string(s.fps) + "|" + std::to_string(s.plan.keyframe_interval) +
                    (s.plan.test_pictures ? "|test" : "");
  if (s.own) key += "|own" + std::to_string(unique);
  return key;
}

// The pipeline of a gst-launch description; `what` names it in the error's text.
Result<GstRef> parse_pipeline(const std::string& description, std::string_view what) {
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &err);
  if (parsed) gst_object_ref_sink(parsed);
  if (err) {
    std::string text = "parsing " + std::string(what) + ": " + err->message;
    g_error_free(err);
    if (parsed) gst_object_unref(parsed);
    return Error(text);
  }
  if (!parsed || !GST_IS_PIPELINE(parsed)) {
    if (parsed) gst_object_unref(parsed);
    return Error("parsed pipeline is not a gst::Pipeline");
  }
  return GstRef(parsed);
}

Result<std::shared_ptr<EncodeGroup>> start_group(const GroupSetting& s, std::string key) {
  auto pipeline =
      parse_pipeline(encode_pipeline_description(s.plan, has_factory_peer), "encoder pipeline");
  if (!pipeline.ok()) return pipeline.error();
  auto g = std::make_shared<EncodeGroup>();
  g->key = std::move(key);
  g->source_id = s.source_id;
  g->pipeline = std::move(pipeline.value());
  GstElement* parsed = g->pipeline.e;
  g->fps = s.fps == 0 ? 1 : s.fps;
  g->encoder = GstRef(element_named(parsed, "enc"));
  if (!g->encoder.e) return Error("the encoder pipeline has no element named 'enc'");
  GstRef out(element_named(parsed, "out"));
  if (!out.e || !GST_IS_APP_SINK(out.e)) return Error("the encoder pipeline has no appsink 'out'");
  if (!s.plan.test_pictures) {
    g->appsrc = GstRef(element_named(parsed, "src"));
    if (!g->appsrc.e || !GST_IS_APP_SRC(g->appsrc.e))
      return Error("the encoder pipeline has no appsrc named 'src'");
    g->last = std::make_shared<LastPush>();
  }
  if (s.own) {
    g->gate = std::make_shared<FrameGate>();
    g->gate->interval_ms = gate_interval_ms(2);
  }
  set_encoder_bitrate(g->encoder.e, s.plan.start_kbps);
  g->applied_kbps = s.plan.start_kbps;
  if (has_property(g->encoder.e, "data-rate-limits"))
    gst_util_set_object_arg(G_OBJECT(g->encoder.e), "data-rate-limits",
                            (std::to_string(s.max_kbps) + ",1").c_str());
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_encoded_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(out.e), &callbacks, g.get(), nullptr);
  if (GstBus* bus = gst_element_get_bus(parsed)) {
    gst_bus_set_sync_handler(bus, on_group_bus, g.get(), nullptr);
    gst_object_unref(bus);
  }
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return Error("the encoder pipeline would not start");
  if (g->last) run_source_keepalive(g);
  log::info(kWebrtcLog, "shared encoder started for {} ({}, {})", s.source_id,
            codec_name(s.plan.codec), tier_name(s.tier));
  return g;
}

// The running group of that setting, or a new one. A group's end takes the registry's
// lock: no group is let go of, and none is started, while it is held.
Result<std::shared_ptr<EncodeGroup>> group_for(const GroupSetting& s) {
  auto& reg = group_registry();
  std::string key;
  std::shared_ptr<EncodeGroup> running;
  {
    std::lock_guard lock(reg.mu);
    key = group_key(s, reg.next_id++);
    if (auto it = reg.groups.find(key); it != reg.groups.end()) running = it->second.lock();
    if (running && !running->failed) return running;
  }
  auto started = start_group(s, key);
  if (!started.ok()) return started;
  std::shared_ptr<EncodeGroup> raced;  // one started meanwhile by another viewer
  {
    std::lock_guard lock(reg.mu);
    auto& slot = reg.groups[key];
    raced = slot.lock();
    if (!raced || raced->failed) {
      raced.reset();
      slot = started.value();
    }
  }
  if (raced) return raced;
  return started;
}

}  // namespace

EncodeGroup::~EncodeGroup() {
  keepalive.stop();
  if (pipeline.e) {
    if (GstBus* bus = gst_element_get_bus(pipeline.e)) {
      gst_element_set_state(pipeline.e, GST_STATE_NULL);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
  }
  {
    auto& reg = group_registry();
    std::lock_guard lock(reg.mu);
    if (auto it = reg.groups.find(key); it != reg.groups.end() && it->second.expired())
      reg.groups.erase(it);
  }
  if (last) {
    std::lock_guard lock(last->mu);
    last->frame.reset();
  }
  if (gate) gate->held.reset();
  encoder.reset();
  appsrc.reset();
  pipeline.reset();
  members.clear();
  log::info(kWebrtcLog, "shared encoder stopped for {}", source_id);
}

namespace {

// A picture the viewer's sender wants again (its receiver lost one): the shared encoder
// gives every member a keyframe.
GstPadProbeReturn on_viewer_upstream(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  if (auto g = static_cast<Branch*>(data)->current_group()) ask_member_keyframe(*g);
  return GST_PAD_PROBE_DROP;
}

// Leaves the branch's group; the last member's leaving ends it.
void leave_member(const std::shared_ptr<EncodeGroup>& group,
                  const std::shared_ptr<EncodeMember>& member) {
  if (!group || !member) return;
  member->gone = true;
  {
    std::lock_guard lock(group->members_mu);
    std::erase(group->members, member);
    if (group->feeder.load() == member->id)
      group->feeder = group->members.empty() ? 0 : group->members.front()->id;
  }
  apply_group_bitrate(*group);
}

// Ends the branch's subscription, then leaves its group; the last member's leaving ends it.
void leave_group(Branch& b) {
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  SourceSubscription subscription;
  {
    std::lock_guard lock(b.mu);
    subscription = std::move(b.subscription);
  }
  subscription.reset();  // its delivery has ended when this returns
  {
    std::lock_guard lock(b.mu);
    group = std::move(b.group);
    member = std::move(b.member);
    b.key.clear();
  }
  leave_member(group, member);
}

}  // namespace

Branch::~Branch() {
  leave_group(*this);
}

namespace {

// Puts the branch in the group of `setting`; the branch's former group, if any, is left
// once the new one holds it.
bool join_group(Branch& b, const GroupSetting& setting) {
  auto got = group_for(setting);
  if (!got.ok()) {
    log::error(kWebrtcLog, "failed to build the shared encoder for {}: {}", setting.source_id,
               got.error_text());
    return false;
  }
  auto group = std::move(got.value());
  auto member = std::make_shared<EncodeMember>();
  {
    auto& reg = group_registry();
    std::lock_guard lock(reg.mu);
    member->id = reg.next_id++;
  }
  member->appsrc = GstRef(GST_ELEMENT(gst_object_ref(b.appsrc.e)));
  member->want_kbps = setting.plan.start_kbps;
  {
    std::lock_guard lock(group->members_mu);
    group->members.push_back(member);
    if (group->feeder.load() == 0) group->feeder = member->id;
  }
  std::shared_ptr<EncodeGroup> old_group;
  std::shared_ptr<EncodeMember> old_member;
  {
    std::lock_guard lock(b.mu);
    old_group = std::exchange(b.group, group);
    old_member = std::exchange(b.member, member);
    b.key = group_key(setting, 0);  // the setting, whether the group is shared or its own
  }
  if (old_group && old_group->gate && group->gate)
    group->gate->interval_ms = old_group->gate->interval_ms.load();  // the pacing stays
  // A new group starts from the last picture of the old one: a source whose picture does
  // not change sends none of its own.
  if (old_group && old_group->last && group->last) {
    std::optional<MirrorFrame> seed;
    {
      std::scoped_lock lock(old_group->last->mu, group->last->mu);
      if (!group->last->at) seed = old_group->last->frame;
    }
    if (seed && push_frame_buffer(*group, *seed) == GST_FLOW_OK) note_push(*group, *seed);
  }
  leave_member(old_group, old_member);
  apply_group_bitrate(*group);
  force_group_keyframe(*group);  // the new member starts at a keyframe
  return true;
}

// A captured picture of the branch's source, for the branch's present group.
bool feed_branch(const WeakState& weak, Branch& b, const MirrorFrame& f) {
  auto st = weak.lock();
  if (!st || st->stop) return false;
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  {
    std::lock_guard lock(b.mu);
    group = b.group;
    member = b.member;
  }
  return !group || feed_group(group, *member, f);
}

GroupSetting group_setting(const WebRtcPeer::State& st, const Branch& b,
                           std::optional<Size> viewport, const TierRow& row, QualityTier tier) {
  GroupSetting s;
  s.source_id = b.source_id;
  s.plan = st.plan;
  s.plan.start_kbps = row.start_kbps;
  s.size = capture_size(viewport, row.scale);
  s.tier = tier;
  s.fps = row.fps == 0 ? 1 : row.fps;
  s.max_kbps = row.max_kbps;
  s.own = st.paired_computer;
  return s;
}

// Starts a branch: its group, then its subscription to the source for the pictures.
std::optional<SourceErrorCode> start_branch(const StatePtr& st, Branch& b,
                                            std::optional<Size> viewport, const TierRow& row,
                                            QualityTier tier) {
  GroupSetting setting = group_setting(*st, b, viewport, row, tier);
  if (setting.plan.test_pictures) {
    if (!join_group(b, setting)) return SourceErrorCode::CaptureFailed;
    return std::nullopt;
  }
  log::info(kWebrtcLog, "mirror capture: {} fps, scale {:.2f}, viewport={} -> {}", setting.fps,
            row.scale, viewport ? fmt::format("{}x{}", viewport->width, viewport->height) : "none",
            setting.size ? fmt::format("{}x{}", setting.size->width, setting.size->height)
                         : "source size");
  if (!st->subscribe) {
    log::debug(kWebrtcLog, "webrtc capture for {} failed: no capture source is shared with peers",
               b.source_id);
    return SourceErrorCode::Unavailable;
  }
  if (!join_group(b, setting)) return SourceErrorCode::CaptureFailed;
  WeakState weak = st;
  Branch* raw = &b;  // the branch ends its subscription before it ends
  auto got =
      st->subscribe(b.source_id, StreamWish{setting.size, setting.fps},
                    [weak, raw](const MirrorFrame& f) { return feed_branch(weak, *raw, f); });
  if (auto* refused = std::get_if<SourceRefusal>(&got)) {
    log::debug(kWebrtcLog, "webrtc capture for {} failed: {}", b.source_id, refused->message);
    return refused->code;
  }
  auto subscription = std::get<SourceSubscription>(std::move(got));
  if (subscription) {
    if (auto arb = subscription->retune(setting.size, std::max<std::uint32_t>(setting.fps, 1)))
      if (auto g = b.current_group()) g->fps = arb->fps == 0 ? 1 : arb->fps;
  }
  std::lock_guard lock(b.mu);
  b.subscription = std::move(subscription);
  return std::nullopt;
}

void on_estimated_bitrate(GObject* estimator, GParamSpec*, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  guint bps = 0;
  g_object_get(estimator, "estimated-bitrate", &bps, nullptr);
  apply_estimate(*st, bps);
}

GstElement* make_bandwidth_estimator(GstElement*, GObject*, gpointer data) {
  auto st = lock_state(data);
  GstElement* bwe = gst_element_factory_make("rtpgccbwe", nullptr);
  if (!bwe) {
    log::warn(kWebrtcLog,
              "rtpgccbwe build failed after it was found; adaptive bitrate off: no element");
    return gst_element_factory_make("identity", nullptr);
  }
  g_object_set(bwe, "min-bitrate", 600000u, "max-bitrate", 16000000u, "estimated-bitrate",
               10000000u, nullptr);
  if (st) {
    {
      std::lock_guard lock(st->estimator_mu);
      st->estimator = GstRef(GST_ELEMENT(gst_object_ref(bwe)));
    }
    connect_weak(bwe, "notify::estimated-bitrate", on_estimated_bitrate, st);
  }
  log::info(kWebrtcLog, "adaptive bitrate on (estimator 600\u2013{} kbps, start 10000)", 16000);
  return bwe;
}

bool has_property(GstElement* e, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(e), name) != nullptr;
}

bool audio_permitted(const PeerRequest& r) {
  if (!r.hub || !r.client_id) return false;
  auto state =
      access::client_permission_state(*r.hub, *r.client_id, access::PermissionResource::audio);
  if (state == access::PermissionState::allowed) return true;
  if (state == access::PermissionState::ask)
    return access::remembered_permission_answer(*r.hub, *r.client_id,
                                                access::PermissionResource::audio) ==
           std::optional<bool>(true);
  return false;
}

GstElement* element_named(GstElement* pipeline, const std::string& name) {
  return gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
}

void fail_pipeline(const StatePtr& st) {
  st->stop = true;
  if (st->pipeline.e) gst_element_set_state(st->pipeline.e, GST_STATE_NULL);
}

}  // namespace

bool inbound_media_permitted(const std::shared_ptr<ClientSlot>& slot, hub::Hub* hub,
                             InboundKind kind) {
  if (!slot || !hub) return false;
  auto client = slot->get();
  if (!client) return false;
  if (kind == InboundKind::camera) {
    if (!hub->settings().host_switch(hub::HostSwitch::camera) || !camera_ext::vcam_server_shipped())
      return false;
  } else if (!hub->settings().host_switch(hub::HostSwitch::mic)) {
    return false;
  }
  auto state =
      access::client_permission_state(*hub, *client, access::PermissionResource::camera_microphone);
  if (state == access::PermissionState::allowed) return true;
  if (state == access::PermissionState::ask)
    return access::remembered_permission_answer(*hub, *client,
                                                access::PermissionResource::camera_microphone) ==
           std::optional<bool>(true);
  return false;
}

void set_encoder_bitrate(void* encoder_element, std::uint32_t kbps) {
  auto* enc = static_cast<GstElement*>(encoder_element);
  GstElementFactory* f = gst_element_get_factory(enc);
  std::string name = f ? GST_OBJECT_NAME(f) : "";
  if (name == "openh264enc") {
    g_object_set(enc, "bitrate", static_cast<guint>(kbps_to_bps_saturated(kbps)), nullptr);
  } else if (name == "vp8enc") {
    std::uint64_t bps = static_cast<std::uint64_t>(kbps) * 1000;
    g_object_set(enc, "target-bitrate", static_cast<gint>(std::min<std::uint64_t>(bps, 2147483647)),
                 nullptr);
  } else if (has_property(enc, "bitrate")) {
    g_object_set(enc, "bitrate", static_cast<guint>(kbps), nullptr);
  }
}

std::size_t running_shared_encoders() {
  auto& reg = group_registry();
  std::lock_guard lock(reg.mu);
  std::size_t n = 0;
  for (const auto& [key, group] : reg.groups) n += group.expired() ? 0 : 1;
  return n;
}

PeerStart start_mirror(PeerRequest request) {
  if (!ensure_gstreamer()) return SourceErrorCode::CaptureFailed;
  VideoCodec codec = VideoCodec::H264;
  if (request.vp8_only) {
    if (has_factory_peer("vp8enc"))
      codec = VideoCodec::Vp8;
    else
      log::warn(kWebrtcLog, "the client decodes VP8 only and this runtime has no vp8enc");
  }
  const bool test_pictures = env_text("ORVANE_WEBRTC_TESTSRC").has_value();
  if (!request.subscribe && request.hub)
    request.subscribe = shared_source_subscriber(request.hub, request.client_id);
  TierRow row = tier_row(request.tier);
  if (codec == VideoCodec::Vp8) row.fps = 30;
  const bool paired_computer = request.hub && request.client_id &&
                               access::is_paired_computer(*request.hub, *request.client_id);
  if (request.mirrors.empty()) {
    log::error(kWebrtcLog, "a mirror peer needs a source; use start_lobby for none");
    return SourceErrorCode::CaptureFailed;
  }
  const std::string label = join_label(request.mirrors);

  PipelinePlan plan;
  plan.branches = request.mirrors.size();
  plan.test_pictures = test_pictures;
  plan.codec = codec;
  plan.start_kbps = row.start_kbps;
  plan.keyframe_interval = keyframe_interval();
  plan.jitter_ms = webrtc_jitter_ms();
  plan.vp8_threads = vp8_thread_count(base::usable_cores());
  plan.audio = audio_permitted(request);
  const std::string description = mirror_pipeline_description(plan);

  auto st = std::make_shared<WebRtcPeer::State>();
  st->mirrors = request.mirrors;
  st->outbound = std::move(request.outbound);
  st->inbound = std::move(request.inbound);
  st->inbound_overrun = std::move(request.inbound_overrun);
  st->epoch = request.epoch;
  st->codec = codec;
  st->hub = request.hub;
  st->client_slot = request.client_slot;
  st->paired_computer = paired_computer;
  st->subscribe = request.subscribe;
  st->plan = plan;

  auto build_error = [&](const std::string& text) {
    log::error(kWebrtcLog, "failed to build webrtc pipeline for {}: {}", label, text);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  };
  auto pipeline = parse_pipeline(description, "webrtc pipeline");
  if (!pipeline.ok()) return build_error(pipeline.error_text());
  st->pipeline = std::move(pipeline.value());
  GstElement* parsed = st->pipeline.e;
  st->webrtc = GstRef(element_named(parsed, "webrtc"));
  if (!st->webrtc.e) return build_error("pipeline has no webrtcbin named 'webrtc'");
  for (std::size_t i = 0; i < plan.branches; ++i) {
    auto b = std::make_unique<Branch>();
    b->source_id = request.mirrors[i];
    const std::string name = "src" + std::to_string(i);
    b->appsrc = GstRef(element_named(parsed, name));
    if (!b->appsrc.e) return build_error("pipeline has no appsrc named '" + name + "'");
    if (!GST_IS_APP_SRC(b->appsrc.e)) return build_error(name + "' is not an appsrc");
    if (GstPad* pad = gst_element_get_static_pad(b->appsrc.e, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_viewer_upstream, b.get(),
                        nullptr);
      gst_object_unref(pad);
    }
    st->branches.push_back(std::move(b));
  }
  if (GstElement* aud = element_named(parsed, "audsrc")) {
    st->audsrc = GstRef(aud);
    if (!GST_IS_APP_SRC(aud)) return build_error("'audsrc' is not an appsrc");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 2, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(aud), caps);
    gst_caps_unref(caps);
  }
  GstElement* webrtc = st->webrtc.e;
  restrict_ice_addresses(webrtc);
  (void)platform::turn_off_ice_port_mapping(webrtc);
  apply_stun_server(webrtc, request.stun);
  add_turn_servers(webrtc, request.turn);
  connect_weak(webrtc, "on-ice-candidate", on_ice_candidate, st);

  auto* lr = new LossRecoveryBox{loss_recovery()};
  g_signal_connect_data(
      webrtc, "on-new-transceiver", G_CALLBACK(on_new_transceiver), lr,
      [](gpointer d, GClosure*) { delete static_cast<LossRecoveryBox*>(d); }, GConnectFlags(0));
  {
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    if (transceivers) {
      for (guint i = 0; i < transceivers->len; ++i)
        configure_loss_recovery(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i), lr->lr);
      g_array_unref(transceivers);
    }
  }
  if (st->audsrc.e) clear_opus_nack(parsed, webrtc);
  add_camera_transceiver(webrtc);
  add_mic_transceiver(webrtc);
  connect_weak(webrtc, "pad-added", on_pad_added, st);

  {
    std::lock_guard lock(st->limits_mu);
    st->limits = row;
  }
  if (env_switch("ORVANE_WEBRTC_ABR", true)) {
    if (has_factory_peer("rtpgccbwe")) {
      connect_weak(webrtc, "request-aux-sender", make_bandwidth_estimator, st);
    } else {
      // No congestion-control element in this GStreamer: the receiver's reports tell.
      std::lock_guard lock(st->estimator_mu);
      st->path_estimator =
          std::make_unique<PathRateEstimator>(600000u, 16000000u, row.start_kbps * 1000u);
      log::info(kWebrtcLog,
                "rtpgccbwe unavailable; adaptive bitrate from receiver reports "
                "(600\u2013{} kbps, start {})",
                16000, row.start_kbps);
    }
  }
  connect_weak(webrtc, "notify::connection-state", on_connection_state, st);

  if (gst_element_set_state(parsed, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to ready webrtc pipeline for {}: state change failed", label);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  if (!paired_computer) create_channels(st);

  for (auto& bp : st->branches) {
    if (auto code = start_branch(st, *bp, request.viewport, row, request.tier)) {
      fail_pipeline(st);
      return *code;
    }
  }
  connect_weak(webrtc, "on-negotiation-needed", on_negotiation_needed, st);
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to start webrtc pipeline for {}: state change failed", label);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  st->playing = true;
  watch_peer_bus(st, label);
  if (st->audsrc.e) run_audio_pump(st);
  log::info(kWebrtcLog, "webrtc session started for {} ({})", label, codec_name(codec));
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(st)));
}

PeerStart start_lobby(PeerRequest request) {
  if (!ensure_gstreamer()) return SourceErrorCode::CaptureFailed;
  auto st = std::make_shared<WebRtcPeer::State>();
  st->outbound = std::move(request.outbound);
  st->inbound = std::move(request.inbound);
  st->inbound_overrun = std::move(request.inbound_overrun);
  st->epoch = request.epoch;
  st->hub = request.hub;
  st->client_slot = request.client_slot;
  st->pipeline = GstRef(gst_pipeline_new(nullptr));
  gst_object_ref_sink(st->pipeline.e);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!webrtc) {
    log::error(kWebrtcLog, "failed to build lobby webrtcbin: no element \"webrtcbin\"");
    return SourceErrorCode::CaptureFailed;
  }
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  g_object_set(webrtc, "latency", static_cast<guint>(webrtc_jitter_ms()), nullptr);
  if (!gst_bin_add(GST_BIN(st->pipeline.e), webrtc)) {
    log::error(kWebrtcLog, "failed to assemble lobby webrtc pipeline: Failed to add element");
    return SourceErrorCode::CaptureFailed;
  }
  st->webrtc = GstRef(GST_ELEMENT(gst_object_ref(webrtc)));
  restrict_ice_addresses(webrtc);
  (void)platform::turn_off_ice_port_mapping(webrtc);
  apply_stun_server(webrtc, request.stun);
  add_turn_servers(webrtc, request.turn);
  add_camera_transceiver(webrtc);
  add_mic_transceiver(webrtc);
  connect_weak(webrtc, "pad-added", on_pad_added, st);
  connect_weak(webrtc, "on-ice-candidate", on_ice_candidate, st);
  if (gst_element_set_state(st->pipeline.e, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to ready lobby webrtc pipeline: state change failed");
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  create_channels(st);
  if (gst_element_set_state(st->pipeline.e, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to start lobby webrtc pipeline: state change failed");
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  watch_peer_bus(st, "lobby");
  st->offered = true;
  request_offer(st);
  log::info(kWebrtcLog, "webrtc lobby session started (channels + inbound camera)");
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(st)));
}

WebRtcPeer::WebRtcPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebRtcPeer::~WebRtcPeer() {
  auto& st = *state_;
  st.stop = true;
  if (st.pipeline.e) gst_element_set_state(st.pipeline.e, GST_STATE_NULL);
  st.bus_thread.stop();
  st.audio_thread.stop();
  // Stopping the peer ends the camera preview shown on the host's pages.
  if (st.hub) st.hub->area<surface::CameraPreview>().set(std::nullopt);
  log::info(kWebrtcLog, "webrtc session stopped for {}",
            st.mirrors.empty() ? std::string("lobby") : st.mirrors.front());
  for (auto& b : st.branches) leave_group(*b);
  state_.reset();
  // What the peer's pipeline held went back to the allocator; it hands it to the system.
  malloc_trim(0);
}

bool WebRtcPeer::apply_quality_tier(std::optional<Size> viewport, QualityTier tier) {
  auto& st = *state_;
  TierRow row = tier_row(tier);
  if (st.codec == VideoCodec::Vp8) row.fps = 30;
  bool any = false;
  for (auto& bp : st.branches) {
    auto& b = *bp;
    GroupSetting setting = group_setting(st, b, viewport, row, tier);
    SourceSubscription subscription;
    std::string key;
    {
      std::lock_guard lock(b.mu);
      subscription = b.subscription;
      key = b.key;
    }
    if (!subscription) continue;
    auto arb = subscription->retune(setting.size, std::max<std::uint32_t>(row.fps, 1));
    if (!arb) continue;
    // Already encoded at that setting, the viewer stays in its group; else it joins the
    // group of the new one.
    if (key != group_key(setting, 0) && !join_group(b, setting)) continue;
    any = true;
    if (auto g = b.current_group()) g->fps = arb->fps == 0 ? 1 : arb->fps;
    log::info(kWebrtcLog,
              "mirror retargeted live: {} viewport={} tier={} -> {} fps at {}, {}\u2013{} kbps",
              b.source_id,
              viewport ? fmt::format("{}x{}", viewport->width, viewport->height) : "none",
              tier_name(tier), arb->fps,
              arb->max_size ? fmt::format("{}x{}", arb->max_size->width, arb->max_size->height)
                            : "source size",
              row.min_kbps, row.max_kbps);
  }
  if (!any) return false;
  std::lock_guard lock(st.limits_mu);
  st.limits = row;
  return true;
}

std::optional<std::uint32_t> WebRtcPeer::estimated_bitrate() const {
  std::lock_guard lock(state_->estimator_mu);
  if (state_->path_estimator) return state_->path_estimator->estimate_bps();
  if (!state_->estimator.e) return std::nullopt;
  guint bps = 0;
  g_object_get(state_->estimator.e, "estimated-bitrate", &bps, nullptr);
  return bps;
}

bool WebRtcPeer::set_frame_gate_mode(int mode) {
  bool any = false;
  for (auto& b : state_->branches) {
    auto g = b->current_group();
    if (!g || !g->gate) continue;
    any = true;
    g->gate->interval_ms = gate_interval_ms(mode);
    if (mode != 2) continue;
    if (auto held = g->gate->take_held(); held && push_frame_buffer(*g, *held) == GST_FLOW_OK)
      note_push(*g, *held);
  }
  if (any && mode == 2) force_keyframe(*state_);
  return any;
}

std::uint32_t WebRtcPeer::epoch() const {
  return state_->epoch;
}
VideoCodec WebRtcPeer::codec() const {
  return state_->codec;
}
const std::vector<std::string>& WebRtcPeer::sources() const {
  return state_->mirrors;
}
bool WebRtcPeer::has_audio_branch() const {
  return state_->audsrc.e != nullptr;
}
void WebRtcPeer::set_audio_on(bool on) {
  state_->audio_on = on;
}
std::uint64_t WebRtcPeer::max_message_size() const {
  return state_->max_message_size->load();
}

namespace {
std::optional<std::string> local_sdp_text(GstElement* webrtc) {
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(webrtc, "local-description", &desc, nullptr);
  if (!desc) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  gst_webrtc_session_description_free(desc);
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}
}  // namespace

std::vector<std::string> WebRtcPeer::apply_remote_answer(const std::string& sdp) {
  auto& st = *state_;
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &msg) != GST_SDP_OK || !msg) {
    log::warn(kWebrtcLog, "invalid webrtc answer SDP: the text is not an SDP message");
    if (msg) gst_sdp_message_free(msg);
    return {};
  }
  st.max_message_size->store(answer_max_message_size(sdp));
  std::vector<std::pair<std::string, std::string>> pairs;
  if (auto local = local_sdp_text(st.webrtc.e)) pairs = pair_video_mids(*local, st.mirrors).pairs;
  auto rejected = rejected_sources(sdp, pairs);
  GstWebRTCSessionDescription* answer =
      gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
  g_signal_emit_by_name(st.webrtc.e, "set-remote-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
  log::debug(kWebrtcLog, "webrtc remote answer applied for {}",
             st.mirrors.empty() ? std::string("lobby") : st.mirrors.front());
  if (!rejected.empty())
    log::emit(log::Level::warn, kWebrtcLog, "the client's answer rejected the mirrored video",
              {{"rejected", join_label(rejected)}});
  return rejected;
}

void WebRtcPeer::add_ice_candidate(std::uint32_t m_line_index, const std::string& candidate) {
  g_signal_emit_by_name(state_->webrtc.e, "add-ice-candidate", static_cast<guint>(m_line_index),
                        candidate.c_str());
}

std::optional<std::string> WebRtcPeer::local_dtls_fingerprint() const {
  auto local = local_sdp_text(state_->webrtc.e);
  if (!local) return std::nullopt;
  return sdp_fingerprint(*local);
}

std::optional<std::pair<std::string, std::string>> WebRtcPeer::failure_reason() const {
  auto& st = *state_;
  if (st.mirrors.empty()) return std::nullopt;
  auto reason = [&](std::string text) {
    return std::make_optional(std::make_pair(st.mirrors.front(), std::move(text)));
  };
  if (st.failed) return reason("the pipeline failed");
  for (const auto& b : st.branches)
    if (auto g = b->current_group(); g && g->failed) return reason("the pipeline failed");
  auto age = std::chrono::steady_clock::now() - st.started_at;
  if (age >= kNoMediaAfter) {
    for (const auto& b : st.branches) {
      auto g = b->current_group();
      if (!g || !g->last) continue;
      std::lock_guard lock(g->last->mu);
      if (!g->last->at) return reason("no media");
    }
  }
  if (age < kNoOfferAfter) return std::nullopt;
  if (local_sdp_text(st.webrtc.e)) return std::nullopt;
  return reason("no offer was ever made");
}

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
