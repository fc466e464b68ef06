// The encoder feed of a peer's sources: one conversion and one encoder per source and
// setting, shared by every viewer of that setting; the captured pictures that go into it,
// the keepalive of a still picture, the keyframes a viewer asks for, the encoders' bitrate,
// and the tiers a running peer moves to.
#include "webrtc/peer_parts.hpp"

#include <gst/video/video.h>

#include <map>

#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "webrtc/feed_rules.hpp"

namespace orvane::webrtc {

namespace peer_internal {

namespace {

// A picture pushed this recently needs no other for a keyframe to come.
constexpr auto kJustPushed = std::chrono::milliseconds(100);

bool force_group_keyframe(EncodeGroup& g) {
  if (!g.encoder.e) return false;
  GstPad* pad = gst_element_get_static_pad(g.encoder.e, "src");
  if (!pad) return false;
  GstStructure* s =
      gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
  const bool sent = gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, s));
  gst_object_unref(pad);
  return sent;
}

}  // namespace

bool force_keyframe(WebRtcPeer::State& st) {
  bool any = false;
  for (const auto& b : st.branches)
    if (auto g = b->current_group(); g && force_group_keyframe(*g)) any = true;
  return any;
}

namespace {

// x264 plans its rate for the caps' frame rate unless the caps give none, when it spends
// it over the pictures' times. The pictures of a source come as it changes (a still one
// twice a second), so x264 gets no frame rate; the others pace by the times already.
bool encoder_rates_by_time(GstElement* encoder) {
  GstElementFactory* f = gst_element_get_factory(encoder);
  return f && std::string_view(GST_OBJECT_NAME(f)) == "x264enc";
}

// Runs a shared encoder at the lowest bitrate its viewers ask for: a picture the slowest
// path cannot carry is of no use to it.
void apply_group_bitrate(EncodeGroup& g) {
  std::uint32_t kbps = 0;
  {
    std::lock_guard lock(g.members_mu);
    for (const auto& m : g.members) {
      const std::uint32_t want = m->want_kbps.load();
      if (want != 0 && (kbps == 0 || want < kbps)) kbps = want;
    }
  }
  if (kbps == 0 || !g.encoder.e) return;
  std::lock_guard lock(g.rate_mu);
  if (kbps == g.applied_kbps) return;
  g.applied_kbps = kbps;
  set_encoder_bitrate(g.encoder.e, kbps);
}

}  // namespace

// Gives the encoders their share of an estimate, within the tier's bounds.
void apply_estimate(WebRtcPeer::State& st, std::uint32_t bps) {
  std::uint32_t min_kbps, max_kbps;
  {
    std::lock_guard lock(st.limits_mu);
    min_kbps = st.limits.min_kbps;
    max_kbps = st.limits.max_kbps;
  }
  st.resends->set_rate(bps);
  const std::uint32_t kbps = std::clamp<std::uint32_t>(bps / 1000, min_kbps, max_kbps);
  const std::size_t count = st.branches.empty() ? 1 : st.branches.size();
  for (const auto& b : st.branches) {
    std::shared_ptr<EncodeGroup> group;
    {
      std::lock_guard lock(b->mu);
      if (!b->member) continue;
      b->member->want_kbps = static_cast<std::uint32_t>(kbps / count);
      group = b->group;
    }
    apply_group_bitrate(*group);
  }
  log::trace(kWebrtcLog, "adaptive bitrate -> {} kbps over {} branches", kbps, st.branches.size());
}

