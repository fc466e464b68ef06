// Peers against a second webrtcbin in the same process, over loopback ICE only (both
// agents gather on 127.0.0.1 alone).
#define GST_USE_UNSTABLE_API
#include "webrtc/peer.hpp"
#include "webrtc/channel_frames.hpp"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "audio_capture/audio_level.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "server/session/transfers.hpp"
#include "shared_source/hub_sources.hpp"
#include "webrtc/session_peer.hpp"
#include "wiring/slots.hpp"

namespace orvane::webrtc {
namespace {

using namespace std::chrono_literals;

// Candidates on loopback only, for the peers under test (read at each start) and the viewer.
const bool kLoopbackOnly = ::setenv("ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1", 1) == 0;
void gather_on_loopback(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  gboolean ok = FALSE;
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
  g_object_unref(ice);
}

struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const char* v) : name(n) { ::setenv(n, v, 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// The host's messages as the session would queue them.
struct Outbox {
  std::shared_ptr<base::Queue<net::HostMessage>> queue =
      std::make_shared<base::Queue<net::HostMessage>>();
  OutboundSink sink() {
    auto q = queue;
    return [q](net::HostMessage m) { q->push(std::move(m)); };
  }
  std::optional<net::host::WebrtcOffer> wait_offer() {
    for (int i = 0; i < 100; ++i) {
      auto m = queue->pop_for(100ms);
      if (!m) continue;
      if (auto* o = std::get_if<net::host::WebrtcOffer>(&*m)) return *o;
    }
    return std::nullopt;
  }
};

// A remote side: a bare webrtcbin that answers, as a viewer's browser would.
struct Viewer {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::mutex mu;
  std::vector<std::pair<guint, std::string>> candidates;
  std::atomic<int> video_pads{0};
  std::atomic<int> rtp_buffers{0};
  // RTP packets that asked for a playout delay of none to 100 ms.
  std::atomic<int> prompt_packets{0};
  // Set before the answer: the video is decoded, and its decoded pictures counted.
  bool decode_video = false;
  std::atomic<int> decoded_frames{0};
  // The keyframes the receiver asked the sender for (the requests its depayloader or decoder
  // sends up, each a picture loss indication on the wire), and when it last asked.
  std::atomic<int> key_requests{0};
  std::atomic<std::chrono::steady_clock::rep> last_key_request{0};
  std::atomic<float> loudest_heard{0};  // the loudest decoded sound buffer, as a level
  std::vector<GstWebRTCDataChannel*> channels;
  std::vector<std::string> texts;  // frames that reached the viewer, in order

  explicit Viewer(int video_tracks, bool sends_microphone = false) {
    pipeline = gst_pipeline_new("viewer");
    webrtc = gst_element_factory_make("webrtcbin", "answerer");
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    gather_on_loopback(webrtc);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    if (sends_microphone) {
      GstElement* mic = gst_parse_bin_from_description(
          "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! opusenc ! "
          "rtpopuspay pt=112 ! "
          "application/"
          "x-rtp,media=audio,encoding-name=OPUS,payload=112,clock-rate=48000,encoding-params=("
          "string)2",
          TRUE, nullptr);
      gst_bin_add(GST_BIN(pipeline), mic);
      gst_element_link(mic, webrtc);
    }
    for (int i = 0; i < video_tracks; ++i) {
      GstCaps* caps =
          gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
      GstWebRTCRTPTransceiver* t = nullptr;
      g_signal_emit_by_name(webrtc, "add-transceiver",
                            GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
      gst_caps_unref(caps);
      if (t) gst_object_unref(t);
    }
    g_signal_connect(webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint m, gchar* c, gpointer d) {
                       auto* v = static_cast<Viewer*>(d);
                       std::lock_guard lock(v->mu);
                       v->candidates.emplace_back(m, c);
                     }),
                     this);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer d) {
                       auto* v = static_cast<Viewer*>(d);
                       if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                       v->video_pads++;
                       gst_pad_add_probe(
                           pad, GST_PAD_PROBE_TYPE_BUFFER,
                           +[](GstPad*, GstPadProbeInfo* info, gpointer d2) {
                             auto* v2 = static_cast<Viewer*>(d2);
                             v2->rtp_buffers++;
                             GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                             if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ,
                                                    &rtp)) {
                               gpointer data = nullptr;
                               guint size = 0;
                               if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, 12, 0, &data,
                                                                               &size) &&
                                   size == 3) {
                                 const auto* b = static_cast<const guint8*>(data);
                                 if (b[0] == 0 && b[1] == 0 && b[2] == 10) v2->prompt_packets++;
                               }
                               gst_rtp_buffer_unmap(&rtp);
                             }
                             return GST_PAD_PROBE_OK;
                           },
                           v, nullptr);
                       if (v->hear_audio(pad)) return;
                       if (v->decode_video && v->see_video(pad)) return;
                       GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                       g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                       gst_bin_add(GST_BIN(v->pipeline), sink);
                       gst_element_sync_state_with_parent(sink);
                       GstPad* sp = gst_element_get_static_pad(sink, "sink");
                       gst_pad_link(pad, sp);
                       gst_object_unref(sp);
                     }),
                     this);
    g_signal_connect(webrtc, "on-data-channel",
                     G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer d) {
                       auto* v = static_cast<Viewer*>(d);
                       std::lock_guard lock(v->mu);
                       v->channels.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)));
                       g_signal_connect(
                           ch, "on-message-string",
                           G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* t, gpointer d2) {
                             auto* v2 = static_cast<Viewer*>(d2);
                             std::lock_guard lock2(v2->mu);
                             v2->texts.push_back(t);
                           }),
                           v);
                     }),
                     this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  ~Viewer() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (auto* ch : channels) g_object_unref(ch);
    gst_object_unref(pipeline);
  }

  // An H264 track is decoded, and its pictures counted, as a viewer would see it.
  bool see_video(GstPad* pad) {
    GstElement* eye = gst_parse_bin_from_description(
        "rtph264depay ! avdec_h264 ! fakesink name=eye sync=false async=false", TRUE, nullptr);
    if (!eye) return false;
    gst_bin_add(GST_BIN(pipeline), eye);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer d) {
          if (!gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
            return GST_PAD_PROBE_OK;
          auto* v = static_cast<Viewer*>(d);
          v->last_key_request = std::chrono::steady_clock::now().time_since_epoch().count();
          v->key_requests++;
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(eye), "eye");
    GstPad* sp = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        sp, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo*, gpointer d) {
          static_cast<Viewer*>(d)->decoded_frames++;
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(sp);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(eye);
    GstPad* in = gst_element_get_static_pad(eye, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    return true;
  }

  // An Opus track is decoded and its loudness noted, as a listener would hear it.
  bool hear_audio(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = st ? gst_structure_get_string(st, "media") : nullptr;
    const bool audio = media && std::string_view(media) == "audio";
    if (caps) gst_caps_unref(caps);
    if (!audio) return false;
    GstElement* ear = gst_parse_bin_from_description(
        "rtpopusdepay ! opusdec ! audioconvert ! audio/x-raw,format=F32LE ! "
        "fakesink name=ear sync=false async=false",
        TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline), ear);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(ear), "ear");
    GstPad* sp = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        sp, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer d) {
          auto* v = static_cast<Viewer*>(d);
          GstMapInfo map;
          GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
          if (b && gst_buffer_map(b, &map, GST_MAP_READ)) {
            const float level = audio_capture::audio_level_of_bytes(map.data, map.size);
            gst_buffer_unmap(b, &map);
            float seen = v->loudest_heard.load();
            while (level > seen && !v->loudest_heard.compare_exchange_weak(seen, level)) {
            }
          }
          return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(sp);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(ear);
    GstPad* in = gst_element_get_static_pad(ear, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
    return true;
  }

  // How far the pictures got, for a failure's message: a track's pad, its RTP buffers, the
  // pictures decoded from them.
  std::string seen() const {
    return std::to_string(video_pads.load()) + " media pads, " +
           std::to_string(rtp_buffers.load()) + " RTP buffers, " +
           std::to_string(decoded_frames.load()) + " pictures decoded";
  }

  // Returns once this viewer has asked for no keyframe for `quiet`.
  void wait_unasked(std::chrono::milliseconds quiet) {
    for (int i = 0; i < 100; ++i) {
      const auto since = std::chrono::steady_clock::now() -
                         std::chrono::steady_clock::time_point(
                             std::chrono::steady_clock::duration(last_key_request.load()));
      if (since >= quiet) return;
      std::this_thread::sleep_for(quiet - since);
    }
  }

  std::size_t text_count() {
    std::lock_guard lock(mu);
    return texts.size();
  }
  bool send_on(const char* label, const std::string& text) {
    std::lock_guard lock(mu);
    for (auto* ch : channels) {
      gchar* l = nullptr;
      g_object_get(ch, "label", &l, nullptr);
      bool match = l && std::string(l) == label;
      g_free(l);
      if (match) return gst_webrtc_data_channel_send_string_full(ch, text.c_str(), nullptr);
    }
    return false;
  }

  // Takes the offer and gives the answer text.
  std::string answer(const std::string& offer_sdp) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer_sdp.c_str(), &sdp);
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", offer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(offer);
    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &answer, nullptr);
    gst_promise_unref(p);
    if (!answer) return {};
    GstPromise* p2 = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", answer, p2);
    gst_promise_wait(p2);
    gst_promise_unref(p2);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    return out;
  }

  // Answers the peer's first offer, its video decoded when `decode`; false when no offer or
  // answer came.
  bool answer_offer(WebRtcPeer& peer, Outbox& out, bool decode) {
    auto offer = out.wait_offer();
    if (!offer) return false;
    decode_video = decode;
    const auto sdp = answer(offer->sdp);
    if (sdp.empty()) return false;
    peer.apply_remote_answer(sdp);
    return true;
  }

  // Hands candidates both ways until `done` holds.
  bool exchange_until(WebRtcPeer& peer, Outbox& out, const std::function<bool()>& done) {
    return testkit::wait_for(
        [&] {
          while (auto m = out.queue->try_pop())
            if (auto* ice = std::get_if<net::host::WebrtcIce>(&*m))
              g_signal_emit_by_name(webrtc, "add-ice-candidate", ice->sdp_m_line_index,
                                    ice->candidate.c_str());
          std::vector<std::pair<guint, std::string>> mine;
          {
            std::lock_guard lock(mu);
            mine.swap(candidates);
          }
          for (auto& [m, c] : mine) peer.add_ice_candidate(m, c);
          return done();
        },
        60s, 20ms);
  }
};

