// A running webcam: a BGRA branch that can be asked for a width, whose frames go to every
// subscriber (a recording's webcam clips, the virtual camera's feed), and a preview picture
// (JPEG) at a width of its own for the pages. The camera area runs the real one; tests may
// deliver frames themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "wiring/slots.hpp"

namespace orvane::recording {

// (width, height, BGRA bytes of width × height × 4)
using WebcamFrameCallback =
    std::function<void(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>)>;

// The subscribers to a webcam's frames, each called in turn from the streaming thread.
// Unsubscribing waits for a frame in flight, so after it the callable is never called again.
class WebcamFrames {
 public:
  using Id = std::uint64_t;
  Id subscribe(WebcamFrameCallback callback);
  void unsubscribe(Id id);
  std::size_t subscribers() const;
  void deliver(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra);

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<Id, WebcamFrameCallback>> subscribers_;
  Id next_ = 1;
};

// One subscription; the frames handle also tells which webcam it belongs to.
struct WebcamSubscription {
  std::shared_ptr<WebcamFrames> frames;
  WebcamFrames::Id id = 0;
};

// The latest preview picture.
struct WebcamPreview {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The longest side a branch is sized to for a request: 0 taken as 1, rounded up to a
// multiple of 160 (saturating), held between `floor` and `ceiling`, then not above the
// camera's longer side when that is known (0 is unknown); a result below 3 becomes 2.
std::uint32_t webcam_branch_side(std::uint32_t request, std::uint32_t floor, std::uint32_t ceiling,
                                 std::optional<std::uint32_t> larger_side);

// The preview width a page's wish becomes: the rule above between 320 and 960.
std::uint32_t webcam_negotiated_size(std::uint32_t wanted,
                                     std::optional<std::uint32_t> larger_side);
// The BGRA width a request asks for: the rule above between 640 and 1920.
std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side);

// A BGRA frame reduced to `width` (height kept in proportion, at least 1) and encoded as a
// JPEG of quality 80; none for a frame with too few bytes.
std::optional<WebcamPreview> encode_webcam_preview(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bgra,
                                                   std::uint32_t preview_width);

// A running webcam. The camera area's GStreamer pipeline is the real one (opened through
// slots::open_webcam); MemoryWebcam below is fed by hand.
class Webcam {
 public:
  virtual ~Webcam() = default;

  // Records the wish for a BGRA width (pending); applied at once when the branch runs, else
  // by the webcam's watcher as soon as it does.
  virtual void request_bgra_width(std::uint32_t width);
  // Whether a width request still waits to be applied.
  virtual bool bgra_width_pending() const;
  // The frames handle: subscribe to receive every BGRA frame.
  const std::shared_ptr<WebcamFrames>& frames() const { return frames_; }

  // The camera name it was opened for (none: the default camera) and the display name of the
  // camera it actually opened (none when unknown).
  const std::optional<std::string>& device() const { return device_; }
  const std::optional<std::string>& opened_name() const { return opened_; }

  // The preview: the width a page wants (none: no preview pictures are made), and the latest
  // picture, made at most five times a second from the frames.
  virtual void set_preview_width(std::optional<std::uint32_t> width);
  virtual std::optional<WebcamPreview> latest_preview() const;

 protected:
  // Re-caps the branch to `width` when it runs; false while it does not run yet.
  virtual bool apply_bgra_width(std::uint32_t width) = 0;
  // For the webcam's watcher: applies a pending request when the branch now runs.
  void apply_pending();
  // Hands one frame to every subscriber and, when one is due, makes a preview picture.
  void deliver(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra);
  void set_names(std::optional<std::string> device, std::optional<std::string> opened);

 private:
  mutable std::mutex mu_;
  std::optional<std::uint32_t> pending_;
  std::shared_ptr<WebcamFrames> frames_ = std::make_shared<WebcamFrames>();
  std::optional<std::string> device_;
  std::optional<std::string> opened_;
  mutable std::mutex preview_mu_;
  std::optional<std::uint32_t> preview_width_;
  std::optional<WebcamPreview> preview_;
  std::chrono::steady_clock::time_point preview_at_{};
};

// A webcam fed by hand, for tests and for what has no camera: every `frame` call delivers.
class MemoryWebcam final : public Webcam {
 public:
  explicit MemoryWebcam(std::optional<std::string> device = std::nullopt,
                        std::optional<std::string> opened = std::nullopt);
  void frame(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 0x80);

 protected:
  bool apply_bgra_width(std::uint32_t) override { return true; }
};

// What opens a webcam: a camera by its listed display name (none: the default camera), with
// or without the virtual camera's 1280×720 branch, its frames shaded by the overlay's live
// surface or, for the virtual camera's stand-in, by the system camera's.
struct WebcamRequest {
  std::optional<std::string> device;
  bool with_vcam = false;
  bool system_camera = false;
};
using WebcamOpen = std::function<Result<std::shared_ptr<Webcam>>(const WebcamRequest& request)>;

namespace slots {
// The camera area's pipeline; unfilled, opening fails with "no webcam pipeline".
extern wiring::Slot<WebcamOpen> open_webcam;  // recording.open_webcam
}  // namespace slots

// Opens a webcam through the slot.
Result<std::shared_ptr<Webcam>> open_webcam(const WebcamRequest& request);

}  // namespace orvane::recording
