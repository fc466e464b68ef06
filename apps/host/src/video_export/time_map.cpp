// A take's time map in its export: pictures of a timelapse stretch come closer together by
// its speed and a pause takes no time, so the file plays as the player shows the take.
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "orvane/base/log.hpp"
#include "recording/clock.hpp"
#include "video_export/export.hpp"

namespace orvane::video_export {

namespace {

constexpr std::string_view kTimeMapLog = "orvane::video_export::time_map";

using Kind = capture_edit::Span::Kind;

std::vector<recording::Segment> clock_segments(const std::vector<captures::TimeSegment>& map) {
  std::vector<recording::Segment> out;
  for (const auto& s : map) {
    recording::Span span = recording::Span::play();
    if (s.span.kind == Kind::pause) span = recording::Span::pause();
    if (s.span.kind == Kind::timelapse) span = recording::Span::timelapse(s.span.speed);
    out.push_back(recording::Segment{s.from_secs, s.to_secs, span});
  }
  return out;
}

// The presentation second of a capture second: the presentation length of the time map up
// to it (after its end at the last segment's pace).
double presentation_time(const std::vector<recording::Segment>& segments, double capture_secs) {
  if (segments.empty()) return capture_secs;
  return recording::presentation_seconds(recording::time_map_until(segments, capture_secs));
}

// A pause's length is seldom a whole number of frame steps: the first picture after it would
// land less than a step after the last one before it (or on its very slot). Across a pause,
// the pictures after it are moved so that the gap is a whole number of the take's frame steps,
// at least one: the file keeps the take's rate and its times rise.
struct Mapping {
  std::vector<recording::Segment> segments;
  std::uint32_t fps = 30;
  // The last picture's source and file times, and how far the pictures since the last pause
  // are moved beyond the time map.
  GstClockTime last_in = GST_CLOCK_TIME_NONE;
  GstClockTime last_out = GST_CLOCK_TIME_NONE;
  std::int64_t moved = 0;

