// What a session tells its client about the first source it shows, unasked: where the
// host's pointer is in that source (0..1 across it), which cursor picture is in use, and
// the host's pointer style. The task polls these every 16 ms; unchanged states send
// nothing and each cursor picture travels once per session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/sync.hpp"
#include "server/net/host_message.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::session {

struct FeedRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The cursor shape the host shows: its registry key and scale.
struct FeedShape {
  std::string key;
  double scale = 1.0;
};

// Where the feeds read the host: source rectangles, the cursor, its shape and the
// pointer style. The live one reads the X server and the cursor registry.
class FeedSensors {
 public:
  virtual ~FeedSensors() = default;
  // A "window:" id's window rectangle, else the display's; none when it has none.
  virtual std::optional<FeedRect> source_rect(std::string_view source) = 0;
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  // A new shape since the last poll of this session (none when unchanged or unknown).
  virtual std::optional<FeedShape> poll_shape() = 0;
  virtual std::string pointer_style() = 0;
  // "cursor-image" for a shape key; none for a key not in the registry or an unreadable
  // picture.
  virtual std::optional<net::host::CursorImage> cursor_image(std::string_view key) = 0;
  // The windows on a display that keep themselves out of screen captures, front to back,
  // each with the parts of it that show on the display (0..1 across it). X11 cannot keep a
  // window out of a capture, so on this desktop the list is always empty.
  // The process that owns a "window:" source's window, when the window tells.
  virtual std::optional<std::uint32_t> window_process(std::string_view source) {
    (void)source;
    return std::nullopt;
  }
  virtual std::vector<net::host::HiddenWindow> protected_windows(std::string_view display) {
    (void)display;
    return {};
  }
};

// Makes the sensors of one session.
using FeedSensorsFactory = std::function<std::unique_ptr<FeedSensors>()>;
// The sensors sessions of this Hub use (the live ones unless replaced).
void set_feed_sensors(hub::Hub& hub, FeedSensorsFactory factory);
std::unique_ptr<FeedSensors> make_feed_sensors(hub::Hub& hub);
// Reads the host pointer style from elsewhere in the program ("os" until set).
void set_pointer_style_reader(hub::Hub& hub, std::function<std::string()> reader);

using FeedClock = std::chrono::steady_clock;

// The pointer as seen in one source; its rectangle is re-read at most every 250 ms.
class PointerTracker {
 public:
  explicit PointerTracker(std::string source) : source_(std::move(source)) {}
  const std::string& source() const { return source_; }
  const std::optional<FeedRect>& rect() const { return rect_; }
  struct Sample {
    bool inside = false;
    double x = 0, y = 0;
  };
  // The new sample, or none when it is unchanged (staying outside is no change).
  std::optional<Sample> poll(FeedSensors& sensors, FeedClock::time_point now);

 private:
  enum class Last { none, inside, outside };
  std::string source_;
  std::optional<FeedRect> rect_;
  std::optional<FeedClock::time_point> rect_read_at_;
  Last last_ = Last::none;
  double last_x_ = 0, last_y_ = 0;
};

// A screen point in the tracker's source, 0..1; a release asks for `clamp` so it lands on
// the source's edge when outside.
std::optional<std::pair<double, double>> map_point_to_source(const PointerTracker* tracker,
                                                             double x, double y, bool clamp);
// A screen rectangle in a source's 0..1 coordinates when it reaches into the source.
std::optional<FeedRect> rect_in_source(const std::optional<FeedRect>& source, const FeedRect& rect);
// The key the first time it is seen in `sent` (marking it), none after.
std::optional<std::string> first_time_key(const std::optional<std::string>& key,
                                          std::set<std::string>& sent);

class PointerTracker;

// A button or wheel event of the host's own mouse, at a screen position.
struct MouseMark {
  enum class Kind : std::uint8_t { down, up, scroll };
  Kind kind = Kind::down;
  std::uint8_t button = 0;   // 0 left, 1 right, 2 middle, 3 other
  std::uint64_t clicks = 0;  // presses only
  double dx = 0, dy = 0;     // scrolls only
  double x = 0, y = 0;
};
// A session's subscription to the host's mouse events.
class MouseMarks {
 public:
  virtual ~MouseMarks() = default;
  virtual base::Received<MouseMark> poll() = 0;
};
namespace slots {
// Subscribes to the host's mouse events; none where they cannot be watched.
extern wiring::Slot<std::function<std::unique_ptr<MouseMarks>()>> subscribe_mouse_marks;
}  // namespace slots

