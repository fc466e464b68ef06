// The webcam pipeline: one camera through GStreamer into a small JPEG preview, a BGRA branch
// for recordings and, optionally, a fixed 1280×720 BGRA branch for the virtual camera. Each
// running pipeline has three supervision threads ("orvane-webcam-bus", "-watchdog" and
// "-quality"), owned by its Webcam and joined when it is dropped. The two shaded branches
// start small (longest side 320 and 640) and are resized on request once they deliver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/privacy_consent/privacy_consent.hpp"
#include "recording/webcam.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstCaps GstCaps;

namespace orvane::camera {

// The newest preview JPEG and its size (0 when the sample's caps had none).
// The preview branch's picture. The branch works only for pictures someone asks for: each
// ask lets the next camera frame through (at most 15 a second), scaled, converted and
// encoded once, and answers with the newest picture made so far.
struct PreviewFrame {
  std::mutex mu;
  std::optional<std::vector<std::uint8_t>> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t made = 0;          // pictures encoded so far
  std::atomic<bool> wanted{true};  // the first frame is made unasked, to size the branch
  std::atomic<std::int64_t> last_let_through_ns{0};
  // Frames the camera has delivered, for the watchdog.
  std::atomic<std::uint64_t> camera_frames{0};
};

// A replaceable frame callback. Delivery holds the lock, so an installation waits for the
// frame in flight; the bytes are valid only during the call.
class FrameSink {
 public:
  using Callback = std::function<void(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>)>;
  // Replaces the callback; the previous one is destroyed after the lock is released.
  void install(Callback callback);
  void deliver(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes);

 private:
  std::mutex mu_;
  Callback callback_;
};

enum class WebcamBranch { Preview, Recording };

// The floor, ceiling and start side of a branch.
struct BranchLimits {
  std::uint32_t floor;
  std::uint32_t ceiling;
  std::uint32_t start;
};
BranchLimits branch_limits(WebcamBranch branch);
// The side a request resizes a branch to on a camera whose longer side is `source_side`
// (none when unknown).
std::uint32_t retuned_side(WebcamBranch branch, std::uint32_t request,
                           std::optional<std::uint32_t> source_side);

// The sizing state of one pipeline. Lock order: request lock, then caps lock.
class WebcamSizing {
 public:
  // Takes references to both capsfilters and the pad.
  WebcamSizing(GstElement* preview_filter, GstElement* recording_filter, GstPad* source_pad);
  ~WebcamSizing();
  WebcamSizing(const WebcamSizing&) = delete;
  WebcamSizing& operator=(const WebcamSizing&) = delete;

  // Stores the request (a newer one replaces an unapplied older one) and applies it at once
  // when the branch has delivered; before that the sizing thread applies it.
  void request(WebcamBranch branch, std::uint32_t side);
  // Applies the branch's pending request, if any.
  void retune(WebcamBranch branch);
  void mark_negotiated(WebcamBranch branch);
  bool negotiated(WebcamBranch branch) const;
  bool pending(WebcamBranch branch) const;
  std::uint32_t side(WebcamBranch branch) const;

 private:
  GstElement* preview_filter_;
  GstElement* recording_filter_;
  GstPad* source_pad_;
  mutable std::mutex caps_lock_;
  std::uint32_t preview_side_;
  std::uint32_t recording_side_;
  mutable std::mutex request_lock_;
  std::optional<std::uint32_t> preview_request_;
  std::optional<std::uint32_t> recording_request_;
  std::atomic<bool> preview_negotiated_{false};
  std::atomic<bool> recording_negotiated_{false};
};

void request_preview_size(WebcamSizing& sizing, std::uint32_t side);
void request_recording_size(WebcamSizing& sizing, std::uint32_t side);

// Caps "video/x-raw" with the format, width and height each 2..max(max_side, 2), square
// pixels and, when asked, 15 frames per second. The caller owns the caps.
GstCaps* video_raw_caps(std::string_view format, std::uint32_t max_side, bool with_framerate);

// The index of the first name equal to `name` byte for byte; none without one.
std::optional<std::size_t> find_device_by_name(const std::vector<std::string>& names,
                                               std::string_view name);

// The pipeline's text after the camera source; never holds a device name.
std::string webcam_tail_description(bool with_vcam);

// Where the build's privacy answers come from (the system's, unless a test gives one).
struct WebcamBuildOptions {
  std::shared_ptr<platform::ConsentStore> consent;
  // A source description used instead of a camera (tests: a videotestsrc of a known picture).
  std::optional<std::string> test_source;
};

// One running pipeline; dropping it sets the stop flag, sets the pipeline to NULL and joins
// its threads.
class Webcam final : public recording::Webcam {
 public:
  ~Webcam() override;

  // The preview is the pipeline's own JPEG branch; widths are requests to the branches.
  void request_bgra_width(std::uint32_t width) override;
  bool bgra_width_pending() const override;
  void set_preview_width(std::optional<std::uint32_t> width) override;
  std::optional<recording::WebcamPreview> latest_preview() const override;
  // How many preview pictures the branch has encoded.
  std::uint64_t previews_made() const;

  bool with_vcam() const { return with_vcam_; }
  // The virtual camera's 1280×720 frames (never fed without that branch).
  FrameSink& vcam_sink() { return *vcam_sink_; }
  FrameSink& recording_sink() { return *recording_sink_; }
  WebcamSizing& sizing() { return *sizing_; }
  const std::shared_ptr<PreviewFrame>& preview() const { return preview_; }

 protected:
  bool apply_bgra_width(std::uint32_t) override { return true; }

 private:
  friend Result<std::shared_ptr<Webcam>> build_webcam_pipeline(
      const std::optional<std::string>& device, bool with_vcam, bool system_camera,
      const WebcamBuildOptions& options);
  Webcam() = default;

  GstElement* pipeline_ = nullptr;
  std::shared_ptr<PreviewFrame> preview_;
  std::shared_ptr<FrameSink> recording_sink_;
  std::shared_ptr<FrameSink> vcam_sink_;
  std::shared_ptr<WebcamSizing> sizing_;
  std::shared_ptr<std::atomic<bool>> stop_;
  bool with_vcam_ = false;
  std::vector<std::thread> threads_;
};

// Builds, starts and returns the pipeline for a camera by its listed display name (none: the
// default camera; an unlisted name falls back to it with a warning). `system_camera` shades
// the shaded branches with the system camera's live surface instead of the overlay's (the
// virtual camera's stand-in).
Result<std::shared_ptr<Webcam>> build_webcam_pipeline(const std::optional<std::string>& device,
                                                      bool with_vcam, bool system_camera = false,
                                                      const WebcamBuildOptions& options = {});

// Fills the recording area's webcam slot with this pipeline.
void wire_webcam_pipeline();

}  // namespace orvane::camera
