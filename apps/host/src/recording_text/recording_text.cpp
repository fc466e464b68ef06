#include "recording_text/recording_text.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_shot/text_reading.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "captures/track_entry.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "video_export/export.hpp"

namespace orvane::recording_text {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "orvane::recording_text";

constexpr const char* kPipeline =
    "filesrc name=in ! qtdemux name=d d.video_0 ! h264parse ! decodebin ! videoconvert ! "
    "videorate drop-only=true ! video/x-raw,framerate=1/2 ! pngenc snapshot=false ! "
    "appsink name=out sync=false max-buffers=2";

std::mutex& single_flight() {
  static std::mutex mu;
  return mu;
}

std::string gst_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Owns a GStreamer object reference.
struct GstRef {
  explicit GstRef(gpointer p = nullptr) : ptr(p) {}
  ~GstRef() {
    if (ptr) gst_object_unref(ptr);
  }
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  gpointer ptr;
};

std::vector<captures::Box> boxes_of(const std::vector<Rect>& rects) {
  std::vector<captures::Box> out;
  out.reserve(rects.size());
  for (const auto& r : rects) out.push_back({r[0], r[1], r[2], r[3]});
  return out;
}

}  // namespace

bool ReadingsBuilder::add(double at_secs, std::vector<platform::ocr::RecognizedLine> lines) {
  if (capped_) return false;
  const bool found_any = !lines.empty();
  capture_edit::TextPass pass;
  pass.engine = std::string(platform::ocr::kEngine);
  for (auto& line : platform::ocr::in_reading_order(std::move(lines))) {
    capture_edit::TextLine t;
    t.id = std::move(line.id);
    t.text = std::move(line.text);
    t.bbox = line.bbox;
    t.confidence = line.confidence;
    pass.lines.push_back(std::move(t));
  }
  if (!mosaics_.empty()) {
    auto kept = capture_shot::drop_text_under_rects(pass, boxes_of(mosaics_));
    pass.lines = kept ? std::move(kept->lines) : std::vector<capture_edit::TextLine>{};
  }
  std::vector<std::string> texts;
  texts.reserve(pass.lines.size());
  for (const auto& l : pass.lines) texts.push_back(l.text);
  if (last_ && *last_ == texts) return true;
  if (!out_.engine && found_any) out_.engine = pass.engine;
  if (out_.readings.size() >= kMaxReadings) {
    capped_ = true;
    log::warn(kLog, "reading a recording: stopped at {} readings, the rest is unread",
              kMaxReadings);
    return false;
  }
  last_ = std::move(texts);
  out_.readings.push_back(Reading{std::max(at_secs, 0.0), std::move(pass.lines)});
  return true;
}

