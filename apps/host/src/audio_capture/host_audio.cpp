#include "audio_capture/host_audio.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::audio_capture {

namespace {

constexpr std::string_view kLog = "orvane::audio_capture";
constexpr const char* kToneVariable = "ORVANE_RECORD_SYS_TESTSRC";

Chunk make_chunk(const std::uint8_t* data, std::size_t size) {
  return std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
}

std::string gst_error_text(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// The first error waiting on the element's bus, if any.
std::optional<std::string> pending_bus_error(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return std::nullopt;
  std::optional<std::string> out;
  if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    out = gst_error_text(msg);
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return out;
}

// The tone of the test source: 440 Hz at amplitude 0.25 on both channels, paced by the
// time since it started, in chunks of at most 20 ms.
class Tone {
 public:
  // A chunk when one is due; otherwise sleeps a little and answers none.
  std::optional<Chunk> next() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double t = std::floor(elapsed * kRate);
    const std::uint64_t target = t >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(t);
    if (produced_ >= target) {
      const double wait = std::min(static_cast<double>(produced_ - target + 960) / kRate, 0.2);
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      return std::nullopt;
    }
    const std::uint64_t frames = std::min<std::uint64_t>(target - produced_, 960);
    std::vector<float> samples(frames * 2);
    constexpr double kStep = 2 * std::numbers::pi * 440.0 / kRate;
    for (std::uint64_t i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(0.25 * std::sin(phase_));
      samples[2 * i] = v;
      samples[2 * i + 1] = v;
      phase_ = std::fmod(phase_ + kStep, 2 * std::numbers::pi);
    }
    produced_ += frames;
    return make_chunk(reinterpret_cast<const std::uint8_t*>(samples.data()),
                      samples.size() * sizeof(float));
  }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::uint64_t produced_ = 0;
  double phase_ = 0;
};

// The default output's monitor of the sound server, in whatever layout it delivers.
struct MonitorStream {
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  ~MonitorStream() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    if (sink) gst_object_unref(sink);
  }
};

Result<std::unique_ptr<MonitorStream>> open_monitor_stream() {
  if (auto ready = platform::ensure_gstreamer(); !ready.ok()) return ready.error();
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "pulsesrc name=src device=@DEFAULT_MONITOR@ client-name=Orvane ! "
      "appsink name=out emit-signals=false sync=false max-buffers=64 drop=true "
      "caps=\"audio/x-raw,format=(string){F32LE,S16LE,S24LE,S24_32LE,S32LE,F64LE},"
      "layout=(string)interleaved\"",
      &err);
  if (!pipeline) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("building the output monitor pipeline: " + text);
  }
  if (err) g_error_free(err);
  auto stream = std::make_unique<MonitorStream>();
  stream->pipeline = pipeline;
  stream->sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  if (!stream->sink) return fail("output monitor pipeline has no appsink");
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const auto text = pending_bus_error(pipeline);
    return fail("starting the output monitor: " + text.value_or("state change failed"));
  }
  return stream;
}

std::optional<Shape> shape_of(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const gchar* format = gst_structure_get_string(s, "format");
  int rate = 0, channels = 0;
  if (!format || !gst_structure_get_int(s, "rate", &rate) ||
      !gst_structure_get_int(s, "channels", &channels) || rate <= 0 || channels <= 0)
    return std::nullopt;
  auto kind = sample_kind_of(format);
  if (!kind) return std::nullopt;
  return Shape{*kind, static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels)};
}

}  // namespace

// ---- shapes ----

const char* gst_format_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::S16:
      return "S16LE";
    case SampleKind::S24:
      return "S24LE";
    case SampleKind::S24_32:
      return "S24_32LE";
    case SampleKind::S32:
      return "S32LE";
    case SampleKind::F32:
      return "F32LE";
    case SampleKind::F64:
      return "F64LE";
  }
  return "F32LE";
}