// A capture source that grants what it is asked, at most 30 fps, while it is alive.
struct FakeSubscription : CaptureSubscription {
  std::atomic<bool> known{true};
  std::optional<Size> last_size;
  std::optional<Arbitrated> retune(std::optional<Size> max_size, std::uint32_t fps) override {
    if (!known) return std::nullopt;
    last_size = max_size;
    return Arbitrated{std::min<std::uint32_t>(fps, 30), max_size};
  }
};

// Moving pictures of one source for every subscriber, from one thread, as a shared capture
// hands each of its consumers the same frames.
struct MovingSource {
  std::mutex mu;
  std::vector<std::pair<std::weak_ptr<CaptureSubscription>, FrameSink>> sinks;
  std::atomic<bool> running{true};
  std::thread pusher;
  explicit MovingSource(std::uint32_t w = 320, std::uint32_t h = 240) {
    pusher = std::thread([this, w, h] {
      for (std::uint8_t n = 0; running; ++n) {
        auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < px->size(); ++i)
          (*px)[i] = static_cast<std::uint8_t>(i / 4 % w + n * 8);
        const MirrorFrame f{w, h, w * 4, px};
        std::vector<FrameSink> live;
        {
          std::lock_guard lock(mu);
          std::erase_if(sinks, [](const auto& s) { return s.first.expired(); });
          for (const auto& s : sinks) live.push_back(s.second);
        }
        for (const auto& sink : live) sink(f);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~MovingSource() {
    running = false;
    pusher.join();
  }
  SubscribeFn subscribe() {
    return [this](const std::string&, const StreamWish&,
                  FrameSink sink) -> std::variant<SourceSubscription, SourceRefusal> {
      auto sub = std::make_shared<FakeSubscription>();
      std::lock_guard lock(mu);
      sinks.emplace_back(sub, std::move(sink));
      return SourceSubscription(sub);
    };
  }
};

// A screen that stays still: each subscriber's capture hands it the one picture when the
// test says so, as a shared capture hands its consumers the same frame, each on its own thread.
struct StillSource {
  std::mutex mu;
  std::vector<FrameSink> sinks;  // in the order of the subscriptions
  const MirrorFrame picture{
      320, 240, 320 * 4, std::make_shared<std::vector<std::uint8_t>>(320 * 240 * 4, 0x5a)};
  SubscribeFn subscribe() {
    return [this](const std::string&, const StreamWish&,
                  FrameSink sink) -> std::variant<SourceSubscription, SourceRefusal> {
      std::lock_guard lock(mu);
      sinks.push_back(std::move(sink));
      return SourceSubscription(std::make_shared<FakeSubscription>());
    };
  }
  // The picture, as the capture of the n-th subscription hands it.
  bool hand(std::size_t n) {
    FrameSink sink;
    {
      std::lock_guard lock(mu);
      if (n >= sinks.size()) return false;
      sink = sinks[n];
    }
    return sink(picture);
  }
};

class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  testkit::TempDir home{"orvane-webrtc"};
};

TEST_F(PeerTest, MirrorOfTwoTestSourcesStreamsBothTracksToTheViewer) {
  ScopedEnv testsrc("ORVANE_WEBRTC_TESTSRC", "");
  Outbox out;
  PeerRequest req;
  req.mirrors = {"display:1", "window:7"};
  req.outbound = out.sink();
  auto inbound = std::make_shared<base::Queue<net::ClientMessage>>();
  req.inbound = [inbound](net::ClientMessage m) { inbound->push(std::move(m)); };
  req.epoch = 4;
  auto started = start_mirror(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  EXPECT_EQ(peer.channel_count(), 5u);
  EXPECT_FALSE(peer.has_audio_branch());  // no client id: no sound

  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->epoch, 4u);
  ASSERT_EQ(offer->mirrors.size(), 2u);
  EXPECT_EQ(offer->mirrors[0].source_id, "display:1");
  EXPECT_EQ(offer->mirrors[1].source_id, "window:7");
  for (const char* line :
       {"a=rtpmap:96 H264/90000", "a=rtpmap:98 H264/90000", "a=rtpmap:97 H264/90000",
        "a=rtpmap:112 OPUS/48000/2", "a=recvonly", "a=group:BUNDLE", "m=application",
        // A viewer shows each picture without holding it long (see below).
        "a=extmap:12 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"})
    EXPECT_NE(offer->sdp.find(line), std::string::npos) << line << "\n" << offer->sdp;
  EXPECT_EQ(offer->sdp.find("a=rtcp-fb:112 nack"), std::string::npos);

  Viewer viewer(2);
  auto answer = viewer.answer(offer->sdp);
  ASSERT_FALSE(answer.empty());
  EXPECT_TRUE(peer.apply_remote_answer(answer).empty());
  EXPECT_EQ(peer.max_message_size(), answer_max_message_size(answer));
  EXPECT_TRUE(viewer.exchange_until(
      peer, out, [&] { return viewer.video_pads >= 2 && viewer.rtp_buffers > 20; }));
  // Every video packet asks for a playout delay of at most 100 ms.
  EXPECT_GT(viewer.prompt_packets, 20);
  auto fp = peer.local_dtls_fingerprint();
  ASSERT_TRUE(fp);
  EXPECT_TRUE(fp->starts_with("sha-256 ")) << *fp;
  // Held until open on the broker path; then a message above one frame, compressed on "control".
  net::host::WebrtcOffer big;
  for (unsigned i = 0; big.sdp.size() < 40000; ++i)
    big.sdp += static_cast<char>('!' + (i * 7919u) % 90u);
  net::host::WebrtcOffer repetitive;
  repetitive.sdp = std::string(30000, 'r');
  EXPECT_TRUE(peer.send_on_channel("term", big, true));
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return peer.channel_open("control"); }));
  EXPECT_TRUE(peer.send_on_channel("control", repetitive, false));
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.text_count() >= 4; }));
  {
    std::lock_guard lock(viewer.mu);
    ASSERT_EQ(viewer.texts.size(), 4u);
    Reassembler r;
    std::string joined;
    int compressed = 0;
    for (const auto& text : viewer.texts) {
      auto f = read_channel_frame(text);
      ASSERT_TRUE(f.ok());
      if (f->n == 1) {
        compressed += f->z ? 1 : 0;
        continue;
      }
      EXPECT_EQ(f->n, 3u);
      auto got = r.take(std::move(*f));
      if (got.outcome == Reassembler::Outcome::whole) joined = got.text;
    }
    EXPECT_TRUE(joined == net::write_host_message(big));
    EXPECT_EQ(compressed, 1);
  }
  // The client's message in two frames, the second first.
  std::string ice =
      R"({"type":"webrtc-ice","candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpMLineIndex":0})";
  auto half = ice.size() / 2;
  EXPECT_TRUE(viewer.send_on("input", write_channel_frame({3, 1, 2, ice.substr(half)})));
  EXPECT_TRUE(viewer.send_on("input", write_channel_frame({3, 0, 2, ice.substr(0, half)})));
  EXPECT_TRUE(viewer.send_on("input", "not a frame"));
  std::optional<net::ClientMessage> got;
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] {
    if (!got) got = inbound->try_pop();
    return got.has_value();
  }));
  ASSERT_TRUE(got);
  EXPECT_EQ(net::decode_client_message(ice).value(), *got);
  auto carrier = peer.blob_carrier();
  ASSERT_TRUE(carrier);
  EXPECT_EQ(carrier->max_message_size(), answer_max_message_size(answer));
  EXPECT_TRUE(carrier->send_text("hello"));
}

