// The program's own viewer of a lent screen's picture, for a web view without WebRTC: a
// GStreamer webrtcbin answers the borrower's offer, trades ICE candidates with it through
// the same signals the page would send, and decodes the H.264 picture into BGRA frames.
//
// Threads: offer, candidate and destruction run on any thread, one at a time per viewer
// (the desk task). The signals and the frame handler run on GStreamer's threads and must
// not block; destroying the viewer stops its pipeline and waits for those threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lent_screen/lent_screen.hpp"

namespace orvane::lent_screen {

// One decoded picture: width × height BGRA, rows packed, top to bottom.
struct ViewerFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

struct ViewerSignals {
  // The answer to the current offer, with that offer's epoch.
  std::function<void(std::string sdp, std::optional<std::uint32_t> epoch)> answer;
  // A local candidate, tagged with the current offer's epoch.
  std::function<void(std::string candidate, std::uint32_t sdp_m_line_index,
                     std::optional<std::uint32_t> epoch)>
      ice;
  // Every decoded frame; unset: frames are only counted.
  std::function<void(const ViewerFrame&)> frame;
  // The size frames are scaled to (the picture kept whole, with black borders); none: the
  // borrower's size.
  std::optional<std::pair<std::int32_t, std::int32_t>> scale_to;
};

class NativeViewer {
 public:
  explicit NativeViewer(ViewerSignals signals);
  ~NativeViewer();
  NativeViewer(const NativeViewer&) = delete;
  NativeViewer& operator=(const NativeViewer&) = delete;

  // A new offer replaces the current connection; the same SDP again is ignored. False when
  // the SDP cannot be read or the receiver cannot start.
  bool offer(const Offer& offer);
  // A borrower candidate: dropped unless its epoch is the current offer's.
  void ice(const Ice& ice);
  // Frames decoded since the current offer.
  std::uint64_t frames_decoded() const;

  struct Session;

 private:
  ViewerSignals signals_;
  std::unique_ptr<Session> session_;
};

// One native viewer per lent screen, fed by the registry's viewer hooks.
class NativeViewers {
 public:
  // Makes the signals of one screen's viewer.
  using SignalsOf = std::function<ViewerSignals(const std::string& screen)>;
  explicit NativeViewers(SignalsOf signals_of) : signals_of_(std::move(signals_of)) {}

  void offer(const std::string& screen, const Offer& offer);
  void ice(const std::string& screen, const Ice& ice);
  void drop(const std::string& screen);
  std::uint64_t frames_decoded(const std::string& screen) const;

 private:
  SignalsOf signals_of_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<NativeViewer>> viewers_;
};

}  // namespace orvane::lent_screen
