#include "webrtc/peer.hpp"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "audio_capture/host_audio.hpp"
#include "camera_ext/vcam_server.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "surface/camera_preview.hpp"
#include "webrtc/channel_frames.hpp"
#include "webrtc/feed_rules.hpp"
#include "webrtc/inbound_camera.hpp"
#include "webrtc/inbound_mic.hpp"
#include "webrtc/path_rate.hpp"
#include "webrtc/peer_parts.hpp"
#include "webrtc/shared_capture.hpp"

namespace orvane::webrtc {

namespace peer_internal {

bool has_factory_peer(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

bool ensure_gstreamer() {
  auto ready = platform::ensure_gstreamer();
  if (!ready.ok()) log::error(kWebrtcLog, "GStreamer init failed: {}", ready.error_text());
  return ready.ok();
}

void drop_weak_state(gpointer data, GClosure*) {
  delete static_cast<WeakState*>(data);
}

StatePtr lock_state(gpointer data) {
  return static_cast<WeakState*>(data)->lock();
}

Result<GstRef> parse_pipeline(const std::string& description, std::string_view what) {
  GError* err = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &err);
  if (parsed) gst_object_ref_sink(parsed);
  if (err) {
    std::string text = "parsing " + std::string(what) + ": " + err->message;
    g_error_free(err);
    if (parsed) gst_object_unref(parsed);
    return Error(text);
  }
  if (!parsed || !GST_IS_PIPELINE(parsed)) {
    if (parsed) gst_object_unref(parsed);
    return Error("parsed pipeline is not a gst::Pipeline");
  }
  return GstRef(parsed);
}

}  // namespace peer_internal

namespace {

// ---- inbound camera and microphone ----

// The client's camera and microphone go to their decode bins (inbound_camera.hpp,
// inbound_mic.hpp); any other inbound pad ends in a sink.
void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto st = lock_state(data);
  if (!st || st->stop) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string media, encoding;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* v = gst_structure_get_string(s, "media")) media = v;
    if (const char* v = gst_structure_get_string(s, "encoding-name")) encoding = v;
  }
  if (caps) gst_caps_unref(caps);
  if (st->hub) {
    const InboundPadContext ctx{st->hub, st->client_slot, st->pipeline.e};
    if (is_inbound_camera(media, encoding)) {
      on_inbound_camera_pad(pad, ctx);
      return;
    }
    if (is_inbound_mic(media, encoding)) {
      on_inbound_mic_pad(pad, ctx, [] {
        static const auto endpoints = platform::pulse_audio_endpoints();
        return platform::probe_audio_cable(*endpoints);
      });
      return;
    }
  }
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description("fakesink sync=false async=false", TRUE, &err);
  if (err) {
    log::warn(kWebrtcLog, "inbound {} branch not built: {}", media, err->message);
    g_error_free(err);
    return;
  }
  gst_bin_add(GST_BIN(st->pipeline.e), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
  if (sinkpad) {
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
  }
}

// ---- the estimate from the receiver's reports ----

constexpr auto kPathReportPeriod = std::chrono::milliseconds(500);

std::optional<double> number_field(const GstStructure* s, const char* name) {
  const GValue* v = gst_structure_get_value(s, name);
  if (!v) return std::nullopt;
  if (G_VALUE_HOLDS_DOUBLE(v)) return g_value_get_double(v);
  if (G_VALUE_HOLDS_FLOAT(v)) return g_value_get_float(v);
  if (G_VALUE_HOLDS_UINT64(v)) return static_cast<double>(g_value_get_uint64(v));
  if (G_VALUE_HOLDS_INT64(v)) return static_cast<double>(g_value_get_int64(v));
  if (G_VALUE_HOLDS_UINT(v)) return g_value_get_uint(v);
  if (G_VALUE_HOLDS_INT(v)) return g_value_get_int(v);
  return std::nullopt;
}

struct StatsWalk {
  PathReport report;
  bool any_outbound = false;
};

