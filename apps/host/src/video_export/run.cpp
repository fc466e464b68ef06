// Running one export: the source probes, the trim (segment rewrite, seek, drop), the audio
// channel feeders, the bus watch and the output file moved into place at end-of-stream.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "captures/channel_wav.hpp"
#include "framing/clip_framing.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "video_export/audio.hpp"
#include "video_export/camera_layer.hpp"
#include "video_export/export.hpp"
#include "webrtc/export_probes.hpp"

namespace orvane::video_export {

namespace {

using Clock = std::chrono::steady_clock;

struct Unref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
using Owned = std::unique_ptr<GstElement, Unref>;

Owned by_name(GstElement* pipeline, const char* name) {
  return Owned(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

constexpr GstClockTime kProbeSampleWait = 10 * GST_SECOND;

// Builds "in ! qtdemux … appsink name=first", pulls samples and hands each to `read` until
// it answers false, the stream ends or `most` were read.
template <class F>
void with_samples(const char* text, const fs::path& source, int most, F&& read) {
  if (!platform::ensure_gstreamer().ok()) return;
  GError* err = nullptr;
  GstElement* p = gst_parse_launch(text, &err);
  if (err) g_error_free(err);
  if (!p) return;
  gst_object_ref_sink(p);
  Owned pipeline(p);
  Owned in = by_name(p, "in"), first = by_name(p, "first");
  if (in && first) {
    g_object_set(in.get(), "location", source.c_str(), nullptr);
    if (gst_element_set_state(p, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
      for (int i = 0; i < most; ++i) {
        // A pipeline that fails ends no stream: each sample is waited for a bounded time.
        GstSample* sample = nullptr;
        g_signal_emit_by_name(first.get(), "try-pull-sample", kProbeSampleWait, &sample);
        if (!sample) break;
        const bool more = read(sample);
        gst_sample_unref(sample);
        if (!more) break;
      }
    }
  }
  gst_element_set_state(p, GST_STATE_NULL);
}

template <class F>
void with_first_sample(const char* text, const fs::path& source, F&& read) {
  with_samples(text, source, 1, [&](GstSample* sample) {
    read(sample);
    return false;
  });
}

// The opening of a trim that starts later than the take: the pipeline goes to PAUSED, which
// starts the frames flowing from the top, and a flushing seek then moves the demuxer to the
// key frame before the trim's start. Frames that passed "rate" before the seek would reach
// the sink, which holds them while it prerolls; the seek's flush, kept from the encoder and
// muxer so that it never resets them, would then never free the branch below "rate", and the
// seek would wait on it for ever (or frames passed twice, once before and once after it). So
// nothing passes "rate" until the seek took effect: the first frames wait at the gate, the
// seek's flush drops them, and from its end on the frames pass once each, their times rising.
struct TrimOpening {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;      // the seek took effect, was refused, or none is coming
  bool flushing = false;  // the seek's flush is under way: the frames held go
  std::optional<GstClockTime> last;  // the time of the last frame let through
  void let_through() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// How long a frame waits at the gate for the seek before the gate opens anyway.
constexpr auto kTrimOpeningWait = std::chrono::seconds(30);

GstPadProbeReturn trim_opening_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& o = **static_cast<std::shared_ptr<TrimOpening>*>(data);
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (!ev) return GST_PAD_PROBE_OK;
  if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_START) {
    std::lock_guard lock(o.mu);
    o.flushing = true;
    o.cv.notify_all();
  } else if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
    std::lock_guard lock(o.mu);
    o.flushing = false;
    o.open = true;
    o.cv.notify_all();
  } else {
    return GST_PAD_PROBE_OK;
  }
  return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn trim_opening_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& o = **static_cast<std::shared_ptr<TrimOpening>*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  std::unique_lock lock(o.mu);
  if (!o.open) {
    if (!o.cv.wait_for(lock, kTrimOpeningWait, [&] { return o.open || o.flushing; })) {
      log::warn(kExportLog, "export: the trim's opening seek did not come; frames go on from here");
      o.open = true;
    }
    if (!o.open) return GST_PAD_PROBE_DROP;
  }
  if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
  if (o.last && GST_BUFFER_PTS(buf) <= *o.last) return GST_PAD_PROBE_DROP;
  o.last = GST_BUFFER_PTS(buf);
  return GST_PAD_PROBE_OK;
}

// Puts the gate on "rate"'s output, ahead of every other stage there; none without "rate".
std::shared_ptr<TrimOpening> install_trim_opening(GstElement* pipeline) {
  Owned rate = by_name(pipeline, "rate");
  GstPad* src = rate ? gst_element_get_static_pad(rate.get(), "src") : nullptr;
  if (!src) return nullptr;
  auto opening = std::make_shared<TrimOpening>();
  const auto held = [](gpointer d) { delete static_cast<std::shared_ptr<TrimOpening>*>(d); };
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_FLUSH, trim_opening_event,
                    new std::shared_ptr<TrimOpening>(opening), held);
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, trim_opening_buffer,
                    new std::shared_ptr<TrimOpening>(opening), held);
  gst_object_unref(src);
  return opening;
}

GstPadProbeReturn rewrite_trim_segment(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  const GstSegment* seg = nullptr;
  gst_event_parse_segment(ev, &seg);
  if (!seg || seg->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  const auto t = *static_cast<guint64*>(data);
  GstSegment copy;
  gst_segment_copy_into(seg, &copy);
  copy.start = t;
  copy.time = 0;
  copy.position = t;
  GstEvent* out = gst_event_new_segment(&copy);
  gst_event_set_seqnum(out, gst_event_get_seqnum(ev));
  gst_event_unref(ev);
  GST_PAD_PROBE_INFO_DATA(info) = out;
  return GST_PAD_PROBE_OK;
}

// The last moment the muxer took a buffer, in steady-clock nanoseconds.
struct MuxActivity {
  std::atomic<std::int64_t> last{Clock::now().time_since_epoch().count()};
};

GstPadProbeReturn note_mux_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<MuxActivity*>(data)->last.store(Clock::now().time_since_epoch().count());
  return GST_PAD_PROBE_OK;
}

void watch_mux(GstElement* pipeline, const std::shared_ptr<MuxActivity>& activity) {
  Owned mux = by_name(pipeline, "mux");
  if (!mux) return;
  GstIterator* it = gst_element_iterate_sink_pads(mux.get());
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      note_mux_buffer, new std::shared_ptr<MuxActivity>(activity),
                      [](gpointer d) { delete static_cast<std::shared_ptr<MuxActivity>*>(d); });
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

Result<ExportOutcome> watch_bus(GstElement* pipeline, const CancelFlag& cancel,
                                const std::shared_ptr<MuxActivity>& activity) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return fail("export pipeline has no bus");
  constexpr auto kLimit = std::chrono::seconds(300);
  Result<ExportOutcome> out =
      fail("the export stopped making progress: nothing reached its file for " +
           std::to_string(kLimit.count()) + " s");
  for (;;) {
    if (cancel && cancel->load()) {
      out = ExportOutcome::abandoned;
      break;
    }
    const auto last = Clock::time_point(Clock::duration(activity->last.load()));
    const auto remaining = last + kLimit - Clock::now();
    if (remaining <= Clock::duration::zero()) break;
    const auto wait = std::min<Clock::duration>(remaining, std::chrono::milliseconds(500));
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count(),
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      gst_message_unref(msg);
      out = ExportOutcome::finished;
      break;
    }
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    out = fail("export pipeline error: " + std::string(err ? err->message : "") + " (" +
               std::string(debug ? debug : "no debug details") + ")");
    if (err) g_error_free(err);
    g_free(debug);
    gst_message_unref(msg);
    break;
  }
  gst_object_unref(bus);
  return out;
}

