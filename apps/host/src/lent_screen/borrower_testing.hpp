// The borrower of the lent-screen tests: a live H.264 test picture offered by webrtcbin, its
// offer and candidates handed out as {"event": "offer" or "ice", "payload": ...} with epoch 7.
#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvane/json/value.hpp"

namespace orvane::lent_screen {

class Borrower {
 public:
  explicit Borrower(std::function<void(json::Value)> to_page) : to_page_(std::move(to_page)) {
    GError* err = nullptr;
    pipeline_ = gst_parse_launch(
        "webrtcbin name=send bundle-policy=max-bundle "
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1 "
        "! videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 "
        "bitrate=300 ! video/x-h264,profile=constrained-baseline ! h264parse "
        "! rtph264pay config-interval=-1 pt=96 aggregate-mode=zero-latency "
        "! application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000 ! send.",
        &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    if (err) g_error_free(err);
    webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "send");
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(&Borrower::negotiate), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&Borrower::candidate), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Borrower() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(webrtc_);
    gst_object_unref(pipeline_);
  }
  void answer(const std::string& sdp) {
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new_from_text(sdp.c_str(), &msg);
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, nullptr);
    gst_webrtc_session_description_free(desc);
  }
  void add_candidate(std::uint32_t mline, const std::string& candidate) {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
  }

 private:
  static void negotiate(GstElement* webrtc, Borrower* self) {
    GstPromise* p = gst_promise_new_with_change_func(&Borrower::offered, self, nullptr);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, p);
  }
  static void offered(GstPromise* p, gpointer data) {
    auto* self = static_cast<Borrower*>(data);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
    gst_promise_unref(p);
    g_signal_emit_by_name(self->webrtc_, "set-local-description", offer, nullptr);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    self->to_page_({{"event", "offer"}, {"payload", {{"sdp", text}, {"epoch", 7}}}});
    g_free(text);
    gst_webrtc_session_description_free(offer);
  }
  static void candidate(GstElement*, guint mline, gchar* text, Borrower* self) {
    self->to_page_({{"event", "ice"},
                    {"payload", {{"candidate", text}, {"sdpMLineIndex", mline}, {"epoch", 7}}}});
  }
  std::function<void(json::Value)> to_page_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
};

}  // namespace orvane::lent_screen
