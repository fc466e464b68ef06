#include "webrtc/inbound_mic.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "webrtc/inbound_camera.hpp"
#include "webrtc/peer.hpp"

namespace orvane::webrtc {

namespace {

constexpr std::string_view kMicLog = "orvane::webrtc";
constexpr std::string_view kDecodeChain =
    "queue ! rtpopusdepay ! opusdec ! audioconvert ! capsfilter name=micgate "
    "caps=audio/x-raw,format=F32LE,channels=1,rate=48000";

struct MicGate {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> slot;
  bool has_output = false;
  std::atomic<bool> first_decoded{false};
  std::atomic<bool> first_blocked{false};
};

GstPadProbeReturn mic_gate_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* gate = static_cast<MicGate*>(data);
  auto& flow = gate->hub->mic_flow();
  flow.decoded++;
  if (!gate->first_decoded.exchange(true)) {
    log::info(kMicLog, "inbound microphone: first audio decoded");
  }
  if (!inbound_media_permitted(gate->slot, gate->hub.get(), InboundKind::microphone)) {
    flow.blocked++;
    gate->hub->note_mic_level(0.0f);
    if (!gate->first_blocked.exchange(true)) {
      log::warn(kMicLog,
                "inbound microphone: dropping audio \xe2\x80\x94 this client isn't permitted the "
                "microphone (an unanswered approval, or Never on its Permissions page)");
    }
    return GST_PAD_PROBE_DROP;
  }
  if (GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info)) {
    GstMapInfo map;
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      gate->hub->note_mic_level(
          mic_level(reinterpret_cast<const float*>(map.data), map.size / sizeof(float)));
      gst_buffer_unmap(buf, &map);
    }
  }
  if (gate->has_output) flow.fed++;
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool is_inbound_mic(std::optional<std::string_view> media,
                    std::optional<std::string_view> encoding) {
  return media && *media == "audio" && encoding && ascii_iequals(*encoding, "opus");
}

std::optional<std::string> mic_output_branch(const std::optional<platform::AudioCable>& cable) {
  if (!cable) return std::nullopt;
  // Stereo for the cable; the sink neither clocks the peer's pipeline nor waits to preroll,
  // and keeps its buffer short.
  return "audioconvert ! audioresample ! audio/x-raw,channels=2,rate=48000 ! pulsesink "
         "name=micout device=\"" +
         cable->render_id +
         "\" provide-clock=false async=false buffer-time=40000 latency-time=10000";
}

std::string inbound_mic_bin_description(const std::optional<platform::AudioCable>& cable) {
  const std::string chain(kDecodeChain);
  if (auto branch = mic_output_branch(cable)) return chain + " ! " + *branch;
  return chain + " ! fakesink sync=false async=false";
}

float mic_level(const float* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return 0.0f;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double mean_square = sum / static_cast<double>(count);
  if (mean_square == 0) return 0.0f;
  const double level = (20.0 * std::log10(std::sqrt(mean_square)) + 60.0) / 60.0;
  return std::clamp(static_cast<float>(level), 0.0f, 1.0f);
}

bool gate_inbound_mic(GstElement* bin, const std::shared_ptr<hub::Hub>& hub,
                      const std::shared_ptr<ClientSlot>& slot, bool has_output) {
  GstElement* micgate = gst_bin_get_by_name(GST_BIN(bin), "micgate");
  if (!micgate) return false;
  GstPad* src = gst_element_get_static_pad(micgate, "src");
  gst_object_unref(micgate);
  if (!src) return false;
  auto* gate = new MicGate;
  gate->hub = hub;
  gate->slot = slot;
  gate->has_output = has_output;
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, mic_gate_probe, gate,
                    [](gpointer d) { delete static_cast<MicGate*>(d); });
  gst_object_unref(src);
  return true;
}

void on_inbound_mic_pad(GstPad* pad, const InboundPadContext& ctx,
                        const std::function<std::optional<platform::AudioCable>()>& cable_lookup) {
  if (!pad || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || !ctx.hub || !ctx.pipeline) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::optional<std::string> media, encoding;
  const bool has_structure = caps && gst_caps_get_size(caps) > 0;
  if (has_structure) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* v = gst_structure_get_string(s, "media")) media = v;
    if (const char* v = gst_structure_get_string(s, "encoding-name")) encoding = v;
  }
  if (caps) gst_caps_unref(caps);
  if (!has_structure || !is_inbound_mic(media, encoding)) return;

  const auto cable = cable_lookup ? cable_lookup() : std::nullopt;
  GError* err = nullptr;
  GstElement* bin =
      gst_parse_bin_from_description(inbound_mic_bin_description(cable).c_str(), TRUE, &err);
  if (!bin || err) {
    log::warn(kMicLog, "failed to build inbound-mic decode bin: {}", err ? err->message : "no bin");
    if (err) g_error_free(err);
    if (bin) gst_object_unref(bin);
    return;
  }
  gst_object_ref_sink(bin);
  if (!gate_inbound_mic(bin, ctx.hub, ctx.client_slot, cable.has_value())) {
    log::warn(kMicLog, "inbound-mic bin has no gate pad");
    gst_object_unref(bin);
    return;
  }
  if (!attach_inbound_bin(ctx.pipeline, bin, pad, "inbound-mic", "inbound mic")) return;
  log::info(kMicLog, "inbound client microphone linked to decode branch");
}

}  // namespace orvane::webrtc