gboolean walk_stats_field(GQuark, const GValue* value, gpointer data) {
  auto* walk = static_cast<StatsWalk*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  GstWebRTCStatsType type;
  if (!gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE,
                              reinterpret_cast<gint*>(&type))) {
    return TRUE;
  }
  if (type == GST_WEBRTC_STATS_OUTBOUND_RTP) {
    if (auto bytes = number_field(s, "bytes-sent")) {
      walk->report.bytes_sent += static_cast<std::uint64_t>(*bytes);
      walk->any_outbound = true;
    }
  } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
    // The worst stream speaks for the path.
    if (auto lost = number_field(s, "fraction-lost")) {
      walk->report.fraction_lost = std::max(walk->report.fraction_lost.value_or(0), *lost);
    }
    if (auto rtt = number_field(s, "round-trip-time"); rtt && *rtt > 0) {
      walk->report.round_trip_s = std::max(walk->report.round_trip_s.value_or(0), *rtt);
    }
    if (auto jitter = number_field(s, "jitter")) {
      walk->report.jitter_s = std::max(walk->report.jitter_s.value_or(0), *jitter);
    }
  }
  return TRUE;
}

void on_path_stats(GstPromise* promise, gpointer data) {
  auto st = static_cast<WeakState*>(data)->lock();
  if (!st || st->stop || gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return;
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply) return;
  StatsWalk walk;
  walk.report.at = std::chrono::steady_clock::now();
  gst_structure_foreach(reply, walk_stats_field, &walk);
  if (!walk.any_outbound) return;
  PathStep step = PathStep::none;
  std::uint32_t bps = 0;
  double sent = 0;
  {
    std::lock_guard lock(st->estimator_mu);
    if (!st->path_estimator) return;
    step = st->path_estimator->update(walk.report);
    bps = st->path_estimator->estimate_bps();
    sent = st->path_estimator->sent_bps();
  }
  if (step == PathStep::none) return;
  if (log::enabled(log::Level::debug, kWebrtcLog)) {
    const char* direction = step == PathStep::up          ? "up"
                            : step == PathStep::down_loss ? "down-loss"
                                                          : "down-delay";
    log::emit(
        log::Level::debug, kWebrtcLog, "adaptive bitrate step",
        {{"step", direction},
         {"estimate_kbps", std::to_string(bps / 1000)},
         {"sent_kbps", std::to_string(static_cast<std::uint64_t>(sent / 1000))},
         {"lost_percent",
          std::to_string(static_cast<int>(walk.report.fraction_lost.value_or(0) * 100 + 0.5))},
         {"round_trip_ms",
          std::to_string(static_cast<int>(walk.report.round_trip_s.value_or(0) * 1000 + 0.5))}});
  }
  apply_estimate(*st, bps);
}