std::optional<SampleKind> sample_kind_of(std::string_view f) {
  for (auto k : {SampleKind::S16, SampleKind::S24, SampleKind::S24_32, SampleKind::S32,
                 SampleKind::F32, SampleKind::F64})
    if (f == gst_format_name(k)) return k;
  return std::nullopt;
}

std::string to_string(const Shape& shape) {
  static constexpr const char* kNames[] = {"S16", "S24", "S24_32", "S32", "F32", "F64"};
  return fmt::format("Shape {{ sample: {}, rate: {}, channels: {} }}",
                     kNames[static_cast<int>(shape.sample)], shape.rate, shape.channels);
}

// ---- queues ----

ChunkQueue::Offer ChunkQueue::offer(const Chunk& chunk) {
  {
    std::lock_guard lock(mu_);
    if (receiver_gone_) return Offer::gone;
    if (closed_) return Offer::gone;
    if (chunks_.size() >= kQueueChunks) return Offer::full;
    chunks_.push_back(chunk);
  }
  cv_.notify_one();
  return Offer::accepted;
}

void ChunkQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<Chunk> ChunkQueue::receive(std::chrono::milliseconds wait, bool* closed) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return !chunks_.empty() || closed_; });
  if (!chunks_.empty()) {
    Chunk c = std::move(chunks_.front());
    chunks_.pop_front();
    return c;
  }
  if (closed && closed_) *closed = true;
  return std::nullopt;
}

// ---- the registry ----

struct HostAudioSubscription::Core {
  mutable std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<ChunkQueue>>> subscribers;
  std::uint64_t next_id = 0;
  std::shared_ptr<std::atomic<bool>> capture_stop;   // present while a thread is considered on
  std::shared_ptr<std::atomic<bool>> capture_ended;  // set by a thread that ended by itself
  std::thread capture_thread;
  std::atomic<bool> failing{false};  // the last capture could not open the output monitor
  std::atomic<bool> told_no_loopback{false};

  ~Core() {
    if (capture_stop) capture_stop->store(true);
    if (capture_thread.joinable()) capture_thread.join();
  }

  void broadcast(const Chunk& chunk) {
    std::lock_guard lock(mu);
    std::erase_if(subscribers,
                  [&](const auto& s) { return s.second->offer(chunk) == ChunkQueue::Offer::gone; });
  }

  // Called by a capture thread as its last act when nobody asked it to stop: its listeners
  // learn that nothing more comes, and the next subscription starts a new capture.
  void capture_ended_by_itself(const std::shared_ptr<std::atomic<bool>>& stop,
                               const std::shared_ptr<std::atomic<bool>>& ended) {
    std::lock_guard lock(mu);
    if (capture_stop != stop) return;
    for (auto& s : subscribers) s.second->close();
    subscribers.clear();
    ended->store(true);
  }
};