namespace {

void drop_frame_holder(gpointer data) {
  delete static_cast<std::shared_ptr<const void>*>(data);
}

GstFlowReturn push_frame_buffer(EncodeGroup& g, const MirrorFrame& f) {
  std::uint32_t fps = std::max<std::uint32_t>(g.fps.load(), 1);
  {
    std::lock_guard lock(g.caps_mu);
    if (f.width != g.caps_w || f.height != g.caps_h || fps != g.caps_fps ||
        f.padded != g.caps_padded) {
      GstCaps* caps = gst_caps_new_simple(
          "video/x-raw", "format", G_TYPE_STRING, f.padded ? "BGRx" : "BGRA", "width", G_TYPE_INT,
          static_cast<int>(f.width), "height", G_TYPE_INT, static_cast<int>(f.height), "framerate",
          GST_TYPE_FRACTION, g.rate_by_time ? 0 : static_cast<int>(fps), 1, nullptr);
      // An H.264 encoder's even sides: black on the right and at the bottom, not a stretch. Set
      // before the caps go out: the streaming thread may take them on at once, and an encoder
      // that met the odd sides first does not start.
      if (GstElement* even = element_named(g.pipeline.e, "even")) {
        const auto [ew, eh] = platform::h264_frame_size(f.width, f.height);
        g_object_set(even, "right", -static_cast<gint>(ew - f.width), "bottom",
                     -static_cast<gint>(eh - f.height), nullptr);
        gst_object_unref(even);
      }
      gst_app_src_set_caps(GST_APP_SRC(g.appsrc.e), caps);
      gst_caps_unref(caps);
      g.caps_w = f.width;
      g.caps_h = f.height;
      g.caps_fps = fps;
      g.caps_padded = f.padded;
      log::info(kWebrtcLog, "webrtc frames: {}x{} {} at {} fps", f.width, f.height,
                f.padded ? "BGRx" : "BGRA", fps);
    }
  }
  const std::size_t size = static_cast<std::size_t>(f.stride) * f.height;
  auto* holder = new std::shared_ptr<const void>(f.keeper());
  GstBuffer* buf =
      gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(f.data()),
                                  size, 0, size, holder, drop_frame_holder);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
  gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(f.stride)};
  gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE,
                                 f.padded ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_BGRA, f.width,
                                 f.height, 1, offsets, strides);
  return gst_app_src_push_buffer(GST_APP_SRC(g.appsrc.e), buf);
}

void note_push(EncodeGroup& g, const MirrorFrame& f) {
  std::lock_guard lock(g.last->mu);
  g.last->frame = f;
  g.last->at = std::chrono::steady_clock::now();
}

// The picture goes in and is the group's last; the caller holds the group's feed lock.
GstFlowReturn push_noted(EncodeGroup& g, const MirrorFrame& f) {
  const GstFlowReturn flow = push_frame_buffer(g, f);
  if (flow == GST_FLOW_OK) note_push(g, f);
  return flow;
}

// A still source gives no picture of its own: the last one goes into the encoder again, so
// that a keyframe asked for comes now. Nothing when a picture went in just now.
void push_last_again(EncodeGroup& g) {
  if (!g.last) return;
  std::lock_guard feed(g.feed_mu);
  std::optional<MirrorFrame> frame;
  {
    std::lock_guard lock(g.last->mu);
    if (!g.last->at || std::chrono::steady_clock::now() - *g.last->at < kJustPushed) return;
    frame = g.last->frame;
  }
  if (frame) (void)push_noted(g, *frame);
}

// A captured picture from a member's subscription; only the feeder's go in, the others'
// are the same pictures again. The newest of those is kept by its member: the feeder may
// leave before its own capture handed it that picture (or while its viewer stops, when it
// takes no more), and a still source gives no other.
bool feed_group(const std::shared_ptr<EncodeGroup>& g, EncodeMember& m, const MirrorFrame& f) {
  if (m.gone) return true;
  if (!f.data() || f.width == 0 || f.height == 0 || f.stride < f.width * 4 ||
      f.size() < static_cast<std::size_t>(f.stride) * f.height)
    return true;  // a malformed picture is dropped, the delivery goes on
  std::lock_guard feed(g->feed_mu);
  if (m.gone) return true;
  if (g->feeder.load() != m.id) {
    m.handed = f;
    return true;
  }
  if (g->gate) {
    std::optional<FeedMillis> since;
    {
      std::lock_guard lock(g->last->mu);
      if (g->last->at)
        since =
            std::chrono::duration_cast<FeedMillis>(std::chrono::steady_clock::now() - *g->last->at);
    }
    std::lock_guard lock(g->gate->mu);
    if (admit_frame(g->gate->interval_ms.load(), since) == GateDecision::hold) {
      g->gate->held = f;
      return true;
    }
    g->gate->held.reset();
  }
  const GstFlowReturn flow = push_noted(*g, f);
  if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING && flow != GST_FLOW_EOS)
    log::debug(kWebrtcLog, "appsrc push failed: {}", gst_flow_get_name(flow));
  return true;
}

