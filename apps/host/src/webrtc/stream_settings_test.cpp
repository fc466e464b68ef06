#include "webrtc/stream_settings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvane::webrtc {
namespace {

std::set<std::string>* g_factories = nullptr;
bool probe_listed(const char* name) {
  return g_factories && g_factories->count(name) > 0;
}

struct FactoryList {
  std::set<std::string> names;
  explicit FactoryList(std::set<std::string> n) : names(std::move(n)) { g_factories = &names; }
  ~FactoryList() { g_factories = nullptr; }
};

TEST(MirrorPipeline, OneSourceHighTierIsTheFixedLine) {
  FactoryList f({"x264enc", "openh264enc", "vp8enc"});
  PipelinePlan plan;
  EXPECT_EQ(encode_pipeline_description(plan, probe_listed),
            "appsrc name=src is-live=true do-timestamp=true format=time ! queue "
            "max-size-buffers=4 leaky=downstream ! videoconvert ! video/x-raw,format=I420 ! "
            "videobox name=even ! "
            "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=300 "
            "bitrate=10000 ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=out sync=false async=false enable-last-sample=false");
  EXPECT_EQ(mirror_pipeline_description(plan),
            "appsrc name=src0 is-live=true do-timestamp=true format=time ! rtph264pay "
            "aggregate-mode=zero-latency config-interval=-1 pt=96 ! "
            "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000 ! "
            "webrtcbin name=webrtc latency=200 bundle-policy=max-bundle");
}

TEST(MirrorPipeline, BranchesAudioAndEncoders) {
  FactoryList f({"openh264enc", "vp8enc"});
  PipelinePlan plan;
  plan.branches = 2;
  plan.audio = true;
  EXPECT_NE(encode_pipeline_description(plan, probe_listed)
                .find("videoconvert ! videobox name=even ! openh264enc name=enc bitrate=10000000 ! "
                      "h264parse"),
            std::string::npos);
  auto two = mirror_pipeline_description(plan);
  EXPECT_NE(
      two.find(
          "pt=98 ! application/x-rtp,media=video,encoding-name=H264,payload=98,clock-rate=90000 ! "
          "webrtc.  appsrc name=audsrc"),
      std::string::npos);
  EXPECT_NE(two.find("  appsrc name=src1 is-live=true do-timestamp=true format=time ! rtph264pay"),
            std::string::npos);
  // No conversion or encoder in a viewer's own pipeline.
  EXPECT_EQ(two.find("videoconvert"), std::string::npos);
  EXPECT_EQ(two.find("h264enc"), std::string::npos);
  EXPECT_EQ(kAudioBranch.size(), 368u);
  EXPECT_TRUE(two.ends_with(kAudioBranch));

  plan = {};
  plan.codec = VideoCodec::Vp8;
  plan.test_pictures = true;
  plan.vp8_threads = 8;
  plan.start_kbps = 4294968;  // overflows 32 bits as bits per second
  EXPECT_EQ(encode_pipeline_description(plan, probe_listed),
            "videotestsrc name=src is-live=true pattern=ball ! "
            "video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! videoconvert ! vp8enc "
            "name=enc deadline=1 cpu-used=-6 end-usage=cbr lag-in-frames=0 "
            "error-resilient=default keyframe-max-dist=300 threads=8 target-bitrate=4294967295 ! "
            "appsink name=out sync=false async=false enable-last-sample=false");
  auto vp8 = mirror_pipeline_description(plan);
  EXPECT_TRUE(vp8.starts_with(
      "appsrc name=src0 is-live=true do-timestamp=true format=time ! rtpvp8pay "
      "picture-id-mode=15-bit pt=96 ! "
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtcbin"))
      << vp8;

  FactoryList none({});
  EXPECT_TRUE(h264_encoder_text("enc0", 1, 5, probe_listed).starts_with("x264enc name=enc0 "));
  FactoryList mf({"mfh264enc", "x264enc"});
  EXPECT_EQ(h264_encoder_text("enc3", 8000, 5, probe_listed), "mfh264enc name=enc3 bitrate=8000");
}

TEST(EnvironmentValues, NumbersAndSwitches) {
  struct NumberCase {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  for (const auto& c : std::initializer_list<NumberCase>{{" 600 ", 600},
                                                         {"0", 0},
                                                         {"+7", 7},
                                                         {"abc", std::nullopt},
                                                         {"-5", std::nullopt},
                                                         {"++5", std::nullopt},
                                                         {"4294967295", 4294967295u},
                                                         {"4294967296", std::nullopt},
                                                         {"", std::nullopt}})
    EXPECT_EQ(parse_env_number(c.text), c.want) << c.text;
  struct SwitchCase {
    const char* text;
    bool on;
  };
  for (const auto& c : std::initializer_list<SwitchCase>{{"1", true},
                                                         {" YES ", true},
                                                         {"On", true},
                                                         {"true", true},
                                                         {"Off", false},
                                                         {"0", false},
                                                         {"", false}})
    EXPECT_EQ(parse_env_switch(c.text), c.on) << c.text;
}

TEST(EnvironmentValues, ReadFromTheProcess) {
  struct Case {
    const char* name;
    const char* value;
    std::uint32_t (*read)();
    std::uint32_t want;
  };
  auto fec_pct = [] { return loss_recovery().fec_pct; };
  (void)fec_pct;
  for (const auto& c : std::initializer_list<Case>{
           {"ORVANE_WEBRTC_KEYFRAME_INTERVAL", " 600 ", keyframe_interval, 600},
           {"ORVANE_WEBRTC_KEYFRAME_INTERVAL", "0", keyframe_interval, 1},
           {"ORVANE_WEBRTC_KEYFRAME_INTERVAL", "-5", keyframe_interval, 300},
           {"ORVANE_WEBRTC_JITTER_MS", "+50", webrtc_jitter_ms, 50},
           {"ORVANE_WEBRTC_JITTER_MS", " 50", webrtc_jitter_ms, 200}}) {
    ::setenv(c.name, c.value, 1);
    EXPECT_EQ(c.read(), c.want) << c.name << "=" << c.value;
    ::unsetenv(c.name);
  }
  ::setenv("ORVANE_WEBRTC_FEC", "on", 1);
  ::setenv("ORVANE_WEBRTC_FEC_PCT", "250", 1);
  EXPECT_EQ(loss_recovery().fec_pct, 100u);
  ::unsetenv("ORVANE_WEBRTC_FEC");
  EXPECT_FALSE(loss_recovery().fec);
  ::unsetenv("ORVANE_WEBRTC_FEC_PCT");
}

TEST(QualityTiers, RowsPresetsAndCaptureSizes) {
  auto saver = tier_row(QualityTier::DataSaver);
  EXPECT_EQ(saver.fps, 30u);
  EXPECT_EQ(saver.min_kbps, 600u);
  EXPECT_EQ(saver.start_kbps, 2500u);
  EXPECT_EQ(saver.max_kbps, 4000u);
  EXPECT_EQ(tier_row(QualityTier::Balanced).max_kbps, 12000u);
  EXPECT_EQ(tier_of_preset("dataSaver"), QualityTier::DataSaver);
  EXPECT_EQ(tier_of_preset("adaptive"), std::nullopt);
  struct Case {
    std::optional<Size> viewport;
    QualityTier tier;
    std::optional<Size> want;
  };
  for (const auto& c :
       std::initializer_list<Case>{{Size{1920, 1080}, QualityTier::DataSaver, Size{1264, 712}},
                                   {Size{1366, 768}, QualityTier::DataSaver, Size{900, 506}},
                                   {Size{4, 4}, QualityTier::DataSaver, Size{4, 2}},
                                   {Size{1366, 768}, QualityTier::High, Size{1366, 768}},
                                   {std::nullopt, QualityTier::DataSaver, std::nullopt}})
    EXPECT_EQ(capture_size(c.viewport, tier_row(c.tier).scale), c.want);
}

TEST(IceServers, StunAndTurnTexts) {
  for (const char* t : {"stun:host:3478", "stun://host:3478", "host:3478"})
    EXPECT_EQ(stun_server_value(t), "stun://host:3478") << t;
  EXPECT_EQ(stun_server_value("STUN:host:3478"), "stun://STUN:host:3478");
  EXPECT_EQ(turn_server_url("turn:host:3478?transport=udp", "u ser", "p@ss:w"),
            "turn://u%20ser:p%40ss%3Aw@host:3478?transport=udp");
  EXPECT_EQ(turn_server_url("turns:host:5349", "u", "c"), "turns://u:c@host:5349");
  for (const char* bad : {"stun:host:3478", "TURN:host", "turn", "turn:", "turn:@host",
                          "turn:host:99999", "turn:a b"})
    EXPECT_EQ(turn_server_url(bad, "u", "c"), std::nullopt) << bad;
}

constexpr std::string_view kOfferSdp =
    "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=sendrecv\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 98\r\na=sendrecv\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100\r\na=mid:video2\r\na=sendrecv\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 97\r\na=mid:video3\r\na=recvonly\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio4\r\na=fingerprint:sha-256 AB:CD \r\n";

TEST(SdpTexts, PairingRejectionSizesAndFingerprint) {
  auto p = pair_video_mids(kOfferSdp, {"display:1", "window:2", "window:3"});
  ASSERT_EQ(p.pairs.size(), 2u);
  EXPECT_EQ(p.pairs[0], std::make_pair(std::string("video0"), std::string("display:1")));
  EXPECT_EQ(p.pairs[1], std::make_pair(std::string("video2"), std::string("window:3")));
  EXPECT_EQ(p.unnamed, std::vector<std::string>{"window:2"});
  EXPECT_EQ(pair_video_mids(kOfferSdp, {"display:1"}).pairs.size(), 1u);

  std::string answer =
      "v=0\nm=video 0 UDP/TLS/RTP/SAVPF 96\na=mid:video0\nm=video 9 UDP 98\na=mid:video2\n";
  EXPECT_EQ(rejected_sources(answer, p.pairs), std::vector<std::string>{"display:1"});

  struct SizeCase {
    const char* sdp;
    std::uint64_t want;
  };
  for (const auto& c : std::initializer_list<SizeCase>{
           {"v=0\n", 65536},
           {"a=max-message-size:0\n", 65536},
           {"  a=max-message-size: 262144 \r\n", 262144},
           {"a=max-message-size:+9007199254740992\n", 9007199254740992ull},
           {"a=max-message-size:9007199254740993\n", 65536},
           {"a=max-message-size:x\na=max-message-size:5\n", 65536}})
    EXPECT_EQ(answer_max_message_size(c.sdp), c.want) << c.sdp;

  EXPECT_EQ(sdp_fingerprint(kOfferSdp), "sha-256 AB:CD");
  EXPECT_EQ(sdp_fingerprint("v=0\n"), std::nullopt);
  EXPECT_EQ(source_error_tag(SourceErrorCode::CodecUnsupported), "codec-unsupported");
  EXPECT_EQ(join_label({"display:1", "window:7"}), "display:1, window:7");
}

}  // namespace
}  // namespace orvane::webrtc
