// What the parts of a WebRTC peer share: the peer's state, the encode groups of its sources
// and the calls between the parts. The peer is built and run in peer.cpp; the shared
// encoders of its sources and what feeds them in encoder_feed.cpp; its offers, answers,
// candidates, transceivers and ICE servers in negotiation.cpp; its data channels in
// data_channels.cpp.
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/thread.hpp"
#include "webrtc/channel_frames.hpp"
#include "webrtc/path_rate.hpp"
#include "webrtc/peer.hpp"

namespace orvane::webrtc {

namespace peer_internal {

constexpr auto kNoMediaAfter = std::chrono::seconds(8);
constexpr auto kNoOfferAfter = std::chrono::seconds(15);
constexpr std::array<const char*, 5> kChannelLabels = {"input", "sync", "control", "term", "blob"};

struct GstRef {
  GstElement* e = nullptr;
  GstRef() = default;
  explicit GstRef(GstElement* owned) : e(owned) {}
  GstRef(GstRef&& o) noexcept : e(std::exchange(o.e, nullptr)) {}
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) {
      reset();
      e = std::exchange(o.e, nullptr);
    }
    return *this;
  }
  ~GstRef() { reset(); }
  void reset() {
    if (e) gst_object_unref(e);
    e = nullptr;
  }
};

// Whether GStreamer has an element of that name.
bool has_factory_peer(const char* name);
// GStreamer is set up; false (logged) when it cannot be.
bool ensure_gstreamer();

struct LastPush {
  std::mutex mu;
  std::optional<MirrorFrame> frame;
  std::optional<std::chrono::steady_clock::time_point> at;
};

// Paces a paired-computer viewer. Each source has a gate of its own, so that a frame held
// for one source never enters another source's appsrc.
struct FrameGate {
  std::mutex mu;
  std::optional<MirrorFrame> held;
  std::atomic<std::uint32_t> interval_ms{0};
  std::optional<MirrorFrame> take_held() {
    std::lock_guard lock(mu);
    return std::exchange(held, std::nullopt);
  }
};

}  // namespace peer_internal
using namespace peer_internal;

// A viewer's place in an encode group: the viewer's own appsrc for that source's encoded
// pictures, and the bitrate the viewer's path asks for.
struct EncodeMember {
  std::uint64_t id = 0;
  GstRef appsrc;
  GstCaps* caps = nullptr;  // the caps last set on `appsrc`, owned; under the group's lock
  bool keyed = false;       // a keyframe went in: the pictures after it decode
  // The newest picture this member's capture handed it while another member fed the group;
  // under the group's feed lock.
  std::optional<MirrorFrame> handed;
  std::atomic<std::uint32_t> want_kbps{0};
  std::atomic<bool> gone{false};
  EncodeMember() = default;
  EncodeMember(const EncodeMember&) = delete;
  EncodeMember& operator=(const EncodeMember&) = delete;
  ~EncodeMember() {
    if (caps) gst_caps_unref(caps);
  }
};

// One conversion and one encoder of a source at one stream setting (codec, tier, size,
// rate), shared by every viewer that shows that source at that setting. Its encoded
// pictures go into each member's appsrc, so that each viewer pays and sends them on its own
// and keeps its own path estimate; the encoder runs at the lowest bitrate its members ask
// for. The pictures come from one member's capture subscription at a time (the feeder).
struct EncodeGroup {
  std::string key;
  std::string source_id;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  GstRef pipeline;
  GstRef appsrc;  // none for a test picture
  GstRef encoder;
  std::atomic<std::uint32_t> fps{30};
  // The encoder's rate control spends its bitrate over the pictures' own times, not per
  // picture of the caps' frame rate: a source that gives a picture only when something was
  // drawn gives fewer than that, and each would get only its share of the rate.
  bool rate_by_time = false;
  std::shared_ptr<LastPush> last;   // none for a test picture
  std::shared_ptr<FrameGate> gate;  // only in the group of a paired-computer viewer
  base::OwnedThread keepalive;
  std::mutex caps_mu;
  std::uint32_t caps_w = 0, caps_h = 0, caps_fps = 0;
  bool caps_padded = false;
  std::atomic<bool> failed{false};
  // One picture goes into the encoder at a time, and the feeder changes between two: a
  // picture taken as the last one is the last that went in.
  std::mutex feed_mu;
  std::atomic<std::uint64_t> feeder{0};
  std::mutex members_mu;
  std::vector<std::shared_ptr<EncodeMember>> members;
  std::chrono::steady_clock::time_point key_asked{};
  std::mutex rate_mu;
  std::uint32_t applied_kbps = 0;
  EncodeGroup() = default;
  EncodeGroup(const EncodeGroup&) = delete;
  EncodeGroup& operator=(const EncodeGroup&) = delete;
  ~EncodeGroup();
};

// One source of a viewer: the viewer's appsrc and its hold on the source's encode group.
struct Branch {
  std::string source_id;
  GstRef appsrc;
  std::mutex mu;  // guards the four below, which a tier change replaces
  std::string key;
  std::shared_ptr<EncodeGroup> group;
  std::shared_ptr<EncodeMember> member;
  SourceSubscription subscription;
  Branch() = default;
  Branch(const Branch&) = delete;
  Branch& operator=(const Branch&) = delete;
  ~Branch();
  std::shared_ptr<EncodeGroup> current_group() {
    std::lock_guard lock(mu);
    return group;
  }
};