// Re-sends the last picture of a source whose picture does not change (its capture gives a
// picture only when something was drawn), twice a second a few times after each captured
// picture: the viewer's refresh, which lets the encoder refine the picture; and the newest
// frame a paced viewer was kept from. For an encoder that paces by the pictures' times
// (rate_by_time), a picture after which none came goes in again once (keepalive_choice's
// flush).
void run_source_keepalive(const std::shared_ptr<EncodeGroup>& group) {
  std::weak_ptr<EncodeGroup> weak = group;
  const FeedMillis look = group->rate_by_time ? FeedMillis(25) : FeedMillis(250);
  group->keepalive =
      base::OwnedThread("orvane-webrtc-keepalive", [weak, look](const base::CancelToken& token) {
        bool logged = false;
        // The time of the last push that needs no flush after it: one flush a picture.
        std::optional<std::chrono::steady_clock::time_point> flushed;
        // The refreshes since the last picture that this thread did not put in again (a
        // captured one, or the last one again for a keyframe), and the time of the last
        // picture it put in again.
        int refreshes = 0;
        std::optional<std::chrono::steady_clock::time_point> refreshed;
        // The wait ends at the group's end, which joins this thread.
        while (!token.wait_for(look)) {
          auto g = weak.lock();
          if (!g || token.cancelled()) break;
          const std::uint32_t interval = g->gate ? g->gate->interval_ms.load() : 0;
          // A captured picture that went in meanwhile is not followed by the older one.
          std::lock_guard feed(g->feed_mu);
          std::optional<MirrorFrame> frame;
          // A flush, or a refresh of the picture the viewer has: nothing to flush after it.
          bool flush = false;
          bool again = false;  // the last picture again, not a new one
          {
            std::lock_guard lock(g->last->mu);
            if (!g->last->at) continue;
            auto since = std::chrono::duration_cast<FeedMillis>(std::chrono::steady_clock::now() -
                                                                *g->last->at);
            bool holds = false;
            if (g->gate) {
              std::lock_guard glock(g->gate->mu);
              holds = g->gate->held.has_value();
            }
            const bool flush_owed = g->rate_by_time && flushed != g->last->at;
            if (refreshed != g->last->at) refreshes = 0;
            switch (keepalive_choice(interval, since, holds, flush_owed, refreshes)) {
              case KeepaliveChoice::nothing:
                break;
              case KeepaliveChoice::flush:
                frame = g->last->frame;
                flush = again = true;
                break;
              case KeepaliveChoice::held_frame:
                frame = g->gate->take_held();
                break;
              case KeepaliveChoice::last_frame:
                frame = g->last->frame;
                flush = g->rate_by_time;
                again = true;
                ++refreshes;
                break;
            }
          }
          if (!frame) continue;
          if (push_noted(*g, *frame) != GST_FLOW_OK) break;
          if (again) {
            std::lock_guard lock(g->last->mu);
            refreshed = g->last->at;
          }
          if (!logged) {
            log::debug(kWebrtcLog, "static-source keepalive active for {}", g->source_id);
            logged = true;
          }
          if (flush) {
            std::lock_guard lock(g->last->mu);
            flushed = g->last->at;
          }
        }
      });
}

