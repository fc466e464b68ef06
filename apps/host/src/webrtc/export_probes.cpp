#include "webrtc/export_probes.hpp"

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "orvane/base/log.hpp"
#include "webrtc/stream_settings.hpp"

namespace orvane::webrtc {

namespace {

GstPadProbeReturn repair_pts(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buf && !GST_BUFFER_PTS_IS_VALID(buf) && GST_BUFFER_DTS_IS_VALID(buf)) {
    buf = gst_buffer_make_writable(buf);
    GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
  }
  return GST_PAD_PROBE_OK;
}

struct TrimWindow {
  GWeakRef pipeline;
  double offset, start, end;
  std::atomic<bool> ended{false};
  ~TrimWindow() { g_weak_ref_clear(&pipeline); }
};

GstPadProbeReturn trim_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* w = static_cast<TrimWindow*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  const double t = static_cast<double>(GST_BUFFER_PTS(buf)) / GST_SECOND - w->offset;
  const double d = GST_BUFFER_DURATION_IS_VALID(buf)
                       ? static_cast<double>(GST_BUFFER_DURATION(buf)) / GST_SECOND
                       : 0;
  switch (trim_decision(t, d, w->start, w->end)) {
    case TrimDecision::pass:
      return GST_PAD_PROBE_OK;
    case TrimDecision::drop:
      return GST_PAD_PROBE_DROP;
    case TrimDecision::drop_at_end:
      if (!w->ended.exchange(true)) {
        if (auto* p = static_cast<GstElement*>(g_weak_ref_get(&w->pipeline))) {
          gst_element_send_event(p, gst_event_new_eos());
          gst_object_unref(p);
        }
      }
      return GST_PAD_PROBE_DROP;
  }
  return GST_PAD_PROBE_OK;
}

struct AudioAnswer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> answer;
};

void on_no_more_pads(GstElement* demux, gpointer data) {
  auto* a = static_cast<AudioAnswer*>(data);
  std::vector<GstPad*> pads;
  GST_OBJECT_LOCK(demux);
  for (GList* l = demux->srcpads; l; l = l->next) pads.push_back(GST_PAD(gst_object_ref(l->data)));
  GST_OBJECT_UNLOCK(demux);
  bool audio = false;
  for (GstPad* pad : pads) {
    gchar* name = gst_pad_get_name(pad);
    std::string_view n = name ? name : "";
    if (n.size() >= 6 && n.starts_with("audio_")) audio = true;
    g_free(name);
    gst_object_unref(pad);
  }
  std::lock_guard lock(a->mu);
  if (!a->answer) a->answer = audio;
  a->cv.notify_all();
}

}  // namespace

bool attach_timestamp_repair(GstElement* pipeline) {
  GstElement* vparse = gst_bin_get_by_name(GST_BIN(pipeline), "vparse");
  if (!vparse) {
    log::warn(kWebrtcLog, "export pipeline has no vparse to restore timestamps on");
    return false;
  }
  GstPad* src = gst_element_get_static_pad(vparse, "src");
  if (src) {
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, repair_pts, nullptr, nullptr);
    gst_object_unref(src);
  }
  gst_object_unref(vparse);
  return src != nullptr;
}

TrimDecision trim_decision(double t, double d, double start, double end) {
  if (t + d <= start + 0.000001) return TrimDecision::drop;
  if (t >= end - 0.000001) return TrimDecision::drop_at_end;
  return TrimDecision::pass;
}

Status attach_trim_window(GstElement* pipeline, double offset_s, double start_s, double end_s) {
  GstElement* rate = gst_bin_get_by_name(GST_BIN(pipeline), "rate");
  if (!rate) return fail("the export pipeline has nothing to trim at");
  GstPad* src = gst_element_get_static_pad(rate, "src");
  gst_object_unref(rate);
  if (!src) return fail("the export pipeline has nothing to trim at");
  auto* w = new TrimWindow;
  g_weak_ref_init(&w->pipeline, pipeline);
  w->offset = offset_s;
  w->start = start_s;
  w->end = std::max(end_s, start_s);
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, trim_probe, w,
                    [](gpointer d) { delete static_cast<TrimWindow*>(d); });
  gst_object_unref(src);
  return {};
}

bool source_has_audio(const std::filesystem::path& mp4, std::chrono::milliseconds limit) {
  GError* err = nullptr;
  GstElement* probe = gst_parse_launch("filesrc name=in ! qtdemux name=d", &err);
  if (err) g_error_free(err);
  if (!probe) return false;
  gst_object_ref_sink(probe);
  GstElement* in = gst_bin_get_by_name(GST_BIN(probe), "in");
  GstElement* demux = gst_bin_get_by_name(GST_BIN(probe), "d");
  auto answer = std::make_shared<AudioAnswer>();
  bool audio = false;
  if (in && demux) {
    g_object_set(in, "location", mp4.c_str(), nullptr);
    auto* keep = new std::shared_ptr<AudioAnswer>(answer);
    g_signal_connect_data(
        demux, "no-more-pads", G_CALLBACK(+[](GstElement* d, gpointer data) {
          on_no_more_pads(d, static_cast<std::shared_ptr<AudioAnswer>*>(data)->get());
        }),
        keep, [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<AudioAnswer>*>(d); },
        GConnectFlags(0));
    gst_element_set_state(probe, GST_STATE_PAUSED);
    std::unique_lock lock(answer->mu);
    answer->cv.wait_for(lock, limit, [&] { return answer->answer.has_value(); });
    audio = answer->answer.value_or(false);
  }
  gst_element_set_state(probe, GST_STATE_NULL);
  if (in) gst_object_unref(in);
  if (demux) gst_object_unref(demux);
  gst_object_unref(probe);
  return audio;
}

}  // namespace orvane::webrtc
