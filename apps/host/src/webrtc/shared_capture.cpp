#include "webrtc/shared_capture.hpp"

#include "hub/hub.hpp"
#include "shared_source/hub_sources.hpp"

namespace orvane::webrtc {

namespace {

SourceErrorCode source_error_of(const screen_capture::CaptureError& e) {
  switch (e.kind()) {
    case screen_capture::CaptureError::Kind::PermissionDenied:
      return SourceErrorCode::PermissionDenied;
    case screen_capture::CaptureError::Kind::Unsupported:
      return SourceErrorCode::Unsupported;
    case screen_capture::CaptureError::Kind::SourceUnavailable:
      return SourceErrorCode::Unavailable;
    case screen_capture::CaptureError::Kind::Failed:
      break;
  }
  return SourceErrorCode::CaptureFailed;
}

class SharedCaptureSubscription : public CaptureSubscription {
 public:
  explicit SharedCaptureSubscription(std::unique_ptr<shared_source::SharedSubscription> sub)
      : sub_(std::move(sub)) {}
  std::optional<Arbitrated> retune(std::optional<Size> max_size, std::uint32_t fps) override {
    std::optional<shared_source::OutputSize> size;
    if (max_size) size = shared_source::OutputSize{max_size->width, max_size->height};
    auto got = sub_->retune(size, fps);
    if (!got) return std::nullopt;
    Arbitrated out{got->fps, std::nullopt};
    if (got->max_output) out.max_size = Size{got->max_output->first, got->max_output->second};
    return out;
  }

 private:
  std::unique_ptr<shared_source::SharedSubscription> sub_;
};

// The captured frame as a mirror picture, sharing its pixels.
std::optional<MirrorFrame> mirror_frame_of(const shared_source::SharedFrame& frame) {
  using Layout = screen_capture::ScreenFrame::Layout;
  if (!frame || (frame->layout != Layout::Bgra && frame->layout != Layout::Bgrx) ||
      frame->width <= 0 || frame->height <= 0)
    return std::nullopt;
  MirrorFrame f;
  f.padded = frame->layout == Layout::Bgrx;
  f.width = static_cast<std::uint32_t>(frame->width);
  f.height = static_cast<std::uint32_t>(frame->height);
  f.stride = f.width * 4;
  f.owner = frame;
  f.bytes = frame->data.data();
  f.byte_count = frame->data.size();
  return f;
}

}  // namespace

SubscribeFn shared_source_subscriber(const std::shared_ptr<hub::Hub>& hub,
                                     std::optional<std::string> client_id) {
  std::weak_ptr<hub::Hub> weak = hub;
  return [weak, client_id = std::move(client_id)](
             const std::string& source_id, const StreamWish& wish,
             FrameSink sink) -> std::variant<SourceSubscription, SourceRefusal> {
    auto h = weak.lock();
    if (!h) return SourceRefusal{SourceErrorCode::Unavailable, "the program is shutting down"};
    screen_capture::CaptureOptions request;
    if (wish.max_size)
      request.output_size = std::pair{wish.max_size->width, wish.max_size->height};
    request.fps = wish.fps;
    // An encoder needs a picture only when the screen changed; it refreshes a still one
    // itself (encoder_feed.cpp).
    request.changes_only = true;
    auto sub = shared_source::subscribe_if_shared(
        *h, client_id, source_id, std::move(request),
        [sink = std::move(sink)](const shared_source::SharedFrame& frame) {
          auto picture = mirror_frame_of(frame);
          return !picture || sink(*picture);
        });
    if (!sub.ok()) return SourceRefusal{source_error_of(sub.error()), sub.error().text()};
    return SourceSubscription(std::make_shared<SharedCaptureSubscription>(std::move(sub.value())));
  };
}

}  // namespace orvane::webrtc