// Asks the encoder for a keyframe for a member that has none yet, at most twice a second;
// a still source's last picture goes in again for it.
void ask_member_keyframe(EncodeGroup& g) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(g.members_mu);
    if (now - g.key_asked < std::chrono::milliseconds(500)) return;
    g.key_asked = now;
  }
  if (force_group_keyframe(g)) push_last_again(g);
}

// An encoded picture, handed to every member: the same memory, stamped again by each
// viewer's appsrc on its own pipeline's clock. A member takes pictures from a keyframe on.
GstFlowReturn on_encoded_sample(GstAppSink* sink, gpointer data) {
  auto* g = static_cast<EncodeGroup*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  bool want_key = false;
  if (buf) {
    const bool key = !GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard lock(g->members_mu);
    for (const auto& m : g->members) {
      if (!key && !m->keyed) {
        want_key = true;
        continue;
      }
      if (caps && caps != m->caps && (!m->caps || !gst_caps_is_equal(caps, m->caps))) {
        gst_app_src_set_caps(GST_APP_SRC(m->appsrc.e), caps);
        gst_caps_replace(&m->caps, caps);
      }
      GstBuffer* copy = gst_buffer_copy(buf);
      GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
      if (gst_app_src_push_buffer(GST_APP_SRC(m->appsrc.e), copy) == GST_FLOW_OK) {
        m->keyed = m->keyed || key;
      } else {
        // Its pipeline is not running: it starts again at a keyframe, with the caps.
        m->keyed = false;
        gst_caps_replace(&m->caps, nullptr);
      }
    }
  }
  gst_sample_unref(sample);
  if (want_key) ask_member_keyframe(*g);
  return GST_FLOW_OK;
}

// A message the handler drops is its own to let go of: each holds its source element, and
// one kept would keep the encoder's pipeline, its bus and the bus's sockets for good.
GstBusSyncReply on_group_bus(GstBus*, GstMessage* msg, gpointer data) {
  auto* g = static_cast<EncodeGroup*>(data);
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && !g->failed.exchange(true)) {
    GError* err = nullptr;
    gchar* dbg = nullptr;
    gst_message_parse_error(msg, &err, &dbg);
    log::warn(kWebrtcLog, "shared encoder of {} failed: {} ({})", g->source_id,
              err ? err->message : "", dbg ? dbg : "");
    g_free(dbg);
    if (err) g_error_free(err);
  }
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

struct GroupRegistry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<EncodeGroup>> groups;
  std::uint64_t next_id = 1;
};
GroupRegistry& group_registry() {
  static auto* registry = new GroupRegistry();  // lives to the end of the process
  return *registry;
}

// What the members of one encode group share.
struct GroupSetting {
  std::string source_id;
  PipelinePlan plan;
  std::optional<Size> size;
  QualityTier tier = QualityTier::High;
  std::uint32_t fps = 30;
  std::uint32_t max_kbps = 0;
  bool own = false;  // a paired-computer viewer's pacing gate is its own
};

std::string group_key(const GroupSetting& s, std::uint64_t unique) {
  std::string key = s.source_id + "|" + std::string(codec_name(s.plan.codec)) + "|" +
                    std::string(tier_name(s.tier)) + "|" +
                    (s.size ? fmt::format("{}x{}", s.size->width, s.size->height) : "source") +
                    "|" + std::to_string(s.fps) + "|" + std::to_string(s.plan.keyframe_interval) +
                    (s.plan.test_pictures ? "|test" : "");
  if (s.own) key += "|own" + std::to_string(unique);
  return key;
}

