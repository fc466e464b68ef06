// The capture interface through which the program reaches the pixels of the screen. The
// Hub holds one `CaptureBackend` from start-up; screenshots, recordings, previews, the
// live mirror and the agents call it from any thread.
//
//   auto backend = screen_capture::system_capture_backend();   // X11
//   for (auto& s : backend->sources()) ...                      // displays
//   auto shot = backend->screenshot("display:123", {});         // one frame
//   auto stop = screen_capture::make_stop_flag();
//   auto thread = backend->start_stream("window:456", {.fps = 30},
//       [](screen_capture::ScreenFrame f) { ...; return true; }, stop);
//   stop->store(true); thread->join();
//
// Tests of other modules use the same engine over a made-up desktop:
//
//   auto screen = platform::MemoryScreen::with_display(1920, 1080);
//   auto backend = screen_capture::memory_capture_backend(screen);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/screen_capture/frame.hpp"

namespace orvane::platform {
class MemoryScreen;
}

namespace orvane::screen_capture {

class CaptureEngine;

// What a caller asks of a capture. Passed by value; the caller keeps nothing of it.
struct CaptureOptions {
  // Windows to keep out of the picture, by the number of their "window:" ids. The
  // capturer removes no window of another program; single pictures of a display hide
  // this program's own excluded surfaces (CaptureEngine::excluded_surfaces) instead.
  std::vector<std::uint32_t> exclude_windows;
  // The frame size the caller would like; frames always have the source's full size.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  // Frames per second of a stream (0: 30), at most 240. Each frame reads only what was
  // drawn on a display since the memory it is read into last held a picture.
  std::uint32_t fps = 0;
  // Asks for NV12 frames; the capturer delivers BGRA whatever this says.
  bool nv12 = false;
  // Draws the pointer into frames of a display; frames of a window never show it.
  bool cursor = false;
  // Single pictures of a display: composed from the other windows' own contents, so that
  // this program's surfaces left out stay on the screen; where the screen cannot do that
  // they are hidden for the read as usual.
  bool compose = false;
  // Streams whose receivers read no alpha (encoders): frames of a display without alpha
  // may come as ScreenFrame::Layout::Bgrx, the server's pixels as they are, which spares
  // a pass over every frame to set the alpha.
  bool padded = false;
  // Streams whose receivers want only pictures that differ (a stream that is encoded): a
  // frame comes when something was drawn on the source, at most at `fps`, and none while
  // the source stays as it is. Streams with the pointer drawn in come at `fps` whatever this
  // says. Otherwise frames come at `fps` whether the source changed or not.
  bool changes_only = false;
};

// The errors of the interface, each with the text that displays it.
class CaptureError {
 public:
  enum class Kind { Unsupported, PermissionDenied, SourceUnavailable, Failed };

  static CaptureError unsupported() { return CaptureError(Kind::Unsupported, {}); }
  static CaptureError permission_denied() { return CaptureError(Kind::PermissionDenied, {}); }
  static CaptureError source_unavailable() { return CaptureError(Kind::SourceUnavailable, {}); }
  static CaptureError failed(std::string text) {
    return CaptureError(Kind::Failed, std::move(text));
  }

  Kind kind() const { return kind_; }
  // "screen capture is not supported on this system", "screen recording permission not
  // granted", "the requested source is unavailable", "capture failed: " + the text.
  std::string text() const;
  // The failure's own text (Failed only).
  const std::string& detail() const { return detail_; }
  // The same failure as a plain error, for callers outside the capture interface: its
  // text, and the kind (Unsupported: unavailable, PermissionDenied: denied,
  // SourceUnavailable: not_found, Failed: failed).
  Error as_error() const;
  bool operator==(const CaptureError&) const = default;

 private:
  CaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// A value or a CaptureError.
template <class T>
class [[nodiscard]] CaptureResult {
 public:
  CaptureResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  CaptureResult(CaptureError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const CaptureError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CaptureError> v_;
};

enum class MediaSourceKind { display, window };

struct SourceOrigin {
  double x = 0;
  double y = 0;
  bool operator==(const SourceOrigin&) const = default;
};

// A capture source as the source lists hand it out.
struct MediaSource {
  std::string id;  // the source id
  MediaSourceKind kind = MediaSourceKind::display;
  std::string title;
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  std::optional<std::string> app;
  std::optional<double> content_width;  // logical units (pixels ÷ scale)
  std::optional<double> content_height;
  std::optional<SourceOrigin> origin;  // displays: top-left corner in the logical layout
  bool operator==(const MediaSource&) const = default;
};

// Takes each frame of a stream; true asks for the next one, false ends the stream. Runs
// on the stream's thread and is destroyed when the stream ends.
using FrameSink = std::function<bool(ScreenFrame)>;
// Shared by the caller and a stream; the caller sets it to end the stream.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
StopFlag make_stop_flag();

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // 1. Whether the screen can be captured on this computer.
  virtual bool supported() const = 0;
  // 2. Whether capture is allowed: the same check as `supported`.
  virtual bool permitted() const = 0;
  // 3. One record per display; empty when capture is not supported.
  virtual std::vector<MediaSource> sources() const = 0;
  // 4. The windows that can be captured; empty when capture is not supported.
  virtual std::vector<MediaSource> windows() const = 0;
  // 5. Starts a thread "orvane-capture-raw" that streams the source to the sink until
  // the sink declines or the stop flag is set, and answers its handle. The caller owns
  // the thread: it sets the stop flag when done and joins it (the thread ends within
  // about 200 ms of the flag). Unsupported, SourceUnavailable for an id that names no
  // source now, or Failed when the thread cannot start.
  virtual CaptureResult<std::thread> start_stream(std::string source_id, CaptureOptions options,
                                                  FrameSink sink, StopFlag stop) const = 0;
  // 6. One frame of the source, read at once. No frame (and no error) means this system
  // takes no single pictures: take the first frame of a stream instead.
  virtual CaptureResult<std::optional<ScreenFrame>> screenshot(std::string_view source_id,
                                                               CaptureOptions options) const = 0;
};

// The backend over a capture engine.
std::shared_ptr<CaptureBackend> make_capture_backend(std::shared_ptr<CaptureEngine> engine);
// The backend of this computer's screen (X11), shared by the whole process.
std::shared_ptr<CaptureBackend> system_capture_backend();
// A backend over a made-up desktop, for tests of the modules that capture.
std::shared_ptr<CaptureBackend> memory_capture_backend(
    std::shared_ptr<platform::MemoryScreen> screen);

}  // namespace orvane::screen_capture
