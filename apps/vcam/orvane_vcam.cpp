// The virtual camera: a GStreamer plug-in that any camera application of this user loads.
// Its source "orvanevcamsrc" streams 1280×720 BGRA at 30 frames a second from the frame
// section the desktop program writes, or an opaque charcoal placeholder while there is no
// fresh frame; while it streams it holds a seat in the viewer section, which is how the
// desktop program learns that someone watches. Its device provider lists it as the video
// source "Orvane Camera".
//
// It links nothing of the desktop program: the sections' layout is the header-only
// vcam_sections.hpp. It writes no log and shows nothing.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/vcam_feed/vcam_sections.hpp"

namespace vcam = orvane::platform::vcam;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaps =
    "video/x-raw, format=(string)BGRA, width=(int)1280, height=(int)720, "
    "framerate=(fraction)30/1";
constexpr std::uint64_t kFrameNs = 33'333'300;  // 333,333 × 100 ns
constexpr auto kRetryOpen = std::chrono::milliseconds(500);
constexpr auto kStaleFrame = std::chrono::milliseconds(100);

// What the streaming thread keeps between passes; touched by that thread alone, and by
// start/stop, which run while it is not streaming.
struct Stream {
  vcam::Mapping frames;
  Clock::time_point last_change{};
  Clock::time_point next_open{};
  std::uint64_t last_counter = 0;
  vcam::Mapping viewers;
  vcam::Seat seat;
  std::uint64_t next_viewers_open_ms = 0;
  std::optional<Clock::time_point> start;  // the first pass of the streaming thread
  std::uint64_t delivered = 0;             // samples delivered since `start`
};

}  // namespace

G_BEGIN_DECLS

#define ORVANE_TYPE_VCAM_SRC (orvane_vcam_src_get_type())
G_DECLARE_FINAL_TYPE(OrvaneVcamSrc, orvane_vcam_src, ORVANE, VCAM_SRC, GstPushSrc)

struct _OrvaneVcamSrc {
  GstPushSrc parent;
  Stream* stream;
  // The frame number of the next sample, from 0 at every start: a pipeline started again
  // begins its running time at 0 too, and a sink that syncs would otherwise hold the first
  // frames back for as long as the camera streamed before.
  std::uint64_t frame_number;
  std::mutex* mu;  // guards `unlocking`; wakes a pass that waits for its moment
  std::condition_variable* wake;
  bool unlocking;
};

G_DEFINE_TYPE(OrvaneVcamSrc, orvane_vcam_src, GST_TYPE_PUSH_SRC)

G_END_DECLS