// The slots of the take's frame rate that the recording's frames reach the compositor at,
// by running time; the compositor's frames at any other slot are dropped at its output.
struct RecordingSlots {
  std::uint32_t fps = 30;
  std::mutex mu;
  std::set<std::uint64_t> slots;
};

// The slot of the buffer's running time on `pad`; none without a time or a time segment.
std::optional<std::uint64_t> running_slot(GstPad* pad, GstBuffer* buf, std::uint32_t fps) {
  if (!GST_BUFFER_PTS_IS_VALID(buf)) return std::nullopt;
  GstEvent* ev = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (!ev) return std::nullopt;
  const GstSegment* seg = nullptr;
  gst_event_parse_segment(ev, &seg);
  std::optional<std::uint64_t> slot;
  if (seg && seg->format == GST_FORMAT_TIME) {
    const guint64 rt = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
    if (GST_CLOCK_TIME_IS_VALID(rt)) slot = gst_util_uint64_scale_round(rt, fps, GST_SECOND);
  }
  gst_event_unref(ev);
  return slot;
}

GstPadProbeReturn note_recording_slot(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& s = *static_cast<std::shared_ptr<RecordingSlots>*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  if (auto slot = running_slot(pad, buf, s->fps)) {
    std::lock_guard lock(s->mu);
    s->slots.insert(*slot);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn keep_recording_slot(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& s = *static_cast<std::shared_ptr<RecordingSlots>*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  const auto slot = running_slot(pad, buf, s->fps);
  if (!slot) return GST_PAD_PROBE_OK;
  std::lock_guard lock(s->mu);
  s->slots.erase(s->slots.begin(), s->slots.lower_bound(*slot));
  if (s->slots.empty() || *s->slots.begin() != *slot) return GST_PAD_PROBE_DROP;
  s->slots.erase(s->slots.begin());
  return GST_PAD_PROBE_OK;
}

// The compositor puts out a frame at every slot of its rate, the last one again where its
// inputs have none: the file keeps only the frames at the slots where the recording has one,
// so it holds the take's frames at their times, no more. A pipeline without a compositor
// needs nothing.
void keep_recording_frames(GstElement* pipeline, std::uint32_t fps) {
  Owned comp = by_name(pipeline, "comp");
  if (!comp) return;
  GstPad* in = gst_element_get_static_pad(comp.get(), "sink_0");
  GstPad* out = gst_element_get_static_pad(comp.get(), "src");
  if (in && out) {
    auto slots = std::make_shared<RecordingSlots>();
    slots->fps = std::max<std::uint32_t>(fps, 1);
    const auto held = [](gpointer d) { delete static_cast<std::shared_ptr<RecordingSlots>*>(d); };
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, note_recording_slot,
                      new std::shared_ptr<RecordingSlots>(slots), held);
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, keep_recording_slot,
                      new std::shared_ptr<RecordingSlots>(slots), held);
  }
  if (in) gst_object_unref(in);
  if (out) gst_object_unref(out);
}

