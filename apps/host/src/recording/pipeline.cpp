#include "recording/pipeline.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kPipelineLog = "orvane::recording::pipeline";

std::string_view trim(std::string_view s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string error_text(GError* e) {
  std::string t = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

}  // namespace

std::uint32_t read_env_u32(const char* name, std::uint32_t fallback) {
  const char* raw = std::getenv(name);
  if (!raw) return fallback;
  std::string_view s = trim(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return fallback;
  }
  return static_cast<std::uint32_t>(v);
}

RecordingSettings recording_settings_from_env() {
  RecordingSettings s;
  s.fps = std::clamp<std::uint32_t>(read_env_u32("ORVANE_RECORD_FPS", 60), 1, 240);
  s.bitrate_kbps = std::max<std::uint32_t>(read_env_u32("ORVANE_RECORD_BITRATE_KBPS", 16000), 1);
  s.keyframe_interval =
      std::max<std::uint32_t>(read_env_u32("ORVANE_RECORD_KEYFRAME_INTERVAL", s.fps), 1);
  s.fragment_ms = std::max<std::uint32_t>(read_env_u32("ORVANE_RECORD_FRAGMENT_MS", 1000), 1);
  return s;
}

PinnedSize encoded_frame_size(PinnedSize size) {
  return platform::h264_frame_size(size.first, size.second);
}

bool registry_has_factory(std::string_view name) {
  GstElementFactory* f = gst_element_factory_find(std::string(name).c_str());
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

std::string_view live_x264_preset(std::uint64_t pixels_per_second, unsigned cores) {
  constexpr std::uint64_t kMediumPerCore = 1920ull * 1080 * 60 / 8;
  const std::uint64_t per_core = pixels_per_second / std::max(cores, 1u);
  if (per_core <= kMediumPerCore) return "medium";
  if (per_core <= 2 * kMediumPerCore) return "veryfast";
  return "superfast";
}

unsigned x264_frame_threads(unsigned cores) {
  // The encoder's own choice is one and a half threads a core.
  return std::clamp(std::max(cores, 1u) * 3 / 2, 1u, 8u);
}

std::string build_recording_pipeline_description(const RecordingSettings& s,
                                                 const std::optional<PinnedSize>& pinned,
                                                 const HasFactory& has, unsigned cores) {
  auto pick = [&]() -> std::string_view {
    for (std::string_view e : {"mfh264enc", "x264enc", "openh264enc"})
      if (has(e)) return e;
    return "";
  };
  std::string d = "videoconvert ! ";
  if (pinned) {
    const std::string_view format = pick() == "openh264enc" ? "I420" : "NV12";
    const auto [w, h] = *pinned;
    const auto [ew, eh] = encoded_frame_size(*pinned);
    auto caps = [](std::string_view format, std::uint32_t w, std::uint32_t h) {
      return "video/x-raw" + (format.empty() ? "" : ",format=" + std::string(format)) +
             ",width=" + std::to_string(w) + ",height=" + std::to_string(h) +
             ",pixel-aspect-ratio=1/1 ! ";
    };
    if (ew == w && eh == h) {
      d += "videoscale ! " + caps(format, w, h);
    } else {
      // The encoder's extra rows and columns are added as black, not made by scaling.
      d += "videoscale ! " + caps("", w, h) + "videobox right=-" + std::to_string(ew - w) +
           " bottom=-" + std::to_string(eh - h) + " ! videoconvert ! " + caps(format, ew, eh);
    }
  }
  const std::string_view encoder = pick();
  if (encoder == "x264enc") {
    // No B-frames: a fragmented MP4 has no edit list to hide the reordering delay, so with
    // them the file's first frame would show a frame or two after 0. No rate look-ahead and
    // so no macroblock tree: the encoder holds only the frames its threads are at, so that a
    // Stop has few left to encode (medium and veryfast held 15 and 16 frames with their
    // look-ahead, which cost more processor time per frame and no less quality at a live
    // take's bitrate). At most eight frame threads: each holds a frame, and eight keep up with
    // the medium preset's share of the cores.
    // The picture's size is known once the first frame is; until then, a 1080p display's.
    const auto [w, h] = pinned ? encoded_frame_size(*pinned) : PinnedSize{1920, 1080};
    const unsigned usable = cores > 0 ? cores : base::usable_cores();
    const std::string_view preset =
        live_x264_preset(static_cast<std::uint64_t>(w) * h * std::max(s.fps, 1u), usable);
    d += "x264enc name=enc speed-preset=" + std::string(preset) +
         " key-int-max=" + std::to_string(s.keyframe_interval) +
         " bitrate=" + std::to_string(s.bitrate_kbps) +
         " bframes=0 rc-lookahead=0 mb-tree=false threads=" +
         std::to_string(x264_frame_threads(usable));
  } else if (encoder == "openh264enc") {
    const std::uint64_t bps =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(s.bitrate_kbps) * 1000,
                                std::numeric_limits<std::uint32_t>::max());
    d += "openh264enc name=enc bitrate=" + std::to_string(bps) +
         " gop-size=" + std::to_string(s.keyframe_interval);
  } else {
    d += "mfh264enc name=enc bitrate=" + std::to_string(s.bitrate_kbps) +
         " gop-size=" + std::to_string(s.keyframe_interval);
  }
  d += " ! h264parse ! mp4mux name=mux fragment-duration=" + std::to_string(s.fragment_ms) +
       " ! filesink name=sink";
  return d;
}

RecordingPipeline::RecordingPipeline(GstElement* pipeline, GstElement* appsrc)
    : pipeline_(pipeline), appsrc_(appsrc) {}

RecordingPipeline::~RecordingPipeline() {
  set_null();
  gst_object_unref(appsrc_);
  gst_object_unref(pipeline_);
}

Status RecordingPipeline::play() {
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return fail("the recording pipeline refused to play");
  return {};
}

void RecordingPipeline::set_null() {
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

bool RecordingPipeline::finish(std::chrono::milliseconds timeout) {
  gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
  const bool seen = wait_for_recording_eos(pipeline_, timeout);
  set_null();
  return seen;
}

Result<std::unique_ptr<RecordingPipeline>> parse_recording_pipeline(
    const std::string& description, const std::filesystem::path& output) {
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &err);
  if (err) {
    if (parsed) gst_object_unref(parsed);
    return fail("parsing recording pipeline: " + error_text(err));
  }
  if (!parsed) return fail("parsing recording pipeline: no pipeline");
  gst_object_ref_sink(parsed);
  if (!GST_IS_PIPELINE(parsed)) {
    gst_object_unref(parsed);
    return fail("the parsed recording pipeline is not a pipeline");
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(parsed), "sink");
  if (!sink) {
    gst_object_unref(parsed);
    return fail("recording pipeline has no filesink named 'sink'");
  }
  g_object_set(sink, "location", output.string().c_str(), nullptr);
  gst_object_unref(sink);
  GstElement* src = gst_bin_get_by_name(GST_BIN(parsed), "src");
  if (!src) {
    gst_object_unref(parsed);
    return fail("recording pipeline has no appsrc named 'src'");
  }
  if (!GST_IS_APP_SRC(src)) {
    gst_object_unref(src);
    gst_object_unref(parsed);
    return fail("'src' is not an appsrc");
  }
  return std::make_unique<RecordingPipeline>(parsed, src);
}

Result<std::unique_ptr<RecordingPipeline>> make_recording_pipeline(
    const RecordingSettings& settings, const std::filesystem::path& output,
    const std::optional<PinnedSize>& pinned) {
  return parse_recording_pipeline(
      std::string(kRecordingPipelineHead) + build_recording_pipeline_description(settings, pinned),
      output);
}

std::string recording_fault_text(std::uint32_t domain, int code, const std::string& message) {
  if (domain == GST_RESOURCE_ERROR) {
    if (code == GST_RESOURCE_ERROR_NO_SPACE_LEFT) return "the disk is full";
    if (code == GST_RESOURCE_ERROR_WRITE || code == GST_RESOURCE_ERROR_CLOSE)
      return "the recording could not be written (" + message + ")";
  }
  return "the recording pipeline failed (" + message + ")";
}

std::optional<std::thread> spawn_recording_bus_watch(GstElement* pipeline,
                                                     std::shared_ptr<std::atomic<bool>> stop,
                                                     std::string label,
                                                     RecordingFaultHandler on_fault) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return std::nullopt;
  try {
    return base::spawn_named("orvane-recording-bus", [bus, stop, label,
                                                      on_fault = std::move(on_fault)] {
      bool faulted = false;
      while (!stop->load()) {
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, 200 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        if (!msg) continue;
        GError* e = nullptr;
        gchar* debug = nullptr;
        const bool is_error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        if (is_error) {
          gst_message_parse_error(msg, &e, &debug);
        } else {
          gst_message_parse_warning(msg, &e, &debug);
        }
        gchar* path =
            GST_MESSAGE_SRC(msg) ? gst_object_get_path_string(GST_MESSAGE_SRC(msg)) : nullptr;
        const std::string source = path ? path : "(no source)";
        const std::string dbg = debug ? debug : "no debug detail";
        const std::uint32_t domain = e ? e->domain : 0;
        const int code = e ? e->code : 0;
        const std::string text = error_text(e);
        if (is_error) {
          log::warn(kPipelineLog, "recording[{}] pipeline error from {}: {} ({})", label, source,
                    text, dbg);
          // The take cannot go on: the first error ends it.
          if (!faulted && on_fault) {
            faulted = true;
            on_fault(recording_fault_text(domain, code, text));
          }
        } else {
          log::debug(kPipelineLog, "recording[{}] warning from {}: {} ({})", label, source, text,
                     dbg);
        }
        g_free(path);
        g_free(debug);
        gst_message_unref(msg);
      }
      gst_object_unref(bus);
    });
  } catch (const std::exception&) {
    gst_object_unref(bus);
    return std::nullopt;
  }
}