namespace {

void fill_placeholder(std::uint8_t* data, std::size_t len) {
  auto* px = reinterpret_cast<std::uint32_t*>(data);
  for (std::size_t i = 0, n = len / 4; i < n; ++i) px[i] = vcam::kPlaceholderPixel;
}

// Takes or keeps the viewer seat; opens the section at most once per 500 ms.
void viewer_seat(Stream& s) {
  const std::uint64_t now = vcam::boot_ms();
  if (!s.viewers) {
    if (now < s.next_viewers_open_ms) return;
    s.next_viewers_open_ms = now + 500;
    std::string error;
    auto m =
        vcam::open_section(vcam::viewers_name(), vcam::kViewersBytes, vcam::Access::write, error);
    if (!m || !vcam::viewers_header_valid(m.data())) return;
    s.viewers = std::move(m);
  }
  vcam::keep_seat(s.viewers.data(), s.seat, now);
}

// Fills `data` (len bytes) with the newest published frame, or the placeholder.
void fill_frame(Stream& s, std::uint8_t* data, std::size_t len) {
  const auto now = Clock::now();
  if (!s.frames) {
    if (now < s.next_open) return fill_placeholder(data, len);
    s.next_open = now + kRetryOpen;
    std::string error;
    auto m = vcam::open_section(vcam::frames_name(), vcam::kFramesBytes, vcam::Access::read, error);
    if (m && vcam::frames_header_valid(m.data())) s.frames = std::move(m);
    s.last_change = now;
    if (!s.frames) return fill_placeholder(data, len);
  }
  if (len < vcam::kFrameBytes) return fill_placeholder(data, len);
  std::uint64_t counter = 0;
  if (vcam::read_newest_frame(s.frames.data(), data, counter) != vcam::FrameRead::copied)
    return fill_placeholder(data, len);
  if (counter != s.last_counter) {
    s.last_counter = counter;
    s.last_change = now;
  } else if (now - s.last_change >= kStaleFrame) {
    fill_placeholder(data, len);
  }
}

gboolean src_start(GstBaseSrc* base) {
  auto* self = ORVANE_VCAM_SRC(base);
  delete self->stream;
  self->stream = new Stream;
  const auto now = Clock::now();
  self->stream->last_change = now;
  self->stream->next_open = now;
  self->frame_number = 0;
  return TRUE;
}

gboolean src_stop(GstBaseSrc* base) {
  auto* self = ORVANE_VCAM_SRC(base);
  if (Stream* s = self->stream) {
    if (s->viewers) vcam::release_seat(s->viewers.data(), s->seat);
    delete s;
    self->stream = nullptr;
  }
  return TRUE;
}

gboolean src_unlock(GstBaseSrc* base) {
  auto* self = ORVANE_VCAM_SRC(base);
  {
    std::lock_guard lock(*self->mu);
    self->unlocking = true;
  }
  self->wake->notify_all();
  return TRUE;
}

gboolean src_unlock_stop(GstBaseSrc* base) {
  auto* self = ORVANE_VCAM_SRC(base);
  std::lock_guard lock(*self->mu);
  self->unlocking = false;
  return TRUE;
}

gboolean src_decide_allocation(GstBaseSrc*, GstQuery* query) {
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  GstBufferPool* pool = nullptr;
  guint size = 0, min = 0, max = 0;
  const bool update = gst_query_get_n_allocation_pools(query) > 0;
  if (update) gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
  if (!pool) pool = gst_video_buffer_pool_new();
  size = std::max<guint>(size, vcam::kFrameBytes);
  min = std::max<guint>(min, 2);
  if (max != 0 && max < min) max = min;
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, size, min, max);
  if (!gst_buffer_pool_set_config(pool, config)) {
    // The downstream pool wants other parameters: take them as it corrected them.
    config = gst_buffer_pool_get_config(pool);
    if (!gst_buffer_pool_config_validate_params(config, caps, size, min, max) &&
        !gst_buffer_pool_set_config(pool, config)) {
      gst_object_unref(pool);
      return FALSE;
    }
    gst_structure_free(config);
  }
  if (update)
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
  else
    gst_query_add_allocation_pool(query, pool, size, min, max);
  gst_object_unref(pool);
  return TRUE;
}

GstFlowReturn src_fill(GstPushSrc* push, GstBuffer* buf) {
  auto* self = ORVANE_VCAM_SRC(push);
  Stream& s = *self->stream;
  // Pacing against an absolute schedule from the start: late passes go on at once, nothing
  // is skipped or delivered twice. A stop wakes the wait.
  if (!s.start) s.start = Clock::now();
  {
    const auto due = *s.start + std::chrono::nanoseconds(s.delivered * 1'000'000'000ull / 30);
    std::unique_lock lock(*self->mu);
    self->wake->wait_until(lock, due, [&] { return self->unlocking; });
    if (self->unlocking) return GST_FLOW_FLUSHING;
  }
  viewer_seat(s);
  const std::uint64_t n = self->frame_number;
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const std::size_t len = std::min<std::size_t>(map.size, vcam::kFrameBytes);
  fill_frame(s, map.data, len);
  gst_buffer_unmap(buf, &map);
  gst_buffer_set_size(buf, len);
  GST_BUFFER_PTS(buf) = n * kFrameNs;
  GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buf) = kFrameNs;
  GST_BUFFER_OFFSET(buf) = n;
  GST_BUFFER_OFFSET_END(buf) = n + 1;
  self->frame_number = n + 1;
  ++s.delivered;
  return GST_FLOW_OK;
}

}  // namespace

static void orvane_vcam_src_finalize(GObject* object) {
  auto* self = ORVANE_VCAM_SRC(object);
  delete self->stream;
  delete self->wake;
  delete self->mu;
  G_OBJECT_CLASS(orvane_vcam_src_parent_class)->finalize(object);
}

static void orvane_vcam_src_class_init(OrvaneVcamSrcClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  auto* element_class = GST_ELEMENT_CLASS(klass);
  auto* base_class = GST_BASE_SRC_CLASS(klass);
  auto* push_class = GST_PUSH_SRC_CLASS(klass);
  object_class->finalize = orvane_vcam_src_finalize;
  gst_element_class_set_static_metadata(element_class, "Orvane Camera", "Source/Video",
                                        "The pictures Orvane sends to its virtual camera",
                                        "Orvane");
  gst_element_class_add_pad_template(
      element_class,
      gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(kCaps)));
  base_class->start = src_start;
  base_class->stop = src_stop;
  base_class->unlock = src_unlock;
  base_class->unlock_stop = src_unlock_stop;
  base_class->decide_allocation = src_decide_allocation;
  push_class->fill = src_fill;
}