// Asks webrtcbin for its statistics; the answer comes back on webrtcbin's thread.
void request_path_stats(const StatePtr& st) {
  if (!st->webrtc.e) return;
  GstPromise* promise = gst_promise_new_with_change_func(
      on_path_stats, new WeakState(st), [](gpointer d) { delete static_cast<WeakState*>(d); });
  g_signal_emit_by_name(st->webrtc.e, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

void watch_peer_bus(const StatePtr& st, std::string label) {
  GstBus* bus = gst_element_get_bus(st->pipeline.e);
  if (!bus) return;
  WeakState weak = st;
  st->bus_thread = base::OwnedThread("orvane-webrtc-bus", [bus, weak,
                                                           label](const base::CancelToken& token) {
    auto next_report = std::chrono::steady_clock::now() + kPathReportPeriod;
    while (!token.cancelled()) {
      auto s = weak.lock();
      if (!s || s->stop) break;
      if (std::chrono::steady_clock::now() >= next_report) {
        next_report += kPathReportPeriod;
        bool estimating = false;
        {
          std::lock_guard lock(s->estimator_mu);
          estimating = s->path_estimator != nullptr;
        }
        if (estimating && s->playing) request_path_stats(s);
      }
      s.reset();
      GstMessage* msg = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
      if (!msg) continue;
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING ||
          GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* dbg = nullptr;
        bool is_error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        if (is_error)
          gst_message_parse_error(msg, &err, &dbg);
        else
          gst_message_parse_warning(msg, &err, &dbg);
        gchar* path =
            GST_MESSAGE_SRC(msg) ? gst_object_get_path_string(GST_MESSAGE_SRC(msg)) : nullptr;
        std::string where = path ? path : "?";
        std::string text = err ? err->message : "";
        std::string detail = dbg ? dbg : "";
        g_free(path);
        g_free(dbg);
        if (err) g_error_free(err);
        if (!is_error) {
          log::debug(kWebrtcLog, "webrtc[{}] warning from {}: {} ({})", label, where, text, detail);
        } else if (auto s2 = weak.lock(); s2 && !s2->failed.exchange(true)) {
          log::warn(kWebrtcLog, "webrtc[{}] pipeline error from {}: {} ({})", label, where, text,
                    detail);
        }
      }
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
  });
}

void drop_chunk_holder(gpointer data) {
  delete static_cast<audio_capture::Chunk*>(data);
}

// One buffer into the Opus branch, stamped by the count of sample frames sent so far: the
// chunk's bytes without copying, or zeroed bytes of `silence` frames.
bool push_sound(GstElement* audsrc, const audio_capture::Chunk& chunk, std::uint64_t silence,
                std::uint64_t& sent) {
  GstBuffer* buf = nullptr;
  std::uint64_t frames = 0;
  if (chunk) {
    frames = chunk->size() / audio_capture::kFrameBytes;
    if (frames == 0) return true;
    auto* holder = new audio_capture::Chunk(chunk);
    buf = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(chunk->data()), chunk->size(), 0,
        frames * audio_capture::kFrameBytes, holder, drop_chunk_holder);
  } else {
    frames = silence;
    if (frames == 0) return true;
    const gsize bytes = frames * audio_capture::kFrameBytes;
    buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(buf, 0, 0, bytes);
  }
  GST_BUFFER_PTS(buf) = sample_frames_to_ns(sent);
  GST_BUFFER_DURATION(buf) = sample_frames_to_ns(frames);
  if (gst_app_src_push_buffer(GST_APP_SRC(audsrc), buf) != GST_FLOW_OK) return false;
  sent += frames;
  return true;
}

// Keeps the Opus track on the clock: the host's sound while the client may hear it, silence
// otherwise or when the sound is late, stamped by the samples sent rather than by arrival.
void run_audio_pump(const StatePtr& st) {
  WeakState weak = st;
  st->audio_thread = base::OwnedThread("orvane-audio-pump", [weak](const base::CancelToken& token) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kCycle = std::chrono::milliseconds(20);
    const auto started = Clock::now();
    std::uint64_t sent = 0;
    std::unique_ptr<audio_capture::HostAudioSubscription> sound;
    std::optional<Clock::time_point> resubscribe_at;
    const auto expected = [&] { return expected_sample_frames(Clock::now() - started); };
    while (!token.cancelled()) {
      std::shared_ptr<hub::Hub> hub;
      GstRef audsrc;
      bool on = false;
      {
        auto s = weak.lock();
        if (!s || s->stop || !s->audsrc.e) break;
        audsrc = GstRef(GST_ELEMENT(gst_object_ref(s->audsrc.e)));
        hub = s->hub;
        // The host's sound is not taken while the viewer is away.
        on = s->audio_on.load() && !s->paused.load();
      }
      if (on && hub && !sound && (!resubscribe_at || Clock::now() >= *resubscribe_at)) {
        sound = audio_capture::start_host_audio_capture(*hub);
        resubscribe_at.reset();
      }
      if (!on || !sound) {
        sound.reset();
        std::this_thread::sleep_for(kCycle);
        if (!push_sound(audsrc.e, nullptr, silence_owed(expected(), sent), sent)) break;
        continue;
      }
      bool closed = false;
      if (auto chunk = sound->receive(kCycle, &closed)) {
        if (chunk_ahead_of_clock(expected(), sent)) continue;
        if (!push_sound(audsrc.e, *chunk, 0, sent)) break;
      } else if (closed) {
        // The capture ended; a new one is asked for a little later.
        sound.reset();
        resubscribe_at = Clock::now() + std::chrono::seconds(1);
      } else if (!push_sound(audsrc.e, nullptr, gap_silence(expected(), sent), sent)) {
        break;
      }
    }
  });
}

