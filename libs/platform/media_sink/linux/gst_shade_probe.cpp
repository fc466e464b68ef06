#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/media_sink/shade_probe.hpp"

namespace orvane::platform {
namespace {

struct ShadeProbeData {
  FrameShader shader;
};

struct OverrunData {
  std::function<void()> note;
  std::atomic<bool> reported{false};
};

GstPadProbeReturn shade_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto* data = static_cast<ShadeProbeData*>(user);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !data->shader) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) return GST_PAD_PROBE_OK;
  gint width = -1, height = -1;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const bool sized = s != nullptr && gst_structure_get_int(s, "width", &width) &&
                     gst_structure_get_int(s, "height", &height) && width >= 0 && height >= 0;
  gst_caps_unref(caps);
  if (!sized) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);  // copies only a shared buffer
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  gint stride = width * 4;
  gsize offset = 0;
  if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
    if (meta->stride[0] >= 0) stride = meta->stride[0];
    offset = meta->offset[0];
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_WRITE))) {
    return GST_PAD_PROBE_OK;
  }
  if (map.size >= offset) {
    data->shader(ShadeFrame{map.data + offset, map.size - offset, width, height, stride});
  }
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

void note_overrun(GstElement*, gpointer user) {
  auto* data = static_cast<OverrunData*>(user);
  if (!data->reported.exchange(true) && data->note) data->note();
}

}  // namespace

bool attach_shade_probe(GstBin* bin, std::string_view queue, FrameShader shader,
                        std::function<void()> on_first_overrun) {
  if (bin == nullptr) return false;
  GstElement* element = gst_bin_get_by_name(bin, std::string(queue).c_str());
  if (element == nullptr) return false;
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (pad == nullptr) {
    gst_object_unref(element);
    return false;
  }
  auto* overrun = new OverrunData{std::move(on_first_overrun)};
  g_signal_connect_data(
      element, "overrun", G_CALLBACK(&note_overrun), overrun,
      [](gpointer d, GClosure*) { delete static_cast<OverrunData*>(d); },
      static_cast<GConnectFlags>(0));
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &shade_buffer,
                    new ShadeProbeData{std::move(shader)},
                    [](gpointer d) { delete static_cast<ShadeProbeData*>(d); });
  gst_object_unref(pad);
  gst_object_unref(element);
  return true;
}

}  // namespace orvane::platform