Result<Sampled> run_text_sampling(const fs::path& video, const std::vector<Rect>& mosaics,
                                  const LineReader& read) {
  if (auto started = platform::ensure_gstreamer(); !started.ok()) {
    return fail("starting GStreamer: " + started.error_text());
  }
  GError* error = nullptr;
  // Times count from the first decoded frame of the video.
  const double first = video_export::probe_first_frame_time(video);
  GstElement* parsed = gst_parse_launch(kPipeline, &error);
  if (error != nullptr) {
    if (parsed) gst_object_unref(parsed);
    return fail("building the sampling pipeline: " + gst_error_text(error));
  }
  if (parsed == nullptr) return fail("building the sampling pipeline: no pipeline");
  gst_object_ref_sink(parsed);
  GstRef pipeline(parsed);
  if (!GST_IS_PIPELINE(parsed)) return fail("the sampling description is not a pipeline");
  GstRef in(gst_bin_get_by_name(GST_BIN(parsed), "in"));
  if (!in.ptr) return fail("the sampling pipeline has no source");
  g_object_set(in.ptr, "location", video.c_str(), nullptr);
  GstRef out(gst_bin_get_by_name(GST_BIN(parsed), "out"));
  if (!out.ptr || !GST_IS_APP_SINK(out.ptr)) return fail("the sampling pipeline has no appsink");
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(parsed, GST_STATE_NULL);
    return fail("starting the sampling pipeline: the state change failed");
  }

  ReadingsBuilder builder(mosaics);
  std::optional<Error> failed;
  GstAppSink* sink = GST_APP_SINK(out.ptr);
  // Pulls until the end of the stream, or an error, which ends the sampling as the end does.
  while (GstSample* sample = gst_app_sink_pull_sample(sink)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr || builder.capped()) {
      gst_sample_unref(sample);
      continue;
    }
    const double pts = GST_BUFFER_PTS_IS_VALID(buffer)
                           ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND
                           : 0.0;
    const double at = pts - first;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      gst_sample_unref(sample);
      continue;
    }
    const std::string_view png(reinterpret_cast<const char*>(map.data), map.size);
    auto lines = read ? read(png) : platform::ocr::ocr_image_file(png);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    if (!lines.ok()) {
      if (lines.error().kind() == ErrorKind::unavailable) {
        failed = lines.error();
        break;
      }
      log::debug(kLog, "reading a recording: frame at {:.1f}s skipped ({})", at,
                 lines.error_text());
      continue;
    }
    builder.add(at, std::move(lines).value());
  }
  gst_element_set_state(parsed, GST_STATE_NULL);
  if (failed) return *failed;
  return builder.take();
}

json::Value build_text_track_record(const Sampled& sampled, std::uint32_t width,
                                    std::uint32_t height) {
  json::Value readings = json::Value::array();
  for (const auto& r : sampled.readings) {
    json::Value reading = json::Value::object();
    reading["at_secs"] = r.at_secs;
    json::Value lines = json::Value::array();
    for (const auto& l : r.lines) lines.push_back(capture_edit::to_json(l));
    reading["lines"] = std::move(lines);
    readings.push_back(std::move(reading));
  }
  json::Value record = json::Value::object();
  record["schema"] = kSchema;
  record["space"] = "frame_px";
  record["size_px"] = json::Value::array({width, height});
  record["engine"] = sampled.engine ? json::Value(*sampled.engine) : json::Value();
  record["read_every_secs"] = kReadEverySecs;
  record["count"] = sampled.readings.size();
  record["readings"] = std::move(readings);
  return record;
}

Result<json::Value> sample_recording_text(const captures::CaptureStore& store,
                                          const std::string& id, const std::vector<Rect>& mosaics,
                                          const LineReader& read) {
  std::unique_lock flight(single_flight(), std::try_to_lock);
  if (!flight.owns_lock()) return fail("another recording is being read");
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(store, id));
  if (record.media_type != captures::MediaType::video) return fail(id + " is not a recording");
  ORVANE_ASSIGN(captures::CaptureId parsed, captures::CaptureId::parse(id));
  std::error_code ec;
  fs::path video = captures::source_video_path(store, parsed);
  if (!fs::is_regular_file(video, ec)) {
    video = record.path;
    if (record.path.empty() || !fs::is_regular_file(video, ec)) {
      return fail(id + " has no video to read");
    }
  }
  // The sampling runs below normal priority on a thread of its own, joined here, so the
  // worker that asked keeps its priority.
  std::optional<Result<Sampled>> sampled;
  std::thread worker = base::spawn_named("recording-text", [&] {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    try {
      sampled = run_text_sampling(video, mosaics, read);
    } catch (const std::exception& e) {
      sampled = Result<Sampled>(fail(std::string("reading a recording failed: ") + e.what()));
    }
  });
  worker.join();
  if (!sampled->ok()) return sampled->error();
  const json::Value out =
      build_text_track_record(**sampled, record.width.value_or(0), record.height.value_or(0));
  ORVANE_TRY(captures::write_text_track(store, id, "text", kSchema, "text.json", json::write(out),
                                        (*sampled)->readings.size()));
  return out;
}

}  // namespace orvane::recording_text