TEST_F(PeerTest, VideoCodecFollowsTheClient) {
  ScopedEnv testsrc("ORVANE_WEBRTC_TESTSRC", "1");
  for (bool vp8_only : {true, false}) {
    Outbox out;
    PeerRequest req;
    req.mirrors = {"window:9"};
    req.outbound = out.sink();
    req.vp8_only = vp8_only;
    auto started = start_mirror(std::move(req));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
    auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
    EXPECT_EQ(peer.codec(), vp8_only ? VideoCodec::Vp8 : VideoCodec::H264);
    auto offer = out.wait_offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sdp.find("a=rtpmap:96 VP8/90000") != std::string::npos, vp8_only);
    EXPECT_EQ(offer->sdp.find("a=rtpmap:96 H264/90000") != std::string::npos, !vp8_only);
  }
}

TEST_F(PeerTest, LobbyOffersChannelsAndInboundMediaOnly) {
  Outbox out;
  PeerRequest req;
  req.outbound = out.sink();
  req.epoch = 9;
  req.stun = "stun:127.0.0.1:3478";
  req.turn = {net::TurnServer{
      {"turn:127.0.0.1:3478?transport=udp", "stun:x"}, "user", "secret", std::nullopt}};
  auto started = start_lobby(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  EXPECT_EQ(peer.channel_count(), 5u);
  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->epoch, 9u);
  EXPECT_TRUE(offer->mirrors.empty());
  EXPECT_NE(offer->sdp.find("m=application"), std::string::npos);
  EXPECT_EQ(offer->sdp.find("a=sendrecv"), std::string::npos);
  EXPECT_FALSE(peer.failure_reason());  // a lobby is never reported
  // As a session's peer its blob channel is the session's transfer carrier: one for the
  // peer's life, none once it stopped.
  auto as_session =
      session_media_peer(std::get<std::unique_ptr<WebRtcPeer>>(std::move(started)), std::nullopt);
  const auto carrier = as_session->blob_carrier();
  ASSERT_TRUE(carrier);
  EXPECT_EQ(as_session->blob_carrier(), carrier);
  EXPECT_FALSE(carrier->send_text("{}"));  // not open yet: nothing is sent
  as_session->stop();
  EXPECT_EQ(as_session->blob_carrier(), nullptr);
}

