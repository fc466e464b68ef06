// What a WebRTC peer decides before it touches GStreamer: environment switches, quality
// tiers, capture sizes, the pipeline description and the texts it reads from SDP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::webrtc {

inline constexpr std::string_view kWebrtcLog = "orvane::webrtc";

// Why a source cannot be streamed; the numbers are the wire order.
enum class SourceErrorCode : std::uint8_t {
  PermissionDenied = 0,
  Unsupported = 1,
  Unavailable = 2,
  CaptureFailed = 3,
  CodecUnsupported = 4,
};
std::string_view source_error_tag(SourceErrorCode code);

enum class VideoCodec : std::uint8_t { H264, Vp8 };
std::string_view codec_name(VideoCodec codec);  // "H264", "Vp8"

enum class QualityTier : std::uint8_t { High, Balanced, DataSaver };
std::string_view tier_name(QualityTier tier);
struct TierRow {
  std::uint32_t fps;
  float scale;
  std::uint32_t min_kbps, start_kbps, max_kbps;
};
TierRow tier_row(QualityTier tier);
// The tier a fixed preset names; "adaptive" (and anything else) gives none.
std::optional<QualityTier> tier_of_preset(std::string_view preset);

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
// The size captured for a viewport at a tier scale; none without a viewport.
std::optional<Size> capture_size(std::optional<Size> viewport, float scale);

// Environment readers. A number: trimmed, decimal, one optional "+", fits 32 bits.
// A switch: "1", "on", "yes", "true" in any case after trimming.
std::optional<std::uint32_t> parse_env_number(std::string_view text);
bool parse_env_switch(std::string_view text);
std::optional<std::string> env_text(const char* name);  // none when absent or not UTF-8
std::uint32_t env_number(const char* name, std::uint32_t fallback);
bool env_switch(const char* name, bool fallback);

// The receive latency in ms (ORVANE_WEBRTC_JITTER_MS, not trimmed; 200 by default).
std::uint32_t webrtc_jitter_ms();
std::uint32_t keyframe_interval();  // ORVANE_WEBRTC_KEYFRAME_INTERVAL, 0 read as 1
struct LossRecovery {
  bool fec = false;
  std::uint32_t fec_pct = 20;
};
LossRecovery loss_recovery();  // ORVANE_WEBRTC_FEC / ORVANE_WEBRTC_FEC_PCT (capped at 100)

// What the description is made of; `has_factory` answers whether an element exists.
struct PipelinePlan {
  std::size_t branches = 1;
  bool test_pictures = false;
  VideoCodec codec = VideoCodec::H264;
  std::uint32_t start_kbps = 10000;
  std::uint32_t keyframe_interval = 300;
  std::uint32_t jitter_ms = 200;
  std::uint32_t vp8_threads = 2;
  bool audio = false;
};
using FactoryProbe = bool (*)(const char* factory);
std::string h264_encoder_text(const std::string& name, std::uint32_t start_kbps,
                              std::uint32_t keyframe_interval, FactoryProbe has_factory);
// The shared conversion and encoder of one source at one setting: raw pictures into the
// appsrc "src" (or test pictures), encoded ones out of the appsink "out". `branches`,
// `jitter_ms` and `audio` play no part in it.
std::string encode_pipeline_description(const PipelinePlan& plan, FactoryProbe has_factory);
// A viewer's own pipeline: encoded pictures of each source into the appsrc "srcN", its
// payloader and the webrtcbin "webrtc", and the Opus branch when `audio`.
std::string mirror_pipeline_description(const PipelinePlan& plan);
extern const std::string_view kAudioBranch;
std::uint32_t kbps_to_bps_saturated(std::uint32_t kbps);
std::uint32_t vp8_thread_count(unsigned hardware_threads);

// ICE servers.
std::string stun_server_value(std::string_view text);
// The URL given to webrtcbin for one TURN url, credentials included; none when malformed.
std::optional<std::string> turn_server_url(std::string_view url, std::string_view username,
                                           std::string_view credential);

// SDP texts.
struct MidPairing {
  std::vector<std::pair<std::string, std::string>> pairs;  // (mid, source id)
  std::vector<std::string> unnamed;  // source ids of video m-lines without a mid
};
MidPairing pair_video_mids(std::string_view sdp, const std::vector<std::string>& mirrors);
std::uint64_t answer_max_message_size(std::string_view sdp);
// Source ids whose mid names an m-line of the answer with port 0, in pairing order.
std::vector<std::string> rejected_sources(
    std::string_view answer_sdp, const std::vector<std::pair<std::string, std::string>>& pairs);
std::optional<std::string> sdp_fingerprint(std::string_view sdp);
std::string join_label(const std::vector<std::string>& mirrors);

}  // namespace orvane::webrtc