Result<std::shared_ptr<EncodeGroup>> start_group(const GroupSetting& s, std::string key) {
  auto pipeline =
      parse_pipeline(encode_pipeline_description(s.plan, has_factory_peer), "encoder pipeline");
  if (!pipeline.ok()) return pipeline.error();
  auto g = std::make_shared<EncodeGroup>();
  g->key = std::move(key);
  g->source_id = s.source_id;
  g->pipeline = std::move(pipeline.value());
  GstElement* parsed = g->pipeline.e;
  g->fps = s.fps == 0 ? 1 : s.fps;
  g->encoder = GstRef(element_named(parsed, "enc"));
  if (!g->encoder.e) return Error("the encoder pipeline has no element named 'enc'");
  GstRef out(element_named(parsed, "out"));
  if (!out.e || !GST_IS_APP_SINK(out.e)) return Error("the encoder pipeline has no appsink 'out'");
  if (!s.plan.test_pictures) {
    g->appsrc = GstRef(element_named(parsed, "src"));
    if (!g->appsrc.e || !GST_IS_APP_SRC(g->appsrc.e))
      return Error("the encoder pipeline has no appsrc named 'src'");
    g->last = std::make_shared<LastPush>();
  }
  if (s.own) {
    g->gate = std::make_shared<FrameGate>();
    g->gate->interval_ms = gate_interval_ms(2);
  }
  g->rate_by_time = encoder_rates_by_time(g->encoder.e);
  set_encoder_bitrate(g->encoder.e, s.plan.start_kbps);
  g->applied_kbps = s.plan.start_kbps;
  if (has_property(g->encoder.e, "data-rate-limits"))
    gst_util_set_object_arg(G_OBJECT(g->encoder.e), "data-rate-limits",
                            (std::to_string(s.max_kbps) + ",1").c_str());
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_encoded_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(out.e), &callbacks, g.get(), nullptr);
  if (GstBus* bus = gst_element_get_bus(parsed)) {
    gst_bus_set_sync_handler(bus, on_group_bus, g.get(), nullptr);
    gst_object_unref(bus);
  }
  if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return Error("the encoder pipeline would not start");
  if (g->last) run_source_keepalive(g);
  log::info(kWebrtcLog, "shared encoder started for {} ({}, {})", s.source_id,
            codec_name(s.plan.codec), tier_name(s.tier));
  return g;
}

// The running group of that setting, or a new one. A group's end takes the registry's
// lock: no group is let go of, and none is started, while it is held.
Result<std::shared_ptr<EncodeGroup>> group_for(const GroupSetting& s) {
  auto& reg = group_registry();
  std::string key;
  std::shared_ptr<EncodeGroup> running;
  {
    std::lock_guard lock(reg.mu);
    key = group_key(s, reg.next_id++);
    if (auto it = reg.groups.find(key); it != reg.groups.end()) running = it->second.lock();
    if (running && !running->failed) return running;
  }
  auto started = start_group(s, key);
  if (!started.ok()) return started;
  std::shared_ptr<EncodeGroup> raced;  // one started meanwhile by another viewer
  {
    std::lock_guard lock(reg.mu);
    auto& slot = reg.groups[key];
    raced = slot.lock();
    if (!raced || raced->failed) {
      raced.reset();
      slot = started.value();
    }
  }
  if (raced) return raced;
  return started;
}

}  // namespace

}  // namespace peer_internal

