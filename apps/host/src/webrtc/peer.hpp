// One WebRTC peer of a client session on a GStreamer webrtcbin: a mirror peer that
// streams sources (start_mirror) or a lobby peer with channels and inbound media only
// (start_lobby). The host always offers; offers and candidates leave through the
// session's outbound sink, answers and candidates come in through the calls below.
// Dropping the peer stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/net/client_message.hpp"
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
// A client message that arrived whole on one of the session data channels; called on
// GStreamer's threads, never blocks (the session's unbounded queue).
using InboundSink = std::function<void(net::ClientMessage)>;
// The handler of inbound binary frames of the "blob" channel.
using BinarySink = std::function<void(const std::uint8_t* data, std::size_t size)>;

struct ChannelHandle;

// The transfer carrier over the "blob" channel.
class BlobCarrier {
 public:
  BlobCarrier(std::shared_ptr<ChannelHandle> channel,
              std::shared_ptr<std::atomic<std::uint64_t>> max_size);
  bool send_text(const std::string& text);
  bool send_binary(std::vector<std::uint8_t> bytes);  // dropped when not sent
  std::uint64_t buffered_amount() const;
  void on_drained(std::function<void()> listener);
  void set_binary_sink(BinarySink sink);
  std::optional<std::uint64_t> max_message_size() const;

 private:
  std::shared_ptr<ChannelHandle> channel_;
  std::shared_ptr<std::atomic<std::uint64_t>> max_size_;
};

// One picture handed to a live branch: tightly described BGRA pixels, shared, never copied.
struct MirrorFrame {
  std::uint32_t width = 0, height = 0, stride = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  // Without `pixels`: `byte_count` bytes at `bytes`, kept alive by `owner` (a captured
  // frame shared with other consumers).
  std::shared_ptr<const void> owner;
  const std::uint8_t* bytes = nullptr;
  std::size_t byte_count = 0;
  bool padded = false;  // BGRx: the fourth bytes are padding, not an alpha

  const std::uint8_t* data() const { return pixels ? pixels->data() : bytes; }
  std::size_t size() const { return pixels ? pixels->size() : (owner ? byte_count : 0); }
  std::shared_ptr<const void> keeper() const {
    return pixels ? std::shared_ptr<const void>(pixels) : owner;
  }
};
// The frame sink of a live branch; answers false once the peer will take no more frames,
// so that the capture side can end its delivery.
using FrameSink = std::function<bool(const MirrorFrame&)>;

// The frame rate and largest output size at which a shared capture runs.
struct Arbitrated {
  std::uint32_t fps = 0;
  std::optional<Size> max_size;
};
// A consumer registration with a capture source; dropping it unsubscribes.
class CaptureSubscription {
 public:
  virtual ~CaptureSubscription() = default;
  // Asks for another size and rate; none when the source no longer knows this consumer.
  virtual std::optional<Arbitrated> retune(std::optional<Size> max_size, std::uint32_t fps) = 0;
};
using SourceSubscription = std::shared_ptr<CaptureSubscription>;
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

// The session's admitted client id, read by the inbound media handlers for every buffer.
struct ClientSlot {
  std::mutex mu;
  std::optional<std::string> client_id;
  // When set, the id is read from the session through it instead.
  std::function<std::optional<std::string>()> read;
  std::optional<std::string> get() {
    if (read) return read();
    std::lock_guard lock(mu);
    return client_id;
  }
};

struct PeerRequest {
  std::shared_ptr<hub::Hub> hub;  // may be empty in tests: no audio, no paired-computer gate
  std::optional<std::string> client_id;
  std::vector<std::string> mirrors;  // empty for a lobby peer
  OutboundSink outbound;
  InboundSink inbound;
  // Called once, from a streaming thread, when the client goes over the bytes its inbound
  // messages may hold (channel_frames.hpp); the session then ends.
  std::function<void()> inbound_overrun;
  std::optional<Size> viewport;
  bool vp8_only = false;
  QualityTier tier = QualityTier::High;
  std::uint32_t epoch = 0;
  std::optional<std::string> stun;
  std::vector<net::TurnServer> turn;
  // How live branches reach their capture sources; when empty and a Hub is given, the
  // Hub's shared capture sources for `client_id` (shared_capture.hpp).
  SubscribeFn subscribe;
  std::shared_ptr<ClientSlot> client_slot;  // none: inbound media is never let through
};

