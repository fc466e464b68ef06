#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <mutex>

#include "platform/screen/linux/x11_resources.hpp"

namespace orvane::platform::x11 {

std::unique_ptr<Connection> Connection::open() {
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  std::unique_ptr<Connection> c(new Connection());
  c->dpy_ = dpy;
  c->screen_ = DefaultScreen(dpy);
  c->root_ = RootWindow(dpy, c->screen_);

  int major = 0, minor = 0;
  Bool pixmaps = False;
  c->has_shm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) == True;
  c->has_shm_pixmaps = c->has_shm && pixmaps == True && XShmPixmapFormat(dpy) == ZPixmap;
  if (c->has_shm) c->shm_event_base_ = XShmGetEventBase(dpy);
  int event_base = 0, error_base = 0;
  c->has_render = XRenderQueryExtension(dpy, &event_base, &error_base) == True;
  if (XCompositeQueryExtension(dpy, &event_base, &error_base)) {
    major = 0;
    minor = 2;
    c->has_composite = XCompositeQueryVersion(dpy, &major, &minor) && (major > 0 || minor >= 2);
  }
  c->has_shape = XShapeQueryExtension(dpy, &event_base, &error_base) == True;
  if (XFixesQueryExtension(dpy, &event_base, &error_base)) {
    major = 2;
    minor = 0;
    c->has_xfixes = XFixesQueryVersion(dpy, &major, &minor) && major >= 1;
    c->xfixes_event_base_ = event_base;
  }
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    major = 1;
    minor = 5;
    c->has_randr_monitors =
        XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  }
  capture_errors(dpy, c.get());
  return c;
}

Connection::~Connection() {
  if (dpy_ != nullptr) {
    XCloseDisplay(dpy_);
    release_errors(dpy_);
  }
}

void Connection::note_error(int code) {
  int none = 0;
  error_.compare_exchange_strong(none, code);
}

int Connection::take_error() {
  return error_.exchange(0);
}

int Connection::sync_errors() {
  if (!dead()) XSync(dpy_, False);
  return take_error();
}

bool Connection::compositor_running() {
  Display* dpy = dpy_;
  if (cm_atom_ == None) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
    cm_atom_ = atom(name.c_str());
    if (has_xfixes) {
      XFixesSelectSelectionInput(dpy, root_, cm_atom_,
                                 XFixesSetSelectionOwnerNotifyMask |
                                     XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    // Asked after the changes are followed: a change from here on is reported.
    cm_owned_ = XGetSelectionOwner(dpy, cm_atom_) != None;
    return cm_owned_;
  }
  if (!has_xfixes) return XGetSelectionOwner(dpy, cm_atom_) != None;
  XEvent ev;
  while (XCheckTypedEvent(dpy, xfixes_event_base_ + XFixesSelectionNotify, &ev)) {
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (n.selection != cm_atom_) continue;
    cm_owned_ = n.subtype == XFixesSetSelectionOwnerNotify && n.owner != None;
  }
  return cm_owned_;
}

void Connection::note_shm_put(unsigned long segment) {
  ++shm_puts_[segment];
}

bool Connection::shm_put_pending(unsigned long segment) {
  XEvent ev;
  while (XCheckTypedEvent(dpy_, shm_event_base_ + ShmCompletion, &ev)) {
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(ev);
    auto it = shm_puts_.find(done.shmseg);
    if (it != shm_puts_.end() && --it->second <= 0) shm_puts_.erase(it);
  }
  return shm_puts_.contains(segment);
}

void Connection::forget_shm_puts(unsigned long segment) {
  shm_puts_.erase(segment);
}

Atom Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Atom a = XInternAtom(dpy_, name, False);
  if (a != None) atoms_.emplace(name, a);
  return a;
}

std::string Connection::atom_name(Atom atom) {
  auto it = names_.find(atom);
  if (it != names_.end()) return it->second;
  XMemory<char> text(XGetAtomName(dpy_, atom));
  if (!text) return {};
  std::string name(text.get());
  names_.emplace(atom, name);
  return name;
}

namespace {

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XMemory<unsigned char> data;
};

bool read_property(Connection& c, ::Window w, Atom property, Property& out) {
  if (property == None) return false;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(c.dpy(), w, property, 0, 1 << 20, False, AnyPropertyType,
                                  &out.type, &out.format, &out.count, &after, &data);
  out.data.reset(data);
  return status == Success && out.type != None && out.data;
}

std::string latin1_to_utf8(const unsigned char* data, unsigned long n) {
  std::string out;
  out.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char ch = data[i];
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xc0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<unsigned long>> Connection::long_property(::Window w, Atom property) {
  Property p;
  if (!read_property(*this, w, property, p) || p.format != 32) return std::nullopt;
  // Format-32 items arrive as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(p.data.get());
  return std::vector<unsigned long>(items, items + p.count);
}

std::optional<std::string> Connection::text_property(::Window w, Atom property) {
  Property p;
  if (!read_property(*this, w, property, p) || p.format != 8) return std::nullopt;
  if (p.type == atom("UTF8_STRING")) {
    return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
  }
  if (p.type == XA_STRING) return latin1_to_utf8(p.data.get(), p.count);
  return std::nullopt;
}

std::optional<std::string> Connection::byte_property(::Window w, Atom property) {
  Property p;
  if (!read_property(*this, w, property, p) || p.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p.data.get()), p.count);
}

::Window top_level_of(Connection& c, ::Window w) {
  for (int depth = 0; depth < 32; ++depth) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned n = 0;
    const Status status = XQueryTree(c.dpy(), w, &root, &parent, &children, &n);
    XMemory<::Window> held(children);
    if (!status) return 0;
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

}  // namespace orvane::platform::x11