EncodeGroup::~EncodeGroup() {
  keepalive.stop();
  if (pipeline.e) {
    if (GstBus* bus = gst_element_get_bus(pipeline.e)) {
      gst_element_set_state(pipeline.e, GST_STATE_NULL);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
  }
  {
    auto& reg = group_registry();
    std::lock_guard lock(reg.mu);
    if (auto it = reg.groups.find(key); it != reg.groups.end() && it->second.expired())
      reg.groups.erase(it);
  }
  if (last) {
    std::lock_guard lock(last->mu);
    last->frame.reset();
  }
  if (gate) gate->held.reset();
  encoder.reset();
  appsrc.reset();
  pipeline.reset();
  members.clear();
  log::info(kWebrtcLog, "shared encoder stopped for {}", source_id);
}

namespace peer_internal {

// A picture the viewer's sender wants again (its receiver lost one): the shared encoder
// gives every member a keyframe.
GstPadProbeReturn on_viewer_upstream(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  if (auto g = static_cast<Branch*>(data)->current_group()) ask_member_keyframe(*g);
  return GST_PAD_PROBE_DROP;
}

namespace {

// A member leaves; when it fed the group the next one does, starting from the newest picture
// its own capture handed it, unless that one went in already.
void leave_member(const std::shared_ptr<EncodeGroup>& group,
                  const std::shared_ptr<EncodeMember>& member) {
  if (!group || !member) return;
  {
    std::lock_guard feed(group->feed_mu);
    member->gone = true;
    std::optional<MirrorFrame> handed;
    {
      std::lock_guard lock(group->members_mu);
      std::erase(group->members, member);
      if (group->feeder.load() == member->id) {
        group->feeder = group->members.empty() ? 0 : group->members.front()->id;
        if (!group->members.empty()) handed = std::exchange(group->members.front()->handed, {});
      }
    }
    if (handed && group->last) {
      bool went_in = false;
      {
        std::lock_guard lock(group->last->mu);
        went_in = group->last->frame && group->last->frame->keeper() == handed->keeper();
      }
      if (!went_in) (void)push_noted(*group, *handed);
    }
  }
  apply_group_bitrate(*group);
}

}  // namespace

// Ends the branch's subscription, then leaves its group; the last member's leaving ends it.
void leave_group(Branch& b) {
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  SourceSubscription subscription;
  {
    std::lock_guard lock(b.mu);
    subscription = std::move(b.subscription);
  }
  subscription.reset();  // its delivery has ended when this returns
  {
    std::lock_guard lock(b.mu);
    group = std::move(b.group);
    member = std::move(b.member);
    b.key.clear();
  }
  leave_member(group, member);
}

}  // namespace peer_internal

Branch::~Branch() {
  leave_group(*this);
}

namespace peer_internal {

namespace {

// Puts the branch in the group of `setting`; the branch's former group, if any, is left
// once the new one holds it.
bool join_group(Branch& b, const GroupSetting& setting) {
  auto got = group_for(setting);
  if (!got.ok()) {
    log::error(kWebrtcLog, "failed to build the shared encoder for {}: {}", setting.source_id,
               got.error_text());
    return false;
  }
  auto group = std::move(got.value());
  auto member = std::make_shared<EncodeMember>();
  {
    auto& reg = group_registry();
    std::lock_guard lock(reg.mu);
    member->id = reg.next_id++;
  }
  member->appsrc = GstRef(GST_ELEMENT(gst_object_ref(b.appsrc.e)));
  member->want_kbps = setting.plan.start_kbps;
  {
    std::lock_guard lock(group->members_mu);
    group->members.push_back(member);
    if (group->feeder.load() == 0) group->feeder = member->id;
  }
  std::shared_ptr<EncodeGroup> old_group;
  std::shared_ptr<EncodeMember> old_member;
  {
    std::lock_guard lock(b.mu);
    old_group = std::exchange(b.group, group);
    old_member = std::exchange(b.member, member);
    b.key = group_key(setting, 0);  // the setting, whether the group is shared or its own
  }
  if (old_group && old_group->gate && group->gate)
    group->gate->interval_ms = old_group->gate->interval_ms.load();  // the pacing stays
  // A new group starts from the last picture of the old one: a source whose picture does
  // not change sends none of its own.
  if (old_group && old_group->last && group->last) {
    std::optional<MirrorFrame> seed;
    {
      std::scoped_lock lock(old_group->last->mu, group->last->mu);
      if (!group->last->at) seed = old_group->last->frame;
    }
    if (seed) {
      std::lock_guard feed(group->feed_mu);
      (void)push_noted(*group, *seed);
    }
  }
  leave_member(old_group, old_member);
  apply_group_bitrate(*group);
  // The new member starts at a keyframe, at once also where the source is still.
  if (force_group_keyframe(*group)) push_last_again(*group);
  return true;
}

// A captured picture of the branch's source, for the branch's present group.
bool feed_branch(const WeakState& weak, Branch& b, const MirrorFrame& f) {
  auto st = weak.lock();
  if (!st || st->stop) return false;
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  {
    std::lock_guard lock(b.mu);
    group = b.group;
    member = b.member;
  }
  return !group || feed_group(group, *member, f);
}

GroupSetting group_setting(const WebRtcPeer::State& st, const Branch& b,
                           std::optional<Size> viewport, const TierRow& row, QualityTier tier) {
  GroupSetting s;
  s.source_id = b.source_id;
  s.plan = st.plan;
  s.plan.start_kbps = row.start_kbps;
  s.size = capture_size(viewport, row.scale);
  s.tier = tier;
  s.fps = row.fps == 0 ? 1 : row.fps;
  s.max_kbps = row.max_kbps;
  s.own = st.paired_computer;
  return s;
}

}  // namespace

// Starts a branch: its group, then its subscription to the source for the pictures.
std::optional<SourceErrorCode> start_branch(const StatePtr& st, Branch& b,
                                            std::optional<Size> viewport, const TierRow& row,
                                            QualityTier tier) {
  GroupSetting setting = group_setting(*st, b, viewport, row, tier);
  if (setting.plan.test_pictures) {
    if (!join_group(b, setting)) return SourceErrorCode::CaptureFailed;
    return std::nullopt;
  }
  log::info(kWebrtcLog, "mirror capture: {} fps, scale {:.2f}, viewport={} -> {}", setting.fps,
            row.scale, viewport ? fmt::format("{}x{}", viewport->width, viewport->height) : "none",
            setting.size ? fmt::format("{}x{}", setting.size->width, setting.size->height)
                         : "source size");
  if (!st->subscribe) {
    log::debug(kWebrtcLog, "webrtc capture for {} failed: no capture source is shared with peers",
               b.source_id);
    return SourceErrorCode::Unavailable;
  }
  if (!join_group(b, setting)) return SourceErrorCode::CaptureFailed;
  WeakState weak = st;
  Branch* raw = &b;  // the branch ends its subscription before it ends
  auto got =
      st->subscribe(b.source_id, StreamWish{setting.size, setting.fps},
                    [weak, raw](const MirrorFrame& f) { return feed_branch(weak, *raw, f); });
  if (auto* refused = std::get_if<SourceRefusal>(&got)) {
    log::debug(kWebrtcLog, "webrtc capture for {} failed: {}", b.source_id, refused->message);
    return refused->code;
  }
  auto subscription = std::get<SourceSubscription>(std::move(got));
  if (subscription) {
    if (auto arb = subscription->retune(setting.size, std::max<std::uint32_t>(setting.fps, 1)))
      if (auto g = b.current_group()) g->fps = arb->fps == 0 ? 1 : arb->fps;
  }
  std::lock_guard lock(b.mu);
  b.subscription = std::move(subscription);
  return std::nullopt;
}

bool has_property(GstElement* e, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(e), name) != nullptr;
}

GstElement* element_named(GstElement* pipeline, const std::string& name) {
  return gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
}

}  // namespace peer_internal

