// The drag proxy on X11: a screen-wide override-redirect window, nearly transparent,
// takes the injected press; from then on its bounding and input shapes are empty (it shows
// nothing and hit-testing sees what lies below), the press's implicit grab brings it the
// pointer's motion and release, and it speaks the XDND source side: enter, position and
// leave to the XDND-aware window under the pointer, drop on release when that window
// accepted, and the text/uri-list of the selection XdndSelection when asked. A release that
// comes before the window under the pointer has answered the last position waits for that
// answer, as the protocol has it: a quick hand, or a busy target, still drops.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/local_input/drag.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_resources.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#undef Status

namespace orvane::platform {
namespace {

constexpr long kProxyXdndVersion = 5;
// How long a drop may wait for the target to say it finished.
constexpr auto kFinishWait = std::chrono::seconds(60);
// How long a release may wait for the target's answer to the last position.
constexpr auto kStatusWait = std::chrono::seconds(10);

struct ProxyAtoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, uri_list, targets,
      action_copy, opacity, wm_state;
};

void send_xdnd(Display* dpy, ::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(dpy, to, False, NoEventMask, &ev);
}

class ProxyRun {
 public:
  ProxyRun(x11::Connection& conn, const DragProxyHooks& hooks) : c_(conn), hooks_(hooks) {
    a_ = {c_.atom("XdndAware"),     c_.atom("XdndEnter"),     c_.atom("XdndPosition"),
          c_.atom("XdndStatus"),    c_.atom("XdndLeave"),     c_.atom("XdndDrop"),
          c_.atom("XdndFinished"),  c_.atom("XdndSelection"), c_.atom("text/uri-list"),
          c_.atom("TARGETS"),       c_.atom("XdndActionCopy"), c_.atom("_NET_WM_WINDOW_OPACITY"),
          c_.atom("WM_STATE")};
  }

  Result<DragProxyEnd> run() {
    Display* dpy = c_.dpy();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixmap = None;
    attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    const int w = DisplayWidth(dpy, c_.screen()), h = DisplayHeight(dpy, c_.screen());
    if (w <= 0 || h <= 0) return fail("the proxy window would not go up");
    win_ = XCreateWindow(dpy, c_.root(), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attrs);
    const unsigned long opacity = 0xFFFFFFFFUL / 255;  // 1 of 255
    XChangeProperty(dpy, win_, a_.opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&opacity), 1);
    XMapRaised(dpy, win_);
    if (c_.sync_errors() != 0) {
      XDestroyWindow(dpy, win_);
      XSync(dpy, False);
      return fail("the proxy window would not go up");
    }
    if (hooks_.up) hooks_.up(static_cast<std::uint32_t>(win_));
    loop();
    if (target_ != 0 && !dropped_sent_) {
      send_xdnd(dpy, target_, a_.leave, static_cast<long>(win_), 0, 0, 0, 0);
    }
    XDestroyWindow(dpy, win_);
    XSync(dpy, False);
    return end_;
  }

 private:
  void loop() {
    Display* dpy = c_.dpy();
    std::optional<std::chrono::steady_clock::time_point> finish_by;
    for (;;) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle(ev);
        if (over_) return;
      }
      if (hooks_.cancelled && hooks_.cancelled()) return;
      if (!end_.started && hooks_.held_start && hooks_.held_start()) take_held_button();
      if (over_) return;
      if (dropped_sent_) {
        if (!finish_by) finish_by = std::chrono::steady_clock::now() + kFinishWait;
        if (std::chrono::steady_clock::now() >= *finish_by) return;
      } else if (released_ && std::chrono::steady_clock::now() >= status_by_) {
        return;  // the target never answered: it is left
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }

  void handle(XEvent& ev) {
    Display* dpy = c_.dpy();
    switch (ev.type) {
      case ButtonPress:
        if (ev.xbutton.window != win_ || ev.xbutton.button != 1 || end_.started) return;
        if (hooks_.pressed && !hooks_.pressed()) return;
        // The press's grab stays.
        begin(ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.time);
        return;
      case MotionNotify:
        if (!end_.started || dropped_sent_ || released_) return;
        moved(ev.xmotion.x_root, ev.xmotion.y_root, ev.xmotion.time);
        return;
      case ButtonRelease:
        if (!end_.started || ev.xbutton.button != 1 || dropped_sent_ || released_) return;
        XUngrabKeyboard(dpy, ev.xbutton.time);
        if (target_ != 0 && awaiting_status_) {
          // The target has not answered the last position yet: its answer decides.
          released_ = true;
          release_time_ = ev.xbutton.time;
          status_by_ = std::chrono::steady_clock::now() + kStatusWait;
        } else if (target_ != 0 && accepted_) {
          drop(ev.xbutton.time);
        } else {
          over_ = true;
        }
        return;
      case KeyPress:
        if (end_.started && XLookupKeysym(&ev.xkey, 0) == XK_Escape && !dropped_sent_) {
          XUngrabKeyboard(dpy, ev.xkey.time);
          XUngrabPointer(dpy, ev.xkey.time);
          over_ = true;
        }
        return;
      case ClientMessage:
        if (ev.xclient.window != win_) return;
        if (ev.xclient.message_type == a_.status &&
            static_cast<::Window>(ev.xclient.data.l[0]) == target_) {
          accepted_ = (ev.xclient.data.l[1] & 1) != 0;
          awaiting_status_ = false;
          if (released_ && !dropped_sent_) {
            // The pointer's last place before the release is asked first, then the answer
            // to it decides.
            if (pending_) {
              send_position(pending_x_, pending_y_, pending_time_);
            } else if (accepted_) {
              drop(release_time_);
            } else {
              over_ = true;
            }
          } else if (pending_ && !dropped_sent_) {
            send_position(pending_x_, pending_y_, pending_time_);
          }
        } else if (ev.xclient.message_type == a_.finished) {
          end_.dropped = ev.xclient.data.l[1] & 1;
          over_ = true;
        }
        return;
      case SelectionRequest:
        answer(ev.xselectionrequest);
        return;
      default:
        return;
    }
  }