// A webcam clip that began before a trim's start is moved back by the difference (its pad's
// offset is negative): its frames from before the start would come to the compositor before
// its time began, which it cannot place (it aborts). They are dropped before the compositor.
void skip_camera_frames_before_trim(GstElement* pipeline, const ExportSpec& spec) {
  if (!spec.trim) return;
  const double t0 = std::max(spec.trim->first, 0.0);
  for (std::size_t i = 0; i < spec.camera_placements.size(); ++i) {
    const double skip = t0 - std::max(spec.camera_placements[i].start_secs, 0.0);
    if (!(skip > 0)) continue;
    Owned q = by_name(pipeline, ("camq" + std::to_string(i)).c_str());
    GstPad* src = q ? gst_element_get_static_pad(q.get(), "src") : nullptr;
    if (!src) continue;
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          const GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
          const auto before = *static_cast<GstClockTime*>(data);
          return b && GST_BUFFER_PTS_IS_VALID(b) && GST_BUFFER_PTS(b) < before ? GST_PAD_PROBE_DROP
                                                                               : GST_PAD_PROBE_OK;
        },
        new GstClockTime(static_cast<GstClockTime>(std::ceil(skip * 1e9))),
        [](gpointer d) { delete static_cast<GstClockTime*>(d); });
    gst_object_unref(src);
  }
}

