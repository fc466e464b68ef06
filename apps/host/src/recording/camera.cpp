#include "recording/camera.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "orvane/base/log.hpp"

namespace orvane::recording {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClipLog = "orvane::recording::camera";
constexpr auto kClipEosTimeout = std::chrono::seconds(5);
constexpr std::uint32_t kClipFps = 30;
constexpr std::uint32_t kSettleFrames = 30;
constexpr std::uint32_t kWantedWidth = 1920;

// Nice value of a clip's streaming threads (and the encoder threads they start): below the
// screen recording's, which runs at the program's own.
constexpr int kClipNice = 10;

// Each streaming thread of a clip's pipeline, as it starts, gives way to the screen's: the
// threads x264 starts from it inherit that.
GstBusSyncReply lower_clip_thread(GstBus*, GstMessage* msg, gpointer) {
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_STREAM_STATUS) {
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(msg, &type, &owner);
    if (type == GST_STREAM_STATUS_TYPE_ENTER)
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kClipNice);
  }
  return GST_BUS_PASS;
}

// A clip's threads give way to the screen's, so that a busy machine costs the clip frames (its
// leaky queue lets the oldest go) rather than the take.
void lower_clip_threads(GstElement* pipeline) {
  if (GstBus* bus = gst_element_get_bus(pipeline)) {
    gst_bus_set_sync_handler(bus, lower_clip_thread, nullptr, nullptr);
    gst_object_unref(bus);
  }
}

}  // namespace

std::string webcam_clip_pipeline_description(const RecordingSettings& settings) {
  std::string d = build_recording_pipeline_description(settings, {});
  constexpr std::string_view kPreset = "speed-preset=";
  if (const auto at = d.find(kPreset); at != std::string::npos) {
    const auto from = at + kPreset.size();
    d.replace(from, d.find(' ', from) - from, "ultrafast");
  }
  return d;
}

fs::path camera_clip_path(const fs::path& recording, std::uint64_t index) {
  fs::path p = recording;
  p.replace_extension("cam" + std::to_string(index) + ".mp4");
  return p;
}

CameraClipRecorder::CameraClipRecorder(fs::path recording_path, RecordingSettings settings,
                                       std::shared_ptr<RecordingClock> clock,
                                       std::shared_ptr<RecordingCells> cells)
    : recording_path_(std::move(recording_path)),
      settings_(settings),
      clock_(std::move(clock)),
      cells_(std::move(cells)) {}

CameraClipRecorder::~CameraClipRecorder() {
  close_clip();
}

void CameraClipRecorder::start_clip() {
  close_clip();
  std::lock_guard lock(mu_);
  const std::uint64_t index = next_index_++;
  const fs::path path = camera_clip_path(recording_path_, index);
  auto built = parse_recording_pipeline(
      std::string(kRecordingPipelineHead) + webcam_clip_pipeline_description(settings_), path);
  if (!built.ok()) {
    log::error(kClipLog, "recording: webcam clip pipeline failed to build: {}", built.error_text());
    return;
  }
  lower_clip_threads((*built)->pipeline());
  auto first = std::make_shared<std::atomic<std::uint64_t>>(kNoFirstFrame);
  install_encoder_start_probe((*built)->pipeline(), first);
  if (auto played = (*built)->play(); !played.ok()) {
    log::error(kClipLog, "recording: webcam clip would not start: {}", played.error_text());
    (*built)->set_null();
    return;
  }
  open_.emplace(OpenClip{path, std::move(*built), std::move(first), {}, {}, false});
}

void CameraClipRecorder::close_clip() {
  std::optional<OpenClip> clip;
  {
    std::lock_guard lock(mu_);
    clip.swap(open_);
  }
  if (!clip) return;
  if (!clip->start) {
    clip->pipeline->set_null();
    clip->pipeline.reset();
    std::error_code ec;
    fs::remove(clip->path, ec);
    return;
  }
  clip->pipeline->finish(kClipEosTimeout);
  const double duration = std::max(0.0, clock_->now() - *clip->start);
  const auto [w, h] = *clip->size;
  log::info(kClipLog, "recording webcam clip {:.2f}s..{:.2f}s ({}x{})", *clip->start,
            *clip->start + duration, w, h);
  {
    std::lock_guard lock(mu_);
    finished_.push_back(FinishedClip{clip->path, CameraClip{*clip->start, duration, w, h}});
  }
  clip->pipeline.reset();
}

std::vector<FinishedClip> CameraClipRecorder::take_clips() {
  close_clip();
  std::lock_guard lock(mu_);
  std::vector<FinishedClip> out;
  out.swap(finished_);
  return out;
}

void CameraClipRecorder::push_frame(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> bgra) {
  if (cells_->paused.load()) return;
  // No clip starts before the capture clock does.
  if (!cells_->got_frame.load()) return;
  std::lock_guard lock(mu_);
  if (!open_) return;
  OpenClip& clip = *open_;
  if (clip.size && (clip.size->first != width || clip.size->second != height)) {
    if (!clip.warned) {
      clip.warned = true;
      log::warn(kClipLog,
                "recording: webcam changed {}x{} -> {}x{} mid-clip; dropping the resized "
                "frames to keep the clip valid",
                clip.size->first, clip.size->second, width, height);
    }
    return;
  }
  GstElement* src = clip.pipeline->appsrc();
  if (!clip.size) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width",
                                        G_TYPE_INT, static_cast<gint>(width), "height", G_TYPE_INT,
                                        static_cast<gint>(height), "framerate", GST_TYPE_FRACTION,
                                        static_cast<gint>(kClipFps), 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    clip.size = std::pair{width, height};
    clip.start = clock_->now();
  }
  std::uint64_t unset = kNoFirstFrame;
  clip.first_frame->compare_exchange_strong(unset, element_running_time_ns(src).value_or(0));
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, bgra.size(), nullptr);
  if (!buf) return;
  gst_buffer_fill(buf, 0, bgra.data(), bgra.size());
  gst_app_src_push_buffer(GST_APP_SRC(src), buf);
}

void push_webcam_clip_frame(WebcamClipFeed& feed, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra) {
  if (feed.settle < kSettleFrames && feed.webcam->bgra_width_pending()) {
    if (feed.settle == kSettleFrames - 1) {
      log::warn(kClipLog, "recording: webcam never settled on a size; recording it at {}x{}", width,
                height);
    }
    ++feed.settle;
    return;
  }
  feed.clips->push_frame(width, height, bgra);
}

WebcamSubscription attach_webcam_to_clips(std::shared_ptr<CameraClipRecorder> clips,
                                          Webcam& webcam) {
  webcam.request_bgra_width(kWantedWidth);
  auto feed = std::make_shared<WebcamClipFeed>(WebcamClipFeed{&webcam, std::move(clips), 0});
  WebcamSubscription sub{webcam.frames(), 0};
  sub.id = sub.frames->subscribe(
      [feed](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bgra) {
        push_webcam_clip_frame(*feed, w, h, bgra);
      });
  return sub;
}

void detach_webcam_from_clips(const WebcamSubscription& sub) {
  if (sub.frames) sub.frames->unsubscribe(sub.id);
}

}  // namespace orvane::recording