TEST_F(PeerTest, StartRefusals) {
  struct Case {
    std::vector<std::string> mirrors;
    bool with_subscribe;
    SourceErrorCode refusal;
    SourceErrorCode want;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{}, true, SourceErrorCode::Unsupported, SourceErrorCode::CaptureFailed},
           {{"display:1"}, false, SourceErrorCode::Unsupported, SourceErrorCode::Unavailable},
           {{"display:1"},
            true,
            SourceErrorCode::PermissionDenied,
            SourceErrorCode::PermissionDenied},
           {{"display:1", "window:2"},
            true,
            SourceErrorCode::Unsupported,
            SourceErrorCode::Unsupported}}) {
    PeerRequest req;
    req.mirrors = c.mirrors;
    int calls = 0;
    if (c.with_subscribe)
      req.subscribe = [&](const std::string&, const StreamWish&,
                          FrameSink) -> std::variant<SourceSubscription, SourceRefusal> {
        // The second source of a two-source peer is the one that fails.
        if (c.mirrors.size() == 2 && calls++ == 0)
          return SourceSubscription(std::make_shared<FakeSubscription>());
        return SourceRefusal{c.refusal, "refused"};
      };
    auto started = start_mirror(std::move(req));
    ASSERT_TRUE(std::holds_alternative<SourceErrorCode>(started));
    EXPECT_EQ(std::get<SourceErrorCode>(started), c.want);
  }
}

