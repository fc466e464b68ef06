// A running webcam: a BGRA branch that can be asked for a width, whose frames go to every
// subscriber (a recording's webcam clips, the virtual camera's feed), and a preview picture
// (JPEG) at a width of its own for the pages. GstWebcam runs a camera opened by its listed
// name (or a test source) into that branch; tests may deliver frames themselves.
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

typedef struct _GstElement GstElement;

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

// The preview width a page's wish becomes: rounded up to a multiple of 160, held between
// 320 and 960, and not above the camera's larger side when that is known.
std::uint32_t webcam_negotiated_size(std::uint32_t wanted,
                                     std::optional<std::uint32_t> larger_side);

// A BGRA frame reduced to `width` (height kept in proportion, at least 1) and encoded as a
// JPEG of quality 80; none for a frame with too few bytes.
std::optional<WebcamPreview> encode_webcam_preview(std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bgra,
                                                   std::uint32_t preview_width);

class Webcam {
 public:
  virtual ~Webcam() = default;

  // Records the wish for a BGRA width (pending); applied at once when the branch runs, else
  // by the webcam's watcher as soon as it does.
  void request_bgra_width(std::uint32_t width);
  // Whether a width request still waits to be applied.
  bool bgra_width_pending() const;
  // The frames handle: subscribe to receive every BGRA frame.
  const std::shared_ptr<WebcamFrames>& frames() const { return frames_; }

  // The camera name it was opened for (none: the default camera) and the display name of the
  // camera it actually opened (none when unknown).
  const std::optional<std::string>& device() const { return device_; }
  const std::optional<std::string>& opened_name() const { return opened_; }

  // The preview: the width a page wants (none: no preview pictures are made), and the latest
  // picture, made at most five times a second from the frames.
  void set_preview_width(std::optional<std::uint32_t> width);
  std::optional<WebcamPreview> latest_preview() const;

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

// The BGRA width a request asks for: rounded up to a multiple of 160, held between 640 and
// 1920, and not above the camera's larger side when that is known.
std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side);

struct GstWebcamOptions {
  // The camera's display name as the camera list reports it; none: the default camera.
  std::optional<std::string> device;
  // A videotestsrc of this size at 30 fps instead of a device.
  bool test_source = false;
  // Which live surface shades the frames: the overlay's, or the system camera's (the
  // virtual camera's stand-in).
  bool system_camera = false;
  std::uint32_t test_width = 640;
  std::uint32_t test_height = 480;
};

// A camera source through videoconvert and videoscale into a BGRA appsink. GStreamer must be
// initialised. The watcher thread applies a pending width request every 100 ms.
class GstWebcam final : public Webcam {
 public:
  static Result<std::shared_ptr<GstWebcam>> start(const GstWebcamOptions& options);
  ~GstWebcam() override;

 protected:
  bool apply_bgra_width(std::uint32_t width) override;

 private:
  GstWebcam() = default;
  static int on_sample(GstElement* sink, void* self);

  GstElement* pipeline_ = nullptr;
  GstElement* camera_ = nullptr;  // the source element
  GstElement* filter_ = nullptr;  // the BGRA caps filter
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace orvane::recording
