// One WebRTC peer of a client session on a GStreamer webrtcbin: a mirror peer that
// streams sources (start_mirror) or a lobby peer with channels and inbound media only
// (start_lobby). The host always offers; offers and candidates leave through the
// session's outbound sink, answers and candidates come in through the calls below.
// Dropping the peer stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/net/host_message.hpp"
#include "server/net/turn_server.hpp"
#include "webrtc/stream_settings.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::webrtc {

// Where the peer's "webrtc-offer" and "webrtc-ice" go; called on GStreamer's threads, never
// blocks (the session's unbounded queue).
using OutboundSink = std::function<void(net::HostMessage)>;
// A text that arrived on one of the session data channels (channel label, text).
using InboundSink = std::function<void(const std::string& channel, const std::string& text)>;

// One picture handed to a live branch: tightly described BGRA pixels, shared, never copied.
struct MirrorFrame {
  std::uint32_t width = 0, height = 0, stride = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};
// The frame sink of a live branch; answers false once the peer will take no more frames,
// so that the capture side can end its delivery.
using FrameSink = std::function<bool(const MirrorFrame&)>;

// A consumer registration with a capture source; dropping it unsubscribes.
using SourceSubscription = std::shared_ptr<void>;
struct SourceRefusal {
  SourceErrorCode code = SourceErrorCode::CaptureFailed;
  std::string message;
};
struct StreamWish {
  std::optional<Size> max_size;
  std::uint32_t fps = 30;
};
using SubscribeFn = std::function<std::variant<SourceSubscription, SourceRefusal>(
    const std::string& source_id, const StreamWish& wish, FrameSink sink)>;

struct PeerRequest {
  std::shared_ptr<hub::Hub> hub;  // may be empty in tests: no audio, no paired-computer gate
  std::optional<std::string> client_id;
  std::vector<std::string> mirrors;  // empty for a lobby peer
  OutboundSink outbound;
  InboundSink inbound;
  std::optional<Size> viewport;
  bool vp8_only = false;
  QualityTier tier = QualityTier::High;
  std::uint32_t epoch = 0;
  std::optional<std::string> stun;
  std::vector<net::TurnServer> turn;
  SubscribeFn subscribe;  // how live branches reach their capture sources
};

class WebRtcPeer {
 public:
  ~WebRtcPeer();
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  std::uint32_t epoch() const;
  VideoCodec codec() const;
  const std::vector<std::string>& sources() const;
  bool has_audio_branch() const;
  // The session sets whether the client asked for sound and may have it.
  void set_audio_on(bool on);

  // Applies the client's answer; returns the mirrored sources whose video it rejected.
  std::vector<std::string> apply_remote_answer(const std::string& sdp);
  void add_ice_candidate(std::uint32_t m_line_index, const std::string& candidate);
  std::optional<std::string> local_dtls_fingerprint() const;
  std::uint64_t max_message_size() const;
  // Why the peer shows no media: (first source id, reason), or none.
  std::optional<std::pair<std::string, std::string>> failure_reason() const;
  // Sends a text on one of the five data channels; false when it is absent or not open.
  bool send_channel_text(const std::string& channel, const std::string& text);
  std::size_t channel_count() const;

  struct State;

 private:
  friend std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode> start_mirror(PeerRequest request);
  friend std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode> start_lobby(PeerRequest request);
  explicit WebRtcPeer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

using PeerStart = std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode>;
PeerStart start_mirror(PeerRequest request);
PeerStart start_lobby(PeerRequest request);

// Sets the encoder's rate in the unit its element expects.
void set_encoder_bitrate(void* encoder_element, std::uint32_t kbps);

}  // namespace orvane::webrtc
