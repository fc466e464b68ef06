#include "webrtc/inbound_camera.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>

#include "camera_ext/vcam_server.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "native_surfaces/live_surface.hpp"
#include "orvane/base/log.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "runtime/timer.hpp"
#include "surface/camera_preview.hpp"
#include "webrtc/peer.hpp"

namespace orvane::webrtc {

namespace {

constexpr std::string_view kCameraLog = "orvane::webrtc";
constexpr std::uint64_t kNoSequence = ~std::uint64_t{0};

struct CameraProbe {
  std::shared_ptr<hub::Hub> hub;
  int stage = 0;  // 0 arrived (with loss), 1 depayed, 2 framed, 3 preview gate
  std::atomic<std::uint64_t> last_sequence{kNoSequence};
  std::atomic<bool> first_frame{false};
};

// Counts one buffer at a counting stage (arrived with its loss, depayed, framed).
void count_camera_buffer(CameraProbe& p, GstBuffer* buf) {
  auto& c = p.hub->camera_inflow();
  if (p.stage == 1) {
    c.depayed++;
    return;
  }
  if (p.stage == 2) {
    c.framed++;
    return;
  }
  c.arrived++;
  GstMapInfo map;
  if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    if (map.size >= 4) {
      const auto seq = static_cast<std::uint16_t>((map.data[2] << 8) | map.data[3]);
      const std::uint64_t previous = p.last_sequence.exchange(seq);
      if (previous != kNoSequence)
        c.lost += rtp_packets_lost(static_cast<std::uint16_t>(previous), seq);
    }
    gst_buffer_unmap(buf, &map);
  }
}

GstPadProbeReturn camera_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* p = static_cast<CameraProbe*>(data);
  auto& c = p->hub->camera_inflow();
  if (p->stage < 3) {
    // Packets may also travel in lists; each one counts.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      const guint n = list ? gst_buffer_list_length(list) : 0;
      for (guint i = 0; i < n; ++i) count_camera_buffer(*p, gst_buffer_list_get(list, i));
    } else {
      count_camera_buffer(*p, GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
  }
  c.decoded++;
  if (!p->first_frame.exchange(true)) log::info(kCameraLog, "inbound camera: first frame decoded");
  const bool wanted =
      p->hub->area<surface::CameraPreview>().wanted(std::chrono::steady_clock::now());
  return wanted ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void add_camera_probe(GstElement* bin, const char* element, const char* pad_name,
                      const std::shared_ptr<hub::Hub>& hub, int stage) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(bin), element);
  if (!e) return;
  if (GstPad* pad = gst_element_get_static_pad(e, pad_name)) {
    auto* probe = new CameraProbe;
    probe->hub = hub;
    probe->stage = stage;
    gst_pad_add_probe(
        pad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        camera_probe, probe, [](gpointer d) { delete static_cast<CameraProbe*>(d); });
    gst_object_unref(pad);
  }
  gst_object_unref(e);
}

void tune_camera_decoder(GstElement* decoder) {
  GObjectClass* k = G_OBJECT_GET_CLASS(decoder);
  if (g_object_class_find_property(k, "discard-corrupted-frames"))
    g_object_set(decoder, "discard-corrupted-frames", TRUE, nullptr);
  if (g_object_class_find_property(k, "output-corrupt"))
    g_object_set(decoder, "output-corrupt", FALSE, nullptr);
}

void attach_camera_flow_probes(GstElement* bin, const std::shared_ptr<hub::Hub>& hub) {
  add_camera_probe(bin, "camdepay", "sink", hub, 0);
  add_camera_probe(bin, "camdepay", "src", hub, 1);
  add_camera_probe(bin, "camdec", "src", hub, 2);
}

