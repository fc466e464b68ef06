#include "recording/frame_sink.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>

#include "orvane/base/log.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kSinkLog = "orvane::recording::frame_sink";
using screen_capture::ScreenFrame;

void drop_frame_holder(gpointer p) {
  delete static_cast<shared_source::SharedFrame*>(p);
}

using OffsetCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// What the encoder's start probe keeps: the recording offset, and the last frame slot given
// out. Only the encoder's streaming thread reads and writes `last_slot`.
struct EncoderStart {
  OffsetCell first;
  std::optional<std::uint64_t> last_slot;
  std::shared_ptr<RecordingCells> cells;  // the screen recording's counters; none for a clip
};

// The frame rate the pad's caps declare; none when they declare no usable one.
std::optional<std::pair<gint, gint>> pad_frame_rate(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return std::nullopt;
  gint n = 0, d = 0;
  const bool read = gst_caps_get_size(caps) > 0 &&
                    gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d);
  gst_caps_unref(caps);
  if (!read || n <= 0 || d <= 0) return std::nullopt;
  return std::pair{n, d};
}

// Buffers entering the encoder count from the recording offset; none passes before it is set.
// A frame is stamped with the time the capture handed it on, which a busy machine makes
// uneven (frames late, then several close together); the file's frames sit on the frame
// rate's grid instead: each at the slot nearest its time, a frame whose slot is taken at the
// next free one. The frames of a burst are the ones a late frame held up, so they are kept;
// only a frame that would sit more than kMaxLeadSecs ahead of its time (a source delivering
// faster than the frame rate) is dropped, and counted.
GstPadProbeReturn shift_recording_timestamps(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto& start = *static_cast<EncoderStart*>(user);
  const std::uint64_t first = start.first->load();
  if (first == kNoFirstFrame) return GST_PAD_PROBE_DROP;
  GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  auto shift = [first](GstClockTime t) -> GstClockTime { return t > first ? t - first : 0; };
  const auto rate = pad_frame_rate(pad);
  if (!rate || !GST_BUFFER_PTS_IS_VALID(buf)) {
    if (GST_BUFFER_PTS_IS_VALID(buf)) GST_BUFFER_PTS(buf) = shift(GST_BUFFER_PTS(buf));
    if (GST_BUFFER_DTS_IS_VALID(buf)) GST_BUFFER_DTS(buf) = shift(GST_BUFFER_DTS(buf));
    if (start.cells) start.cells->encoded.fetch_add(1);
    return GST_PAD_PROBE_OK;
  }
  const auto [n, d] = *rate;
  const GstClockTime at = shift(GST_BUFFER_PTS(buf));
  const std::uint64_t nearest = gst_util_uint64_scale_round(at, static_cast<guint64>(n),
                                                            static_cast<guint64>(d) * GST_SECOND);
  std::uint64_t slot = nearest;
  if (start.last_slot && slot <= *start.last_slot) {
    slot = *start.last_slot + 1;
    const auto lead = static_cast<std::uint64_t>(
        std::max(1.0, kMaxLeadSecs * static_cast<double>(n) / static_cast<double>(d)));
    if (slot > nearest + lead) {
      if (start.cells) start.cells->dropped_early.fetch_add(1);
      return GST_PAD_PROBE_DROP;
    }
  }
  start.last_slot = slot;
  if (start.cells) start.cells->encoded.fetch_add(1);
  const auto time_of = [n = n, d = d](std::uint64_t s) {
    return gst_util_uint64_scale_round(s, static_cast<guint64>(d) * GST_SECOND,
                                       static_cast<guint64>(n));
  };
  GST_BUFFER_PTS(buf) = time_of(slot);
  if (GST_BUFFER_DTS_IS_VALID(buf)) GST_BUFFER_DTS(buf) = GST_BUFFER_PTS(buf);
  GST_BUFFER_DURATION(buf) = time_of(slot + 1) - time_of(slot);
  return GST_PAD_PROBE_OK;
}

void drop_encoder_start(gpointer p) {
  delete static_cast<EncoderStart*>(p);
}

// What the feed queue's way out keeps: the number of the last frame that left it. Only the
// queue's streaming thread reads and writes `last`.
struct FeedGaps {
  std::shared_ptr<RecordingCells> cells;
  std::optional<std::uint64_t> last;
};

// The sink numbers the frames it pushes (the buffer offset); a frame leaving the feed queue
// with a number past the one after the last is preceded by the frames the queue let go of.
GstPadProbeReturn count_frames_let_go(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto& gaps = *static_cast<FeedGaps*>(user);
  const GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!GST_BUFFER_OFFSET_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  const std::uint64_t n = GST_BUFFER_OFFSET(buf);
  const std::uint64_t expected = gaps.last ? *gaps.last + 1 : 0;
  if (n > expected) gaps.cells->dropped_behind.fetch_add(n - expected);
  gaps.last = n;
  return GST_PAD_PROBE_OK;
}

void drop_feed_gaps(gpointer p) {
  delete static_cast<FeedGaps*>(p);
}

}  // namespace

std::optional<std::uint64_t> element_running_time_ns(GstElement* e) {
  GstClock* clock = gst_element_get_clock(e);
  if (!clock) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(e);
  // Until the pipeline has given its elements their base time (0 before it plays), the
  // clock's reading is not a running time: it is the clock's own (the machine's uptime).
  if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || base == 0)
    return std::nullopt;
  return now > base ? static_cast<std::uint64_t>(now - base) : 0;
}