namespace {

using Core = HostAudioSubscription::Core;

void deliver(Core& core, const Chunk& chunk, const Shape& shape,
             std::unique_ptr<ShapeConverter>& converter, bool& conversion_failed) {
  if (shape == kTargetShape) {
    core.broadcast(chunk);
    return;
  }
  if (converter && !(converter->source() == shape)) converter.reset();
  if (!converter) {
    if (conversion_failed) return;
    auto built = ShapeConverter::build(shape);
    if (!built.ok()) {
      log::warn(kLog,
                "host-audio capture: cannot convert {} to {}: {}; system audio will be silent",
                to_string(shape), to_string(kTargetShape), built.error_text());
      conversion_failed = true;
      return;
    }
    converter = std::move(*built);
    log::info(kLog, "host-audio capture converting {} to {}", to_string(shape),
              to_string(kTargetShape));
  }
  for (const Chunk& out : converter->convert(chunk->data(), chunk->size())) core.broadcast(out);
}

void capture_host_audio(Core* core, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<bool>> ended) {
  std::optional<Tone> tone;
  std::unique_ptr<MonitorStream> stream;
  if (std::getenv(kToneVariable) != nullptr) {
    log::info(kLog, "host-audio capture: {} is set; synthesizing a tone", kToneVariable);
    tone.emplace();
  } else {
    if (!core->told_no_loopback.exchange(true))
      log::warn(kLog,
                "host-audio capture: no process loopback ({}); capturing the endpoint mix "
                "instead, which contains Orvane's own output",
                "the sound server offers no capture that leaves out one program");
    auto opened = open_monitor_stream();
    if (!opened.ok()) {
      // Listeners ask again after a capture ended: the same failure is told once.
      if (!core->failing.exchange(true)) {
        log::warn(kLog, "host-audio capture: {}; system audio will be silent", opened.error_text());
      } else {
        log::debug(kLog, "host-audio capture: {}; system audio will be silent",
                   opened.error_text());
      }
      if (!stop->load()) core->capture_ended_by_itself(stop, ended);
      return;
    }
    stream = std::move(*opened);
    core->failing.store(false);
  }
  log::info(kLog, "host-audio capture started");
  std::unique_ptr<ShapeConverter> converter;
  bool conversion_failed = false;
  while (!stop->load()) {
    if (tone) {
      if (auto chunk = tone->next()) core->broadcast(*chunk);
      continue;
    }
    if (auto error = pending_bus_error(stream->pipeline)) {
      log::warn(kLog, "host-audio capture: the loopback stream ended: {}", *error);
      break;
    }
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(stream->sink), 200 * GST_MSECOND);
    if (!sample) {
      if (gst_app_sink_is_eos(GST_APP_SINK(stream->sink))) {
        log::warn(kLog, "host-audio capture: the loopback stream ended: {}", "end of stream");
        break;
      }
      continue;
    }
    const auto shape = shape_of(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (shape && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (map.size > 0) {
        Chunk chunk = make_chunk(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
        deliver(*core, chunk, *shape, converter, conversion_failed);
      } else {
        gst_buffer_unmap(buffer, &map);
      }
    }
    gst_sample_unref(sample);
  }
  log::info(kLog, "host-audio capture stopped");
  converter.reset();
  stream.reset();
  if (!stop->load()) core->capture_ended_by_itself(stop, ended);
}

}  // namespace

HostAudioSubscription::~HostAudioSubscription() {
  queue_->detach();
  std::thread done;
  {
    std::lock_guard lock(core_->mu);
    std::erase_if(core_->subscribers, [&](const auto& s) { return s.first == id_; });
    if (!core_->subscribers.empty()) return;
    if (core_->capture_stop) core_->capture_stop->store(true);
    core_->capture_stop.reset();
    core_->capture_ended.reset();
    done = std::move(core_->capture_thread);
  }
  if (done.joinable()) done.join();
}

HostAudio::HostAudio() : core_(std::make_shared<Core>()) {}

HostAudio::~HostAudio() = default;

std::unique_ptr<HostAudioSubscription> HostAudio::subscribe() {
  std::lock_guard lock(core_->mu);
  const std::uint64_t id = core_->next_id++;
  auto queue = std::make_shared<ChunkQueue>();
  core_->subscribers.emplace_back(id, queue);
  if (core_->capture_stop && core_->capture_ended && core_->capture_ended->load()) {
    // The last capture ended by itself; it has nothing left to do but return.
    if (core_->capture_thread.joinable()) core_->capture_thread.join();
    core_->capture_stop.reset();
    core_->capture_ended.reset();
  }
  if (!core_->capture_stop) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    if (core_->capture_thread.joinable()) core_->capture_thread.join();
    try {
      Core* core = core_.get();
      core_->capture_thread = base::spawn_named(
          "orvane-audio-capture", [core, stop, ended] { capture_host_audio(core, stop, ended); });
      core_->capture_stop = stop;
      core_->capture_ended = ended;
    } catch (const std::exception& e) {
      log::warn(kLog, "failed to spawn host-audio capture thread: {}", e.what());
    }
  }
  return std::unique_ptr<HostAudioSubscription>(new HostAudioSubscription(core_, queue, id));
}