  GstClockTime at(GstClockTime t) const {
    if (!GST_CLOCK_TIME_IS_VALID(t)) return t;
    const double p = presentation_time(segments, static_cast<double>(t) / 1e9);
    return static_cast<GstClockTime>(std::llround(std::max(p, 0.0) * 1e9));
  }
  GstClockTime shifted(GstClockTime t) const {
    if (!GST_CLOCK_TIME_IS_VALID(t)) return t;
    return static_cast<GstClockTime>(std::max<std::int64_t>(static_cast<std::int64_t>(at(t)) + moved, 0));
  }
  bool pause_between(GstClockTime a, GstClockTime b) const {
    const double from = static_cast<double>(a) / 1e9, to = static_cast<double>(b) / 1e9;
    for (const auto& s : segments)
      if (s.span.kind == recording::SpanKind::pause && s.to_secs > s.from_secs &&
          s.from_secs < to && s.to_secs > from)
        return true;
    return false;
  }
  // Notes a picture at source time `pts`; across a pause, sets how far it and those after it
  // move beyond the map.
  void follow(GstClockTime pts) {
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
    if (GST_CLOCK_TIME_IS_VALID(last_in) && GST_CLOCK_TIME_IS_VALID(last_out) && pts > last_in &&
        pause_between(last_in, pts)) {
      const double step = 1e9 / std::max<std::uint32_t>(fps, 1);
      const double gap = static_cast<double>(static_cast<std::int64_t>(at(pts)) + moved -
                                             static_cast<std::int64_t>(last_out));
      const double steps = std::max(1.0, std::round(gap / step));
      const auto placed = static_cast<std::int64_t>(last_out) + std::llround(steps * step);
      moved = placed - static_cast<std::int64_t>(at(pts));
    }
    last_in = pts;
    last_out = shifted(pts);
  }
  // A segment's end moved as far as the pauses can move the pictures (a step each at most).
  GstClockTime end_at(GstClockTime t) const {
    if (!GST_CLOCK_TIME_IS_VALID(t)) return t;
    std::int64_t pauses = 0;
    for (const auto& s : segments)
      if (s.span.kind == recording::SpanKind::pause && s.to_secs > s.from_secs) ++pauses;
    return at(t) + static_cast<GstClockTime>(pauses * (GST_SECOND / std::max<std::uint32_t>(fps, 1)));
  }
};

GstPadProbeReturn map_times(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& m = *static_cast<Mapping*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    m.follow(pts);
    if (GST_BUFFER_DURATION_IS_VALID(buf) && GST_CLOCK_TIME_IS_VALID(pts))
      GST_BUFFER_DURATION(buf) = m.at(pts + GST_BUFFER_DURATION(buf)) - m.at(pts);
    GST_BUFFER_PTS(buf) = m.shifted(pts);
    GST_BUFFER_DTS(buf) = m.shifted(GST_BUFFER_DTS(buf));
    return GST_PAD_PROBE_OK;
  }
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  const GstSegment* seg = nullptr;
  gst_event_parse_segment(ev, &seg);
  if (!seg || seg->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  // The stream ends where its last picture does on the new timeline: a segment left at the
  // source's length would have the frame rate's stage fill it up again.
  GstSegment copy;
  gst_segment_copy_into(seg, &copy);
  copy.start = m.at(seg->start);
  copy.time = m.at(seg->time);
  copy.position = m.at(seg->position);
  copy.stop = m.end_at(seg->stop);
  copy.duration = m.end_at(seg->duration);
  GstEvent* out = gst_event_new_segment(&copy);
  gst_event_set_seqnum(out, gst_event_get_seqnum(ev));
  gst_event_unref(ev);
  GST_PAD_PROBE_INFO_DATA(info) = out;
  return GST_PAD_PROBE_OK;
}

void on_demuxer_pad(GstElement*, GstPad* pad, gpointer data) {
  gchar* name = gst_pad_get_name(pad);
  const bool video = name && g_str_has_prefix(name, "video_");
  g_free(name);
  if (!video) return;
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      map_times, new Mapping(*static_cast<Mapping*>(data)),
      [](gpointer d) { delete static_cast<Mapping*>(d); });
}

// A timelapse stretch brings its pictures closer together than the take's frame rate: the
// file keeps one decoded picture for each slot of that rate (the first to reach it), at the
// slot's own time, so that it holds the take's frames at the take's rate and its times rise
// from picture to picture by a whole frame. (Left at their own times, two pictures kept for
// neighbouring slots could lie half a frame apart, the first on the slots' border, where the
// frames a loaded machine missed put them, and a reader at the file's rate saw two frames at
// one time.)
struct OnePerSlot {
  std::uint32_t fps = 30;
  std::optional<std::uint64_t> last;
};

GstPadProbeReturn keep_one_per_slot(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& k = *static_cast<OnePerSlot*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  const std::uint64_t slot = gst_util_uint64_scale_round(GST_BUFFER_PTS(buf), k.fps, GST_SECOND);
  if (k.last && slot <= *k.last) return GST_PAD_PROBE_DROP;
  k.last = slot;
  buf = gst_buffer_make_writable(buf);
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  GST_BUFFER_PTS(buf) = gst_util_uint64_scale(slot, GST_SECOND, k.fps);
  GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(1, GST_SECOND, k.fps);
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool compresses_time(const std::vector<captures::TimeSegment>& map) {
  for (const auto& s : map)
    if (s.span.kind == Kind::timelapse && s.to_secs > s.from_secs) return true;
  return false;
}

bool follows_time_map(const std::vector<captures::TimeSegment>& map) {
  for (const auto& s : map)
    if (s.span.kind != Kind::play && s.to_secs > s.from_secs) return true;
  return false;
}

std::vector<ExportAudioChannel> time_mapped_channels(
    const std::vector<ExportAudioChannel>& channels, const std::vector<captures::TimeSegment>& map,
    const std::optional<std::pair<double, double>>& trim) {
  if (!follows_time_map(map)) {
    if (!trim) return channels;
    std::vector<ExportAudioChannel> cut = channels;
    const double s = trim->first, e = trim->second;
    for (auto& c : cut) {
      c.limit = std::max(e - s, 0.0);
      c.offset_secs -= s;
    }
    return cut;
  }
  const std::vector<recording::Segment> segments = clock_segments(map);
  // The kept stretch of capture time, and where it begins on the file's timeline.
  const double from = trim ? trim->first : -std::numeric_limits<double>::infinity();
  const double to = trim ? trim->second : std::numeric_limits<double>::infinity();
  const double origin = trim ? presentation_time(segments, std::max(from, 0.0)) : 0;
  std::vector<ExportAudioChannel> pieces;
  for (const auto& c : channels) {
    for (const auto& s : map) {
      if (s.span.kind != Kind::play) continue;
      const double a = std::max(s.from_secs, from), b = std::min(s.to_secs, to);
      if (!(b > a)) continue;
      ExportAudioChannel piece = c;
      piece.offset_secs = c.offset_secs - a;
      piece.limit = b - a;
      piece.at_secs = presentation_time(segments, a) - origin;
      pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

std::optional<std::pair<double, double>> presentation_trim(
    const std::vector<captures::TimeSegment>& map,
    const std::optional<std::pair<double, double>>& trim) {
  if (!trim || !follows_time_map(map)) return trim;
  const std::vector<recording::Segment> segments = clock_segments(map);
  return std::make_pair(presentation_time(segments, std::max(trim->first, 0.0)),
                        presentation_time(segments, std::max(trim->second, 0.0)));
}

void install_export_time_map(GstElement* pipeline, const std::vector<captures::TimeSegment>& map,
                             std::uint32_t fps) {
  if (!follows_time_map(map)) return;
  GstElement* rate = compresses_time(map) ? gst_bin_get_by_name(GST_BIN(pipeline), "rate") : nullptr;
  if (rate) {
    if (GstPad* src = gst_element_get_static_pad(rate, "src")) {
      gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, keep_one_per_slot,
                        new OnePerSlot{std::max<std::uint32_t>(fps, 1), std::nullopt},
                        [](gpointer d) { delete static_cast<OnePerSlot*>(d); });
      gst_object_unref(src);
    }
    gst_object_unref(rate);
  }
  GstElement* demuxer = gst_bin_get_by_name(GST_BIN(pipeline), "d");
  if (!demuxer) {
    log::warn(kTimeMapLog, "export: no demuxer; the file keeps the take's own timing");
    return;
  }
  g_signal_connect_data(
      demuxer, "pad-added", G_CALLBACK(on_demuxer_pad), new Mapping{clock_segments(map), std::max<std::uint32_t>(fps, 1)},
      +[](gpointer d, GClosure*) { delete static_cast<Mapping*>(d); },
      static_cast<GConnectFlags>(0));
  gst_object_unref(demuxer);
}

}  // namespace orvane::video_export
