#include "platform/shell/linux/wm_ping.hpp"

#include <X11/Xlibint.h>

#include "orvane/base/log.hpp"
#include "platform/shell/shell_log.hpp"

namespace orvane::platform::shell {
namespace {

// Xlib calls the hook with no data of its own: one display connection is watched, GDK's.
struct Answering {
  Display* watched = nullptr;
  Display* answers = nullptr;  // used only inside the hook, under the watched display's lock
  Atom protocols = 0;
  Atom ping = 0;
  Bool (*plain)(Display*, XEvent*, xEvent*) = nullptr;
};
Answering g_answering;

// Turns the event off the wire as Xlib does; a ping of one of our windows is answered here
// and goes no further, as GDK would answer it again.
Bool on_client_message(Display* display, XEvent* event, xEvent* wire) {
  const Bool kept = g_answering.plain(display, event, wire);
  if (!kept || display != g_answering.watched || g_answering.answers == nullptr) return kept;
  XClientMessageEvent& m = event->xclient;
  const Window root = DefaultRootWindow(g_answering.answers);
  if (m.message_type != g_answering.protocols || m.format != 32 ||
      static_cast<Atom>(m.data.l[0]) != g_answering.ping || m.window == root) {
    return kept;
  }
  XClientMessageEvent answer = m;
  answer.window = root;
  XSendEvent(g_answering.answers, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             reinterpret_cast<XEvent*>(&answer));
  XFlush(g_answering.answers);
  return False;
}

}  // namespace

void answer_pings_on_arrival(Display* display) {
  if (display == nullptr || g_answering.watched != nullptr) return;
  Display* answers = XOpenDisplay(DisplayString(display));
  if (answers == nullptr) {
    log::emit(log::Level::warn, kTarget,
              "the window manager's pings are answered by GDK: no second display connection");
    return;
  }
  g_answering.answers = answers;
  g_answering.protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  g_answering.ping = XInternAtom(display, "_NET_WM_PING", False);
  XLockDisplay(display);
  g_answering.watched = display;
  g_answering.plain = XESetWireToEvent(display, ClientMessage, &on_client_message);
  XUnlockDisplay(display);
}

void stop_answering_pings() {
  Display* display = g_answering.watched;
  if (display == nullptr) return;
  XLockDisplay(display);
  XESetWireToEvent(display, ClientMessage, g_answering.plain);
  g_answering.watched = nullptr;
  XUnlockDisplay(display);
  XCloseDisplay(g_answering.answers);
  g_answering = Answering{};
}

}  // namespace orvane::platform::shell
