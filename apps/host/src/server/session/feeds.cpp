// The host-pointer feed and the arithmetic of sources' 0..1 coordinates.
#include "server/session/feeds.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "hub/hub.hpp"
#include "orvane/json/reader.hpp"
#include "server/net/client_message.hpp"

namespace orvane::session {

namespace {

using namespace std::chrono_literals;
constexpr auto kRectReuse = 250ms;

// The sensors used when nothing was installed: no rectangles, no cursor.
class NoFeedSensors final : public FeedSensors {
 public:
  explicit NoFeedSensors(std::function<std::string()> style) : style_(std::move(style)) {}
  std::optional<FeedRect> source_rect(std::string_view) override { return std::nullopt; }
  std::optional<std::pair<double, double>> cursor_position() override { return std::nullopt; }
  std::optional<FeedShape> poll_shape() override { return std::nullopt; }
  std::string pointer_style() override { return style_ ? style_() : std::string("os"); }
  std::optional<net::host::CursorImage> cursor_image(std::string_view) override {
    return std::nullopt;
  }

 private:
  std::function<std::string()> style_;
};

struct FeedSetup {
  std::mutex mu;
  FeedSensorsFactory factory;
  std::function<std::string()> style;
};

bool positive(const FeedRect& r) {
  return r.width > 0 && r.height > 0;
}

bool reaches_into_unit(const FeedRect& n) {
  return n.x + n.width > 0 && n.y + n.height > 0 && n.x < 1 && n.y < 1;
}

}  // namespace

void set_feed_sensors(hub::Hub& hub, FeedSensorsFactory factory) {
  auto& setup = hub.area<FeedSetup>();
  std::lock_guard lock(setup.mu);
  setup.factory = std::move(factory);
}

void set_pointer_style_reader(hub::Hub& hub, std::function<std::string()> reader) {
  auto& setup = hub.area<FeedSetup>();
  std::lock_guard lock(setup.mu);
  setup.style = std::move(reader);
}

std::unique_ptr<FeedSensors> make_feed_sensors(hub::Hub& hub) {
  auto& setup = hub.area<FeedSetup>();
  FeedSensorsFactory factory;
  std::function<std::string()> style;
  {
    std::lock_guard lock(setup.mu);
    factory = setup.factory;
    style = setup.style;
  }
  if (factory) {
    if (auto made = factory()) return made;
  }
  return std::make_unique<NoFeedSensors>(std::move(style));
}

std::optional<PointerTracker::Sample> PointerTracker::poll(FeedSensors& sensors,
                                                           FeedClock::time_point now) {
  if (!rect_read_at_ || now - *rect_read_at_ >= kRectReuse) {
    rect_ = sensors.source_rect(source_);
    rect_read_at_ = now;
  }
  Sample s;
  if (rect_) {
    const auto at = sensors.cursor_position();
    if (at && positive(*rect_)) {
      s.x = (at->first - rect_->x) / rect_->width;
      s.y = (at->second - rect_->y) / rect_->height;
      s.inside = s.x >= 0 && s.x < 1 && s.y >= 0 && s.y < 1;
      if (!s.inside) s.x = s.y = 0;
    }
  }
  if (last_ == Last::inside && s.inside && s.x == last_x_ && s.y == last_y_) return std::nullopt;
  if (last_ == Last::outside && !s.inside) return std::nullopt;
  last_ = s.inside ? Last::inside : Last::outside;
  last_x_ = s.x;
  last_y_ = s.y;
  return s;
}

std::optional<std::pair<double, double>> map_point_to_source(const PointerTracker* tracker,
                                                             double x, double y, bool clamp) {
  if (tracker == nullptr || !tracker->rect()) return std::nullopt;
  const FeedRect& r = *tracker->rect();
  if (!positive(r)) return std::nullopt;
  const double u = (x - r.x) / r.width;
  const double v = (y - r.y) / r.height;
  if (u >= 0 && u < 1 && v >= 0 && v < 1) return std::pair{u, v};
  if (!clamp) return std::nullopt;
  return std::pair{std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0)};
}

std::optional<FeedRect> rect_in_source(const std::optional<FeedRect>& source,
                                       const FeedRect& rect) {
  if (!source || !positive(*source)) return std::nullopt;
  const FeedRect n{(rect.x - source->x) / source->width, (rect.y - source->y) / source->height,
                   rect.width / source->width, rect.height / source->height};
  if (!reaches_into_unit(n)) return std::nullopt;
  return n;
}

std::optional<std::string> first_time_key(const std::optional<std::string>& key,
                                          std::set<std::string>& sent) {
  if (!key) return std::nullopt;
  if (!sent.insert(*key).second) return std::nullopt;
  return key;
}

namespace slots {
wiring::Slot<std::function<std::unique_ptr<MouseMarks>()>> subscribe_mouse_marks(
    "sessions.subscribe_mouse_marks");
}  // namespace slots

std::optional<net::host::HostMouse> host_mouse_message(const PointerTracker* tracker,
                                                       const MouseMark& mark) {
  using K = MouseMark::Kind;
  if (mark.kind == K::scroll && mark.dx == 0 && mark.dy == 0) return std::nullopt;
  const auto at = map_point_to_source(tracker, mark.x, mark.y, mark.kind == K::up);
  if (!at) return std::nullopt;
  net::host::HostMouse m;
  m.at = net::Point{at->first, at->second};
  switch (mark.kind) {
    case K::down:
      m.kind = "down";
      m.clicks = static_cast<std::int64_t>(mark.clicks);
      break;
    case K::up:
      m.kind = "up";
      break;
    case K::scroll:
      m.kind = "scroll";
      m.dx = mark.dx;
      m.dy = mark.dy;
      break;
  }
  if (mark.kind != K::scroll) {
    m.button = static_cast<net::host::MouseButton>(std::min<std::uint8_t>(mark.button, 3));
  }
  return m;
}