enum class InboundKind { camera, microphone };
// Whether the client in the slot may send that medium now. The camera needs the virtual
// camera, which this system does not have yet, so it is always refused for now.
bool inbound_media_permitted(const std::shared_ptr<ClientSlot>& slot, hub::Hub* hub,
                             InboundKind kind);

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

  // While the viewer is away (its session waits for it to come back), its sources are
  // neither captured nor encoded for it; back, its stream goes on at once from a keyframe.
  // Nothing for a lobby peer.
  void set_viewer_away(bool away);
  // Moves the peer to another tier in place; false when no source took it (the session
  // then builds a new peer with the tier).
  bool apply_quality_tier(std::optional<Size> viewport, QualityTier tier);
  // The bandwidth estimate in bits per second; none without an estimator.
  std::optional<std::uint32_t> estimated_bitrate() const;
  // Paces a paired-computer viewer: 0 = one frame a second, 1 = ten, 2 = no pacing (the
  // held frame goes at once and the encoders make a key frame). False without a gate.
  bool set_frame_gate_mode(int mode);
  // Applies the client's answer; returns the mirrored sources whose video it rejected.
  std::vector<std::string> apply_remote_answer(const std::string& sdp);
  void add_ice_candidate(std::uint32_t m_line_index, const std::string& candidate);
  std::optional<std::string> local_dtls_fingerprint() const;
  std::uint64_t max_message_size() const;
  // When the client last sent RTCP on the peer (its receiver's reports come about every
  // second while it is there); none before its first.
  std::optional<std::chrono::steady_clock::time_point> client_last_heard() const;
  // Whether the peer connection failed or was closed.
  bool connection_lost() const;
  // Why the peer shows no media: (first source id, reason), or none.
  std::optional<std::pair<std::string, std::string>> failure_reason() const;
  // Sends a message on the data channel of that label, framed; with `hold_until_open` a
  // channel that is still connecting keeps it until it opens. False when not sent or held.
  bool send_on_channel(std::string_view label, const net::HostMessage& message,
                       bool hold_until_open);
  // The same for a message already written as JSON text.
  bool send_text_on_channel(std::string_view label, const std::string& json_text,
                            bool hold_until_open);
  // Bytes handed to the channel of that label and not sent yet; 0 without that channel.
  std::uint64_t channel_buffered_amount(std::string_view label) const;
  bool channel_open(std::string_view label) const;
  bool has_channel(std::string_view label) const;
  std::size_t channel_count() const;
  // The carrier of the "blob" channel; none when that channel is absent.
  std::shared_ptr<BlobCarrier> blob_carrier() const;

  struct State;

 private:
  friend std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode> start_mirror(
      PeerRequest request);
  friend std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode> start_lobby(
      PeerRequest request);
  explicit WebRtcPeer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

using PeerStart = std::variant<std::unique_ptr<WebRtcPeer>, SourceErrorCode>;
PeerStart start_mirror(PeerRequest request);
PeerStart start_lobby(PeerRequest request);

// Why the session's peer shows no media; none without a peer.
inline std::optional<std::pair<std::string, std::string>> peer_failure_reason(const WebRtcPeer* peer) {
  return peer ? peer->failure_reason() : std::nullopt;
}

// Sets the encoder's rate in the unit its element expects.
void set_encoder_bitrate(void* encoder_element, std::uint32_t kbps);

// How many shared encoders run: the mirror peers showing one source at one setting (codec,
// tier, size, rate) share one conversion and one encoder, a paired computer's peer has its
// own; the last peer of a setting to stop ends its encoder.
std::size_t running_shared_encoders();

}  // namespace orvane::webrtc