TEST_F(PeerTest, LiveFramesAreTakenUntilThePeerStops) {
  Outbox out;
  FrameSink sink;
  std::weak_ptr<CaptureSubscription> subscription_alive;
  FakeSubscription* fake = nullptr;
  PeerRequest req;
  req.mirrors = {"display:3"};
  req.outbound = out.sink();
  req.viewport = Size{1366, 768};
  req.tier = QualityTier::DataSaver;
  std::optional<StreamWish> asked;
  req.subscribe = [&](const std::string&, const StreamWish& wish,
                      FrameSink s) -> std::variant<SourceSubscription, SourceRefusal> {
    asked = wish;
    sink = std::move(s);
    // Refused before the pipeline plays: only the frame is dropped.
    auto px = std::make_shared<std::vector<std::uint8_t>>(64 * 48 * 4, 0x80);
    EXPECT_TRUE(sink(MirrorFrame{64, 48, 64 * 4, px}));
    auto sub = std::make_shared<FakeSubscription>();
    fake = sub.get();
    subscription_alive = sub;
    return SourceSubscription(sub);
  };
  auto started = start_mirror(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->max_size, (Size{900, 506}));
  EXPECT_EQ(asked->fps, 30u);
  auto px = std::make_shared<std::vector<std::uint8_t>>(72 * 48 * 4, 0x40);  // a padded row
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sink(MirrorFrame{64, 48, 72 * 4, px}));
  EXPECT_TRUE(sink(MirrorFrame{64, 48, 64, px}));  // malformed: dropped, delivery goes on
  EXPECT_FALSE(subscription_alive.expired());
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  // No congestion-control element here: the estimate from the receiver's reports starts at
  // the tier's start rate, before any report came.
  EXPECT_EQ(peer.estimated_bitrate(), std::optional<std::uint32_t>(2500000u));
  EXPECT_TRUE(peer.apply_quality_tier(Size{1920, 1080}, QualityTier::DataSaver));
  EXPECT_EQ(fake->last_size, (Size{1264, 712}));
  EXPECT_TRUE(peer.apply_quality_tier(Size{1366, 768}, QualityTier::High));
  EXPECT_EQ(fake->last_size, (Size{1366, 768}));
  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  Viewer viewer(1);
  auto answer = viewer.answer(offer->sdp);
  ASSERT_FALSE(answer.empty());
  peer.apply_remote_answer(answer);
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    auto frame = std::make_shared<std::vector<std::uint8_t>>(640 * 480 * 4, 0x33);
    while (pushing && sink(MirrorFrame{640, 480, 640 * 4, frame}))
      std::this_thread::sleep_for(33ms);
  });
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.rtp_buffers > 20; }));
  pushing = false;
  pusher.join();
  // A picture that stops changing still reaches the encoder through the keepalive.
  const int before = viewer.rtp_buffers;
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.rtp_buffers > before + 3; }));
  fake->known = false;  // the source forgot this consumer: the session must rebuild
  EXPECT_FALSE(peer.apply_quality_tier(Size{800, 600}, QualityTier::Balanced));
  EXPECT_FALSE(peer.set_frame_gate_mode(0));  // not a paired computer: no gate
  EXPECT_FALSE(peer.failure_reason());  // the encoder took the pictures without a pipeline error
  std::get<std::unique_ptr<WebRtcPeer>>(started).reset();
  EXPECT_TRUE(subscription_alive.expired());
  EXPECT_FALSE(sink(MirrorFrame{64, 48, 64 * 4, px}));
}

// Viewers of one source at one setting share one encoder, a late one starting at a keyframe;
// a viewer at another tier has an encoder of that tier, and a viewer that changes its tier
// moves to that tier's encoder in place. The last viewer of a setting to go ends its encoder.
TEST_F(PeerTest, ViewersOfOneSettingShareOneEncoder) {
  ASSERT_EQ(running_shared_encoders(), 0u);
  MovingSource source;
  struct Side {
    Outbox out;
    PeerStart started;
    WebRtcPeer& peer() { return *std::get<std::unique_ptr<WebRtcPeer>>(started); }
  };
  auto start = [&](Side& side, QualityTier tier) {
    PeerRequest req;
    req.mirrors = {"display:1"};
    req.outbound = side.out.sink();
    req.viewport = Size{320, 240};
    req.tier = tier;
    req.subscribe = source.subscribe();
    side.started = start_mirror(std::move(req));
    return std::holds_alternative<std::unique_ptr<WebRtcPeer>>(side.started);
  };
  auto connect = [](Side& side, Viewer& viewer) {
    auto offer = side.out.wait_offer();
    if (!offer) return false;
    viewer.decode_video = true;
    auto answer = viewer.answer(offer->sdp);
    if (answer.empty()) return false;
    side.peer().apply_remote_answer(answer);
    return viewer.exchange_until(side.peer(), side.out, [&] { return viewer.decoded_frames > 10; });
  };
  Side a, b, c;
  ASSERT_TRUE(start(a, QualityTier::High));
  Viewer va(1);
  ASSERT_TRUE(connect(a, va)) << va.seen();
  ASSERT_TRUE(start(b, QualityTier::High));
  EXPECT_EQ(running_shared_encoders(), 1u);
  Viewer vb(1);
  EXPECT_TRUE(connect(b, vb)) << vb.seen();  // joined a running encoder: decodes from a keyframe on
  ASSERT_TRUE(start(c, QualityTier::DataSaver));
  EXPECT_EQ(running_shared_encoders(), 2u);
  std::get<std::unique_ptr<WebRtcPeer>>(c.started).reset();
  EXPECT_EQ(running_shared_encoders(), 1u);

  EXPECT_TRUE(b.peer().apply_quality_tier(Size{320, 240}, QualityTier::DataSaver));
  EXPECT_EQ(running_shared_encoders(), 2u);
  const int before = vb.decoded_frames;
  EXPECT_TRUE(vb.exchange_until(b.peer(), b.out, [&] { return vb.decoded_frames > before + 10; }))
      << vb.seen();
  const int a_before = va.decoded_frames;
  EXPECT_TRUE(
      va.exchange_until(a.peer(), a.out, [&] { return va.decoded_frames > a_before + 10; }))
      << va.seen();
  EXPECT_FALSE(a.peer().failure_reason());
  EXPECT_FALSE(b.peer().failure_reason());
  std::get<std::unique_ptr<WebRtcPeer>>(a.started).reset();
  std::get<std::unique_ptr<WebRtcPeer>>(b.started).reset();
  // A streaming thread may still hold the group for the picture it is pushing.
  EXPECT_TRUE(testkit::wait_for([] { return running_shared_encoders() == 0; }, 5s, 20ms));
}