void HostAudio::broadcast(const Chunk& chunk) {
  core_->broadcast(chunk);
}

bool HostAudio::capturing() const {
  std::lock_guard lock(core_->mu);
  return core_->capture_stop != nullptr && !(core_->capture_ended && core_->capture_ended->load());
}

HostAudio& host_audio(hub::Hub& hub) {
  return hub.area<HostAudio>();
}

// ---- conversion ----

Result<std::unique_ptr<ShapeConverter>> ShapeConverter::build(const Shape& source) {
  if (auto ready = platform::ensure_gstreamer(); !ready.ok()) return ready.error();
  const std::string description = fmt::format(
      "appsrc name=in is-live=true format=time do-timestamp=true ! audioconvert ! audioresample ! "
      "audio/x-raw,format={},rate={},channels={},layout=interleaved ! appsink name=out "
      "emit-signals=false sync=false max-buffers=64 drop=true",
      gst_format_name(kTargetShape.sample), kTargetShape.rate, kTargetShape.channels);
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &err);
  if (!parsed) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("building the system-audio conversion pipeline: " + text);
  }
  if (err) g_error_free(err);
  std::unique_ptr<ShapeConverter> c(new ShapeConverter());
  c->source_ = source;
  if (!GST_IS_PIPELINE(parsed)) {
    gst_object_unref(parsed);
    return fail("conversion pipeline is not a pipeline");
  }
  c->pipeline_ = parsed;
  GstElement* in = gst_bin_get_by_name(GST_BIN(parsed), "in");
  if (!in || !GST_IS_APP_SRC(in)) {
    if (in) gst_object_unref(in);
    return fail("conversion pipeline has no appsrc");
  }
  c->appsrc_ = in;
  GstElement* out = gst_bin_get_by_name(GST_BIN(parsed), "out");
  if (!out || !GST_IS_APP_SINK(out)) {
    if (out) gst_object_unref(out);
    return fail("conversion pipeline has no appsink");
  }
  c->appsink_ = out;
  GstCaps* caps = gst_caps_new_simple(
      "audio/x-raw", "format", G_TYPE_STRING, gst_format_name(source.sample), "layout",
      G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, static_cast<int>(source.rate), "channels",
      G_TYPE_INT, static_cast<int>(source.channels), nullptr);
  gst_app_src_set_caps(GST_APP_SRC(in), caps);
  gst_caps_unref(caps);
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const auto text = pending_bus_error(parsed);
    return fail("failed to start the conversion pipeline: " + text.value_or("state change failed"));
  }
  return c;
}

ShapeConverter::~ShapeConverter() {
  if (pipeline_) gst_element_set_state(GST_ELEMENT(pipeline_), GST_STATE_NULL);
  if (appsrc_) gst_object_unref(appsrc_);
  if (appsink_) gst_object_unref(appsink_);
  if (pipeline_) gst_object_unref(pipeline_);
}

std::vector<Chunk> ShapeConverter::convert(const std::uint8_t* bytes, std::size_t size) {
  std::vector<Chunk> out;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_fill(buffer, 0, bytes, size);
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) return out;
  GstClockTime wait = 50 * GST_MSECOND;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), wait)) {
    wait = 0;
    if (GstBuffer* b = gst_sample_get_buffer(sample)) {
      GstMapInfo map;
      if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        const std::size_t whole = map.size - map.size % kFrameBytes;
        if (whole > 0) out.push_back(make_chunk(map.data, whole));
        gst_buffer_unmap(b, &map);
      }
    }
    gst_sample_unref(sample);
  }
  return out;
}

}  // namespace orvane::audio_capture