void on_estimated_bitrate(GObject* estimator, GParamSpec*, gpointer data) {
  auto st = lock_state(data);
  if (!st) return;
  guint bps = 0;
  g_object_get(estimator, "estimated-bitrate", &bps, nullptr);
  apply_estimate(*st, bps);
}

GstElement* make_bandwidth_estimator(GstElement*, GObject*, gpointer data) {
  auto st = lock_state(data);
  GstElement* bwe = gst_element_factory_make("rtpgccbwe", nullptr);
  if (!bwe) {
    log::warn(kWebrtcLog,
              "rtpgccbwe build failed after it was found; adaptive bitrate off: no element");
    return gst_element_factory_make("identity", nullptr);
  }
  g_object_set(bwe, "min-bitrate", 600000u, "max-bitrate", 16000000u, "estimated-bitrate",
               10000000u, nullptr);
  if (st) {
    {
      std::lock_guard lock(st->estimator_mu);
      st->estimator = GstRef(GST_ELEMENT(gst_object_ref(bwe)));
    }
    connect_weak(bwe, "notify::estimated-bitrate", on_estimated_bitrate, st);
  }
  log::info(kWebrtcLog, "adaptive bitrate on (estimator 600\u2013{} kbps, start 10000)", 16000);
  return bwe;
}

bool audio_permitted(const PeerRequest& r) {
  if (!r.hub || !r.client_id) return false;
  auto state =
      access::client_permission_state(*r.hub, *r.client_id, access::PermissionResource::audio);
  if (state == access::PermissionState::allowed) return true;
  if (state == access::PermissionState::ask)
    return access::remembered_permission_answer(*r.hub, *r.client_id,
                                                access::PermissionResource::audio) ==
           std::optional<bool>(true);
  return false;
}

// Waits, for a while at most, until the ICE agent's thread has run what it was handed so far.
void drain_ice_agent(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
    g_object_get(ice, "agent", &agent, nullptr);
  gpointer context = nullptr;
  if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "main-context"))
    g_object_get(agent, "main-context", &context, nullptr);
  if (context) {
    struct Drained {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto drained = std::make_shared<Drained>();
    // Below the agent's own work, so that everything queued before it runs first.
    g_main_context_invoke_full(
        static_cast<GMainContext*>(context), G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto& d = **static_cast<std::shared_ptr<Drained>*>(data);
          {
            std::lock_guard lock(d.mu);
            d.done = true;
          }
          d.cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Drained>(drained),
        [](gpointer data) { delete static_cast<std::shared_ptr<Drained>*>(data); });
    std::unique_lock lock(drained->mu);
    if (!drained->cv.wait_for(lock, std::chrono::seconds(2), [&] { return drained->done; }))
      log::warn(kWebrtcLog, "the ICE agent's thread did not come round while its peer stopped");
  }
  if (agent) g_object_unref(agent);
  g_object_unref(ice);
}

// Stops a peer's pipeline so that it lets go of everything. webrtcbin's receive bins block
// their transport until ICE connects, each block holding its bin, and a bin's stop drops
// its block; but the ICE agent runs on a thread of its own that outlives the stop, and a
// state change of the transport it makes after the stop (as when the gathering an offer
// set going just before comes round only then, on a busy machine) blocks the stopped bin
// anew. That block would keep the bin, its nicesrc and the agent with its sockets for good.
// So once webrtcbin's own thread has ended and the agent's has run what it had, each
// receive bin is stopped once more.
void stop_pipeline(GstElement* pipeline, GstElement* webrtc) {
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!webrtc) return;
  drain_ice_agent(webrtc);
  std::vector<GstRef> receive_bins;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        if (std::string_view(G_OBJECT_TYPE_NAME(e)) == "TransportReceiveBin")
          receive_bins.emplace_back(GST_ELEMENT(gst_object_ref(e)));
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        receive_bins.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  for (auto& bin : receive_bins) {
    gst_element_set_state(bin.e, GST_STATE_READY);
    gst_element_set_state(bin.e, GST_STATE_NULL);
  }
}