bool wait_for_recording_eos(GstElement* pipeline, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds bound_after) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return false;
  // What the encoder hands on: on a busy machine it may still be working through the frames
  // it holds when the time-out has passed, and cutting it short leaves a file without its
  // index that no player opens. The time-out therefore counts from its last output, within
  // an overall bound.
  auto produced = std::make_shared<std::atomic<std::uint64_t>>(0);
  GstPad* enc_src = nullptr;
  gulong probe = 0;
  if (GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc")) {
    enc_src = gst_element_get_static_pad(enc, "src");
    gst_object_unref(enc);
  }
  if (enc_src != nullptr) {
    auto* held = new std::shared_ptr<std::atomic<std::uint64_t>>(produced);
    probe = gst_pad_add_probe(
        enc_src, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          (*static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data))->fetch_add(1);
          return GST_PAD_PROBE_OK;
        },
        held,
        +[](gpointer data) {
          delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
        });
  }
  const auto start = std::chrono::steady_clock::now();
  const auto bound = start + std::max(timeout, bound_after);
  auto deadline = start + timeout;
  std::uint64_t seen_output = produced->load();
  bool seen = false;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (const std::uint64_t n = produced->load(); n != seen_output) {
      seen_output = n;
      deadline = std::min(bound, now + timeout);
    }
    if (now >= deadline) {
      log::warn(kPipelineLog, "recording EOS not seen within {}s; finalizing anyway",
                std::chrono::duration<double>(timeout).count());
      break;
    }
    // Slices of at most 200 ms, so that the encoder's output moves the deadline on.
    const auto left = std::min<std::int64_t>(
        200, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(std::max<std::int64_t>(left, 1)) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg) continue;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      seen = true;
    } else {
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      log::warn(kPipelineLog, "recording pipeline error before EOS: {}", error_text(e));
    }
    gst_message_unref(msg);
    break;
  }
  if (enc_src != nullptr) {
    gst_pad_remove_probe(enc_src, probe);
    gst_object_unref(enc_src);
  }
  gst_object_unref(bus);
  return seen;
}

}  // namespace orvane::recording
