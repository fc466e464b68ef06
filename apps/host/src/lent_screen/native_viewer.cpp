#include "lent_screen/native_viewer.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>

#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::lent_screen {

namespace {

constexpr std::string_view kLog = "orvane::lent_screen";

std::string decode_bin(const std::optional<std::pair<std::int32_t, std::int32_t>>& size) {
  std::string scale;
  if (size) {
    scale = " ! videoscale add-borders=true ! video/x-raw,format=BGRA,width=" +
            std::to_string(size->first) + ",height=" + std::to_string(size->second) +
            ",pixel-aspect-ratio=1/1";
  }
  return "rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=BGRA" + scale +
         " ! appsink name=picture sync=false max-buffers=2 drop=true";
}

}  // namespace

struct NativeViewer::Session {
  ViewerSignals signals;
  std::string sdp;
  std::optional<std::uint32_t> epoch;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::atomic<std::uint64_t> frames{0};

  ~Session() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(webrtc);
      gst_object_unref(pipeline);
    }
  }

  static void on_candidate(GstElement*, guint mline, gchar* candidate, Session* self) {
    if (self->signals.ice) self->signals.ice(candidate, mline, self->epoch);
  }

  static void on_answer(GstPromise* promise, gpointer data) {
    auto* self = static_cast<Session*>(data);
    GstWebRTCSessionDescription* answer = nullptr;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
      gst_promise_unref(promise);  // the viewer is stopping
      return;
    }
    if (const GstStructure* reply = gst_promise_get_reply(promise)) {
      gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    gst_promise_unref(promise);
    if (!answer) {
      log::warn(kLog, "the lent screen's picture could not be answered");
      return;
    }
    g_signal_emit_by_name(self->webrtc, "set-local-description", answer, nullptr);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string sdp = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(answer);
    if (self->signals.answer) self->signals.answer(std::move(sdp), self->epoch);
  }

  static GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<Session*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    self->frames.fetch_add(1);
    if (self->signals.frame) {
      ViewerFrame frame;
      if (GstCaps* caps = gst_sample_get_caps(sample)) {
        if (const GstStructure* s = gst_caps_get_structure(caps, 0)) {
          gst_structure_get_int(s, "width", &frame.width);
          gst_structure_get_int(s, "height", &frame.height);
        }
      }
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      const std::size_t need = std::size_t(frame.width) * std::size_t(frame.height) * 4;
      if (buffer && frame.width > 0 && frame.height > 0 &&
          gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= need) {
          frame.bgra.assign(map.data, map.data + need);
          self->signals.frame(frame);
        }
        gst_buffer_unmap(buffer, &map);
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static void on_pad(GstElement*, GstPad* pad, Session* self) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GError* err = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description(decode_bin(self->signals.scale_to).c_str(), TRUE, &err);
    if (!bin) {
      log::warn(kLog, "lent screen: no decoder for the picture: {}", err ? err->message : "");
      if (err) g_error_free(err);
      return;
    }
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "picture")) {
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = &Session::on_sample;
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
      gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(self->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* in = gst_element_get_static_pad(bin, "sink");
    const GstPadLinkReturn linked = gst_pad_link(pad, in);
    gst_object_unref(in);
    if (linked != GST_PAD_LINK_OK) {
      log::warn(kLog, "lent screen: the picture's pad did not link ({})", int(linked));
    }
  }
};

NativeViewer::NativeViewer(ViewerSignals signals) : signals_(std::move(signals)) {
  if (auto started = platform::ensure_gstreamer(); !started.ok()) {
    log::warn(kLog, "lent screen: {}", started.error_text());
  }
}

NativeViewer::~NativeViewer() = default;

bool NativeViewer::offer(const Offer& offer) {
  if (session_ && session_->sdp == offer.sdp) return true;
  session_.reset();
  // Without GStreamer (its start was said) there is nothing to play the picture with.
  if (!gst_is_initialized()) return false;
  GstSDPMessage* msg = nullptr;
  // An offer without a media section has no picture to answer.
  if (gst_sdp_message_new(&msg) != GST_SDP_OK ||
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offer.sdp.data()),
                                   guint(offer.sdp.size()), msg) != GST_SDP_OK ||
      gst_sdp_message_medias_len(msg) == 0) {
    if (msg) gst_sdp_message_free(msg);
    log::warn(kLog, "the lent screen's picture could not be answered");
    return false;
  }
  auto s = std::make_unique<Session>();
  s->signals = signals_;
  s->sdp = offer.sdp;
  s->epoch = offer.epoch;
  s->pipeline = gst_pipeline_new("lent-screen-viewer");
  s->webrtc = gst_element_factory_make("webrtcbin", "receive");
  if (!s->pipeline || !s->webrtc) {
    gst_sdp_message_free(msg);
    if (s->webrtc) gst_object_unref(s->webrtc);
    if (s->pipeline) gst_object_unref(s->pipeline);
    s->pipeline = s->webrtc = nullptr;
    log::warn(kLog, "the lent screen's picture could not be answered");
    return false;
  }
  g_object_set(s->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  (void)platform::turn_off_ice_port_mapping(s->webrtc);
  gst_bin_add(GST_BIN(s->pipeline), s->webrtc);
  gst_object_ref(s->webrtc);  // held by the session as well as the pipeline
  g_signal_connect(s->webrtc, "on-ice-candidate", G_CALLBACK(&Session::on_candidate), s.get());
  g_signal_connect(s->webrtc, "pad-added", G_CALLBACK(&Session::on_pad), s.get());
  if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_sdp_message_free(msg);
    log::warn(kLog, "the lent screen's picture could not be answered");
    return false;
  }
  auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
  g_signal_emit_by_name(s->webrtc, "set-remote-description", desc, nullptr);
  gst_webrtc_session_description_free(desc);
  // webrtcbin runs its operations in order: the answer follows the remote description.
  GstPromise* promise = gst_promise_new_with_change_func(&Session::on_answer, s.get(), nullptr);
  g_signal_emit_by_name(s->webrtc, "create-answer", nullptr, promise);
  session_ = std::move(s);
  return true;
}

void NativeViewer::ice(const Ice& ice) {
  if (!session_ || ice.epoch != session_->epoch) return;
  g_signal_emit_by_name(session_->webrtc, "add-ice-candidate", guint(ice.sdp_m_line_index),
                        ice.candidate.c_str());
}

std::uint64_t NativeViewer::frames_decoded() const {
  return session_ ? session_->frames.load() : 0;
}

void NativeViewers::offer(const std::string& screen, const Offer& offer) {
  std::lock_guard lock(mu_);
  auto& v = viewers_[screen];
  if (!v) v = std::make_shared<NativeViewer>(signals_of_(screen));
  (void)v->offer(offer);
}

void NativeViewers::ice(const std::string& screen, const Ice& ice) {
  std::lock_guard lock(mu_);
  if (auto it = viewers_.find(screen); it != viewers_.end()) it->second->ice(ice);
}

void NativeViewers::drop(const std::string& screen) {
  std::shared_ptr<NativeViewer> gone;
  {
    std::lock_guard lock(mu_);
    if (auto it = viewers_.find(screen); it != viewers_.end()) {
      gone = std::move(it->second);
      viewers_.erase(it);
    }
  }
  // `gone` stops its pipeline here, outside the lock.
}

std::uint64_t NativeViewers::frames_decoded(const std::string& screen) const {
  std::lock_guard lock(mu_);
  auto it = viewers_.find(screen);
  return it == viewers_.end() ? 0 : it->second->frames_decoded();
}

}  // namespace orvane::lent_screen
