// Reaching a window that may be behind others, on X11: the active window and window
// owners from the window manager's properties, the window at a point from the root's
// children top to bottom, keys by XSendEvent, and text through the accessibility bus.
//
// Every accessibility call runs on the process's AT-SPI worker thread. The worker follows
// focus announcements and remembers, per top-level accessible window, the element that
// last had the focus in it: a toolkit takes the focus state away from the element of a
// window that goes behind another, but keeps it as that window's focus.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/atspi/atspi_worker.hpp"
#include "platform/local_input/window_delivery.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_resources.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#undef Status

namespace orvane::platform {
namespace {

using atspi::Bus;
using atspi::Ref;

constexpr std::string_view kWindowDeliveryLog = "orvane::input";
// How long a caller waits for the AT-SPI thread's answer.
constexpr auto kBusWait = std::chrono::milliseconds(1500);
// How many elements of a window the search for focusable controls looks at.
constexpr int kSearchLimit = 600;

// What identifies a window's accessible frame: its owner, its title and where it is.
struct WindowFacts {
  std::uint32_t process = 0;
  std::string title;
  base::IntRect rect;
};

// One focus announcement: the element and its place in the order they came.
struct Announced {
  Ref element;
  std::uint64_t order = 0;
};

// The remembered focus, touched on the AT-SPI thread only. Announced elements wait in
// `announced` until a look-up places them in their frames; one whose application did not
// answer then (a busy one) waits for the next.
struct FocusMemory {
  std::vector<Announced> announced;
  std::uint64_t next = 0;
  std::map<std::string, Announced> last_focus;  // frame (bus + path) -> element
};

std::string key_of(const Ref& r) { return r.bus + r.path; }

// The top-level accessible (child of the application) that holds an element.
Ref frame_of(Bus& bus, Ref element) {
  for (int depth = 0; depth < 64 && element; ++depth) {
    const Ref parent = bus.parent(element);
    if (!parent) return {};
    if (bus.role(parent) == ATSPI_ROLE_APPLICATION) return element;
    element = parent;
  }
  return {};
}

bool editable(Bus& bus, const Ref& element) {
  const atspi::States s = bus.states(element);
  return s.has(ATSPI_STATE_EDITABLE) && s.has(ATSPI_STATE_SHOWING) &&
         s.has(ATSPI_STATE_SENSITIVE);
}

// The accessible frame of a window: among the frames of the application of the window's
// process, the one of its title nearest to its place; the only frame when none has the
// title.
Ref find_frame(Bus& bus, const WindowFacts& facts) {
  if (facts.process == 0) return {};
  const Ref desktop = Bus::desktop();
  auto apps = bus.children(desktop);
  if (!apps) return {};
  for (const Ref& app : *apps) {
    if (!app || bus.process_id(app) != facts.process) continue;
    auto frames = bus.children(app);
    if (!frames || frames->empty()) continue;
    Ref best;
    long best_distance = -1;
    for (const Ref& f : *frames) {
      if (bus.name(f).value_or("") != facts.title) continue;
      long distance = 0;
      if (auto r = bus.extents(f)) {
        distance = std::labs(static_cast<long>(r->x) - facts.rect.x) +
                   std::labs(static_cast<long>(r->y) - facts.rect.y) +
                   std::labs(static_cast<long>(r->width) - facts.rect.width) +
                   std::labs(static_cast<long>(r->height) - facts.rect.height);
      }
      if (best_distance < 0 || distance < best_distance) {
        best = f;
        best_distance = distance;
      }
    }
    if (best) return best;
    if (frames->size() == 1) return frames->front();
  }
  return {};
}

// Whether some showing, enabled element below `frame` takes the focus.
bool has_focusable(Bus& bus, const Ref& frame) {
  std::deque<Ref> queue{frame};
  int seen = 0;
  while (!queue.empty() && seen < kSearchLimit) {
    const Ref at = queue.front();
    queue.pop_front();
    ++seen;
    if (!(at == frame)) {
      const atspi::States s = bus.states(at);
      if (!s.has(ATSPI_STATE_SHOWING)) continue;
      if (s.has(ATSPI_STATE_FOCUSABLE) && s.has(ATSPI_STATE_SENSITIVE)) return true;
    }
    if (auto kids = bus.children(at)) {
      for (const Ref& k : *kids) queue.push_back(k);
    }
  }
  return false;
}

struct FocusAnswer {
  WindowFocus focus = WindowFocus::window;
  Ref element;
};

// Where keys and characters for the window go (on the AT-SPI thread).
FocusAnswer focus_in(Bus& bus, FocusMemory& memory, const WindowFacts& facts) {
  // An element whose frame could not be read while its application is still on the bus
  // (an application busy for longer than a call may take) is placed by a later look-up; it
  // then gives way to a later announcement in the same frame. Dropped, it left its window
  // without a remembered focus for good.
  std::vector<Announced> unplaced;
  for (const Announced& a : memory.announced) {
    if (const Ref frame = frame_of(bus, a.element)) {
      auto& kept = memory.last_focus[key_of(frame)];
      if (!kept.element || kept.order < a.order) kept = a;
    } else if (bus.process_id(a.element)) {
      unplaced.push_back(a);
    }
  }
  memory.announced = std::move(unplaced);
  const Ref frame = find_frame(bus, facts);
  // A window the bus does not know takes its keys itself.
  if (!frame) return {};
  if (const Ref focused = bus.first_with_state(frame, ATSPI_STATE_FOCUSED)) {
    memory.last_focus[key_of(frame)] = Announced{focused, memory.next++};
    if (editable(bus, focused)) return {WindowFocus::element, focused};
    return {};
  }
  if (auto it = memory.last_focus.find(key_of(frame)); it != memory.last_focus.end()) {
    const Ref element = it->second.element;
    if (frame_of(bus, element) == frame) {
      if (editable(bus, element)) return {WindowFocus::element, element};
      return {};
    }
    memory.last_focus.erase(it);
  }
  if (has_focusable(bus, frame)) return {WindowFocus::none, {}};
  return {};
}

class X11WindowDelivery : public WindowDelivery {
 public:
  explicit X11WindowDelivery(std::unique_ptr<x11::Connection> conn)
      : conn_(std::move(conn)), memory_(std::make_shared<FocusMemory>()) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_input_shape_ = XShapeQueryExtension(conn_->dpy(), &event_base, &error_base) &&
                       XShapeQueryVersion(conn_->dpy(), &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 1));
    atspi::Worker& worker = atspi::Worker::get();
    if (!worker.usable()) {
      log::debug(kWindowDeliveryLog, "no accessibility bus; text reaches backgrounded windows as keys");
      return;
    }
    auto memory = memory_;
    worker.run(
        [memory](Bus& bus) {
          const bool followed =
              bus.follow_state_changes("focused", [memory](const Ref& source, bool set) {
                if (!set) return;
                auto& list = memory->announced;
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const Announced& a) { return a.element == source; }),
                           list.end());
                list.push_back(Announced{source, memory->next++});
                if (list.size() > 64) list.erase(list.begin());
              });
          if (!followed) log::warn(kWindowDeliveryLog, "could not follow focus changes");
        },
        kBusWait);
  }

  bool window_exists(std::uint32_t window) override {
    std::lock_guard lock(mu_);
    return exists(window);
  }

  std::uint32_t window_process(std::uint32_t window) override {
    std::lock_guard lock(mu_);
    return process_of(window);
  }

  std::optional<std::uint32_t> active_window() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return std::nullopt;
    auto v = conn_->long_property(conn_->root(), conn_->atom("_NET_ACTIVE_WINDOW"));
    if (!v || v->empty() || (*v)[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>((*v)[0]);
  }

  std::optional<std::uint32_t> top_level_of(std::uint32_t window) override {
    std::lock_guard lock(mu_);
    if (!exists(window)) return std::nullopt;
    const ::Window top = x11::top_level_of(*conn_, window);
    if (top == 0) return std::nullopt;
    return static_cast<std::uint32_t>(top);
  }

  std::optional<std::uint32_t> top_level_at(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return std::nullopt;
    Display* dpy = conn_->dpy();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, conn_->root(), &root, &parent, &children, &n)) return std::nullopt;
    x11::XMemory<::Window> held(children);
    // The children come bottom to top.
    for (unsigned i = n; i-- > 0;) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
      if (a.map_state != IsViewable) continue;
      const int left = a.x, top = a.y;
      const int right = a.x + a.width + 2 * a.border_width;
      const int bottom = a.y + a.height + 2 * a.border_width;
      if (x < left || y < top || x >= right || y >= bottom) continue;
      if (!takes_input_at(children[i], x - a.x - a.border_width, y - a.y - a.border_width)) {
        continue;
      }
      (void)conn_->take_error();
      return static_cast<std::uint32_t>(children[i]);
    }
    (void)conn_->take_error();
    return std::nullopt;
  }

  WindowFocus focus_of(std::uint32_t window) override {
    auto facts = facts_of(window);
    if (!facts) return WindowFocus::none;
    return ask_focus(*facts).focus;
  }

  Status send_key(std::uint32_t window, std::uint32_t keysym) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    if (!exists(window)) return fail(ErrorKind::not_found, "the window is gone");
    Display* dpy = conn_->dpy();
    const KeyCode code = XKeysymToKeycode(dpy, keysym);
    if (code == 0) return fail(ErrorKind::not_found, "no key of the keyboard types that");
    unsigned state = 0;
    if (XkbKeycodeToKeysym(dpy, code, 0, 0) != keysym &&
        XkbKeycodeToKeysym(dpy, code, 0, 1) == keysym) {
      state = ShiftMask;
    }
    for (const bool down : {true, false}) {
      XEvent ev{};
      XKeyEvent& k = ev.xkey;
      k.type = down ? KeyPress : KeyRelease;
      k.display = dpy;
      k.window = window;
      k.root = conn_->root();
      k.subwindow = None;
      k.time = CurrentTime;
      k.x = k.y = k.x_root = k.y_root = 1;
      k.state = state;
      k.keycode = code;
      k.same_screen = True;
      if (!XSendEvent(dpy, window, True, down ? KeyPressMask : KeyReleaseMask, &ev)) {
        return fail("the key event could not be sent");
      }
    }
    if (int err = conn_->sync_errors(); err != 0) {
      return fail("sending a key failed (X error " + std::to_string(err) + ")");
    }
    return {};
  }

  Status insert_text(std::uint32_t window, std::string_view text) override {
    auto facts = facts_of(window);
    if (!facts) return fail(ErrorKind::not_found, "the window is gone");
    auto points = base::utf8_code_points(text);
    if (!points) return fail(ErrorKind::invalid_input, "the text is not UTF-8");
    struct Answer {
      bool found = false;
      bool inserted = false;
    };
    auto answer = std::make_shared<Answer>();
    auto memory = memory_;
    const std::string copy(text);
    const int count = static_cast<int>(points->size());
    const WindowFacts f = *facts;
    const bool ran = atspi::Worker::get().run(
        [answer, memory, copy, count, f](Bus& bus) {
          const FocusAnswer at = focus_in(bus, *memory, f);
          if (at.focus != WindowFocus::element) return;
          answer->found = true;
          int caret = bus.caret_offset(at.element).value_or(-1);
          if (caret < 0) caret = bus.character_count(at.element).value_or(0);
          answer->inserted = bus.insert_text(at.element, caret, copy);
          if (answer->inserted) (void)bus.set_caret_offset(at.element, caret + count);
        },
        kBusWait);
    if (!ran) return fail(ErrorKind::unavailable, "the accessibility bus did not answer");
    if (!answer->found) {
      return fail(ErrorKind::not_found, "the window has no focused editable element");
    }
    if (!answer->inserted) return fail("the element did not take the text");
    return {};
  }

 private:
  bool exists(std::uint32_t window) {
    if (conn_->dead() || window == 0) return false;
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(conn_->dpy(), window, &a) != 0;
    (void)conn_->take_error();
    return ok;
  }

  std::uint32_t process_of(std::uint32_t window) {
    if (conn_->dead()) return 0;
    auto v = conn_->long_property(window, conn_->atom("_NET_WM_PID"));
    (void)conn_->take_error();
    if (!v || v->empty()) return 0;
    return static_cast<std::uint32_t>((*v)[0]);
  }

  bool takes_input_at(::Window w, int x, int y) {
    if (!has_input_shape_) return true;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(conn_->dpy(), w, ShapeInput, &count, &ordering);
    x11::XMemory<XRectangle> held(rects);
    if (rects == nullptr) return count != 0;  // an error, or an empty input region
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    }
    return false;
  }

  std::optional<WindowFacts> facts_of(std::uint32_t window) {
    std::lock_guard lock(mu_);
    if (!exists(window)) return std::nullopt;
    WindowFacts f;
    f.process = process_of(window);
    f.title = conn_->text_property(window, conn_->atom("_NET_WM_NAME"))
                  .value_or(conn_->text_property(window, XA_WM_NAME).value_or(""));
    XWindowAttributes a{};
    if (XGetWindowAttributes(conn_->dpy(), window, &a)) {
      int rx = 0, ry = 0;
      ::Window child = 0;
      XTranslateCoordinates(conn_->dpy(), window, conn_->root(), 0, 0, &rx, &ry, &child);
      f.rect = base::IntRect{rx, ry, a.width, a.height};
    }
    (void)conn_->take_error();
    return f;
  }

  FocusAnswer ask_focus(const WindowFacts& facts) {
    atspi::Worker& worker = atspi::Worker::get();
    if (!worker.usable()) return {};
    auto answer = std::make_shared<FocusAnswer>();
    auto memory = memory_;
    const bool ran = worker.run(
        [answer, memory, facts](Bus& bus) { *answer = focus_in(bus, *memory, facts); }, kBusWait);
    if (!ran) return {WindowFocus::none, {}};
    return *answer;
  }

  std::mutex mu_;  // the connection
  std::unique_ptr<x11::Connection> conn_;
  bool has_input_shape_ = false;
  std::shared_ptr<FocusMemory> memory_;
};

}  // namespace

Result<std::shared_ptr<WindowDelivery>> x11_window_delivery() {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to deliver input to");
  return std::shared_ptr<WindowDelivery>(std::make_shared<X11WindowDelivery>(std::move(conn)));
}

}  // namespace orvane::platform