// A page that comes back negotiates a stream of its own while the one it left is stopped: the
// new viewer joins the encoder of the still screen that the leaving one fed, and is shown the
// screen whichever of their captures was handed its picture first, and whether the leaving
// one went before the new one came. One encoder serves them, and none is left after them.
TEST_F(PeerTest, AViewerThatTakesOverTheEncoderOfAStillScreenIsShownIt) {
  struct Case {
    const char* name;
    bool leaver_goes_first;  // the leaving viewer has gone before the new one starts
    bool leaver_handed;      // and was handed the picture before it went
  };
  for (const Case& c : {Case{"the leaving viewer went first", true, true},
                        Case{"the leaving viewer fed the picture", false, true},
                        Case{"only the new viewer was handed the picture", false, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(running_shared_encoders(), 0u);
    StillSource source;
    auto start = [&](Outbox& out) {
      PeerRequest req;
      req.mirrors = {"display:1"};
      req.outbound = out.sink();
      req.viewport = Size{320, 240};
      req.tier = QualityTier::High;
      req.subscribe = source.subscribe();
      auto started = start_mirror(std::move(req));
      return std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started)
                 ? std::move(std::get<std::unique_ptr<WebRtcPeer>>(started))
                 : nullptr;
    };
    Outbox leaving_out, new_out;
    auto leaving = start(leaving_out);
    ASSERT_TRUE(leaving);
    std::unique_ptr<WebRtcPeer> fresh;
    if (c.leaver_goes_first) {
      ASSERT_TRUE(source.hand(0));
      leaving.reset();
      ASSERT_TRUE(testkit::wait_for([] { return running_shared_encoders() == 0; }, 5s, 20ms));
      fresh = start(new_out);
      ASSERT_TRUE(fresh);
      ASSERT_TRUE(source.hand(1));
    } else {
      fresh = start(new_out);
      ASSERT_TRUE(fresh);
      EXPECT_EQ(running_shared_encoders(), 1u);
      if (c.leaver_handed) {
        ASSERT_TRUE(source.hand(0));
      }
      ASSERT_TRUE(source.hand(1));
      leaving.reset();  // a viewer that stops takes no more pictures meanwhile
    }
    EXPECT_EQ(running_shared_encoders(), 1u);
    Viewer viewer(1);
    ASSERT_TRUE(viewer.answer_offer(*fresh, new_out, true));
    EXPECT_TRUE(viewer.exchange_until(*fresh, new_out, [&] { return viewer.decoded_frames >= 2; }))
        << viewer.seen();
    EXPECT_EQ(running_shared_encoders(), 1u);
    EXPECT_FALSE(fresh->failure_reason());
    fresh.reset();
    EXPECT_TRUE(testkit::wait_for([] { return running_shared_encoders() == 0; }, 5s, 20ms));
  }
}

// A window of odd sides (or smaller than the encoder's least) streams to its viewer.
TEST_F(PeerTest, PicturesOfOddSidesStreamToTheViewer) {
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{641, 445}, {7, 5}}) {
    MovingSource source(w, h);
    Outbox out;
    PeerRequest req;
    req.mirrors = {"display:1"};
    req.outbound = out.sink();
    req.viewport = Size{1280, 720};
    req.tier = QualityTier::High;
    req.subscribe = source.subscribe();
    auto started = start_mirror(std::move(req));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
    auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
    Viewer viewer(1);
    ASSERT_TRUE(viewer.answer_offer(peer, out, true));
    EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.decoded_frames > 10; }))
        << w << "x" << h << ": " << viewer.seen();
    EXPECT_FALSE(peer.failure_reason()) << w << "x" << h;
  }
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Viewers that come and go one after another, none answering, each start an encoder and
// end it as they leave: every one lets go of its pipeline, its bus and their descriptors.
TEST_F(PeerTest, AnEncoderItsLastViewerLeftLeavesNoDescriptorBehind) {
  MovingSource source;
  auto view_and_leave = [&] {
    Outbox out;
    PeerRequest req;
    req.mirrors = {"display:1"};
    req.outbound = out.sink();
    req.viewport = Size{320, 240};
    req.subscribe = source.subscribe();
    auto started = start_mirror(std::move(req));
    if (!std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started)) return false;
    const bool offered = out.wait_offer().has_value();
    std::this_thread::sleep_for(200ms);  // the encoder has taken pictures
    std::get<std::unique_ptr<WebRtcPeer>>(started).reset();
    return offered &&
           testkit::wait_for([] { return running_shared_encoders() == 0; }, 5s, 20ms);
  };
  ASSERT_TRUE(view_and_leave());  // what GStreamer keeps for good starts with the first
  const int before = open_descriptors();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(view_and_leave());
  EXPECT_TRUE(testkit::wait_for([&] { return open_descriptors() <= before + 2; }, 10s, 100ms))
      << open_descriptors() << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace orvane::webrtc

