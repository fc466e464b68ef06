#include "webrtc/session_peer.hpp"

#include <array>

#include "orvane/base/log.hpp"
#include "server/net/client_message.hpp"
#include "server/session/transfers.hpp"
#include "webrtc/peer.hpp"

namespace orvane::webrtc {

namespace {

constexpr std::array<std::string_view, 5> kLabels = {"input", "sync", "control", "term", "blob"};

std::optional<Size> size_of(std::optional<session::StreamSize> s) {
  if (!s) return std::nullopt;
  return Size{s->first, s->second};
}

QualityTier tier_of(std::uint8_t tier) {
  return tier == 0 ? QualityTier::High : tier == 2 ? QualityTier::DataSaver : QualityTier::Balanced;
}

class SessionChannel : public session::DataChannel {
 public:
  SessionChannel(const std::shared_ptr<WebRtcPeer>* peer, std::string_view label)
      : peer_(peer), label_(label) {}
  bool send_text(const std::string& text, bool queue_while_connecting) override {
    return *peer_ && (*peer_)->send_text_on_channel(label_, text, queue_while_connecting);
  }
  std::size_t buffered_amount() const override {
    return *peer_ ? static_cast<std::size_t>((*peer_)->channel_buffered_amount(label_)) : 0;
  }

 private:
  const std::shared_ptr<WebRtcPeer>* peer_;
  std::string_view label_;
};

// The peer's "blob" channel as the session's transfer carrier.
class BlobChannelCarrier : public session::TransferCarrier {
 public:
  explicit BlobChannelCarrier(std::shared_ptr<BlobCarrier> blob) : blob_(std::move(blob)) {}
  bool send_text(const std::string& text) override { return blob_->send_text(text); }
  bool send_binary(const std::string& bytes) override {
    return blob_->send_binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  std::uint64_t buffered_amount() const override { return blob_->buffered_amount(); }
  void on_drained(std::function<void()> callback) override {
    blob_->on_drained(std::move(callback));
  }
  void set_frame_listener(std::function<void(const std::string&)> listener) override {
    if (!listener) {
      blob_->set_binary_sink(nullptr);
      return;
    }
    blob_->set_binary_sink([listener = std::move(listener)](const std::uint8_t* data,
                                                            std::size_t size) {
      listener(std::string(reinterpret_cast<const char*>(data), size));
    });
  }
  std::optional<std::uint64_t> max_message_size() const override {
    return blob_->max_message_size();
  }

 private:
  std::shared_ptr<BlobCarrier> blob_;
};

class SessionPeer : public session::MediaPeer {
 public:
  SessionPeer(std::unique_ptr<WebRtcPeer> peer, std::optional<session::StreamSize> size)
      : peer_(std::move(peer)), size_(size), generation_(peer_->epoch()) {
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
      if (peer_->has_channel(kLabels[i])) {
        channels_[i] = std::make_unique<SessionChannel>(&peer_, kLabels[i]);
      }
    }
    if (auto blob = peer_->blob_carrier()) blob_ = std::make_shared<BlobChannelCarrier>(blob);
  }
  ~SessionPeer() override { stop(); }

  session::DataChannel* channel(session::ChannelClass c) override {
    const auto i = static_cast<std::size_t>(c);
    return i < channels_.size() && peer_ ? channels_[i].get() : nullptr;
  }
  std::uint32_t generation() const override { return generation_; }
  std::optional<Failure> failure() const override {
    if (!peer_) return std::nullopt;
    auto why = peer_->failure_reason();
    if (!why) return std::nullopt;
    return Failure{why->first, why->second};
  }
  std::optional<std::uint64_t> estimated_bitrate() const override {
    if (!peer_) return std::nullopt;
    auto bps = peer_->estimated_bitrate();
    if (!bps) return std::nullopt;
    return *bps;
  }
  void set_host_audio_gate(bool open) override {
    if (peer_) peer_->set_audio_on(open);
  }
  bool apply_quality_tier(std::uint8_t tier) override {
    return peer_ && peer_->apply_quality_tier(size_of(size_), tier_of(tier));
  }
  bool apply_quality_tier_at(std::optional<session::StreamSize> size, std::uint8_t tier) override {
    size_ = size;
    return apply_quality_tier(tier);
  }
  std::vector<std::string> apply_remote_answer(const std::string& sdp) override {
    return peer_ ? peer_->apply_remote_answer(sdp) : std::vector<std::string>{};
  }
  void add_ice_candidate(std::uint32_t m_line_index, const std::string& candidate) override {
    if (peer_) peer_->add_ice_candidate(m_line_index, candidate);
  }
  std::optional<std::string> local_dtls_fingerprint() const override {
    return peer_ ? peer_->local_dtls_fingerprint() : std::nullopt;
  }
  bool set_frame_gate_mode(int mode) override {
    return peer_ ? peer_->set_frame_gate_mode(mode) : false;
  }
  void set_viewer_away(bool away) override {
    if (peer_) peer_->set_viewer_away(away);
  }
  Hearing client_hearing() const override {
    if (!peer_) return {};
    return Hearing{peer_->client_last_heard(), peer_->connection_lost()};
  }
  // One carrier for the peer's life, so the session binds it once.
  std::shared_ptr<session::TransferCarrier> blob_carrier() override { return peer_ ? blob_ : nullptr; }
  void stop() override { peer_.reset(); }

 private:
  std::shared_ptr<WebRtcPeer> peer_;
  std::optional<session::StreamSize> size_;
  std::uint32_t generation_;
  std::array<std::unique_ptr<SessionChannel>, 5> channels_;
  std::shared_ptr<session::TransferCarrier> blob_;
};

}  // namespace

std::shared_ptr<session::MediaPeer> session_media_peer(std::unique_ptr<WebRtcPeer> peer,
                                                       std::optional<session::StreamSize> size) {
  return std::make_shared<SessionPeer>(std::move(peer), size);
}

session::MediaPeerStart start_session_peer(const session::MediaPeerRequest& r) {
  PeerRequest request;
  request.hub = r.hub;
  request.client_id = r.client_id;
  request.mirrors = r.sources;
  request.viewport = size_of(r.stream_size);
  request.vp8_only = r.vp8_only;
  request.tier = tier_of(r.quality_tier);
  request.epoch = r.generation;
  request.outbound = [queue = r.peer_messages, wake = r.wake](net::HostMessage m) {
    if (queue && queue->try_push(std::move(m)) && wake) wake();
  };
  request.inbound = [queue = r.data_channel_messages, wake = r.wake](net::ClientMessage m) {
    if (queue && queue->try_push(std::move(m)) && wake) wake();
  };
  request.inbound_overrun = r.inbound_overrun;
  request.stun = r.stun_server;
  request.turn = r.turn_servers;
  auto slot = std::make_shared<ClientSlot>();
  if (r.client_id_slot) {
    slot->read = [ids = r.client_id_slot] { return ids->get(); };
  }
  request.client_slot = std::move(slot);
  PeerStart started =
      r.sources.empty() ? start_lobby(std::move(request)) : start_mirror(std::move(request));
  if (auto* code = std::get_if<SourceErrorCode>(&started)) {
    return static_cast<net::host::SourceFailure>(static_cast<std::uint8_t>(*code));
  }
  return session_media_peer(std::get<std::unique_ptr<WebRtcPeer>>(std::move(started)),
                            r.stream_size);
}

void wire_session_peers() {
  session::slots::start_media_peer.fill(&start_session_peer);
}

}  // namespace orvane::webrtc