// T: the trim start moved down to a whole frame, in the source's own nanoseconds.
guint64 trim_segment_start(double start, double first, std::uint32_t fps) {
  const double f = 1.0 / std::max<std::uint32_t>(fps, 1);
  const double t = (std::floor(start / f) * f + first) * 1e9;
  return t > 0 ? static_cast<guint64>(t) : 0;
}

Status install_export_trim(GstElement* pipeline, double start, double end, double first,
                           std::uint32_t fps) {
  const double s = std::max(start, 0.0);
  // Frames are dropped and the stream ended by the shared trim window (times less `first`).
  if (auto st = webrtc::attach_trim_window(pipeline, first, s, std::max(end, s)); !st.ok())
    return st.error();
  Owned rate = by_name(pipeline, "rate");
  GstPad* src = gst_element_get_static_pad(rate.get(), "src");
  auto* t = new guint64(trim_segment_start(s, first, fps));
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, rewrite_trim_segment, t,
                    [](gpointer d) { delete static_cast<guint64*>(d); });
  gst_object_unref(src);
  return {};
}

Status set_state(GstElement* pipeline, GstState state) {
  if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
    return fail(std::string("the pipeline refused ") + gst_element_state_get_name(state));
  return {};
}

// How long the trim's opening seek may take before the export gives up on it.
constexpr auto kTrimSeekLimit = std::chrono::seconds(30);

Status start_export_pipeline(GstElement* pipeline,
                             const std::optional<std::pair<double, double>>& trim, double first,
                             const std::shared_ptr<TrimOpening>& opening) {
  if (!opening) return set_state(pipeline, GST_STATE_PLAYING);
  // Whatever happens below, the frames held at the gate go on once it is done.
  struct Opened {
    const std::shared_ptr<TrimOpening>& o;
    ~Opened() { o->let_through(); }
  } opened{opening};
  if (auto st = set_state(pipeline, GST_STATE_PAUSED); !st.ok()) return st;
  GstPad* pad = nullptr;
  if (Owned d = by_name(pipeline, "d")) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!(pad = gst_element_get_static_pad(d.get(), "video_0")) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The seek flushes the decoding branch: it waits until the decoder has been plugged and
  // linked to "rate", else the flush meets a half-built branch and stops the stream.
  if (pad) {
    if (Owned rate = by_name(pipeline, "rate")) {
      if (GstPad* sink = gst_element_get_static_pad(rate.get(), "sink")) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!gst_pad_is_linked(sink) && Clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gst_object_unref(sink);
      }
    }
  }
  if (!pad) {
    log::debug(kExportLog, "export: no demuxer pad to open the trim at, reading from the top");
    opening->let_through();
    return set_state(pipeline, GST_STATE_PLAYING);
  }
  const double at = std::max(trim->first + first, 0.0) * 1e9;
  GstEvent* seek = gst_event_new_seek(
      1.0, GST_FORMAT_TIME,
      GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
      GST_SEEK_TYPE_SET, static_cast<gint64>(at), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
  // The seek runs on a thread of its own, so that one that never returns fails the export
  // instead of holding it: the pipeline's way down to NULL frees whatever it waits on.
  struct Seek {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> taken;
  };
  auto result = std::make_shared<Seek>();
  std::thread seeker([pad, seek, result] {
    const bool taken = gst_pad_send_event(pad, seek);
    gst_object_unref(pad);
    std::lock_guard lock(result->mu);
    result->taken = taken;
    result->cv.notify_all();
  });
  bool done = false, taken = false;
  {
    std::unique_lock lock(result->mu);
    done = result->cv.wait_for(lock, kTrimSeekLimit, [&] { return result->taken.has_value(); });
    if (done) taken = *result->taken;
  }
  if (!done) {
    opening->let_through();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    seeker.join();
    return fail("the trim's opening seek did not finish within " +
                std::to_string(kTrimSeekLimit.count()) + " s");
  }
  seeker.join();
  if (!taken) {
    log::debug(kExportLog, "export: the trim's opening keyframe was refused, reading from the top");
    opening->let_through();
  }
  return set_state(pipeline, GST_STATE_PLAYING);
}

}  // namespace

