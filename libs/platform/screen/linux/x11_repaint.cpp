#include "platform/screen/linux/x11_repaint.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>

namespace orvane::platform::x11 {
namespace {

bool overlaps(const PaintArea& a, const PaintArea& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// What of `a` lies outside `cut`, as at most four rectangles.
void subtract(const PaintArea& a, const PaintArea& cut, std::vector<PaintArea>& out) {
  if (!overlaps(a, cut)) {
    out.push_back(a);
    return;
  }
  const int top = std::max(a.y, cut.y), bottom = std::min(a.y + a.height, cut.y + cut.height);
  if (cut.y > a.y) out.push_back({a.x, a.y, a.width, cut.y - a.y});
  if (a.y + a.height > bottom) out.push_back({a.x, bottom, a.width, a.y + a.height - bottom});
  if (cut.x > a.x) out.push_back({a.x, top, cut.x - a.x, bottom - top});
  if (a.x + a.width > cut.x + cut.width) {
    out.push_back({cut.x + cut.width, top, a.x + a.width - (cut.x + cut.width), bottom - top});
  }
}

// A child of the root window that left the screen, as the root's substructure reports it.
bool is_going(const XEvent& ev, ::Window root) {
  return (ev.type == UnmapNotify && ev.xunmap.event == root) ||
         (ev.type == DestroyNotify && ev.xdestroywindow.event == root);
}

// Any event of the root's children that the watch asked for.
Bool is_substructure(Display*, XEvent* ev, XPointer root_arg) {
  const ::Window root = *reinterpret_cast<::Window*>(root_arg);
  switch (ev->type) {
    case UnmapNotify:
    case MapNotify:
    case DestroyNotify:
    case CreateNotify:
    case ReparentNotify:
    case ConfigureNotify:
    case GravityNotify:
    case CirculateNotify:
      // Each of these names the window told of, then the window it is about, in that order.
      return ev->xany.window == root && ev->xconfigure.window != root ? True : False;
    default:
      return False;
  }
}

struct WaitArgs {
  ::Window root;
  unsigned long damage;
  int damage_type;
};

// What the wait reads, in the order the server sent it.
Bool is_waited(Display*, XEvent* ev, XPointer arg) {
  const auto& a = *reinterpret_cast<WaitArgs*>(arg);
  if (ev->type == a.damage_type) {
    return reinterpret_cast<const XDamageNotifyEvent*>(ev)->damage == a.damage ? True : False;
  }
  return is_going(*ev, a.root) ? True : False;
}

}  // namespace

RepaintTally::RepaintTally(std::vector<Withdrawn> windows, Clock::duration quiet)
    : quiet_(quiet) {
  for (const auto& w : windows) {
    if (w.area.width <= 0 || w.area.height <= 0) continue;
    areas_.push_back(w.area);
    if (w.top != 0 && !awaits(w.top)) going_.push_back(w.top);
  }
  since_frame_ = areas_;
}

bool RepaintTally::awaits(unsigned long top) const {
  return std::find(going_.begin(), going_.end(), top) != going_.end();
}

void RepaintTally::went(unsigned long top) {
  std::erase(going_, top);
}

void RepaintTally::painted(const PaintArea& r, Clock::time_point at, unsigned long stamp) {
  if (r.width <= 0 || r.height <= 0 || areas_.empty() || !going_.empty()) return;
  if (frames_ > 0 && stamp == frame_stamp_) return;
  // What the frame has still to paint of the areas: each painted rectangle takes its part.
  std::vector<PaintArea> left;
  for (const auto& a : since_frame_) subtract(a, r, left);
  since_frame_.swap(left);
  if (!since_frame_.empty()) return;
  if (++frames_ == 1) first_frame_ = at;
  frame_stamp_ = stamp;
  since_frame_ = areas_;
}

bool RepaintTally::clean(Clock::time_point now) const {
  if (areas_.empty() || frames_ >= 2) return true;
  return frames_ == 1 && now >= first_frame_ + quiet_;
}

std::optional<RepaintTally::Clock::time_point> RepaintTally::clean_by() const {
  if (areas_.empty() || frames_ >= 2) return Clock::time_point{};
  if (frames_ == 1) return first_frame_ + quiet_;
  return std::nullopt;
}

RepaintWatch::RepaintWatch(Connection& c) : c_(c) {
  if (!c.has_damage || c.dead() || !c.compositor_running()) return;
  XWindowAttributes root{};
  if (XGetWindowAttributes(c.dpy(), c.root(), &root) == 0) return;
  // The answer came after the errors of every request sent before: those are not the watch's.
  (void)c.take_error();
  root_mask_ = root.your_event_mask;
  XSelectInput(c.dpy(), c.root(), root_mask_ | SubstructureNotifyMask);
  damage_ = XDamageCreate(c.dpy(), c.root(), XDamageReportRawRectangles);
  // A new damage object reports the whole window as painted once: that is not a frame.
  if (c.sync_errors() != 0) {
    damage_ = 0;
    XSelectInput(c.dpy(), c.root(), root_mask_);
    (void)c.sync_errors();
    return;
  }
  XEvent ev;
  while (XCheckTypedEvent(c.dpy(), c.damage_event_base() + XDamageNotify, &ev)) {
  }
}

RepaintWatch::~RepaintWatch() {
  if (damage_ == 0) return;
  XDamageDestroy(c_.dpy(), damage_);
  XSelectInput(c_.dpy(), c_.root(), root_mask_);
  (void)c_.sync_errors();
  XEvent ev;
  while (XCheckTypedEvent(c_.dpy(), c_.damage_event_base() + XDamageNotify, &ev)) {
  }
  // The root's children's events were the watch's alone.
  if ((root_mask_ & SubstructureNotifyMask) == 0) {
    ::Window root = c_.root();
    while (XCheckIfEvent(c_.dpy(), &ev, is_substructure, reinterpret_cast<XPointer>(&root))) {
    }
  }
}

bool RepaintWatch::wait(std::vector<Withdrawn> windows, std::chrono::milliseconds bound) {
  if (damage_ == 0) return true;
  using Clock = RepaintTally::Clock;
  const auto deadline = Clock::now() + bound;
  Display* dpy = c_.dpy();
  // Only what lies on the screen is painted.
  const int width = DisplayWidth(dpy, c_.screen()), height = DisplayHeight(dpy, c_.screen());
  for (auto& w : windows) {
    PaintArea& a = w.area;
    const int right = std::min(a.x + a.width, width), bottom = std::min(a.y + a.height, height);
    a.x = std::max(a.x, 0);
    a.y = std::max(a.y, 0);
    a.width = right - a.x;
    a.height = bottom - a.y;
  }
  RepaintTally tally(std::move(windows), kRepaintQuiet);
  WaitArgs args{c_.root(), damage_, c_.damage_event_base() + XDamageNotify};
  for (;;) {
    XEvent ev;
    while (XCheckIfEvent(dpy, &ev, is_waited, reinterpret_cast<XPointer>(&args))) {
      if (ev.type == args.damage_type) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        tally.painted({d.area.x, d.area.y, d.area.width, d.area.height}, Clock::now(),
                      d.timestamp);
      } else {
        tally.went(ev.type == UnmapNotify ? ev.xunmap.window : ev.xdestroywindow.window);
      }
    }
    const auto now = Clock::now();
    if (tally.clean(now)) return true;
    if (now >= deadline || c_.dead()) return false;
    auto until = deadline;
    if (const auto by = tally.clean_by()) until = std::min(until, *by);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) > 0) {
      XEventsQueued(dpy, QueuedAfterReading);
    }
  }
}

}  // namespace orvane::platform::x11