static void orvane_vcam_src_init(OrvaneVcamSrc* self) {
  self->stream = nullptr;
  self->frame_number = 0;
  self->mu = new std::mutex;
  self->wake = new std::condition_variable;
  self->unlocking = false;
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  gst_base_src_set_blocksize(GST_BASE_SRC(self), vcam::kFrameBytes);
}

// ---- the device and its provider ----

G_BEGIN_DECLS

#define ORVANE_TYPE_VCAM_DEVICE (orvane_vcam_device_get_type())
G_DECLARE_FINAL_TYPE(OrvaneVcamDevice, orvane_vcam_device, ORVANE, VCAM_DEVICE, GstDevice)
struct _OrvaneVcamDevice {
  GstDevice parent;
};
G_DEFINE_TYPE(OrvaneVcamDevice, orvane_vcam_device, GST_TYPE_DEVICE)

#define ORVANE_TYPE_VCAM_PROVIDER (orvane_vcam_provider_get_type())
G_DECLARE_FINAL_TYPE(OrvaneVcamProvider, orvane_vcam_provider, ORVANE, VCAM_PROVIDER,
                     GstDeviceProvider)
struct _OrvaneVcamProvider {
  GstDeviceProvider parent;
};
G_DEFINE_TYPE(OrvaneVcamProvider, orvane_vcam_provider, GST_TYPE_DEVICE_PROVIDER)

G_END_DECLS

static GstElement* orvane_vcam_device_create_element(GstDevice*, const gchar* name) {
  return gst_element_factory_make("orvanevcamsrc", name);
}

static void orvane_vcam_device_class_init(OrvaneVcamDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = orvane_vcam_device_create_element;
}
static void orvane_vcam_device_init(OrvaneVcamDevice*) {}

static GList* orvane_vcam_provider_probe(GstDeviceProvider*) {
  GstCaps* caps = gst_caps_from_string(kCaps);
  GstStructure* props = gst_structure_new("orvane-vcam-device-properties", "device.api",
                                          G_TYPE_STRING, "orvane", nullptr);
  auto* device = static_cast<GstDevice*>(
      g_object_new(ORVANE_TYPE_VCAM_DEVICE, "display-name", "Orvane Camera", "caps", caps,
                   "device-class", "Video/Source", "properties", props, nullptr));
  gst_caps_unref(caps);
  gst_structure_free(props);
  return g_list_append(nullptr, gst_object_ref_sink(device));
}

static void orvane_vcam_provider_class_init(OrvaneVcamProviderClass* klass) {
  auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = orvane_vcam_provider_probe;
  gst_device_provider_class_set_static_metadata(provider_class, "Orvane Camera Provider",
                                                "Source/Video", "Lists the Orvane Camera",
                                                "Orvane");
}
static void orvane_vcam_provider_init(OrvaneVcamProvider*) {}

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "orvanevcamsrc", GST_RANK_NONE, ORVANE_TYPE_VCAM_SRC) &&
         gst_device_provider_register(plugin, "orvanevcamdeviceprovider", GST_RANK_PRIMARY,
                                      ORVANE_TYPE_VCAM_PROVIDER);
}

// The plug-in's description under both names GStreamer looks for: the one derived from the
// file name fits only "libgstorvanevcam.so", so the copies the desktop program installs
// under content-named file names ("libgstorvanevcam-<16 hex>.so") are found through the
// plain "gst_plugin_desc".
extern "C" {
GST_PLUGIN_EXPORT extern const GstPluginDesc gst_plugin_desc;
const GstPluginDesc gst_plugin_desc = {
    GST_VERSION_MAJOR, GST_VERSION_MINOR,
    "orvanevcam",      "The Orvane Camera: the desktop program's virtual camera",
    plugin_init,       ORVANE_VCAM_VERSION,
    "Proprietary",     "orvane",
    "orvane",          "https://orvane.invalid",
    nullptr,           GST_PADDING_INIT,
};
GST_PLUGIN_EXPORT const GstPluginDesc* gst_plugin_orvanevcam_get_desc(void);
const GstPluginDesc* gst_plugin_orvanevcam_get_desc(void) {
  return &gst_plugin_desc;
}
}