std::optional<std::uint32_t> frame_grid_rate(std::vector<std::uint64_t> times_ns) {
  std::sort(times_ns.begin(), times_ns.end());
  times_ns.erase(std::unique(times_ns.begin(), times_ns.end()), times_ns.end());
  std::vector<std::uint64_t> steps;
  for (std::size_t i = 1; i < times_ns.size(); ++i) steps.push_back(times_ns[i] - times_ns[i - 1]);
  if (steps.empty()) return std::nullopt;
  std::sort(steps.begin(), steps.end());
  // The grid's step is the shortest one that comes again (within the rounding of the file's
  // time units); a lone shorter step is a frame that came early, not the grid.
  std::optional<std::uint64_t> step;
  if (steps.size() == 1) step = steps.front();
  for (std::size_t i = 0; !step && i + 1 < steps.size(); ++i)
    if (steps[i + 1] - steps[i] <= steps[i] / 50) step = steps[i];
  if (!step) return std::nullopt;
  const double rate = std::round(1e9 / static_cast<double>(*step));
  return static_cast<std::uint32_t>(std::clamp(rate, 1.0, 240.0));
}

std::uint32_t probe_recording_fps(const fs::path& source) {
  // The frames' own times over the first seconds tell the take's rate: a take's frames sit
  // on its rate's grid, with gaps where frames were dropped, from which the demuxer guesses
  // a lower rate for its caps. The caps' rate serves when the times tell nothing.
  constexpr int kFramesRead = 240;
  std::optional<std::uint32_t> declared;
  std::vector<std::uint64_t> times;
  with_samples(
      "filesrc name=in ! qtdemux name=d d.video_0 ! h264parse ! appsink name=first sync=false "
      "max-buffers=8",
      source, kFramesRead, [&](GstSample* sample) {
        if (GstBuffer* b = gst_sample_get_buffer(sample)) {
          if (GST_BUFFER_PTS_IS_VALID(b))
            times.push_back(GST_BUFFER_PTS(b));
          else if (GST_BUFFER_DTS_IS_VALID(b))
            times.push_back(GST_BUFFER_DTS(b));
        }
        if (declared) return true;
        GstCaps* caps = gst_sample_get_caps(sample);
        gint n = 0, d = 0;
        if (caps && gst_caps_get_size(caps) > 0 &&
            gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d) &&
            n >= 1 && d >= 1) {
          const double r = std::round(static_cast<double>(n) / d);
          if (r >= 1) declared = static_cast<std::uint32_t>(std::min(r, 240.0));
        }
        return true;
      });
  if (auto grid = frame_grid_rate(std::move(times))) return *grid;
  return declared.value_or(30);
}

double probe_first_frame_time(const fs::path& source) {
  double t = 0;
  with_first_sample(
      "filesrc name=in ! qtdemux name=d d.video_0 ! h264parse ! decodebin ! appsink name=first "
      "sync=false max-buffers=2",
      source, [&](GstSample* sample) {
        GstBuffer* b = gst_sample_get_buffer(sample);
        if (b && GST_BUFFER_PTS_IS_VALID(b)) t = static_cast<double>(GST_BUFFER_PTS(b)) / 1e9;
      });
  return t;
}

bool probe_source_audio(const fs::path& source) {
  return webrtc::source_has_audio(source);
}