FrameSinkState::FrameSinkState(GstElement* appsrc_, std::uint32_t fps_, bool pinned_,
                               std::shared_ptr<RecordingCells> cells_,
                               std::shared_ptr<RecordingClock> clock_)
    : appsrc(GST_ELEMENT(gst_object_ref(appsrc_))),
      fps(fps_),
      pinned(pinned_),
      cells(std::move(cells_)),
      clock(std::move(clock_)) {}

FrameSinkState::~FrameSinkState() {
  gst_object_unref(appsrc);
}

bool push_recording_frame(FrameSinkState& s, const shared_source::SharedFrame& frame) {
  const std::string format = frame->layout == ScreenFrame::Layout::Nv12    ? "NV12"
                             : frame->layout == ScreenFrame::Layout::Bgrx ? "BGRx"
                                                                          : "BGRA";
  const std::int32_t w = frame->width;
  const std::int32_t h = frame->height;
  const bool same = s.declared && s.declared->format == format && s.declared->width == w &&
                    s.declared->height == h;
  if (!same) {
    if (s.declared && !s.pinned) {
      if (!s.warned_resize) {
        s.warned_resize = true;
        log::warn(kSinkLog,
                  "recording: capture resized {}x{} -> {}x{} with no pinned output size; "
                  "dropping the resized frames to keep the file valid",
                  s.declared->width, s.declared->height, w, h);
      }
      return true;
    }
    if (s.declared) {
      log::info(kSinkLog,
                "recording: capture changed {} {}x{} -> {} {}x{}; re-declaring appsrc caps",
                s.declared->format, s.declared->width, s.declared->height, format, w, h);
    }
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), "width",
                            G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION,
                            static_cast<gint>(std::max(s.fps, 1u)), 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(s.appsrc), caps);
    gst_caps_unref(caps);
    if (!s.pinned) s.cells->set_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    s.declared = DeclaredCaps{format, w, h};
  }
  if (s.cells->paused.load() || s.cells->ended.load()) return true;

  if (s.cells->first_frame_ns.load() == kNoFirstFrame) {
    // A frame that comes before the pipeline has its clock cannot be timed: stamped as
    // time 0 it would leave the file starting with a gap. The first frame that can be
    // timed starts the recording.
    const auto now_ns = element_running_time_ns(s.appsrc);
    if (!now_ns) return true;
    std::uint64_t unset = kNoFirstFrame;
    if (s.cells->first_frame_ns.compare_exchange_strong(unset, *now_ns))
      s.clock->set_zero(std::chrono::steady_clock::now());
  }

  auto* holder = new shared_source::SharedFrame(frame);
  const std::size_t size = frame->data.size();
  GstBuffer* buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                               const_cast<std::uint8_t*>(frame->data.data()), size,
                                               0, size, holder, drop_frame_holder);
  // The frame's number among those pushed, by which the frames the feed queue lets go of
  // are counted.
  GST_BUFFER_OFFSET(buf) = s.cells->frames.load();
  const GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(s.appsrc), buf);
  if (r == GST_FLOW_OK) {
    s.cells->frames.fetch_add(1);
    s.cells->got_frame.store(true);
    if (s.after_push) s.after_push();
    return true;
  }
  if (r != GST_FLOW_FLUSHING && r != GST_FLOW_EOS)
    log::debug(kSinkLog, "recording appsrc push failed: {}", gst_flow_get_name(r));
  return false;
}

shared_source::Deliver make_frame_sink(std::shared_ptr<FrameSinkState> state) {
  return [state = std::move(state)](const shared_source::SharedFrame& f) {
    return push_recording_frame(*state, f);
  };
}

namespace {

void add_encoder_start_probe(GstElement* pipeline, OffsetCell first_frame_ns,
                             std::shared_ptr<RecordingCells> cells) {
  GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  GstPad* pad = enc ? gst_element_get_static_pad(enc, "sink") : nullptr;
  if (!pad) {
    log::warn(kSinkLog, "recording: encoder has no sink pad; the file keeps its leading gap");
    if (enc) gst_object_unref(enc);
    return;
  }
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, shift_recording_timestamps,
                    new EncoderStart{std::move(first_frame_ns), std::nullopt, cells},
                    drop_encoder_start);
  gst_object_unref(pad);
  gst_object_unref(enc);
  if (!cells) return;
  // The feed queue lets go of its oldest frame each time it is full as a frame comes. Its
  // "overrun" signal does not count those: the queue gives it with its lock released and lets
  // nothing go when the encoder has taken a frame meanwhile, as it may on a busy machine. The
  // gaps in the numbers of the frames that leave it are the frames it let go of.
  if (GstElement* feed = gst_bin_get_by_name(GST_BIN(pipeline), "feed")) {
    if (GstPad* out = gst_element_get_static_pad(feed, "src")) {
      gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, count_frames_let_go,
                        new FeedGaps{std::move(cells), std::nullopt}, drop_feed_gaps);
      gst_object_unref(out);
    }
    gst_object_unref(feed);
  }
}

}  // namespace

void install_encoder_start_probe(GstElement* pipeline, std::shared_ptr<RecordingCells> cells) {
  RecordingCells* raw = cells.get();
  add_encoder_start_probe(pipeline, OffsetCell(cells, &raw->first_frame_ns), cells);
}

void install_encoder_start_probe(GstElement* pipeline, OffsetCell first_frame_ns) {
  add_encoder_start_probe(pipeline, std::move(first_frame_ns), nullptr);
}

bool capture_prefers_nv12() {
  const char* raw = std::getenv("ORVANE_CAPTURE_NV12");
  if (!raw) return true;
  std::string v(raw);
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!v.empty() && space(v.back())) v.pop_back();
  v.erase(v.begin(), std::find_if_not(v.begin(), v.end(), space));
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

}  // namespace orvane::recording
