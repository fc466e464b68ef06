// Live feed sensors: one set per session (each keeps its own cursor shape poll).
#include "server/session/live_feeds.hpp"

#include "cursor/registry.hpp"
#include "hub/hub.hpp"
#include "local_input/mouse_tap.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/cursor/cursor.hpp"
#include "platform/screen/screen.hpp"
#include "server/session/feeds.hpp"
#include "window_track/attach_track.hpp"

namespace orvane::session {

namespace {

class LiveFeedSensors final : public FeedSensors {
 public:
  LiveFeedSensors(std::shared_ptr<screen_capture::Displays> displays,
                  std::function<std::string()> style)
      : displays_(std::move(displays)), style_(std::move(style)) {}

  std::optional<FeedRect> source_rect(std::string_view source) override {
    std::optional<screen_capture::SourceRect> rect;
    if (source.starts_with("window:")) {
      if (auto window = displays_->window_bounds_of_source(source)) rect = window->rect;
    } else {
      rect = displays_->display_bounds_of_source(source);
    }
    if (!rect) return std::nullopt;
    return FeedRect{rect->x, rect->y, rect->width, rect->height};
  }
  std::optional<std::uint32_t> window_process(std::string_view source) override {
    auto window = displays_->window_bounds_of_source(source);
    if (!window || window->process_id == 0) return std::nullopt;
    return window->process_id;
  }
  std::optional<std::pair<double, double>> cursor_position() override {
    auto service = cursor::cursor_service();
    if (!service) return std::nullopt;
    auto at = service->pointer_position();
    if (!at) return std::nullopt;
    return std::pair<double, double>(at->first, at->second);
  }
  std::optional<FeedShape> poll_shape() override {
    auto service = cursor::cursor_service();
    if (!service) return std::nullopt;
    auto answer = cursor::poll_cursor_shape(poll_, cursor::cursor_registry(), *service);
    if (!answer.changed || !answer.now) return std::nullopt;
    return FeedShape{answer.now->cursor, answer.now->scale};
  }
  std::string pointer_style() override { return style_ ? style_() : std::string("os"); }
  // X11 has no way for a window to keep itself out of screen captures: a lent screen never
  // has protected windows to hide, so the list stays empty (the inherited answer).
  std::optional<net::host::CursorImage> cursor_image(std::string_view key) override {
    auto& registry = cursor::cursor_registry();
    auto meta = registry.lookup(key);
    if (!meta) return std::nullopt;
    auto png = registry.read_shape_file(key);
    if (!png) return std::nullopt;
    net::host::CursorImage image;
    image.id = std::string(key);
    image.name = meta->name;
    image.size_pt = meta->size_pt;
    image.hotspot = meta->hotspot;
    image.png = "data:image/png;base64," + base::base64_encode(*png);
    return image;
  }

 private:
  std::shared_ptr<screen_capture::Displays> displays_;
  std::function<std::string()> style_;
  cursor::CursorShapePoll poll_;
};

class TapMouseMarks final : public MouseMarks {
 public:
  explicit TapMouseMarks(local_input::MouseTap::Subscription sub) : sub_(std::move(sub)) {}
  base::Received<MouseMark> poll() override {
    auto r = sub_.receiver().try_recv();
    base::Received<MouseMark> out;
    out.missed = r.missed;
    switch (r.kind) {
      case base::Received<local_input::PointerEvent>::Kind::value: {
        out.kind = base::Received<MouseMark>::Kind::value;
        const auto& e = *r.value;
        MouseMark m;
        m.kind = static_cast<MouseMark::Kind>(e.kind);
        m.button = e.button;
        m.clicks = e.clicks;
        m.dx = e.dx;
        m.dy = e.dy;
        m.x = e.x;
        m.y = e.y;
        out.value = m;
        break;
      }
      case base::Received<local_input::PointerEvent>::Kind::lagged:
        out.kind = base::Received<MouseMark>::Kind::lagged;
        break;
      case base::Received<local_input::PointerEvent>::Kind::closed:
        out.kind = base::Received<MouseMark>::Kind::closed;
        break;
      case base::Received<local_input::PointerEvent>::Kind::empty:
        out.kind = base::Received<MouseMark>::Kind::empty;
        break;
    }
    return out;
  }

 private:
  local_input::MouseTap::Subscription sub_;
};

}  // namespace

void install_live_mouse_marks(std::shared_ptr<local_input::MouseTap> tap) {
  slots::subscribe_mouse_marks.fill([tap]() -> std::unique_ptr<MouseMarks> {
    if (!tap) return nullptr;
    return std::make_unique<TapMouseMarks>(tap->subscribe());
  });
}

// A session's receiver of the program's attach tracker notices, as the session reads them.
static AttachPoseReceiver attach_pose_receiver() {
  auto rx = std::make_shared<base::BroadcastReceiver<window_track::AttachPosesUpdate>>(
      window_track::attach_tracker().subscribe());
  return [rx]() {
    using K = base::Received<window_track::AttachPosesUpdate>::Kind;
    auto r = rx->try_recv();
    base::Received<AttachPoseNotice> out;
    out.missed = r.missed;
    switch (r.kind) {
      case K::value: {
        out.kind = base::Received<AttachPoseNotice>::Kind::value;
        AttachPoseNotice n;
        n.source = r.value->source;
        n.gone = r.value->gone;
        for (const auto& p : r.value->poses) {
          net::host::AttachPose pose;
          pose.id = p.id;
          pose.frame = {p.frame.x, p.frame.y, p.frame.width, p.frame.height};
          if (p.clip) {
            pose.clip.emplace();
            for (const auto& c : *p.clip) pose.clip->push_back({c.x, c.y, c.width, c.height});
          }
          n.poses.push_back(std::move(pose));
        }
        out.value = std::move(n);
        break;
      }
      case K::lagged:
        out.kind = base::Received<AttachPoseNotice>::Kind::lagged;
        break;
      case K::closed:
        out.kind = base::Received<AttachPoseNotice>::Kind::closed;
        break;
      case K::empty:
        break;
    }
    return out;
  };
}

void install_live_feed_sensors(const std::shared_ptr<hub::Hub>& hub,
                               std::function<std::string()> pointer_style) {
  slots::subscribe_attach_poses.fill(&attach_pose_receiver);
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  set_pointer_style_reader(*hub, pointer_style);
  set_feed_sensors(*hub, [displays, pointer_style]() -> std::unique_ptr<FeedSensors> {
    return std::make_unique<LiveFeedSensors>(displays, pointer_style);
  });
}

}  // namespace orvane::session