struct InflowSnapshot {
  std::uint64_t arrived, lost, depayed, framed, decoded, fed, blocked;
};
InflowSnapshot snapshot_of(hub::CameraInflowCounters& c) {
  return {c.arrived.load(), c.lost.load(), c.depayed.load(), c.framed.load(),
          c.decoded.load(), c.fed.load(),  c.blocked.load()};
}

// Logs the counters' rates once a second while the bin exists, on the Hub's runtime. The
// timer belongs to the bin and stops when the bin goes; its runs hold the Hub only weakly,
// so that they never keep the program's state alive.
void spawn_camera_rate_log(const std::shared_ptr<hub::Hub>& hub, GstElement* bin) {
  auto previous = std::make_shared<InflowSnapshot>(snapshot_of(hub->camera_inflow()));
  auto* timer = new runtime::Timer(runtime::Timer::every(
      hub->runtime(), std::chrono::seconds(1), std::chrono::seconds(1),
      [weak_hub = std::weak_ptr<hub::Hub>(hub), previous] {
        auto h = weak_hub.lock();
        if (!h) return;
        const InflowSnapshot now = snapshot_of(h->camera_inflow());
        if (now.arrived != previous->arrived || now.framed != previous->framed)
          log::debug(kCameraLog,
                     "inbound camera rates: rtp={}/s lost={}/s depayed={}/s decoded={}/s "
                     "past-valve={}/s fed={}/s blocked={}/s",
                     now.arrived - previous->arrived, now.lost - previous->lost,
                     now.depayed - previous->depayed, now.framed - previous->framed,
                     now.decoded - previous->decoded, now.fed - previous->fed,
                     now.blocked - previous->blocked);
        *previous = now;
      }));
  g_object_set_data_full(G_OBJECT(bin), "orvane-camera-rate-log", timer,
                         [](gpointer t) { delete static_cast<runtime::Timer*>(t); });
}

struct PreviewSink {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> slot;
};

