// A peer's negotiation: the host's offer and the client's answer, ICE candidates both ways,
// the transceivers' loss recovery, the inbound camera and microphone transceivers, and the
// ICE servers.
#include "webrtc/peer_parts.hpp"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>

#include "orvane/base/log.hpp"

namespace orvane::webrtc {

namespace peer_internal {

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

void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
      state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    if (!st->connection_lost.exchange(true))
      log::debug(kWebrtcLog, "the peer connection {}",
                 state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ? "failed" : "closed");
  }
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && force_keyframe(*st))
    log::debug(kWebrtcLog, "forced keyframe on peer connect");
}

namespace {

// Called on the streaming thread of the RTCP that came in, for the source that sent it.
void on_client_report(GstElement*, guint, guint, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  st->heard_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
}

}  // namespace

void watch_the_client(const StatePtr& st) {
  GstElement* webrtc = st->webrtc.e;
  connect_weak(webrtc, "notify::connection-state", on_connection_state, st);
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
  if (!rtpbin) {
    log::warn(kWebrtcLog, "webrtcbin has no RTP bin; the client's reports are not watched");
    return;
  }
  connect_weak(rtpbin, "on-ssrc-active", on_client_report, st);
  gst_object_unref(rtpbin);
}

// ---- loss recovery and inbound transceivers ----

namespace {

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

}  // namespace

void set_up_loss_recovery(GstElement* webrtc) {
  auto* lr = new LossRecoveryBox{loss_recovery()};
  g_signal_connect_data(
      webrtc, "on-new-transceiver", G_CALLBACK(on_new_transceiver), lr,
      [](gpointer d, GClosure*) { delete static_cast<LossRecoveryBox*>(d); }, GConnectFlags(0));
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len; ++i)
      configure_loss_recovery(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i), lr->lr);
    g_array_unref(transceivers);
  }
}

namespace {

using BudgetBox = std::shared_ptr<ResendBudget>;

void drop_budget_box(gpointer data) {
  delete static_cast<BudgetBox*>(data);
}

// The packets going out of a retransmission sender: their size is what a resend costs.
GstPadProbeReturn on_resender_out(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info))
    (*static_cast<BudgetBox*>(data))->sent(gst_buffer_get_size(buf));
  return GST_PAD_PROBE_OK;
}

// A receiver's request for a lost packet, let through while the budget holds.
GstPadProbeReturn on_resend_request(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM ||
      !gst_event_has_name(event, "GstRTPRetransmissionRequest"))
    return GST_PAD_PROBE_OK;
  return (*static_cast<BudgetBox*>(data))->admit(std::chrono::steady_clock::now())
             ? GST_PAD_PROBE_OK
             : GST_PAD_PROBE_DROP;
}

void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* f = gst_element_get_factory(element);
  if (!f || std::string_view(GST_OBJECT_NAME(f)) != "rtprtxsend") return;
  GstPad* src = gst_element_get_static_pad(element, "src");
  if (!src) return;
  const BudgetBox& budget = *static_cast<BudgetBox*>(data);
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, on_resender_out, new BudgetBox(budget),
                    drop_budget_box);
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_resend_request,
                    new BudgetBox(budget), drop_budget_box);
  gst_object_unref(src);
}

}  // namespace

void limit_resends(GstElement* webrtc, const std::shared_ptr<ResendBudget>& budget) {
  g_signal_connect_data(
      webrtc, "deep-element-added", G_CALLBACK(on_deep_element_added), new BudgetBox(budget),
      [](gpointer d, GClosure*) { delete static_cast<BudgetBox*>(d); }, GConnectFlags(0));
}

namespace {

// Chrome refuses a whole offer that asks for NACK on an Opus m-line.
void clear_nack(GstWebRTCRTPTransceiver* trans) {
  if (trans && class_has(trans, "do-nack")) g_object_set(trans, "do-nack", FALSE, nullptr);
}

}  // namespace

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

// ---- the playout delay ----

namespace {

// A browser holds each picture until the time it reckons the picture took to come is over;
// after a still screen's small refreshes, the large picture of a change is held for up to
// half a second. The sender's playout delay bounds that: at most 100 ms, at least none.
constexpr const char* kPlayoutDelayUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
constexpr guint8 kPlayoutDelayId = 12;         // of the one-byte ids, 1 to 14
constexpr unsigned kPlayoutDelayMax10ms = 10;  // in tens of milliseconds
constexpr unsigned kPlayoutDelayMin10ms = 0;

void stamp_playout_delay(GstBuffer* buf) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buf, GST_MAP_READWRITE, &rtp)) return;
  // Twelve bits of the least delay, then twelve of the most.
  const guint8 delay[3] = {
      static_cast<guint8>(kPlayoutDelayMin10ms >> 4),
      static_cast<guint8>(((kPlayoutDelayMin10ms & 0xf) << 4) | (kPlayoutDelayMax10ms >> 8)),
      static_cast<guint8>(kPlayoutDelayMax10ms & 0xff)};
  gst_rtp_buffer_add_extension_onebyte_header(&rtp, kPlayoutDelayId, delay, sizeof delay);
  gst_rtp_buffer_unmap(&rtp);
}

GstPadProbeReturn on_video_packets(GstPad*, GstPadProbeInfo* info, gpointer) {
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    stamp_playout_delay(buf);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
  } else if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      stamp_playout_delay(gst_buffer_list_get_writable(list, i));
    GST_PAD_PROBE_INFO_DATA(info) = list;
  }
  return GST_PAD_PROBE_OK;
}

// The element downstream of `element`'s source pad; null at the end.
GstElement* next_element(GstElement* element) {
  GstPad* src = gst_element_get_static_pad(element, "src");
  GstPad* peer = src ? gst_pad_get_peer(src) : nullptr;
  GstElement* next = peer ? gst_pad_get_parent_element(peer) : nullptr;
  if (peer) gst_object_unref(peer);
  if (src) gst_object_unref(src);
  return next;
}

}  // namespace

void offer_prompt_playout(GstElement* appsrc) {
  // appsrc ! payloader ! capsfilter ! webrtcbin
  GstElement* pay = next_element(appsrc);
  GstElement* filter = pay ? next_element(pay) : nullptr;
  if (filter && class_has(filter, "caps")) {
    GstCaps* caps = nullptr;
    g_object_get(filter, "caps", &caps, nullptr);
    if (caps) {
      caps = gst_caps_make_writable(caps);
      const std::string field = "extmap-" + std::to_string(kPlayoutDelayId);
      gst_caps_set_simple(caps, field.c_str(), G_TYPE_STRING, kPlayoutDelayUri, nullptr);
      g_object_set(filter, "caps", caps, nullptr);
      gst_caps_unref(caps);
      if (GstPad* src = gst_element_get_static_pad(pay, "src")) {
        gst_pad_add_probe(src,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          on_video_packets, nullptr, nullptr);
        gst_object_unref(src);
      }
    }
  } else {
    log::debug(kWebrtcLog, "a video track has no caps filter; no playout delay is offered");
  }
  if (filter) gst_object_unref(filter);
  if (pay) gst_object_unref(pay);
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

}  // namespace peer_internal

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

}  // namespace orvane::webrtc