void set_encoder_bitrate(void* encoder_element, std::uint32_t kbps) {
  auto* enc = static_cast<GstElement*>(encoder_element);
  GstElementFactory* f = gst_element_get_factory(enc);
  std::string name = f ? GST_OBJECT_NAME(f) : "";
  if (name == "openh264enc") {
    g_object_set(enc, "bitrate", static_cast<guint>(kbps_to_bps_saturated(kbps)), nullptr);
  } else if (name == "vp8enc") {
    std::uint64_t bps = static_cast<std::uint64_t>(kbps) * 1000;
    g_object_set(enc, "target-bitrate", static_cast<gint>(std::min<std::uint64_t>(bps, 2147483647)),
                 nullptr);
  } else if (has_property(enc, "bitrate")) {
    g_object_set(enc, "bitrate", static_cast<guint>(kbps), nullptr);
  }
}

std::size_t running_shared_encoders() {
  auto& reg = group_registry();
  std::lock_guard lock(reg.mu);
  std::size_t n = 0;
  for (const auto& [key, group] : reg.groups) n += group.expired() ? 0 : 1;
  return n;
}

bool WebRtcPeer::apply_quality_tier(std::optional<Size> viewport, QualityTier tier) {
  auto& st = *state_;
  TierRow row = tier_row(tier);
  if (st.codec == VideoCodec::Vp8) row.fps = 30;
  bool any = false;
  for (auto& bp : st.branches) {
    auto& b = *bp;
    GroupSetting setting = group_setting(st, b, viewport, row, tier);
    SourceSubscription subscription;
    std::string key;
    {
      std::lock_guard lock(b.mu);
      subscription = b.subscription;
      key = b.key;
    }
    if (!subscription) continue;
    auto arb = subscription->retune(setting.size, std::max<std::uint32_t>(row.fps, 1));
    if (!arb) continue;
    // Already encoded at that setting, the viewer stays in its group; else it joins the
    // group of the new one.
    if (key != group_key(setting, 0) && !join_group(b, setting)) continue;
    any = true;
    if (auto g = b.current_group()) g->fps = arb->fps == 0 ? 1 : arb->fps;
    log::info(kWebrtcLog,
              "mirror retargeted live: {} viewport={} tier={} -> {} fps at {}, {}\u2013{} kbps",
              b.source_id,
              viewport ? fmt::format("{}x{}", viewport->width, viewport->height) : "none",
              tier_name(tier), arb->fps,
              arb->max_size ? fmt::format("{}x{}", arb->max_size->width, arb->max_size->height)
                            : "source size",
              row.min_kbps, row.max_kbps);
  }
  if (!any) return false;
  std::lock_guard lock(st.limits_mu);
  st.limits = row;
  st.viewport = viewport;
  st.tier = tier;
  return true;
}