  // The drag starts from the button the hand already holds: the proxy takes the pointer as
  // soon as nothing else holds it; a button that came up first ends the proxy.
  void take_held_button() {
    Display* dpy = c_.dpy();
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, c_.root(), &root, &child, &x, &y, &wx, &wy, &mask)) return;
    if ((mask & Button1Mask) == 0) {
      over_ = true;
      return;
    }
    const int grabbed = XGrabPointer(dpy, win_, False,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (grabbed != GrabSuccess) return;
    begin(x, y, CurrentTime);
  }

  // From the press (or the held button) on: nothing shown and nothing hit-tested, the
  // keyboard taken for Escape, and the drag's selection owned.
  void begin(int x, int y, Time time) {
    Display* dpy = c_.dpy();
    end_.started = true;
    XShapeCombineRectangles(dpy, win_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XShapeCombineRectangles(dpy, win_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XGrabKeyboard(dpy, win_, False, GrabModeAsync, GrabModeAsync, time);
    XSetSelectionOwner(dpy, a_.selection, win_, time);
    XFlush(dpy);
    moved(x, y, time);
  }

  void moved(int x, int y, Time time) {
    Display* dpy = c_.dpy();
    int version = 0;
    const ::Window target = aware_window_at(x, y, version);
    if (target != target_) {
      if (target_ != 0) send_xdnd(dpy, target_, a_.leave, static_cast<long>(win_), 0, 0, 0, 0);
      target_ = target;
      accepted_ = false;
      awaiting_status_ = false;
      pending_ = false;
      if (target_ != 0) {
        const long v = std::min<long>(version, kProxyXdndVersion);
        send_xdnd(dpy, target_, a_.enter, static_cast<long>(win_), v << 24,
                  static_cast<long>(a_.uri_list), 0, 0);
      }
    }
    if (target_ != 0) send_position(x, y, time);
    XFlush(dpy);
  }

  void drop(Time time) {
    send_xdnd(c_.dpy(), target_, a_.drop, static_cast<long>(win_), 0, static_cast<long>(time), 0,
              0);
    dropped_sent_ = true;
    XFlush(c_.dpy());
  }

  void send_position(int x, int y, Time time) {
    if (awaiting_status_) {
      pending_ = true;
      pending_x_ = x;
      pending_y_ = y;
      pending_time_ = time;
      return;
    }
    pending_ = false;
    awaiting_status_ = true;
    send_xdnd(c_.dpy(), target_, a_.position, static_cast<long>(win_), 0, (x << 16) | (y & 0xFFFF),
              static_cast<long>(time), static_cast<long>(a_.action_copy));
    XFlush(c_.dpy());
  }

  // The XDND-aware window under a point: the topmost child of the root there (other than
  // the proxy, and honouring input shapes), or the client window inside its frame.
  ::Window aware_window_at(int x, int y, int& version) {
    Display* dpy = c_.dpy();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, c_.root(), &root, &parent, &children, &n)) return 0;
    x11::XMemory<::Window> held(children);
    for (unsigned i = n; i-- > 0;) {
      if (children[i] == win_) continue;
      XWindowAttributes wa{};
      if (!XGetWindowAttributes(dpy, children[i], &wa) || wa.map_state != IsViewable) continue;
      if (x < wa.x || y < wa.y || x >= wa.x + wa.width + 2 * wa.border_width ||
          y >= wa.y + wa.height + 2 * wa.border_width) {
        continue;
      }
      if (!takes_input(children[i], x - wa.x - wa.border_width, y - wa.y - wa.border_width)) {
        continue;
      }
      const ::Window found = aware_in(children[i], 0, version);
      (void)c_.take_error();
      return found;
    }
    (void)c_.take_error();
    return 0;
  }

  bool takes_input(::Window w, int x, int y) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(c_.dpy(), w, ShapeInput, &count, &ordering);
    x11::XMemory<XRectangle> held(rects);
    if (rects == nullptr) return count != 0;
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects[i];
      if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
    }
    return false;
  }

  // The window itself when it is XDND-aware, else the first aware client (WM_STATE)
  // window below it.
  ::Window aware_in(::Window w, int depth, int& version) {
    if (auto v = c_.long_property(w, a_.aware); v && !v->empty()) {
      version = static_cast<int>((*v)[0]);
      return w;
    }
    if (depth > 3) return 0;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(c_.dpy(), w, &root, &parent, &children, &n)) return 0;
    x11::XMemory<::Window> held(children);
    for (unsigned i = n; i-- > 0;) {
      if (const ::Window found = aware_in(children[i], depth + 1, version)) return found;
    }
    return 0;
  }

  void answer(const XSelectionRequestEvent& req) {
    Display* dpy = c_.dpy();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const Atom property = req.property != None ? req.property : req.target;
    if (req.selection == a_.selection && req.target == a_.targets) {
      const Atom list[] = {a_.targets, a_.uri_list};
      XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
      reply.xselection.property = property;
    } else if (req.selection == a_.selection && req.target == a_.uri_list && hooks_.uri_list) {
      if (auto text = hooks_.uri_list()) {
        XChangeProperty(dpy, req.requestor, property, a_.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()),
                        static_cast<int>(text->size()));
        reply.xselection.property = property;
      }
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
    (void)c_.take_error();
  }

  x11::Connection& c_;
  const DragProxyHooks& hooks_;
  ProxyAtoms a_{};
  ::Window win_ = 0;
  ::Window target_ = 0;
  bool accepted_ = false, awaiting_status_ = false, pending_ = false;
  int pending_x_ = 0, pending_y_ = 0;
  Time pending_time_ = CurrentTime;
  bool dropped_sent_ = false, over_ = false;
  bool released_ = false;  // the button came up while the target's answer was awaited
  Time release_time_ = CurrentTime;
  std::chrono::steady_clock::time_point status_by_;
  DragProxyEnd end_;
};

}  // namespace

Result<bool> x11_left_button_held() {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to look at the pointer on");
  ::Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(conn->dpy(), conn->root(), &root, &child, &x, &y, &wx, &wy, &mask)) {
    return fail("the pointer is on another screen");
  }
  return (mask & Button1Mask) != 0;
}

Result<DragProxyEnd> run_x11_drag_proxy(const DragProxyHooks& hooks) {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "the proxy window would not go up");
  ProxyRun run(*conn, hooks);
  return run.run();
}

}  // namespace orvane::platform
