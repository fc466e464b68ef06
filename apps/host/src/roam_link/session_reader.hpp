// The reading half of a roam session: what each message of the peer host does once the lane
// is sealed. Sealed transfer messages and chunk frames go to the lane's transfer engine; the
// peer's roam messages become the session's facts (geometry and platform, crossing,
// clipboard, pointer, returning, the last pong) and loan news, which the session hears
// through its ReaderSession. Plain text on a sealed lane is ignored, transfer messages
// included; a frame that does not open closes the lane for good.
//
// The reader never writes to the socket and takes nothing of the session beyond its
// ReaderSession, so it can be driven by a session of any kind (the link's, or a test's).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"
#include "roam_link/link.hpp"
#include "roam_link/peer_records.hpp"

namespace orvane::desk_seal {
class DeskSeal;
}

namespace orvane::roam_link {

// What the reader reaches of its session.
class ReaderSession {
 public:
  virtual ~ReaderSession() = default;
  // One transfer message the peer sent sealed, for the lane's engine.
  virtual void transfer_message(const json::Value& message) = 0;
  // One chunk frame the peer sent sealed, for the engine's frame listener.
  virtual void chunk_frame(const std::string& bytes) = 0;
  // A fact the desk hears of changed, or a loan news item came; every event names the peer
  // by its host id.
  virtual void publish(DeskEvent event) = 0;
};

class SessionReader {
 public:
  // `display_scale` answers this machine's display scale at the desktop's point (0, 0);
  // empty, not above 0 or not finite counts as 1.
  SessionReader(std::string host_id, std::shared_ptr<desk_seal::DeskSeal> seal,
                ReaderSession& session, std::function<double()> display_scale = {});

  // One message as it came off the socket, in arrival order. False once the lane is closed
  // (a frame did not open): the session ends.
  bool read(bool binary, std::string_view data);

  // The peer's facts as last read.
  PlatformClass platform() const { return platform_; }
  std::vector<DeskDisplay> displays() const { return displays_.displays(); }
  // The id of the peer's latest "pong" (none for a pong without one); the session keeps it
  // and forwards nothing of it.
  const std::optional<std::string>& pong() const { return pong_; }

 private:
  void read_peer_message(const json::Value& v);

  const std::string host_id_;
  const std::shared_ptr<desk_seal::DeskSeal> seal_;
  ReaderSession& session_;
  const std::function<double()> display_scale_;
  DisplayWatch displays_;
  PlatformClass platform_ = PlatformClass::unknown;
  std::optional<std::string> pong_;
};

}  // namespace orvane::roam_link