void fail_pipeline(const StatePtr& st) {
  st->stop = true;
  stop_pipeline(st->pipeline.e, st->webrtc.e);
}

}  // namespace

bool inbound_media_permitted(const std::shared_ptr<ClientSlot>& slot, hub::Hub* hub,
                             InboundKind kind) {
  if (!slot || !hub) return false;
  auto client = slot->get();
  if (!client) return false;
  if (kind == InboundKind::camera) {
    if (!hub->settings().host_switch(hub::HostSwitch::camera) || !camera_ext::vcam_server_shipped())
      return false;
  } else if (!hub->settings().host_switch(hub::HostSwitch::mic)) {
    return false;
  }
  auto state =
      access::client_permission_state(*hub, *client, access::PermissionResource::camera_microphone);
  if (state == access::PermissionState::allowed) return true;
  if (state == access::PermissionState::ask)
    return access::remembered_permission_answer(*hub, *client,
                                                access::PermissionResource::camera_microphone) ==
           std::optional<bool>(true);
  return false;
}

PeerStart start_mirror(PeerRequest request) {
  if (!ensure_gstreamer()) return SourceErrorCode::CaptureFailed;
  VideoCodec codec = VideoCodec::H264;
  if (request.vp8_only) {
    if (has_factory_peer("vp8enc"))
      codec = VideoCodec::Vp8;
    else
      log::warn(kWebrtcLog, "the client decodes VP8 only and this runtime has no vp8enc");
  }
  const bool test_pictures = env_text("ORVANE_WEBRTC_TESTSRC").has_value();
  if (!request.subscribe && request.hub)
    request.subscribe = shared_source_subscriber(request.hub, request.client_id);
  TierRow row = tier_row(request.tier);
  if (codec == VideoCodec::Vp8) row.fps = 30;
  const bool paired_computer = request.hub && request.client_id &&
                               access::is_paired_computer(*request.hub, *request.client_id);
  if (request.mirrors.empty()) {
    log::error(kWebrtcLog, "a mirror peer needs a source; use start_lobby for none");
    return SourceErrorCode::CaptureFailed;
  }
  const std::string label = join_label(request.mirrors);

  PipelinePlan plan;
  plan.branches = request.mirrors.size();
  plan.test_pictures = test_pictures;
  plan.codec = codec;
  plan.start_kbps = row.start_kbps;
  plan.keyframe_interval = keyframe_interval();
  plan.jitter_ms = webrtc_jitter_ms();
  plan.vp8_threads = vp8_thread_count(base::usable_cores());
  plan.audio = audio_permitted(request);
  const std::string description = mirror_pipeline_description(plan);

  auto st = std::make_shared<WebRtcPeer::State>();
  st->mirrors = request.mirrors;
  st->outbound = std::move(request.outbound);
  st->inbound = std::move(request.inbound);
  st->inbound_overrun = std::move(request.inbound_overrun);
  st->epoch = request.epoch;
  st->codec = codec;
  st->hub = request.hub;
  st->client_slot = request.client_slot;
  st->paired_computer = paired_computer;
  st->subscribe = request.subscribe;
  st->plan = plan;

  auto build_error = [&](const std::string& text) {
    log::error(kWebrtcLog, "failed to build webrtc pipeline for {}: {}", label, text);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  };
  auto pipeline = parse_pipeline(description, "webrtc pipeline");
  if (!pipeline.ok()) return build_error(pipeline.error_text());
  st->pipeline = std::move(pipeline.value());
  GstElement* parsed = st->pipeline.e;
  st->webrtc = GstRef(element_named(parsed, "webrtc"));
  if (!st->webrtc.e) return build_error("pipeline has no webrtcbin named 'webrtc'");
  for (std::size_t i = 0; i < plan.branches; ++i) {
    auto b = std::make_unique<Branch>();
    b->source_id = request.mirrors[i];
    const std::string name = "src" + std::to_string(i);
    b->appsrc = GstRef(element_named(parsed, name));
    if (!b->appsrc.e) return build_error("pipeline has no appsrc named '" + name + "'");
    if (!GST_IS_APP_SRC(b->appsrc.e)) return build_error(name + "' is not an appsrc");
    if (GstPad* pad = gst_element_get_static_pad(b->appsrc.e, "src")) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_viewer_upstream, b.get(),
                        nullptr);
      gst_object_unref(pad);
    }
    offer_prompt_playout(b->appsrc.e);
    st->branches.push_back(std::move(b));
  }
  if (GstElement* aud = element_named(parsed, "audsrc")) {
    st->audsrc = GstRef(aud);
    if (!GST_IS_APP_SRC(aud)) return build_error("'audsrc' is not an appsrc");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 2, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(aud), caps);
    gst_caps_unref(caps);
  }
  GstElement* webrtc = st->webrtc.e;
  restrict_ice_addresses(webrtc);
  (void)platform::turn_off_ice_port_mapping(webrtc);
  apply_stun_server(webrtc, request.stun);
  add_turn_servers(webrtc, request.turn);
  connect_weak(webrtc, "on-ice-candidate", on_ice_candidate, st);

  set_up_loss_recovery(webrtc);
  limit_resends(webrtc, st->resends);
  if (st->audsrc.e) clear_opus_nack(parsed, webrtc);
  add_camera_transceiver(webrtc);
  add_mic_transceiver(webrtc);
  connect_weak(webrtc, "pad-added", on_pad_added, st);

  {
    std::lock_guard lock(st->limits_mu);
    st->limits = row;
    st->viewport = request.viewport;
    st->tier = request.tier;
  }
  if (env_switch("ORVANE_WEBRTC_ABR", true)) {
    if (has_factory_peer("rtpgccbwe")) {
      connect_weak(webrtc, "request-aux-sender", make_bandwidth_estimator, st);
    } else {
      // No congestion-control element in this GStreamer: the receiver's reports tell.
      std::lock_guard lock(st->estimator_mu);
      st->path_estimator =
          std::make_unique<PathRateEstimator>(600000u, 16000000u, row.start_kbps * 1000u);
      log::info(kWebrtcLog,
                "rtpgccbwe unavailable; adaptive bitrate from receiver reports "
                "(600\u2013{} kbps, start {})",
                16000, row.start_kbps);
    }
  }
  watch_the_client(st);

  if (gst_element_set_state(parsed, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to ready webrtc pipeline for {}: state change failed", label);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  if (!paired_computer) create_channels(st);

  for (auto& bp : st->branches) {
    if (auto code = start_branch(st, *bp, request.viewport, row, request.tier)) {
      fail_pipeline(st);
      return *code;
    }
  }
  connect_weak(webrtc, "on-negotiation-needed", on_negotiation_needed, st);
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to start webrtc pipeline for {}: state change failed", label);
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  st->playing = true;
  watch_peer_bus(st, label);
  if (st->audsrc.e) run_audio_pump(st);
  log::info(kWebrtcLog, "webrtc session started for {} ({})", label, codec_name(codec));
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(st)));
}

