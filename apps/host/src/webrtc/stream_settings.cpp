#include "webrtc/stream_settings.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvane::webrtc {

namespace {

std::string_view trim_settings_text(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view s, std::uint64_t limit) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

bool valid_utf8_settings(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool starts_with_bytes(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// The lines of an SDP text, "\r" dropped before each line end.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> out;
  while (!sdp.empty()) {
    auto nl = sdp.find('\n');
    auto line = sdp.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    sdp.remove_prefix(nl + 1);
  }
  return out;
}

struct MediaSection {
  std::string media;
  std::string port;
  std::optional<std::string> mid;
  bool recvonly = false;
};

std::vector<MediaSection> media_sections(std::string_view sdp) {
  std::vector<MediaSection> out;
  for (auto line : sdp_lines(sdp)) {
    if (starts_with_bytes(line, "m=")) {
      MediaSection m;
      auto rest = line.substr(2);
      auto sp = rest.find(' ');
      m.media = std::string(rest.substr(0, sp));
      if (sp != std::string_view::npos) {
        auto after = rest.substr(sp + 1);
        m.port = std::string(after.substr(0, after.find(' ')));
      }
      out.push_back(std::move(m));
    } else if (!out.empty() && starts_with_bytes(line, "a=mid:")) {
      if (!out.back().mid) out.back().mid = std::string(line.substr(6));
    } else if (!out.empty() && line == "a=recvonly") {
      out.back().recvonly = true;
    }
  }
  return out;
}

// The userinfo percent-encode set of the URL standard.
std::string encode_userinfo(std::string_view s) {
  static constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || kUserinfoSet.find(ch) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string_view source_error_tag(SourceErrorCode code) {
  switch (code) {
    case SourceErrorCode::PermissionDenied:
      return "permission-denied";
    case SourceErrorCode::Unsupported:
      return "unsupported";
    case SourceErrorCode::Unavailable:
      return "unavailable";
    case SourceErrorCode::CaptureFailed:
      return "capture-failed";
    case SourceErrorCode::CodecUnsupported:
      return "codec-unsupported";
  }
  return "capture-failed";
}

std::string_view codec_name(VideoCodec codec) {
  return codec == VideoCodec::Vp8 ? "Vp8" : "H264";
}

std::string_view tier_name(QualityTier tier) {
  switch (tier) {
    case QualityTier::High:
      return "High";
    case QualityTier::Balanced:
      return "Balanced";
    case QualityTier::DataSaver:
      return "DataSaver";
  }
  return "High";
}

TierRow tier_row(QualityTier tier) {
  switch (tier) {
    case QualityTier::High:
      return {60, 1.0f, 2000, 10000, 16000};
    case QualityTier::Balanced:
      return {60, 1.0f, 1500, 8000, 12000};
    case QualityTier::DataSaver:
      return {30, 0.66f, 600, 2500, 4000};
  }
  return {60, 1.0f, 2000, 10000, 16000};
}

std::optional<QualityTier> tier_of_preset(std::string_view preset) {
  if (preset == "high") return QualityTier::High;
  if (preset == "balanced") return QualityTier::Balanced;
  if (preset == "dataSaver") return QualityTier::DataSaver;
  return std::nullopt;
}

std::optional<Size> capture_size(std::optional<Size> viewport, float scale) {
  if (!viewport) return std::nullopt;
  if (!(scale < 1.0f)) return viewport;
  auto scaled = [&](std::uint32_t v, std::uint32_t step) {
    double r = std::round(static_cast<double>(v) * static_cast<double>(scale));
    std::uint32_t u = r <= 0 ? 0 : r >= 4294967296.0 ? 4294967295u : static_cast<std::uint32_t>(r);
    u -= u % step;
    return u < step ? step : u;
  };
  return Size{scaled(viewport->width, 4), scaled(viewport->height, 2)};
}

std::optional<std::uint32_t> parse_env_number(std::string_view text) {
  auto v = parse_decimal_u64(trim_settings_text(text), std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool parse_env_switch(std::string_view text) {
  std::string t(trim_settings_text(text));
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !valid_utf8_settings(v)) return std::nullopt;
  return std::string(v);
}

std::uint32_t env_number(const char* name, std::uint32_t fallback) {
  auto t = env_text(name);
  if (!t) return fallback;
  return parse_env_number(*t).value_or(fallback);
}

bool env_switch(const char* name, bool fallback) {
  auto t = env_text(name);
  return t ? parse_env_switch(*t) : fallback;
}

std::uint32_t webrtc_jitter_ms() {
  auto t = env_text("ORVANE_WEBRTC_JITTER_MS");
  if (!t) return 200;
  auto v = parse_decimal_u64(*t, std::numeric_limits<std::uint32_t>::max());
  return v ? static_cast<std::uint32_t>(*v) : 200;
}

std::uint32_t keyframe_interval() {
  auto v = env_number("ORVANE_WEBRTC_KEYFRAME_INTERVAL", 300);
  return v == 0 ? 1 : v;
}

LossRecovery loss_recovery() {
  LossRecovery r;
  r.fec = env_switch("ORVANE_WEBRTC_FEC", false);
  if (r.fec) r.fec_pct = std::min<std::uint32_t>(env_number("ORVANE_WEBRTC_FEC_PCT", 20), 100);
  return r;
}

std::uint32_t kbps_to_bps_saturated(std::uint32_t kbps) {
  std::uint64_t v = static_cast<std::uint64_t>(kbps) * 1000;
  return v > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::uint32_t vp8_thread_count(unsigned hardware_threads) {
  if (hardware_threads == 0) return 2;
  return hardware_threads > 8 ? 8 : hardware_threads;
}

std::string h264_encoder_text(const std::string& name, std::uint32_t start_kbps,
                              std::uint32_t keyint, FactoryProbe has_factory) {
  if (has_factory("mfh264enc"))
    return "mfh264enc name=" + name + " bitrate=" + std::to_string(start_kbps);
  if (!has_factory("x264enc") && has_factory("openh264enc"))
    return "openh264enc name=" + name +
           " bitrate=" + std::to_string(kbps_to_bps_saturated(start_kbps));
  return "x264enc name=" + name +
         " tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(keyint) +
         " bitrate=" + std::to_string(start_kbps);
}

const std::string_view kAudioBranch =
    "  appsrc name=audsrc is-live=true do-timestamp=false format=time ! queue leaky=downstream "
    "max-size-time=200000000 max-size-buffers=0 max-size-bytes=0 ! audioconvert ! audioresample ! "
    "opusenc "
    "bitrate=128000 inband-fec=true packet-loss-percentage=5 ! rtpopuspay name=audpay pt=111 ! "
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! webrtc.";

std::string encode_pipeline_description(const PipelinePlan& plan, FactoryProbe has_factory) {
  std::string out;
  if (plan.test_pictures)
    out +=
        "videotestsrc name=src is-live=true pattern=ball ! "
        "video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! ";
  else
    out +=
        "appsrc name=src is-live=true do-timestamp=true format=time ! queue max-size-buffers=4 "
        "leaky=downstream ! ";
  out += "videoconvert ! ";
  if (plan.codec == VideoCodec::Vp8) {
    out +=
        "vp8enc name=enc deadline=1 cpu-used=-6 end-usage=cbr lag-in-frames=0 "
        "error-resilient=default keyframe-max-dist=" +
        std::to_string(plan.keyframe_interval) + " threads=" + std::to_string(plan.vp8_threads) +
        " target-bitrate=" + std::to_string(kbps_to_bps_saturated(plan.start_kbps));
  } else {
    const std::string encoder =
        h264_encoder_text("enc", plan.start_kbps, plan.keyframe_interval, has_factory);
    // x264 would take the pictures as 4:4:4, which the baseline profile the viewers
    // negotiate cannot carry: its input is held to 4:2:0.
    if (encoder.rfind("x264enc", 0) == 0) out += "video/x-raw,format=I420 ! ";
    // H.264 takes even sides of at least 16: the frames' caps set what "even" adds.
    out += "videobox name=even ! " + encoder + " ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au";
  }
  out += " ! appsink name=out sync=false async=false enable-last-sample=false";
  return out;
}

std::string mirror_pipeline_description(const PipelinePlan& plan) {
  std::string out;
  for (std::size_t i = 0; i < plan.branches; ++i) {
    const std::string idx = std::to_string(i);
    const std::string pt = std::to_string(96 + 2 * i);
    if (i > 0) out += "  ";
    out += "appsrc name=src" + idx + " is-live=true do-timestamp=true format=time ! ";
    if (plan.codec == VideoCodec::Vp8)
      out += "rtpvp8pay picture-id-mode=15-bit pt=" + pt +
             " ! application/x-rtp,media=video,encoding-name=VP8,payload=" + pt +
             ",clock-rate=90000";
    else
      out += "rtph264pay aggregate-mode=zero-latency config-interval=-1 pt=" + pt +
             " ! application/x-rtp,media=video,encoding-name=H264,payload=" + pt +
             ",clock-rate=90000";
    out += " ! ";
    out += i == 0 ? "webrtcbin name=webrtc latency=" + std::to_string(plan.jitter_ms) +
                        " bundle-policy=max-bundle"
                  : std::string("webrtc.");
  }
  if (plan.audio) out += kAudioBranch;
  return out;
}

std::string stun_server_value(std::string_view text) {
  std::string_view rest = text;
  if (text.size() > 6 && starts_with_bytes(text, "stun://"))
    rest = text.substr(7);
  else if (text.size() >= 5 && starts_with_bytes(text, "stun:"))
    rest = text.substr(5);
  return "stun://" + std::string(rest);
}

std::optional<std::string> turn_server_url(std::string_view url, std::string_view username,
                                           std::string_view credential) {
  std::string scheme;
  std::string_view rest;
  if (url.size() > 5 && starts_with_bytes(url, "turns:")) {
    scheme = "turns";
    rest = url.substr(6);
  } else if (url.size() >= 5 && starts_with_bytes(url, "turn:")) {
    scheme = "turn";
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  // The authority must name a host: no user part of its own, no blanks or controls.
  auto host_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, host_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    auto port = authority.substr(colon + 1);
    if (colon == 0) return std::nullopt;
    if (!port.empty() && !parse_decimal_u64(port, 65535)) return std::nullopt;
    if (!port.empty() && port.front() == '+') return std::nullopt;
  }
  return scheme + "://" + encode_userinfo(username) + ":" + encode_userinfo(credential) + "@" +
         std::string(rest);
}

MidPairing pair_video_mids(std::string_view sdp, const std::vector<std::string>& mirrors) {
  MidPairing out;
  std::size_t next = 0;
  for (const auto& m : media_sections(sdp)) {
    if (m.media != "video" || m.recvonly) continue;
    if (next >= mirrors.size()) break;
    const auto& id = mirrors[next++];
    if (m.mid)
      out.pairs.emplace_back(*m.mid, id);
    else
      out.unnamed.push_back(id);
  }
  return out;
}

std::uint64_t answer_max_message_size(std::string_view sdp) {
  constexpr std::string_view kPrefix = "a=max-message-size:";
  for (auto line : sdp_lines(sdp)) {
    auto t = trim_settings_text(line);
    if (!starts_with_bytes(t, kPrefix)) continue;
    auto v =
        parse_decimal_u64(trim_settings_text(t.substr(kPrefix.size())), 1000000000000000000ull);
    if (v && *v >= 1 && *v <= 9007199254740992ull) return *v;
    return 65536;
  }
  return 65536;
}

std::vector<std::string> rejected_sources(
    std::string_view answer_sdp, const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto sections = media_sections(answer_sdp);
  std::vector<std::string> out;
  for (const auto& [mid, source] : pairs) {
    for (const auto& m : sections) {
      if (m.mid && *m.mid == mid) {
        if (m.port == "0") out.push_back(source);
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> sdp_fingerprint(std::string_view sdp) {
  for (auto line : sdp_lines(sdp)) {
    if (line.size() >= 14 && starts_with_bytes(line, "a=fingerprint:"))
      return std::string(trim_settings_text(line.substr(14)));
  }
  return std::nullopt;
}

std::string join_label(const std::vector<std::string>& mirrors) {
  std::string out;
  for (const auto& m : mirrors) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

}  // namespace orvane::webrtc
