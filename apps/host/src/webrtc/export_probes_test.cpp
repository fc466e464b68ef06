#include "webrtc/export_probes.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::webrtc {
namespace {

// Runs a launch line to its end; false on an error or after a minute.
bool run_export_line(const std::string& line) {
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(line.c_str(), &err);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    if (p) gst_object_unref(p);
    return false;
  }
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return ok;
}

class ExportProbesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  testkit::TempDir dir{"orvane-export-probes"};
};

TEST_F(ExportProbesTest, TrimDecisions) {
  struct Case {
    double t, d;
    TrimDecision want;
  };
  // Clip [1, 2).
  for (const auto& c :
       std::initializer_list<Case>{{0.5, 0.5, TrimDecision::drop},
                                   {0.5, 0.6, TrimDecision::pass},
                                   {1.0, 0.0, TrimDecision::drop},
                                   {1.5, 0.1, TrimDecision::pass},
                                   {2.0 - 0.0000005, 0.0, TrimDecision::drop_at_end},
                                   {3.0, 0.1, TrimDecision::drop_at_end}})
    EXPECT_EQ(trim_decision(c.t, c.d, 1.0, 2.0), c.want) << c.t << "+" << c.d;
}

TEST_F(ExportProbesTest, SourceAudioOfMadeFiles) {
  const auto with = (dir / "with.mp4").string();
  const auto without = (dir / "without.mp4").string();
  ASSERT_TRUE(run_export_line(
      "videotestsrc num-buffers=10 ! x264enc ! h264parse ! mp4mux name=mux ! filesink location=" +
      with + " audiotestsrc num-buffers=10 ! audioconvert ! avenc_aac ! aacparse ! mux."));
  ASSERT_TRUE(run_export_line(
      "videotestsrc num-buffers=10 ! x264enc ! h264parse ! mp4mux ! filesink location=" + without));
  EXPECT_TRUE(source_has_audio(with));
  EXPECT_FALSE(source_has_audio(without));
  EXPECT_FALSE(source_has_audio(dir / "missing.mp4", std::chrono::milliseconds(500)));
}

TEST_F(ExportProbesTest, TimestampRepairAndTrimWindow) {
  GstElement* p = gst_parse_launch(
      "appsrc name=src format=time ! identity name=vparse ! appsink name=out sync=false", nullptr);
  ASSERT_TRUE(p);
  ASSERT_TRUE(attach_timestamp_repair(p));
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  GstElement* out = gst_bin_get_by_name(GST_BIN(p), "out");
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, 4, nullptr);
  GST_BUFFER_DTS(buf) = 5 * GST_MSECOND;
  ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buf), GST_FLOW_OK);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND);
  ASSERT_TRUE(sample);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(sample)), 5 * GST_MSECOND);
  gst_sample_unref(sample);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(out);
  gst_object_unref(p);

  GstElement* bare = gst_pipeline_new(nullptr);
  EXPECT_FALSE(attach_timestamp_repair(bare));
  EXPECT_FALSE(attach_trim_window(bare, 0, 0, 1).ok());
  gst_object_unref(bare);

  // Thirty frames a second; the clip keeps [0.5, 1.0) and then ends the stream.
  GstElement* t = gst_parse_launch(
      "videotestsrc num-buffers=90 ! video/x-raw,framerate=30/1,width=64,height=48 ! identity "
      "name=rate ! "
      "appsink name=out sync=false",
      nullptr);
  ASSERT_TRUE(t);
  ASSERT_TRUE(attach_trim_window(t, 0, 0.5, 1.0).ok());
  GstElement* sink = gst_bin_get_by_name(GST_BIN(t), "out");
  gst_element_set_state(t, GST_STATE_PLAYING);
  int kept = 0;
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    ++kept;
    gst_sample_unref(s);
  }
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
  EXPECT_EQ(kept, 15);
  gst_element_set_state(t, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(t);
}

}  // namespace
}  // namespace orvane::webrtc