PeerStart start_lobby(PeerRequest request) {
  if (!ensure_gstreamer()) return SourceErrorCode::CaptureFailed;
  auto st = std::make_shared<WebRtcPeer::State>();
  st->outbound = std::move(request.outbound);
  st->inbound = std::move(request.inbound);
  st->inbound_overrun = std::move(request.inbound_overrun);
  st->epoch = request.epoch;
  st->hub = request.hub;
  st->client_slot = request.client_slot;
  st->pipeline = GstRef(gst_pipeline_new(nullptr));
  gst_object_ref_sink(st->pipeline.e);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!webrtc) {
    log::error(kWebrtcLog, "failed to build lobby webrtcbin: no element \"webrtcbin\"");
    return SourceErrorCode::CaptureFailed;
  }
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  g_object_set(webrtc, "latency", static_cast<guint>(webrtc_jitter_ms()), nullptr);
  if (!gst_bin_add(GST_BIN(st->pipeline.e), webrtc)) {
    log::error(kWebrtcLog, "failed to assemble lobby webrtc pipeline: Failed to add element");
    return SourceErrorCode::CaptureFailed;
  }
  st->webrtc = GstRef(GST_ELEMENT(gst_object_ref(webrtc)));
  restrict_ice_addresses(webrtc);
  (void)platform::turn_off_ice_port_mapping(webrtc);
  apply_stun_server(webrtc, request.stun);
  add_turn_servers(webrtc, request.turn);
  add_camera_transceiver(webrtc);
  add_mic_transceiver(webrtc);
  connect_weak(webrtc, "pad-added", on_pad_added, st);
  connect_weak(webrtc, "on-ice-candidate", on_ice_candidate, st);
  watch_the_client(st);
  if (gst_element_set_state(st->pipeline.e, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to ready lobby webrtc pipeline: state change failed");
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  create_channels(st);
  if (gst_element_set_state(st->pipeline.e, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log::error(kWebrtcLog, "failed to start lobby webrtc pipeline: state change failed");
    fail_pipeline(st);
    return SourceErrorCode::CaptureFailed;
  }
  watch_peer_bus(st, "lobby");
  st->offered = true;
  request_offer(st);
  log::info(kWebrtcLog, "webrtc lobby session started (channels + inbound camera)");
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(st)));
}