Result<fs::path> export_part_path(const fs::path& output) {
  if (!output.has_filename()) return fail(output.string() + " names no file");
  return output.parent_path() / ("." + output.filename().string() + ".part");
}

Result<ExportOutcome> run_export_bus(GstElement* pipeline, const CancelFlag& cancel) {
  auto activity = std::make_shared<MuxActivity>();
  watch_mux(pipeline, activity);
  return watch_bus(pipeline, cancel, activity);
}

Result<ExportOutcome> export_recording(const fs::path& source, const fs::path& output,
                                       const ExportSpec& spec) {
  auto part_r = export_part_path(output);
  if (!part_r.ok()) return part_r.error();
  const fs::path part = part_r.value();
  if (auto st = platform::ensure_gstreamer(); !st.ok()) return st.error();
  // The clip's framing, painted once on its own painter before the frames flow; without one
  // the frames go out unframed (logged), never lost.
  std::shared_ptr<framing::ClipFraming> clip_framing;
  if (spec.framing_job) {
    clip_framing = framing::start_clip_framing_thread(*spec.framing_job);
    if (!clip_framing && (spec.framing_job->frame_width != spec.framing_job->picture_width ||
                          spec.framing_job->frame_height != spec.framing_job->picture_height)) {
      log::warn(kExportLog, "export: the framing did not paint, so frames go out unframed");
    }
  }

  const CropMargins crop = crop_margins(spec.crop, spec.frame_width, spec.frame_height);
  const ExportShape shape = choose_export_shape(spec);
  const bool composited = shape == ExportShape::composited;

  // The sound follows the trim and the time map as the pictures do.
  const std::vector<ExportAudioChannel> channels =
      time_mapped_channels(spec.audio_channels, spec.time_map, spec.trim);
  const std::string audio =
      choose_export_aac(channels.size(), channels.empty() && probe_source_audio(source));
  std::uint32_t fps = 30;
  std::string text;
  if (shape == ExportShape::passthrough) {
    text = passthrough_pipeline_text(audio);
  } else {
    fps = probe_recording_fps(source);
    const auto picture = composited ? export_canvas_size(spec)
                                    : std::pair<std::uint32_t, std::uint32_t>{crop.width, crop.height};
    const std::string enc = choose_export_encoder(fps, export_has_factory, picture);
    text = composited ? composited_pipeline_text(spec, fps, enc, audio)
                      : reencode_pipeline_text(crop, fps, enc, audio);
  }

  const auto drop_part = [&] {
    std::error_code ec;
    fs::remove(part, ec);
  };
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(text.c_str(), &err);
  if (!parsed || err) {
    std::string why = err ? err->message : "no pipeline";
    if (err) g_error_free(err);
    if (parsed) gst_object_unref(gst_object_ref_sink(parsed));
    return fail(why).context(composited ? "parsing composited export pipeline"
                                        : "parsing export pipeline");
  }
  gst_object_ref_sink(parsed);
  Owned pipeline(parsed);
  if (!GST_IS_PIPELINE(parsed)) return fail("parsed export pipeline is not a gst::Pipeline");
  GstElement* p = pipeline.get();

  limit_export_decoders(p);
  const auto prepare = [&]() -> Status {
    Owned in = by_name(p, "in");
    if (!in) return fail("export pipeline has no filesrc");
    g_object_set(in.get(), "location", source.c_str(), nullptr);
    Owned out = by_name(p, "out");
    if (!out) return fail("export pipeline has no filesink");
    g_object_set(out.get(), "location", part.c_str(), nullptr);
    double first = 0;
    if (spec.trim) first = probe_first_frame_time(source);
    // A trim that opens later is opened with a seek, behind a gate ahead of every other
    // stage at "rate".
    std::shared_ptr<TrimOpening> opening;
    if (shape != ExportShape::passthrough && spec.trim && spec.trim->first > 0)
      opening = install_trim_opening(p);
    install_export_time_map(p, spec.time_map, fps);
    if (shape == ExportShape::passthrough) {
      Owned vparse = by_name(p, "vparse");
      GstPad* src = vparse ? gst_element_get_static_pad(vparse.get(), "src") : nullptr;
      if (!src) return fail("export pipeline has no vparse to restore timestamps on");
      gst_object_unref(src);
      webrtc::attach_timestamp_repair(p);
    } else {
      if (composited) {
        const std::int32_t x = spec.layout ? spec.layout->video_x : 0;
        const std::int32_t y = spec.layout ? spec.layout->video_y : 0;
        std::vector<std::shared_ptr<CameraLayer>> cameras;
        if (lays_cameras_on_frames(spec)) {
          auto opened = open_camera_layers(spec);
          if (!opened.ok()) return opened.error();
          cameras = std::move(*opened);
        } else {
          if (auto st = place_export_pads(p, spec, x, y, crop.width, crop.height, 1.0); !st.ok())
            return st;
          keep_recording_frames(p, fps);
          skip_camera_frames_before_trim(p, spec);
        }
        if (spec.overlay_path || spec.framing_job || !cameras.empty()) {
          const auto [cw, ch] = export_canvas_size(spec);
          if (auto st = install_export_paint_stage(p, spec.overlay_path, cw, ch, fps, clip_framing,
                                                   spec.layout.value_or(ExportLayout{}),
                                                   spec.framing_job ? crop.width : 0,
                                                   spec.framing_job ? crop.height : 0,
                                                   std::move(cameras));
              !st.ok())
            return st;
        }
      }
      // The pictures reach "rate" at their times in the file: the trim is cut there on the
      // same timeline; the seek opens it on the demuxer's own.
      if (const auto cut = presentation_trim(spec.time_map, spec.trim)) {
        if (auto st = install_export_trim(p, cut->first, cut->second, first, fps); !st.ok())
          return st;
      }
    }
    if (auto st = prepare_channel_sources(p, channels.size()); !st.ok()) return st;
    if (auto st = start_export_pipeline(p, spec.trim, first, opening); !st.ok()) {
      gst_element_set_state(p, GST_STATE_NULL);
      return st.error().context(composited ? "starting composited export pipeline"
                                           : "starting export pipeline");
    }
    return {};
  };
  if (auto st = prepare(); !st.ok()) {
    gst_element_set_state(p, GST_STATE_NULL);
    drop_part();
    return st.error();
  }

  std::vector<std::thread> feeders;
  Status spawn_failed;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    Owned src = by_name(p, ("ch" + std::to_string(i)).c_str());
    try {
      feeders.emplace_back([c = channels[i], s = std::move(src)]() mutable {
        run_export_channel_feeder(c, s.get());
      });
    } catch (const std::system_error&) {
      spawn_failed = fail("failed to spawn thread");
      break;
    }
  }
  Result<ExportOutcome> outcome = spawn_failed.ok() ? run_export_bus(p, spec.cancel)
                                                    : Result<ExportOutcome>(spawn_failed.error());
  gst_element_set_state(p, GST_STATE_NULL);
  for (auto& t : feeders) t.join();
  pipeline.reset();

  if (!outcome.ok() || outcome.value() == ExportOutcome::abandoned) {
    drop_part();
    return outcome;
  }
  const auto place = [&]() -> Status {
    std::error_code ec;
    fs::rename(part, output, ec);
    if (ec) return fail(ec.message()).context("moving the export into " + output.string());
    return {};
  };
  if (!spec.publish) {
    if (auto st = place(); !st.ok()) {
      drop_part();
      return st.error();
    }
    return ExportOutcome::finished;
  }
  Result<bool> placed = spec.publish(place);
  if (!placed.ok() || !*placed) drop_part();
  if (!placed.ok()) return placed.error();
  return *placed ? ExportOutcome::finished : ExportOutcome::abandoned;
}

}  // namespace orvane::video_export
