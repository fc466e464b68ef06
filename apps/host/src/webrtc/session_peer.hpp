// The WebRTC peer as a client session's media peer: fills the session's peer starter.
#pragma once

#include <memory>

#include "server/session/session.hpp"

namespace orvane::webrtc {

class WebRtcPeer;

// The session's view of a running peer: its five data channels by class, its generation,
// failure, estimate, sound gate, tiers and negotiation.
std::shared_ptr<session::MediaPeer> session_media_peer(std::unique_ptr<WebRtcPeer> peer,
                                                       std::optional<session::StreamSize> size);
// Starts the peer a session asks for (a lobby without sources, else a mirror).
session::MediaPeerStart start_session_peer(const session::MediaPeerRequest& request);
// Puts start_session_peer into the sessions' starter slot.
void wire_session_peers();

}  // namespace orvane::webrtc