namespace orvane::webrtc {
namespace {

TEST(InboundMedia, ClientMicrophoneIsDecodedAndBlockedWithoutPermission) {
  gst_init(nullptr, nullptr);
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  Outbox out;
  PeerRequest req;
  req.hub = hub;
  req.outbound = out.sink();
  req.client_slot = std::make_shared<ClientSlot>();
  req.client_slot->client_id = "device-without-rights";
  auto started = start_lobby(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  Viewer viewer(0, true);
  auto answer = viewer.answer(offer->sdp);
  ASSERT_FALSE(answer.empty());
  peer.apply_remote_answer(answer);
  const auto decoded = hub->mic_flow().decoded.load();
  const auto blocked = hub->mic_flow().blocked.load();
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] {
    return hub->mic_flow().decoded > decoded + 5 && hub->mic_flow().blocked > blocked + 5;
  }));
  EXPECT_EQ(hub->mic_flow().fed.load(), 0u);
}

TEST(InboundMedia, HostSoundOnlyWithTheAudioPermission) {
  gst_init(nullptr, nullptr);
  ScopedEnv testsrc("ORVANE_WEBRTC_TESTSRC", "1");
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::audio, true).ok());
  for (auto setting : {access::PermissionSetting::deny, access::PermissionSetting::allow}) {
    ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::device,
                                         access::PermissionResource::audio, setting)
                    .ok());
    Outbox out;
    PeerRequest req;
    req.hub = hub;
    req.client_id = "device-1";
    req.mirrors = {"display:1", "display:2"};
    req.outbound = out.sink();
    auto started = start_mirror(std::move(req));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
    auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
    const bool allowed = setting == access::PermissionSetting::allow;
    EXPECT_EQ(peer.has_audio_branch(), allowed);
    auto offer = out.wait_offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sdp.find("a=rtpmap:111 OPUS/48000/2") != std::string::npos, allowed);
    EXPECT_EQ(offer->sdp.find("a=rtcp-fb:111 nack"), std::string::npos);
    EXPECT_EQ(offer->sdp.find("a=rtcp-fb:112 nack"), std::string::npos);
    EXPECT_NE(offer->sdp.find("a=rtpmap:98 H264/90000"), std::string::npos);
    EXPECT_EQ(peer.channel_count(), 5u);
  }
}

TEST(InboundMedia, AViewerAllowedToListenHearsTheHostsSound) {
  gst_init(nullptr, nullptr);
  ScopedEnv testsrc("ORVANE_WEBRTC_TESTSRC", "1");
  ScopedEnv tone("ORVANE_RECORD_SYS_TESTSRC", "1");
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::audio, true).ok());
  ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::device,
                                       access::PermissionResource::audio,
                                       access::PermissionSetting::allow)
                  .ok());
  Outbox out;
  PeerRequest req;
  req.hub = hub;
  req.client_id = "device-1";
  req.mirrors = {"display:1"};
  req.outbound = out.sink();
  auto started = start_mirror(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  ASSERT_TRUE(peer.has_audio_branch());
  peer.set_audio_on(true);
  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  Viewer viewer(1);
  auto answer = viewer.answer(offer->sdp);
  ASSERT_FALSE(answer.empty());
  peer.apply_remote_answer(answer);
  // The 440 Hz test tone at amplitude 0.25 reads about 0.75; silence reads 0.
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.loudest_heard > 0.5F; }))
      << viewer.loudest_heard.load();
}

TEST(InboundMedia, PermittedOnlyWithAnAdmittedClientAndTheHostSwitch) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto slot = std::make_shared<ClientSlot>();
  EXPECT_FALSE(inbound_media_permitted(nullptr, hub.get(), InboundKind::microphone));
  EXPECT_FALSE(inbound_media_permitted(slot, hub.get(), InboundKind::microphone));  // no client yet
  slot->client_id = "device-1";
  EXPECT_FALSE(inbound_media_permitted(slot, nullptr, InboundKind::microphone));
  EXPECT_FALSE(
      inbound_media_permitted(slot, hub.get(), InboundKind::camera));  // no virtual camera here
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::mic, false).ok());
  EXPECT_FALSE(inbound_media_permitted(slot, hub.get(), InboundKind::microphone));
}

}  // namespace
}  // namespace orvane::webrtc