WebRtcPeer::WebRtcPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebRtcPeer::~WebRtcPeer() {
  auto& st = *state_;
  st.stop = true;
  stop_pipeline(st.pipeline.e, st.webrtc.e);
  st.bus_thread.stop();
  st.audio_thread.stop();
  // Stopping the peer ends the camera preview shown on the host's pages.
  if (st.hub) st.hub->area<surface::CameraPreview>().set(std::nullopt);
  log::info(kWebrtcLog, "webrtc session stopped for {}",
            st.mirrors.empty() ? std::string("lobby") : st.mirrors.front());
  for (auto& b : st.branches) leave_group(*b);
  state_.reset();
  // What the peer's pipeline held went back to the allocator; it hands it to the system.
  malloc_trim(0);
}

std::optional<std::uint32_t> WebRtcPeer::estimated_bitrate() const {
  std::lock_guard lock(state_->estimator_mu);
  if (state_->path_estimator) return state_->path_estimator->estimate_bps();
  if (!state_->estimator.e) return std::nullopt;
  guint bps = 0;
  g_object_get(state_->estimator.e, "estimated-bitrate", &bps, nullptr);
  return bps;
}

std::uint32_t WebRtcPeer::epoch() const {
  return state_->epoch;
}
VideoCodec WebRtcPeer::codec() const {
  return state_->codec;
}
const std::vector<std::string>& WebRtcPeer::sources() const {
  return state_->mirrors;
}
bool WebRtcPeer::has_audio_branch() const {
  return state_->audsrc.e != nullptr;
}
void WebRtcPeer::set_audio_on(bool on) {
  state_->audio_on = on;
}
std::uint64_t WebRtcPeer::max_message_size() const {
  return state_->max_message_size->load();
}

std::optional<std::chrono::steady_clock::time_point> WebRtcPeer::client_last_heard() const {
  const std::int64_t ns = state_->heard_ns.load();
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(ns)));
}

bool WebRtcPeer::connection_lost() const {
  return state_->connection_lost.load();
}

std::optional<std::pair<std::string, std::string>> WebRtcPeer::failure_reason() const {
  auto& st = *state_;
  if (st.mirrors.empty()) return std::nullopt;
  auto reason = [&](std::string text) {
    return std::make_optional(std::make_pair(st.mirrors.front(), std::move(text)));
  };
  if (st.failed) return reason("the pipeline failed");
  for (const auto& b : st.branches)
    if (auto g = b->current_group(); g && g->failed) return reason("the pipeline failed");
  const auto now = std::chrono::steady_clock::now();
  const auto age = now - st.started_at;
  // An encoder that has had a while and never got a picture (one started at a resume or a
  // tier change has had less time than the peer).
  for (const auto& b : st.branches) {
    auto g = b->current_group();
    if (!g || !g->last || now - std::max(st.started_at, g->started_at) < kNoMediaAfter) continue;
    std::lock_guard lock(g->last->mu);
    if (!g->last->at) return reason("no media");
  }
  if (age < kNoOfferAfter) return std::nullopt;
  if (local_sdp_text(st.webrtc.e)) return std::nullopt;
  return reason("no offer was ever made");
}

}  // namespace orvane::webrtc
