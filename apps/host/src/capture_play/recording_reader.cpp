#include "capture_play/recording_reader.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/media_runtime/media_runtime.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::capture_play {

using base::fail;

namespace {

constexpr std::uint32_t kNearFrames = 8;
constexpr GstClockTime kPullWait = 5 * GST_SECOND;
constexpr GstClockTime kOpenWait = 10 * GST_SECOND;

std::int64_t seconds_to_ns(double secs) {
  if (std::isnan(secs)) return 0;
  const double ns = std::round(secs * 1e9);
  if (ns >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (ns <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(ns);
}

struct CameraProbe {
  GstPad* peer = nullptr;
  double g = 0;
};

void drop_camera_probe(gpointer data) {
  auto* probe = static_cast<CameraProbe*>(data);
  gst_object_unref(probe->peer);
  delete probe;
}

// Runs on the streaming thread that carries a seek upstream past a camera clip's queue.
GstPadProbeReturn on_camera_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEEK) return GST_PAD_PROBE_OK;
  gdouble rate = 1;
  GstFormat format = GST_FORMAT_UNDEFINED;
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  GstSeekType start_type = GST_SEEK_TYPE_NONE, stop_type = GST_SEEK_TYPE_NONE;
  gint64 start = 0, stop = 0;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || start_type != GST_SEEK_TYPE_SET) return GST_PAD_PROBE_OK;
  const auto* probe = static_cast<const CameraProbe*>(data);
  const CameraSeek mapped = map_camera_seek(probe->g, static_cast<double>(start) / 1e9);
  gst_pad_set_offset(probe->peer, mapped.pad_offset_ns);
  GstEvent* replaced =
      gst_event_new_seek(rate, format, flags, start_type, mapped.clip_start_ns, stop_type, stop);
  gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = replaced;
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::optional<std::uint32_t> reader_frame_index(double pts, double start, std::uint32_t fps) {
  const double k = std::round(static_cast<double>(fps) * (pts - start));
  if (std::isnan(k) || k < 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(k, 4294967295.0));
}

double reader_start(std::optional<double> trim_start, std::uint32_t fps) {
  const double d = std::max(trim_start.value_or(0), 0.0);
  const double step = 1.0 / static_cast<double>(std::max<std::uint32_t>(fps, 1));
  return step * std::floor(d / step);
}

std::uint32_t read_ahead_window(std::uint32_t fps) {
  const double w = std::trunc(static_cast<double>(fps) * 0.5);
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::clamp(w, 0.0, 4294967295.0)), 4);
}

CameraSeek map_camera_seek(double g, double u) {
  return {seconds_to_ns(std::isnan(g - u) ? 0 : std::max(g - u, 0.0)),
          seconds_to_ns(std::isnan(u - g) ? 0 : std::max(u - g, 0.0))};
}

std::string bus_error_text(GstElement* pipeline, std::string_view context) {
  std::string text(context);
  GstBus* bus = pipeline ? gst_element_get_bus(pipeline) : nullptr;
  if (!bus) return text;
  if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    text += ": ";
    text += error && error->message ? error->message : "";
    text += " (";
    text += debug ? debug : "no debug text";
    text += ")";
    if (error) g_error_free(error);
    g_free(debug);
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return text;
}

RecordingReader::RecordingReader(RecordingReader&& other) noexcept {
  *this = std::move(other);
}

RecordingReader& RecordingReader::operator=(RecordingReader&& other) noexcept {
  if (this == &other) return *this;
  close();
  pipeline_ = std::exchange(other.pipeline_, nullptr);
  sink_ = std::exchange(other.sink_, nullptr);
  width_ = other.width_;
  height_ = other.height_;
  fps_ = other.fps_;
  start_ = other.start_;
  current_ = std::move(other.current_);
  current_valid_ = std::exchange(other.current_valid_, false);
  current_index_ = other.current_index_;
  recent_ = std::move(other.recent_);
  position_known_ = std::exchange(other.position_known_, false);
  last_index_ = other.last_index_;
  at_end_ = std::exchange(other.at_end_, false);
  seeks_ = other.seeks_;
  return *this;
}

