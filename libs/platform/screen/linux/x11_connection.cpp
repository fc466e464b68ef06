#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/shape.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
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
  if (XDamageQueryExtension(dpy, &event_base, &error_base)) {
    major = 1;
    minor = 1;
    c->has_damage = XDamageQueryVersion(dpy, &major, &minor) != 0;
    c->damage_event_base_ = event_base;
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

void Connection::take_events() {
  if (dead()) return;
  Display* dpy = dpy_;
  XEventsQueued(dpy, QueuedAfterReading);
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (has_xfixes && cm_atom_ != None && ev.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (n.selection == cm_atom_) {
        cm_owned_ = n.subtype == XFixesSetSelectionOwnerNotify && n.owner != None;
      }
    } else if (has_shm && ev.type == shm_event_base_ + ShmCompletion) {
      const auto& done = reinterpret_cast<const XShmCompletionEvent&>(ev);
      auto it = shm_puts_.find(done.shmseg);
      if (it != shm_puts_.end() && --it->second <= 0) shm_puts_.erase(it);
    }
  }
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

std::optional<std::pair<unsigned, unsigned>> root_size(Connection& c) {
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(c.dpy(), c.root(), &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
  return std::pair{w, h};
}

::Window top_level_of(Connection& c, ::Window w) {
  return top_levels_of(c, {w}).front();
}

namespace {

// The answer to one request of a batch; none when the server answered an error.
template <typename Reply, typename Cookie>
std::unique_ptr<Reply, decltype(&std::free)> answer(
    xcb_connection_t* x, Cookie cookie,
    Reply* (*take)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  Reply* reply = take(x, cookie, &error);
  std::free(error);
  return {reply, &std::free};
}

}  // namespace

std::vector<std::optional<WindowTree>> trees_of(Connection& c,
                                                const std::vector<::Window>& windows) {
  xcb_connection_t* x = XGetXCBConnection(c.dpy());
  std::vector<xcb_query_tree_cookie_t> asked;
  asked.reserve(windows.size());
  for (::Window w : windows) asked.push_back(xcb_query_tree(x, static_cast<xcb_window_t>(w)));
  std::vector<std::optional<WindowTree>> out;
  out.reserve(windows.size());
  for (const auto& cookie : asked) {
    auto reply = answer(x, cookie, &xcb_query_tree_reply);
    if (!reply) {
      out.emplace_back();
      continue;
    }
    WindowTree tree;
    tree.root = reply->root;
    tree.parent = reply->parent;
    const xcb_window_t* kids = xcb_query_tree_children(reply.get());
    tree.children.assign(kids, kids + xcb_query_tree_children_length(reply.get()));
    out.emplace_back(std::move(tree));
  }
  return out;
}

std::vector<std::optional<std::vector<unsigned long>>> long_properties(
    Connection& c, const std::vector<::Window>& windows, Atom property) {
  std::vector<std::optional<std::vector<unsigned long>>> out(windows.size());
  if (property == None) return out;
  xcb_connection_t* x = XGetXCBConnection(c.dpy());
  std::vector<xcb_get_property_cookie_t> asked;
  asked.reserve(windows.size());
  for (::Window w : windows) {
    asked.push_back(xcb_get_property(x, 0, static_cast<xcb_window_t>(w),
                                     static_cast<xcb_atom_t>(property), XCB_GET_PROPERTY_TYPE_ANY,
                                     0, 1 << 20));
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    auto reply = answer(x, asked[i], &xcb_get_property_reply);
    if (!reply || reply->type == XCB_NONE || reply->format != 32) continue;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    out[i].emplace(items, items + n);
  }
  return out;
}

std::vector<std::optional<WindowLook>> looks_of(Connection& c,
                                                const std::vector<::Window>& windows) {
  xcb_connection_t* x = XGetXCBConnection(c.dpy());
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
  asked.reserve(windows.size());
  for (::Window w : windows) {
    const auto id = static_cast<xcb_window_t>(w);
    asked.emplace_back(xcb_get_window_attributes(x, id), xcb_get_geometry(x, id));
  }
  std::vector<std::optional<WindowLook>> out;
  out.reserve(windows.size());
  for (const auto& [attributes_cookie, geometry_cookie] : asked) {
    auto attributes = answer(x, attributes_cookie, &xcb_get_window_attributes_reply);
    auto geometry = answer(x, geometry_cookie, &xcb_get_geometry_reply);
    if (!attributes || !geometry) {
      out.emplace_back();
      continue;
    }
    WindowLook look;
    look.x = geometry->x;
    look.y = geometry->y;
    look.width = geometry->width;
    look.height = geometry->height;
    look.border = geometry->border_width;
    look.depth = geometry->depth;
    look.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    look.input_only = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    look.override_redirect = attributes->override_redirect != 0;
    out.emplace_back(look);
  }
  return out;
}

std::vector<std::optional<std::vector<ShapeRect>>> bounding_shapes_of(
    Connection& c, const std::vector<::Window>& windows) {
  xcb_connection_t* x = XGetXCBConnection(c.dpy());
  std::vector<xcb_shape_get_rectangles_cookie_t> asked;
  asked.reserve(windows.size());
  for (::Window w : windows) {
    asked.push_back(
        xcb_shape_get_rectangles(x, static_cast<xcb_window_t>(w), XCB_SHAPE_SK_BOUNDING));
  }
  std::vector<std::optional<std::vector<ShapeRect>>> out;
  out.reserve(windows.size());
  for (const auto& cookie : asked) {
    auto reply = answer(x, cookie, &xcb_shape_get_rectangles_reply);
    if (!reply) {
      out.emplace_back();
      continue;
    }
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply.get());
    const int n = xcb_shape_get_rectangles_rectangles_length(reply.get());
    std::vector<ShapeRect> shape;
    shape.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    out.emplace_back(std::move(shape));
  }
  return out;
}

std::vector<std::optional<AreaPicture>> pictures_of(Connection& c,
                                                    const std::vector<AreaAsked>& areas) {
  xcb_connection_t* x = XGetXCBConnection(c.dpy());
  std::vector<xcb_get_image_cookie_t> asked;
  asked.reserve(areas.size());
  for (const AreaAsked& a : areas) {
    asked.push_back(xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                  static_cast<xcb_drawable_t>(a.drawable),
                                  static_cast<std::int16_t>(a.x), static_cast<std::int16_t>(a.y),
                                  static_cast<std::uint16_t>(a.width),
                                  static_cast<std::uint16_t>(a.height), ~0u));
  }
  const xcb_setup_t* setup = xcb_get_setup(x);
  const bool lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // The pixel layout of a depth: bits per pixel and how rows are padded.
  auto format_of = [setup](std::uint8_t depth) -> const xcb_format_t* {
    const xcb_format_t* f = xcb_setup_pixmap_formats(setup);
    const int n = xcb_setup_pixmap_formats_length(setup);
    for (int i = 0; i < n; ++i) {
      if (f[i].depth == depth) return &f[i];
    }
    return nullptr;
  };
  std::vector<std::optional<AreaPicture>> out;
  out.reserve(areas.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(x, asked[i], &error);
    std::free(error);
    AreaPicture picture;
    picture.reply = std::unique_ptr<void, void (*)(void*)>(reply, &std::free);
    const xcb_format_t* format = reply != nullptr ? format_of(reply->depth) : nullptr;
    if (format == nullptr || format->bits_per_pixel != 32 || !lsb_first ||
        format->scanline_pad == 0) {
      out.emplace_back();
      continue;
    }
    const std::size_t pad = format->scanline_pad;
    const std::size_t stride =
        (static_cast<std::size_t>(areas[i].width) * 32 + pad - 1) / pad * pad / 8;
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply)) <
        stride * static_cast<std::size_t>(areas[i].height)) {
      out.emplace_back();
      continue;
    }
    picture.pixels = xcb_get_image_data(reply);
    picture.stride = stride;
    out.emplace_back(std::move(picture));
  }
  return out;
}

std::vector<::Window> top_levels_of(Connection& c, const std::vector<::Window>& windows) {
  std::vector<::Window> out(windows.size(), 0);
  // The windows still climbing, each with where it has got to.
  std::vector<std::size_t> climbing;
  std::vector<::Window> at;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    climbing.push_back(i);
    at.push_back(windows[i]);
  }
  for (int depth = 0; depth < 32 && !climbing.empty(); ++depth) {
    const auto trees = trees_of(c, at);
    std::vector<std::size_t> still;
    std::vector<::Window> next;
    for (std::size_t k = 0; k < climbing.size(); ++k) {
      if (!trees[k]) continue;  // gone: 0
      const ::Window parent = trees[k]->parent;
      if (parent == trees[k]->root || parent == 0) {
        out[climbing[k]] = at[k];
      } else {
        still.push_back(climbing[k]);
        next.push_back(parent);
      }
    }
    climbing.swap(still);
    at.swap(next);
  }
  return out;
}

}  // namespace orvane::platform::x11
