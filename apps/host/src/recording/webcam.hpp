// The running webcam as a recording sees it: a BGRA branch that can be asked for a width, and
// one frame callback slot that the branch calls with every frame. The camera area provides the
// real device capture; GstWebcam here runs a GStreamer camera source (v4l2src, or videotestsrc)
// into that branch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "orvane/base/result.hpp"

typedef struct _GstElement GstElement;

namespace orvane::recording {

// (width, height, BGRA bytes of width × height × 4)
using WebcamFrameCallback =
    std::function<void(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>)>;

// At most one callable, called under `mu` from the webcam's streaming thread. Installing one
// replaces and releases the previous one.
struct WebcamFrameSlot {
  std::mutex mu;
  WebcamFrameCallback callback;
};

class Webcam {
 public:
  virtual ~Webcam() = default;

  // Records the wish for a BGRA width (pending); applied at once when the branch runs, else
  // by the webcam's watcher as soon as it does.
  void request_bgra_width(std::uint32_t width);
  // Whether a width request still waits to be applied.
  bool bgra_width_pending() const;
  // The frame callback slot; its holder is what a recording keeps to recognise this webcam.
  const std::shared_ptr<WebcamFrameSlot>& frame_slot() const { return slot_; }

 protected:
  // Re-caps the branch to `width` when it runs; false while it does not run yet.
  virtual bool apply_bgra_width(std::uint32_t width) = 0;
  // For the webcam's watcher: applies a pending request when the branch now runs.
  void apply_pending();
  // Hands one frame to the installed callable, if any.
  void deliver(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra);

 private:
  mutable std::mutex mu_;
  std::optional<std::uint32_t> pending_;
  std::shared_ptr<WebcamFrameSlot> slot_ = std::make_shared<WebcamFrameSlot>();
};

// The BGRA width a request asks for: rounded up to a multiple of 160, held between 640 and
// 1920, and not above the camera's larger side when that is known.
std::uint32_t bgra_branch_width(std::uint32_t wanted, std::optional<std::uint32_t> larger_side);

struct GstWebcamOptions {
  // The v4l2 device node ("/dev/video0"); set as the source's property, never pipeline text.
  std::optional<std::string> device;
  // A videotestsrc of this size at 30 fps instead of a device.
  bool test_source = false;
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
