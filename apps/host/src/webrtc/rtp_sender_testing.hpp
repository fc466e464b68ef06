// For the inbound media tests: an RTP sender pipeline whose element named "pay" gives the
// source pad that stands for the pad webrtcbin announces.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace orvane::webrtc::testing {

struct RtpSender {
  GstElement* pipeline = nullptr;
  GstPad* pad = nullptr;
  // `description`: a gst-launch line whose last element is named "pay".
  explicit RtpSender(const std::string& description) {
    GError* err = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    if (err) g_error_free(err);
    GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
    pad = gst_element_get_static_pad(pay, "src");
    gst_object_unref(pay);
  }
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;
  int children() const { return static_cast<int>(GST_BIN(pipeline)->numchildren); }
  ~RtpSender() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(pipeline);
  }
};

}  // namespace orvane::webrtc::testing