net::host::InputFocus input_focus_message(FeedSensors& sensors,
                                          const std::optional<std::string>& source,
                                          const std::optional<FeedRect>& focus, bool editable,
                                          std::optional<std::uint32_t> process) {
  net::host::InputFocus out;
  if (!source) return out;
  std::optional<FeedRect> inside;
  if (focus) inside = rect_in_source(sensors.source_rect(*source), *focus);
  if (inside) out.rect = net::host::FocusRect{inside->x, inside->y, inside->width, inside->height};
  bool other_window = false;
  if (editable && process && source->starts_with("window:")) {
    const auto owner = sensors.window_process(*source);
    other_window = owner && *owner != *process;
  }
  out.focused = editable && !other_window && (!focus || inside.has_value());
  return out;
}

std::vector<net::HostMessage> HostPointerFeed::step(FeedSensors& sensors,
                                                    const std::vector<std::string>& shown,
                                                    bool admitted, FeedClock::time_point now) {
  std::vector<net::HostMessage> out;
  if (!admitted || shown.empty()) {
    tracker_.reset();
    sample_.reset();
    return out;
  }
  if (!tracker_ || tracker_->source() != shown.front()) {
    tracker_.emplace(shown.front());
    sample_.reset();
    shape_.reset();
  }
  const auto sample = tracker_->poll(sensors, now);
  if (sample) sample_ = sample;
  bool new_shape = false;
  if (auto shape = sensors.poll_shape()) {
    new_shape = true;
    if (auto key = first_time_key(shape->key, sent_shapes_)) {
      if (auto image = sensors.cursor_image(*key)) out.emplace_back(std::move(*image));
    }
    shape_ = std::move(shape);
  }
  std::string style = sensors.pointer_style();
  const bool style_changed = style != last_style_;
  if (style_changed) last_style_ = style;
  if (!style_changed && !new_shape && !sample) return out;
  net::host::HostPointer p;
  if (sample_ && sample_->inside) p.at = net::Point{sample_->x, sample_->y};
  if (shape_) {
    p.cursor = shape_->key;
    if (std::abs(shape_->scale - 1.0) > 0.000001) p.scale = shape_->scale;
  }
  p.kind = std::move(style);
  out.emplace_back(std::move(p));
  return out;
}

}  // namespace orvane::session

namespace orvane::session {

namespace slots {
wiring::Slot<std::function<void(const std::string&)>> acquire_ax_watch("sessions.acquire_ax_watch");
wiring::Slot<std::function<void(const std::string&)>> release_ax_watch("sessions.release_ax_watch");
wiring::Slot<std::function<std::optional<std::string>(hub::Hub&, const std::string&)>>
    client_virtual_monitor_id("sessions.client_virtual_monitor_id");
wiring::Slot<std::function<net::host::DrawOps(hub::Hub&, const std::string&)>> drawing_ops_resync(
    "sessions.drawing_ops_resync");
}  // namespace slots

std::optional<net::host::LoanHidden> loan_hidden_message(FeedSensors& sensors, bool admitted,
                                                         const std::optional<std::string>& monitor,
                                                         const std::vector<std::string>& shown,
                                                         LoanView& view) {
  if (!admitted || !monitor || std::find(shown.begin(), shown.end(), *monitor) == shown.end()) {
    view = LoanView{};
    return std::nullopt;
  }
  if (view.source != monitor) {
    view.windows.clear();
    view.source = monitor;
  }
  auto parts = sensors.protected_windows(*monitor);
  const bool same =
      parts.size() == view.windows.size() &&
      std::equal(parts.begin(), parts.end(), view.windows.begin(),
                 [](const net::host::HiddenWindow& a, const net::host::HiddenWindow& b) {
                   return a.app == b.app && a.parts == b.parts;
                 });
  if (same) return std::nullopt;
  view.windows = parts;
  return net::host::LoanHidden{*monitor, std::move(parts)};
}

void set_ax_watch(std::optional<std::string>& watch, const std::optional<std::string>& wanted) {
  if (watch == wanted) return;
  if (wanted) {
    if (auto acquire = slots::acquire_ax_watch.get()) acquire(*wanted);
  }
  if (watch) {
    if (auto release = slots::release_ax_watch.get()) release(*watch);
  }
  watch = wanted;
}

base::Broadcast<std::optional<std::string>>& ax_change_broadcast() {
  static base::Broadcast<std::optional<std::string>> changes(64);
  return changes;
}
base::BroadcastReceiver<std::optional<std::string>> subscribe_ax_changes() {
  return ax_change_broadcast().subscribe();
}
namespace slots {
wiring::Slot<std::function<AttachPoseReceiver()>> subscribe_attach_poses(
    "sessions.subscribe_attach_poses");
}  // namespace slots

net::host::SavedAreas saved_areas_message(hub::Hub& hub, const std::string& source) {
  net::host::SavedAreas out;
  out.source_id = source;
  if (auto stored = hub.read_setting("saved_areas:" + source)) {
    auto areas = json::decode_text<std::vector<net::SavedArea>>(*stored);
    if (areas.ok()) out.areas = std::move(areas).value();
  }
  return out;
}

}  // namespace orvane::session
