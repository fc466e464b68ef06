// The drag peek on X11: an override-redirect 48x48 window that says it takes XDND drops,
// answers every position with a refusal, asks the drag's source for text/uri-list when the
// drag enters, and goes away again. The pointer is nudged through XTest so that the
// dragging application hit-tests the window, and put back at the end.
#include <thread>

#include "platform/local_input/drag.hpp"
#include "platform/pointer_input/injected_ledger.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_resources.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status

namespace orvane::platform {
namespace {

constexpr int kPeekSide = 48;
constexpr long kXdndVersion = 5;

struct PeekAtoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, type_list, uri_list,
      property;
};

void send_to(Display* dpy, ::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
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

bool pointer_at(Display* dpy, ::Window root, int& x, int& y) {
  ::Window r = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(dpy, root, &r, &child, &x, &y, &wx, &wy, &mask) != 0;
}

}  // namespace

Result<DragPeekResult> x11_drag_peek(std::chrono::milliseconds limit) {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to peek at drags on");
  Display* dpy = conn->dpy();
  const ::Window root = conn->root();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool xtest = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor) != 0;
  PeekAtoms a{conn->atom("XdndAware"),     conn->atom("XdndEnter"),    conn->atom("XdndPosition"),
              conn->atom("XdndStatus"),    conn->atom("XdndLeave"),    conn->atom("XdndDrop"),
              conn->atom("XdndFinished"),  conn->atom("XdndSelection"), conn->atom("XdndTypeList"),
              conn->atom("text/uri-list"), conn->atom("ORVANE_DRAG_PEEK")};

  int x = 0, y = 0;
  if (!pointer_at(dpy, root, x, y)) return fail("the pointer's place cannot be read");
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = PropertyChangeMask;
  const ::Window win = XCreateWindow(dpy, root, x - kPeekSide / 2, y - kPeekSide / 2, kPeekSide,
                                     kPeekSide, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWEventMask, &attrs);
  const long version = kXdndVersion;
  XChangeProperty(dpy, win, a.aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  XMapRaised(dpy, win);
  if (conn->sync_errors() != 0) {
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return fail("the peek window would not go up");
  }

  DragPeekResult result;
  const int step = x > 0 ? -1 : 1;  // toward the inside of the screen
  auto nudge = [&](int to_x, int to_y) {
    if (!xtest) return;
    XTestFakeMotionEvent(dpy, -1, to_x, to_y, CurrentTime);
    if (conn->sync_errors() == 0) result.nudges++;
  };
  nudge(x + step, y);

  bool done = false;
  ::Window source = 0;
  auto handle = [&](XEvent& ev) {
    if (ev.type == ClientMessage && ev.xclient.window == win) {
      const Atom type = ev.xclient.message_type;
      const auto src = static_cast<::Window>(ev.xclient.data.l[0]);
      if (type == a.enter) {
        source = src;
        result.hit = true;
        bool has_uris = false;
        if ((ev.xclient.data.l[1] & 1) != 0) {
          if (auto list = conn->long_property(src, a.type_list)) {
            for (unsigned long t : *list) has_uris = has_uris || t == a.uri_list;
          }
        } else {
          for (int i = 2; i < 5; ++i) {
            has_uris = has_uris || static_cast<Atom>(ev.xclient.data.l[i]) == a.uri_list;
          }
        }
        if (has_uris) {
          XConvertSelection(dpy, a.selection, a.uri_list, a.property, win, CurrentTime);
        } else {
          done = true;  // it carries no file
        }
      } else if (type == a.position) {
        // Refused; positions keep coming while the drag stays here.
        send_to(dpy, src, a.status, static_cast<long>(win), 2, 0, 0, None);
      } else if (type == a.drop) {
        send_to(dpy, src, a.finished, static_cast<long>(win), 0, None, 0, 0);
      } else if (type == a.leave && src == source && !result.uri_list) {
        done = true;
      }
    } else if (ev.type == SelectionNotify && ev.xselection.requestor == win) {
      if (ev.xselection.property != None) {
        result.uri_list = conn->byte_property(win, ev.xselection.property).value_or("");
        XDeleteProperty(dpy, win, ev.xselection.property);
      } else {
        result.uri_list.reset();
      }
      done = true;
    }
  };
  auto pump = [&] {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      handle(ev);
    }
  };

  const auto start = std::chrono::steady_clock::now();
  int last_x = x, last_y = y;
  for (int round = 0;; ++round) {
    pump();
    if (done || std::chrono::steady_clock::now() - start >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    int px = 0, py = 0;
    if (pointer_at(dpy, root, px, py) && (px != last_x || py != last_y)) {
      XMoveWindow(dpy, win, px - kPeekSide / 2, py - kPeekSide / 2);
      last_x = px;
      last_y = py;
    }
    nudge(round % 2 == 0 ? x + 2 * step : x + step, last_y);
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  // The pointer goes back; the source hears the last refusals before the window goes.
  if (xtest) {
    XTestFakeMotionEvent(dpy, -1, x, last_y, CurrentTime);
    XFlush(dpy);
  }
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(12);
  while (std::chrono::steady_clock::now() < settle) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  return result;
}

Result<bool> x11_cancel_held_drag() {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to call a drag off on");
  Display* dpy = conn->dpy();
  // A grab of our own succeeds only when no application holds the pointer.
  const int grabbed = XGrabPointer(dpy, conn->root(), False, 0, GrabModeAsync, GrabModeAsync,
                                   None, None, CurrentTime);
  if (grabbed == GrabSuccess) {
    XUngrabPointer(dpy, CurrentTime);
    XSync(dpy, False);
    return false;
  }
  const KeyCode escape = XKeysymToKeycode(dpy, XK_Escape);
  if (escape == 0) return fail("no key of the keyboard types Escape");
  // Noted as this program's own, so that a hold of ours that sees the key lets it through
  // instead of taking it for the user's.
  note_faked(FakedKind::key, escape, true);
  XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
  note_faked(FakedKind::key, escape, false);
  XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
  if (int code = conn->sync_errors(); code != 0) {
    return fail("the Escape key could not be pressed (X error " + std::to_string(code) + ")");
  }
  return true;
}

}  // namespace orvane::platform
