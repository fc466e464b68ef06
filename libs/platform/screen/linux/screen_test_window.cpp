// A window of known colours for the screen tests, in a process of its own (the capture
// code leaves the windows of its own process out).
//
//   orvane_screen_test_window TITLE X Y WIDTH HEIGHT TL TR BL BR [override|above]
//
// paints the four quadrants of its client area in the colours TL, TR, BL and BR (hex
// RRGGBB) at the requested place, sets _NET_WM_PID, and prints "ready <window id>" once
// it is shown and painted. It repaints on exposure and ends when its standard input
// closes or reads "quit". "override" makes it an override-redirect window that the
// window manager leaves alone; "above" asks the window manager to keep it above the others
// and off the task bar.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned long colour(const char* hex) {
  return std::strtoul(hex, nullptr, 16) & 0xffffff;
}

void paint(Display* dpy, Window w, GC gc, int width, int height, const unsigned long* colours) {
  int hw = width / 2, hh = height / 2;
  const int xs[4] = {0, hw, 0, hw}, ys[4] = {0, 0, hh, hh};
  const int ws[4] = {hw, width - hw, hw, width - hw}, hs[4] = {hh, hh, height - hh, height - hh};
  for (int i = 0; i < 4; ++i) {
    XSetForeground(dpy, gc, colours[i]);
    XFillRectangle(dpy, w, gc, xs[i], ys[i], static_cast<unsigned>(ws[i]),
                   static_cast<unsigned>(hs[i]));
  }
  XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10) {
    std::fprintf(stderr, "usage: %s TITLE X Y WIDTH HEIGHT TL TR BL BR [override|above]\n",
                 argv[0]);
    return 2;
  }
  const char* title = argv[1];
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  int width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  unsigned long colours[4] = {colour(argv[6]), colour(argv[7]), colour(argv[8]), colour(argv[9])};
  bool override_redirect = argc > 10 && std::strcmp(argv[10], "override") == 0;
  bool above = argc > 10 && std::strcmp(argv[10], "above") == 0;

  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = override_redirect ? True : False;
  attrs.background_pixel = colours[0];
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  Window w = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, w, title);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::strlen(title)));
  long pid = static_cast<long>(getpid());
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(dpy, w, &hints);
  if (above) {
    Atom state[2] = {XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False),
                     XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False)};
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  }
  GC gc = XCreateGC(dpy, w, 0, nullptr);
  XMapRaised(dpy, w);

  bool mapped = false, painted = false, announced = false;
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify) mapped = true;
      if (ev.type == Expose && ev.xexpose.count == 0) {
        paint(dpy, w, gc, width, height, colours);
        painted = true;
      }
    }
    if (mapped && painted && !announced) {
      std::printf("ready %lu\n", static_cast<unsigned long>(w));
      std::fflush(stdout);
      announced = true;
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, 200) < 0) break;
    if (fds[1].revents != 0) {
      char buf[64];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0 || std::strncmp(buf, "quit", 4) == 0) break;
    }
  }
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  return 0;
}