struct WebRtcPeer::State {
  std::vector<std::string> mirrors;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  GstRef pipeline;
  GstRef webrtc;
  std::vector<std::unique_ptr<Branch>> branches;
  bool paired_computer = false;
  GstRef audsrc;
  std::atomic<bool> stop{false}, failed{false}, audio_on{false}, offered{false}, playing{false};
  std::shared_ptr<std::atomic<std::uint64_t>> max_message_size =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<std::shared_ptr<ChannelHandle>>
      channels;  // set before the pipeline plays, then read only
  std::shared_ptr<BlobCarrier> blob;
  OutboundSink outbound;
  InboundSink inbound;
  // The partial inbound messages of all five channels count against one budget.
  std::shared_ptr<InboundBudget> inbound_budget = std::make_shared<InboundBudget>();
  std::function<void()> inbound_overrun;
  std::uint32_t epoch = 0;
  VideoCodec codec = VideoCodec::H264;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> client_slot;
  base::OwnedThread bus_thread, audio_thread;
  std::mutex limits_mu;
  TierRow limits{};
  // The viewport and tier the sources are encoded for, under limits_mu.
  std::optional<Size> viewport;
  QualityTier tier = QualityTier::High;
  // While the viewer is away its sources are neither captured nor encoded for it.
  std::mutex pause_mu;  // one change of it at a time
  std::atomic<bool> paused{false};
  // When the client's RTCP last came in (steady clock, nanoseconds; 0 before the first),
  // and whether the peer connection failed or closed.
  std::atomic<std::int64_t> heard_ns{0};
  std::atomic<bool> connection_lost{false};
  std::mutex estimator_mu;
  GstRef estimator;
  // Without an estimator element: the estimate from the receiver's reports.
  std::unique_ptr<PathRateEstimator> path_estimator;
  // The resends of lost packets, held within a share of the estimate.
  std::shared_ptr<ResendBudget> resends = std::make_shared<ResendBudget>();
  SubscribeFn subscribe;
  PipelinePlan plan;  // what the sources' encoders are made of

  void send_out(net::HostMessage m) {
    if (outbound) outbound(std::move(m));
  }
};

namespace peer_internal {

using StatePtr = std::shared_ptr<WebRtcPeer::State>;
using WeakState = std::weak_ptr<WebRtcPeer::State>;

void drop_weak_state(gpointer data, GClosure*);

// Connects a signal to a callback that gets the peer's state, held weakly.
template <class Fn>
gulong connect_weak(gpointer instance, const char* signal, Fn callback, const StatePtr& state) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WeakState(state),
                               drop_weak_state, GConnectFlags(0));
}

// The peer's state in a callback connected with connect_weak; null once the peer is gone.
StatePtr lock_state(gpointer data);

bool has_property(GstElement* e, const char* name);
// The element of that name in the pipeline (a reference the caller drops), or null.
GstElement* element_named(GstElement* pipeline, const std::string& name);
// The pipeline of a gst-launch description; `what` names it in the error's text.
Result<GstRef> parse_pipeline(const std::string& description, std::string_view what);

// ---- the encoder feed (encoder_feed.cpp) ----

// Asks every source's encoder for a keyframe; false when none could be asked.
bool force_keyframe(WebRtcPeer::State& st);
// Gives the encoders their share of a bandwidth estimate, within the tier's bounds.
void apply_estimate(WebRtcPeer::State& st, std::uint32_t bps);
// Starts a branch: its group, then its subscription to the source for the pictures.
std::optional<SourceErrorCode> start_branch(const StatePtr& st, Branch& b,
                                            std::optional<Size> viewport, const TierRow& row,
                                            QualityTier tier);
// Ends the branch's subscription, then leaves its group; the last member's leaving ends it.
void leave_group(Branch& b);
// The probe on a viewer's appsrc that passes the viewer's keyframe requests to its encoder.
GstPadProbeReturn on_viewer_upstream(GstPad*, GstPadProbeInfo* info, gpointer data);

// ---- negotiation (negotiation.cpp) ----

void request_offer(const StatePtr& st);
void on_negotiation_needed(GstElement*, gpointer data);
void on_ice_candidate(GstElement*, guint m_line, gchar* candidate, gpointer data);
void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data);
// Notes each RTCP packet of the client (webrtcbin's RTP session) and the connection's state.
void watch_the_client(const StatePtr& st);
// The loss recovery of every transceiver the peer has and gets.
void set_up_loss_recovery(GstElement* webrtc);
// Holds the resends of every video stream of `webrtc` to `budget`.
void limit_resends(GstElement* webrtc, const std::shared_ptr<ResendBudget>& budget);
// Chrome refuses a whole offer that asks for NACK on an Opus m-line.
void clear_opus_nack(GstElement* pipeline, GstElement* webrtc);
void add_camera_transceiver(GstElement* webrtc);
void add_mic_transceiver(GstElement* webrtc);
// Each video track offers, and its packets carry, the sender's playout delay: a viewer shows
// a picture as soon as it can, within 100 ms (`appsrc`: the track's appsrc in the pipeline).
void offer_prompt_playout(GstElement* appsrc);
void restrict_ice_addresses(GstElement* webrtc);
void apply_stun_server(GstElement* webrtc, const std::optional<std::string>& stun);
void add_turn_servers(GstElement* webrtc, const std::vector<net::TurnServer>& servers);
std::optional<std::string> local_sdp_text(GstElement* webrtc);

// ---- data channels (data_channels.cpp) ----

// The session's five data channels, and the blob carrier over "blob".
void create_channels(const StatePtr& st);

}  // namespace peer_internal

}  // namespace orvane::webrtc