GstFlowReturn on_preview_sample(GstAppSink* sink, gpointer data) {
  auto* ctx = static_cast<PreviewSink*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto& store = ctx->hub->area<surface::CameraPreview>();
  if (!inbound_media_permitted(ctx->slot, ctx->hub.get(), InboundKind::camera)) {
    store.set(std::nullopt);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  gint width = 0, height = 0;
  if (GstCaps* caps = gst_sample_get_caps(sample); caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (!gst_structure_get_int(s, "width", &width) || width < 1) width = 0;
    if (!gst_structure_get_int(s, "height", &height) || height < 1) height = 0;
  }
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    store.set(
        surface::CameraPreviewPicture{std::vector<std::uint8_t>(map.data, map.data + map.size),
                                      std::chrono::steady_clock::now(), width, height});
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

struct VcamSink {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> slot;
  std::shared_ptr<platform::VcamFeed> feed;
  std::atomic<bool> first_fed{false};
  std::atomic<bool> first_blocked{false};
};

// A decoded 1280×720 frame of the client's camera goes into the virtual camera while the
// client may send its camera.
GstFlowReturn on_vcam_sample(GstAppSink* sink, gpointer data) {
  auto* ctx = static_cast<VcamSink*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto& c = ctx->hub->camera_inflow();
  if (inbound_media_permitted(ctx->slot, ctx->hub.get(), InboundKind::camera)) {
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
      if (ctx->feed->present()) {
        ctx->feed->publish(std::span<const std::uint8_t>(map.data, map.size));
        c.fed++;
        ctx->hub->effects().client_camera_fed();
        if (!ctx->first_fed.exchange(true))
          log::info(kCameraLog, "inbound camera: feeding the system camera");
      }
      gst_buffer_unmap(buf, &map);
    }
  } else {
    c.blocked++;
    if (!ctx->first_blocked.exchange(true))
      log::warn(kCameraLog,
                "inbound camera: dropping frames — this client isn't permitted the camera (an "
                "unanswered approval, or Never on its Permissions page). The system camera keeps "
                "showing its placeholder.");
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

bool is_inbound_camera(std::optional<std::string_view> media,
                       std::optional<std::string_view> encoding) {
  return media && *media == "video" && encoding && ascii_iequals(*encoding, "h264");
}

std::string camera_decoder_part() {
  GList* factories = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
  factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
  GstCaps* caps = gst_caps_new_empty_simple("video/x-h264");
  std::string chosen;
  for (GList* l = factories; l && chosen.empty(); l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (gst_element_factory_can_sink_any_caps(f, caps))
      chosen = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f));
  }
  gst_caps_unref(caps);
  gst_plugin_feature_list_free(factories);
  return (chosen.empty() ? std::string("avdec_h264") : chosen) + " name=camdec";
}

std::string inbound_camera_bin_description(bool vcam_feed) {
  const std::string chain =
      "queue ! rtph264depay name=camdepay request-keyframe=true wait-for-keyframe=true ! "
      "h264parse ! " +
      camera_decoder_part() +
      " ! videoconvert ! video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! queue name=shadeq "
      "max-size-buffers=1 leaky=downstream";
  const std::string preview =
      "queue name=prevq ! videorate drop-only=true max-rate=12 ! videoscale ! videoconvert ! "
      "video/x-raw,width=960,pixel-aspect-ratio=1/1 ! jpegenc quality=90 ! appsink "
      "name=camsink emit-signals=false sync=false async=false max-buffers=1 drop=true";
  if (!vcam_feed) return chain + " ! " + preview;
  return chain + " ! tee name=t t. ! " + preview +
         " t. ! queue name=vcamq ! videoscale ! videoconvert ! "
         "video/x-raw,format=BGRA,width=1280,height=720,pixel-aspect-ratio=1/1 ! appsink "
         "name=vcamsink emit-signals=false sync=false async=false max-buffers=1 drop=true";
}

std::uint64_t rtp_packets_lost(std::uint16_t previous, std::uint16_t current) {
  const auto step = static_cast<std::uint16_t>(current - previous);
  return step >= 2 ? step - 1u : 0u;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const char* link_result_name(int result) {
  switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY:
      return "WrongHierarchy";
    case GST_PAD_LINK_WAS_LINKED:
      return "WasLinked";
    case GST_PAD_LINK_WRONG_DIRECTION:
      return "WrongDirection";
    case GST_PAD_LINK_NOFORMAT:
      return "Noformat";
    case GST_PAD_LINK_NOSCHED:
      return "Nosched";
    default:
      return "Refused";
  }
}

bool attach_inbound_bin(GstElement* pipeline, GstElement* bin, GstPad* pad,
                        std::string_view bin_name, std::string_view pad_name) {
  if (!gst_bin_add(GST_BIN(pipeline), bin)) {
    log::warn(kCameraLog, "failed to add {} bin to pipeline: Failed to add element", bin_name);
    gst_object_unref(bin);
    return false;
  }
  if (!gst_element_sync_state_with_parent(bin)) {
    log::warn(kCameraLog, "failed to start {} bin: Failed to sync state with parent", bin_name);
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), bin);
    gst_object_unref(bin);
    return false;
  }
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_object_unref(bin);  // the pipeline holds it now
  if (!sink) {
    log::warn(kCameraLog, "{} bin has no sink ghost pad", bin_name);
    return false;
  }
  const GstPadLinkReturn linked = gst_pad_link(pad, sink);
  gst_object_unref(sink);
  if (linked != GST_PAD_LINK_OK) {
    log::warn(kCameraLog, "failed to link {} pad: {}", pad_name, link_result_name(linked));
    return false;
  }
  return true;
}