RecordingReader::~RecordingReader() {
  close();
}

void RecordingReader::close() {
  if (sink_) gst_object_unref(std::exchange(sink_, nullptr));
  if (pipeline_) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(std::exchange(pipeline_, nullptr));
  }
}

std::vector<std::uint32_t> RecordingReader::ring_indices() const {
  std::vector<std::uint32_t> out;
  for (const auto& e : recent_) out.push_back(e.index);
  return out;
}

Status RecordingReader::store_frame(std::uint32_t k, GstSample* sample) {
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
  if (!buffer) return fail("a frame with no buffer");
  const video_rows::RowLayout layout = video_rows::row_layout_of_buffer(buffer, width_);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return fail("GStreamer could not map the buffer").context("mapping a frame");
  }
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  const std::size_t last = layout.offset + layout.stride * (height_ - 1) + row;
  if (last > map.size) {
    gst_buffer_unmap(buffer, &map);
    return fail("a frame shorter than its picture");
  }
  if (current_valid_) {
    std::vector<std::uint8_t> reuse;
    if (recent_.size() >= kReaderRing) {
      reuse = std::move(recent_.front().bytes);
      recent_.pop_front();
    }
    recent_.push_back({current_index_, std::move(current_)});
    current_ = std::move(reuse);
  }
  current_.resize(row * height_);
  for (std::uint32_t i = 0; i < height_; ++i) {
    std::memcpy(current_.data() + i * row, map.data + layout.offset + i * layout.stride, row);
  }
  gst_buffer_unmap(buffer, &map);
  current_valid_ = true;
  current_index_ = k;
  return {};
}

Result<std::span<const std::uint8_t>> RecordingReader::read(std::uint32_t n) {
  if (current_valid_ && current_index_ == n) return std::span<const std::uint8_t>(current_);
  for (const auto& e : recent_) {
    if (e.index == n) return std::span<const std::uint8_t>(e.bytes);
  }
  bool seek = true;
  if (position_known_) {
    if (last_index_ < n && at_end_) {
      if (current_valid_) return std::span<const std::uint8_t>(current_);
    } else if (last_index_ < n && n - last_index_ <= read_ahead_window(fps_)) {
      seek = false;
    }
  }
  if (seek) {
    const double t = std::max((static_cast<double>(n) - 1) / fps_ + start_, 0.0);
    position_known_ = false;
    at_end_ = false;
    ++seeks_;
    if (!gst_element_seek_simple(
            pipeline_, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
            seconds_to_ns(t))) {
      return fail(bus_error_text(pipeline_, "the recording would not seek"));
    }
  }
  GstSample* held = nullptr;
  std::uint32_t held_index = 0;
  bool stored = false;
  auto drop_held = [&] {
    if (held) gst_sample_unref(std::exchange(held, nullptr));
  };
  for (;;) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kPullWait);
    if (!sample) break;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime pts = buffer ? GST_BUFFER_PTS(buffer) : GST_CLOCK_TIME_NONE;
    const double secs = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / 1e9 : 0.0;
    const auto k = reader_frame_index(secs, start_, fps_);
    if (!k) {
      gst_sample_unref(sample);
      continue;
    }
    position_known_ = true;
    last_index_ = *k;
    if (*k < n && n - *k > kNearFrames) {
      drop_held();
      held = sample;
      held_index = *k;
      continue;
    }
    drop_held();
    Status s = store_frame(*k, sample);
    gst_sample_unref(sample);
    if (!s.ok()) return s.error();
    stored = true;
    if (*k >= n) return std::span<const std::uint8_t>(current_);
  }
  if (!gst_app_sink_is_eos(GST_APP_SINK(sink_))) {
    drop_held();
    return fail(bus_error_text(pipeline_, "the recording gave no frame"));
  }
  at_end_ = true;
  if (held) {
    Status s = store_frame(held_index, held);
    drop_held();
    if (!s.ok()) return s.error();
    return std::span<const std::uint8_t>(current_);
  }
  if (!stored && !current_valid_) {
    return fail(bus_error_text(pipeline_, "the recording has no frames"));
  }
  return std::span<const std::uint8_t>(current_);
}