// "host-mouse" for a mark in the tracker's source: a release outside lands on the edge,
// a press or scroll outside is not sent, nor a scroll of zero on both axes.
std::optional<net::host::HostMouse> host_mouse_message(const PointerTracker* tracker,
                                                       const MouseMark& mark);

// "input-focus" for a shown source: the host focus belongs to it when it takes text
// (`editable`), is not in another program's window than a window source's (when the
// focused `process` and the window's are known) and its rectangle, when known, reaches
// into the source; that rectangle is sent in the source's 0..1 coordinates only then.
net::host::InputFocus input_focus_message(FeedSensors& sensors,
                                          const std::optional<std::string>& source,
                                          const std::optional<FeedRect>& focus, bool editable,
                                          std::optional<std::uint32_t> process = std::nullopt);

// The session's host-pointer feed: one step per 16 ms tick answers the messages to send
// ("cursor-image" first, then "host-pointer").
class HostPointerFeed {
 public:
  std::vector<net::HostMessage> step(FeedSensors& sensors, const std::vector<std::string>& shown,
                                     bool admitted, FeedClock::time_point now);
  const PointerTracker* tracker() const { return tracker_ ? &*tracker_ : nullptr; }

 private:
  std::optional<PointerTracker> tracker_;
  std::optional<PointerTracker::Sample> sample_;
  std::optional<FeedShape> shape_;
  std::set<std::string> sent_shapes_;
  std::string last_style_;
};

// ---- lent screens ----

// What a session last told its client about the protected windows on its virtual monitor.
struct LoanView {
  std::vector<net::host::HiddenWindow> windows;
  std::optional<std::string> source;
};
// "loan-hidden" when the client shows its own virtual monitor (`monitor`, once it is
// ready) and the protected windows on it differ from what was last sent; the view is
// cleared while the monitor is not shown, so showing it again sends the current list.
std::optional<net::host::LoanHidden> loan_hidden_message(FeedSensors& sensors, bool admitted,
                                                         const std::optional<std::string>& monitor,
                                                         const std::vector<std::string>& shown,
                                                         LoanView& view);

// ---- accessibility watches and process-wide notices ----

namespace slots {
// Take and give back one reference on a source's entry of the process-wide accessibility
// watch table (a watched source's tree is kept read while its windows change). Unfilled:
// nothing is watched.
extern wiring::Slot<std::function<void(const std::string&)>> acquire_ax_watch;
extern wiring::Slot<std::function<void(const std::string&)>> release_ax_watch;
// The source id of the client's virtual monitor once it is ready; unfilled: none.
extern wiring::Slot<std::function<std::optional<std::string>(hub::Hub&, const std::string&)>>
    client_virtual_monitor_id;
// A full "draw-ops" of a source: every operation since the start.
extern wiring::Slot<std::function<net::host::DrawOps(hub::Hub&, const std::string&)>>
    drawing_ops_resync;
}  // namespace slots

// Keeps `watch` on `wanted`: a reference is taken on a new source before the old one is
// given back; the same source changes nothing.
void set_ax_watch(std::optional<std::string>& watch, const std::optional<std::string>& wanted);

// The accessibility cache's change notices (the source that changed, none for all).
base::Broadcast<std::optional<std::string>>& ax_change_broadcast();
base::BroadcastReceiver<std::optional<std::string>> subscribe_ax_changes();

// The attach tracker's pose notices of one source.
struct AttachPoseNotice {
  std::string source;
  std::vector<net::host::AttachPose> poses;
  std::vector<std::string> gone;
};
// One session's receiver of them: the next notice, lagged, closed or nothing yet.
using AttachPoseReceiver = std::function<base::Received<AttachPoseNotice>()>;
namespace slots {
// A new receiver of the attach tracker's notices; unfilled: none arrive.
extern wiring::Slot<std::function<AttachPoseReceiver()>> subscribe_attach_poses;
}  // namespace slots

// "saved-areas" with the area the host keeps for the source (none stored, or a stored
// value that does not read: no areas).
net::host::SavedAreas saved_areas_message(hub::Hub& hub, const std::string& source);

}  // namespace orvane::session