namespace orvane::webrtc {
namespace {

TEST(SharedCapture, APeerOfAHubStreamsTheSharedSourceAndLetsGoOfItWhenDropped) {
  gst_init(nullptr, nullptr);
  hub::testing::HubHarness harness;
  auto backend =
      screen_capture::memory_capture_backend(platform::MemoryScreen::with_display(320, 240));
  auto hub = harness.open(true, {}, backend);
  const std::string source = backend->sources().at(0).id;
  auto request = [&](Outbox& out) {
    PeerRequest req;
    req.hub = hub;
    req.client_id = "viewer-1";
    req.mirrors = {source};
    req.outbound = out.sink();
    return req;
  };
  {
    Outbox out;
    auto refused = start_mirror(request(out));  // nothing is shared with clients
    ASSERT_TRUE(std::holds_alternative<SourceErrorCode>(refused));
    EXPECT_EQ(std::get<SourceErrorCode>(refused), SourceErrorCode::Unavailable);
  }
  wiring::ScopedFill shared(access::slots::is_shared_source,
                            [&](std::string_view id) { return id == source; });
  Outbox out;
  auto started = start_mirror(request(out));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  EXPECT_TRUE(shared_source::shared_source_running(*hub, source));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  auto offer = out.wait_offer();
  ASSERT_TRUE(offer);
  Viewer viewer(1);
  auto answer = viewer.answer(offer->sdp);
  ASSERT_FALSE(answer.empty());
  peer.apply_remote_answer(answer);
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.rtp_buffers > 10; }));
  EXPECT_FALSE(peer.failure_reason());
  std::get<std::unique_ptr<WebRtcPeer>>(started).reset();
  EXPECT_FALSE(shared_source::shared_source_running(*hub, source));
}

// A viewer of a still screen is sent a picture when something is drawn and otherwise only a
// refresh twice a second a few times after it, then nothing, and the screen is not read again
// meanwhile; while the viewer is away nothing is captured or encoded for it, and back it is
// streamed again at once.
TEST(SharedCapture, AStillScreenIsSentAsItChangesAndNothingWhileItsViewerIsAway) {
  gst_init(nullptr, nullptr);
  hub::testing::HubHarness harness;
  auto screen = platform::MemoryScreen::with_display(320, 240);
  screen->set_still(true);
  auto backend = screen_capture::memory_capture_backend(screen);
  auto hub = harness.open(true, {}, backend);
  const std::string source = backend->sources().at(0).id;
  wiring::ScopedFill shared(access::slots::is_shared_source,
                            [&](std::string_view id) { return id == source; });
  Outbox out;
  PeerRequest req;
  req.hub = hub;
  req.client_id = "viewer-1";
  req.mirrors = {source};
  req.outbound = out.sink();
  auto started = start_mirror(std::move(req));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(started));
  auto& peer = *std::get<std::unique_ptr<WebRtcPeer>>(started);
  Viewer viewer(1);
  ASSERT_TRUE(viewer.answer_offer(peer, out, true));
  ASSERT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.decoded_frames >= 1; }))
      << viewer.seen();

  // Still: the screen is not read again, and the picture is only refreshed: after it, its
  // flush and at most four refreshes twice a second, at most five in two seconds. A keyframe
  // the viewer asks for puts the picture in anew, with its own flush, and the refreshes start
  // over; this viewer asks as its stream starts (its depayloader meets the first picture
  // before the stream's headers), and a receiver that lost a packet asks too. So the two
  // seconds start once the viewer has asked for nothing for a while (what it asked for has
  // come: the sender answers at once, at most twice a second), and each request within them
  // allows the picture anew and its flush.
  const auto reads = screen->reads();
  viewer.wait_unasked(1500ms);
  const int shown = viewer.decoded_frames;
  const int asked = viewer.key_requests;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(screen->reads(), reads);
  const int asked_meanwhile = viewer.key_requests - asked;
  EXPECT_LE(viewer.decoded_frames - shown, 5 + 2 * asked_meanwhile)
      << viewer.seen() << ", " << asked_meanwhile << " keyframes asked for meanwhile";
  // The refreshes are over: nothing more is encoded while nothing changes, unless the viewer
  // asks for a keyframe (the picture anew is refreshed for two seconds after it).
  std::this_thread::sleep_for(1s);
  viewer.wait_unasked(3s);
  const int refreshed = viewer.decoded_frames;
  const int asked_before_rest = viewer.key_requests;
  std::this_thread::sleep_for(1500ms);
  if (viewer.key_requests == asked_before_rest) {
    EXPECT_EQ(viewer.decoded_frames, refreshed) << viewer.seen();
  }
  EXPECT_EQ(screen->reads(), reads);
  // A drawing is read once and shown.
  const int before_change = viewer.decoded_frames;
  screen->repaint();
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] {
    return viewer.decoded_frames > before_change;
  })) << viewer.seen();
  EXPECT_EQ(screen->reads(), reads + 1);

  // Away: neither captured nor encoded for.
  peer.set_viewer_away(true);
  EXPECT_FALSE(shared_source::shared_source_running(*hub, source));
  EXPECT_TRUE(testkit::wait_for([] { return running_shared_encoders() == 0; }, 5s, 20ms));
  const auto away_reads = screen->reads();
  screen->repaint();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(screen->reads(), away_reads);
  EXPECT_FALSE(peer.failure_reason());

  // Back: streamed again at once, from a keyframe the viewer decodes.
  const int before_back = viewer.decoded_frames;
  peer.set_viewer_away(false);
  EXPECT_TRUE(shared_source::shared_source_running(*hub, source));
  EXPECT_EQ(running_shared_encoders(), 1u);
  EXPECT_TRUE(viewer.exchange_until(peer, out, [&] { return viewer.decoded_frames > before_back; }))
      << viewer.seen();
  EXPECT_FALSE(peer.failure_reason());
  std::get<std::unique_ptr<WebRtcPeer>>(started).reset();
  EXPECT_FALSE(shared_source::shared_source_running(*hub, source));
}

}  // namespace
}  // namespace orvane::webrtc