Result<RecordingReader> open_recording_reader(const std::string& source, const ReaderGraph& graph,
                                              std::uint32_t width, std::uint32_t height) {
  if (Status s = platform::ensure_gstreamer(); !s.ok()) return s.error();
  RecordingReader r;
  r.fps_ = std::clamp<std::uint32_t>(graph.fps, 1, 240);
  const double d = std::max(graph.trim_start.value_or(0), 0.0);
  r.start_ = reader_start(graph.trim_start, r.fps_);
  r.width_ = std::max<std::uint32_t>(width, 1);
  r.height_ = std::max<std::uint32_t>(height, 1);
  const std::string text =
      "filesrc name=in ! qtdemux name=d compositor name=comp background=black "
      "ignore-inactive-pads=true ! video/x-raw,width=" +
      std::to_string(r.width_) + ",height=" + std::to_string(r.height_) +
      " ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false max-buffers=2 " +
      graph.video_branch;
  GError* error = nullptr;
  GstElement* parsed = gst_parse_launch(text.c_str(), &error);
  if (error) {
    std::string cause = error->message ? error->message : "";
    g_error_free(error);
    if (parsed) gst_object_unref(parsed);
    return fail(std::move(cause)).context("parsing the preview's pipeline");
  }
  if (!parsed || !GST_IS_PIPELINE(parsed)) {
    if (parsed) gst_object_unref(parsed);
    return fail("the preview's pipeline is not a gst::Pipeline");
  }
  r.pipeline_ = parsed;
  GstElement* in = gst_bin_get_by_name(GST_BIN(parsed), "in");
  if (!in) return fail("the preview's pipeline has no filesrc");
  g_object_set(in, "location", source.c_str(), nullptr);
  gst_object_unref(in);
  GstElement* out = gst_bin_get_by_name(GST_BIN(parsed), "out");
  if (!out || !GST_IS_APP_SINK(out)) {
    if (out) gst_object_unref(out);
    return fail("the preview's pipeline has no appsink");
  }
  r.sink_ = out;
  if (graph.place_pads) {
    if (Status s = graph.place_pads(parsed); !s.ok()) return s.error();
  }
  for (std::size_t i = 0; i < graph.camera_starts.size(); ++i) {
    GstElement* queue = gst_bin_get_by_name(GST_BIN(parsed), ("camq" + std::to_string(i)).c_str());
    GstPad* src = queue ? gst_element_get_static_pad(queue, "src") : nullptr;
    if (queue) gst_object_unref(queue);
    if (!src) return fail("the preview's pipeline has no camq" + std::to_string(i));
    GstPad* peer = gst_pad_get_peer(src);
    if (!peer) {
      gst_object_unref(src);
      return fail("camq" + std::to_string(i) + " is not linked to the compositor");
    }
    auto* probe = new CameraProbe{peer, std::max(graph.camera_starts[i], 0.0) - d + r.start_};
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &on_camera_event, probe,
                      &drop_camera_probe);
    gst_object_unref(src);
  }
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return fail(bus_error_text(parsed, "the recording did not open"));
  }
  const GstStateChangeReturn settled = gst_element_get_state(parsed, nullptr, nullptr, kOpenWait);
  if (settled != GST_STATE_CHANGE_SUCCESS && settled != GST_STATE_CHANGE_NO_PREROLL) {
    return fail(bus_error_text(parsed, "the recording did not open"));
  }
  return r;
}

}  // namespace orvane::capture_play