void on_inbound_camera_pad(GstPad* pad, const InboundPadContext& ctx) {
  if (!pad || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || !ctx.hub || !ctx.pipeline) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::optional<std::string> media, encoding;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* v = gst_structure_get_string(s, "media")) media = v;
    if (const char* v = gst_structure_get_string(s, "encoding-name")) encoding = v;
  }
  if (caps) gst_caps_unref(caps);
  if (!is_inbound_camera(media, encoding)) {
    log::debug(kCameraLog, "ignoring non-H264-video inbound pad");
    return;
  }
  // The virtual camera's feed, made now if it is not yet; without it there is no
  // virtual-camera branch.
  const auto vcam = camera_ext::vcam_feed();
  const bool feed = vcam->present();
  GError* err = nullptr;
  GstElement* bin =
      gst_parse_bin_from_description(inbound_camera_bin_description(feed).c_str(), TRUE, &err);
  if (!bin || err) {
    log::warn(kCameraLog, "failed to build inbound-camera decode bin: {}",
              err ? err->message : "no bin");
    if (err) g_error_free(err);
    if (bin) gst_object_unref(bin);
    return;
  }
  gst_object_ref_sink(bin);
  if (GstElement* dec = gst_bin_get_by_name(GST_BIN(bin), "camdec")) {
    tune_camera_decoder(dec);
    gst_object_unref(dec);
  }
  attach_camera_flow_probes(bin, ctx.hub);
  spawn_camera_rate_log(ctx.hub, bin);
  GstElement* prevq = gst_bin_get_by_name(GST_BIN(bin), "prevq");
  GstPad* prevq_sink = prevq ? gst_element_get_static_pad(prevq, "sink") : nullptr;
  if (prevq_sink) {
    auto* probe = new CameraProbe;
    probe->hub = ctx.hub;
    probe->stage = 3;
    gst_pad_add_probe(prevq_sink, GST_PAD_PROBE_TYPE_BUFFER, camera_probe, probe,
                      [](gpointer d) { delete static_cast<CameraProbe*>(d); });
    gst_object_unref(prevq_sink);
  } else {
    log::warn(kCameraLog, "inbound-camera bin has no prevq; preview stays ungated");
  }
  if (prevq) gst_object_unref(prevq);
  ctx.hub->settings().apply_camera_surface();
  if (!native_surfaces::attach_live_surface_probe(
          GST_BIN(bin), "shadeq", native_surfaces::system_camera_live_surface(), true))
    log::warn(kCameraLog, "inbound-camera bin has no shade queue; no surface can run on it");
  GstElement* camsink = gst_bin_get_by_name(GST_BIN(bin), "camsink");
  if (!camsink || !GST_IS_APP_SINK(camsink)) {
    log::warn(kCameraLog, "inbound-camera bin has no appsink");
    if (camsink) gst_object_unref(camsink);
    gst_object_unref(bin);
    return;
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_preview_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(camsink), &callbacks,
                             new PreviewSink{ctx.hub, ctx.client_slot},
                             [](gpointer d) { delete static_cast<PreviewSink*>(d); });
  gst_object_unref(camsink);
  if (feed) {
    GstElement* vcamsink = gst_bin_get_by_name(GST_BIN(bin), "vcamsink");
    if (vcamsink && GST_IS_APP_SINK(vcamsink)) {
      GstAppSinkCallbacks vcam_callbacks{};
      vcam_callbacks.new_sample = on_vcam_sample;
      gst_app_sink_set_callbacks(GST_APP_SINK(vcamsink), &vcam_callbacks,
                                 new VcamSink{ctx.hub, ctx.client_slot, vcam},
                                 [](gpointer d) { delete static_cast<VcamSink*>(d); });
    } else {
      log::warn(kCameraLog, "inbound-camera bin has no vcamsink");
    }
    if (vcamsink) gst_object_unref(vcamsink);
  }
  if (!attach_inbound_bin(ctx.pipeline, bin, pad, "inbound-camera", "inbound camera")) return;
  log::info(kCameraLog, "inbound client camera linked to decode branch (system camera feed: {})",
            feed ? "on" : "off");
}

}  // namespace orvane::webrtc
