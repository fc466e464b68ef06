#include <system_error>

#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/engine.hpp"

namespace orvane::screen_capture {

std::string CaptureError::text() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "screen capture is not supported on this system";
    case Kind::PermissionDenied:
      return "screen recording permission not granted";
    case Kind::SourceUnavailable:
      return "the requested source is unavailable";
    case Kind::Failed:
      return "capture failed: " + detail_;
  }
  return {};
}

Error CaptureError::as_error() const {
  switch (kind_) {
    case Kind::Unsupported:
      return Error(ErrorKind::unavailable, text());
    case Kind::PermissionDenied:
      return Error(ErrorKind::denied, text());
    case Kind::SourceUnavailable:
      return Error(ErrorKind::not_found, text());
    case Kind::Failed:
      break;
  }
  return Error(ErrorKind::failed, text());
}

StopFlag make_stop_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

namespace {

// Keeps no state of its own: every call lists the targets afresh.
class EngineBackend : public CaptureBackend {
 public:
  explicit EngineBackend(std::shared_ptr<CaptureEngine> engine) : engine_(std::move(engine)) {}

  bool supported() const override { return engine_->is_capture_supported(); }
  bool permitted() const override { return engine_->is_capture_supported(); }
  std::vector<MediaSource> sources() const override { return display_sources(*engine_); }
  std::vector<MediaSource> windows() const override { return window_sources(*engine_); }

  CaptureResult<std::thread> start_stream(std::string source_id, CaptureOptions options,
                                          FrameSink sink, StopFlag stop) const override {
    if (!engine_->is_capture_supported()) return CaptureError::unsupported();
    if (!find(source_id)) return CaptureError::source_unavailable();
    try {
      // The stream resolves the id again itself: the source may go in the meantime.
      return base::spawn_named(
          "orvane-capture-raw",
          [engine = engine_, id = std::move(source_id), options = std::move(options),
           sink = std::move(sink), stop = std::move(stop)]() mutable {
            start_capture_stream(*engine, std::move(id), std::move(options), std::move(sink),
                                 std::move(stop));
          });
    } catch (const std::system_error& e) {
      return CaptureError::failed(e.what());
    }
  }

  CaptureResult<std::optional<ScreenFrame>> screenshot(std::string_view source_id,
                                                       CaptureOptions options) const override {
    if (!engine_->is_capture_supported()) return CaptureError::unsupported();
    auto target = find(source_id);
    if (!target) return CaptureError::source_unavailable();
    auto shot = engine_->one_shot_screenshot(capturer_options(*target, options));
    if (auto* error = std::get_if<EngineError>(&shot)) {
      if (error->kind() == EngineError::Kind::Unavailable) {
        return std::optional<ScreenFrame>();
      }
      return CaptureError::failed(error->text());
    }
    auto frame = ScreenFrame::from_engine_frame(std::get<EngineFrame>(std::move(shot)));
    if (!frame) return CaptureError::failed("screenshot produced no frame");
    return std::optional<ScreenFrame>(std::move(*frame));
  }

 private:
  std::optional<CaptureTarget> find(std::string_view id) const {
    return engine_->displays().find_source_by_id(engine_->targets_for_id(id), id);
  }

  std::shared_ptr<CaptureEngine> engine_;
};

}  // namespace

std::shared_ptr<CaptureBackend> make_capture_backend(std::shared_ptr<CaptureEngine> engine) {
  return std::make_shared<EngineBackend>(std::move(engine));
}

std::shared_ptr<CaptureBackend> system_capture_backend() {
  return make_capture_backend(system_capture_engine());
}

std::shared_ptr<CaptureBackend> memory_capture_backend(
    std::shared_ptr<platform::MemoryScreen> screen) {
  return make_capture_backend(std::make_shared<CaptureEngine>(std::move(screen)));
}

}  // namespace orvane::screen_capture