void WebRtcPeer::set_viewer_away(bool away) {
  auto& st = *state_;
  if (st.branches.empty()) return;
  std::lock_guard pause(st.pause_mu);
  if (st.paused.exchange(away) == away) return;
  const std::string label = join_label(st.mirrors);
  if (away) {
    for (auto& b : st.branches) leave_group(*b);
    log::info(kWebrtcLog,
              "webrtc stream paused for {}: its viewer is away, nothing is captured or encoded "
              "for it",
              label);
    return;
  }
  TierRow row;
  std::optional<Size> viewport;
  QualityTier tier = QualityTier::High;
  {
    std::lock_guard lock(st.limits_mu);
    row = st.limits;
    viewport = st.viewport;
    tier = st.tier;
  }
  for (auto& b : st.branches) {
    if (auto code = start_branch(state_, *b, viewport, row, tier)) {
      log::warn(kWebrtcLog, "webrtc stream of {} not resumed: {}", b->source_id,
                source_error_tag(*code));
    }
  }
  log::info(kWebrtcLog, "webrtc stream resumed for {}", label);
}

bool WebRtcPeer::set_frame_gate_mode(int mode) {
  bool any = false;
  for (auto& b : state_->branches) {
    auto g = b->current_group();
    if (!g || !g->gate) continue;
    any = true;
    g->gate->interval_ms = gate_interval_ms(mode);
    if (mode != 2) continue;
    std::lock_guard feed(g->feed_mu);
    if (auto held = g->gate->take_held()) (void)push_noted(*g, *held);
  }
  if (any && mode == 2) force_keyframe(*state_);
  return any;
}

}  // namespace orvane::webrtc
