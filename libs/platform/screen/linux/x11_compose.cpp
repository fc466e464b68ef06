#include "platform/screen/linux/x11_compose.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include "platform/screen/linux/x11_resources.hpp"

namespace orvane::platform::x11 {
namespace {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

Box intersect(const Box& a, const Box& b) {
  const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const int r = std::min(a.x + a.w, b.x + b.w), btm = std::min(a.y + a.h, b.y + b.h);
  return {l, t, std::max(0, r - l), std::max(0, btm - t)};
}

// Lays the part `box` of the image (32 bits a pixel, little-endian B, G, R, A/X) read of
// `read`, which holds it, over `out`; both lie inside the area. With alpha it is
// premultiplied source-over; without, a copy.
void lay(std::vector<std::uint8_t>& out, const ScreenRect& area, const Box& box, const Box& read,
         const XImage& image, bool alpha) {
  for (int row = 0; row < box.h; ++row) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(image.data) +
                      std::size_t(box.y - read.y + row) * image.bytes_per_line +
                      std::size_t(box.x - read.x) * 4;
    std::uint8_t* dst =
        out.data() +
        ((std::size_t(box.y - area.y + row) * area.width) + std::size_t(box.x - area.x)) * 4;
    if (!alpha) {
      // A copy with the fourth byte made opaque, a word at a time.
      for (int col = 0; col < box.w; ++col, src += 4, dst += 4) {
        std::uint32_t px;
        std::memcpy(&px, src, 4);
        px |= 0xff000000u;
        std::memcpy(dst, &px, 4);
      }
      continue;
    }
    for (int col = 0; col < box.w; ++col, src += 4, dst += 4) {
      const unsigned a = src[3];
      for (int k = 0; k < 3; ++k) {
        dst[k] =
            static_cast<std::uint8_t>(std::min(255u, src[k] + (dst[k] * (255u - a) + 127) / 255));
      }
      dst[3] = 255;
    }
  }
}

// Reads a box of a drawable whose origin lies at (ox, oy) on the screen; null when the
// server refuses or the layout is not 32 bits a pixel.
// (A request that is answered is checked without a sync of its own: the server has
// reported every error of the requests before it by the time its answer is read.)
Image read_box(Connection& c, Drawable d, int ox, int oy, const Box& box) {
  Image image(XGetImage(c.dpy(), d, box.x - ox, box.y - oy, unsigned(box.w), unsigned(box.h),
                        AllPlanes, ZPixmap));
  if (c.take_error() != 0 || !image) return nullptr;
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return nullptr;
  return image;
}

// The parts of `box` where the window shows: its bounding shape, which is the window with
// its border unless the window was cut to a shape (as a surface that shows only what it
// paints is without a compositing manager). Its Composite pixmap still holds the whole
// window, what lies outside the shape included. None when the window is gone.
std::optional<std::vector<Box>> shown_parts(Connection& c, ::Window w, const WindowLook& a,
                                            const Box& box) {
  if (!c.has_shape) return std::vector<Box>{box};
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(c.dpy(), w, ShapeBounding, &count, &ordering);
  XMemory<XRectangle> held(rects);
  if (c.take_error() != 0) return std::nullopt;
  // The shape's rectangles are relative to the window's origin, inside its border.
  const int ox = a.x + a.border, oy = a.y + a.border;
  std::vector<Box> parts;
  for (int i = 0; i < count; ++i) {
    const Box part = intersect(box, {ox + rects[i].x, oy + rects[i].y, rects[i].width,
                                     rects[i].height});
    if (part.w > 0 && part.h > 0) parts.push_back(part);
  }
  return parts;
}

}  // namespace

ReadResult compose_area(Connection& c, const ScreenRect& area,
                        const std::vector<std::uint32_t>& leave_out) {
  if (!c.has_composite) return {ReadResult::Outcome::unavailable, {}, "no Composite extension"};
  if (area.width <= 0 || area.height <= 0) {
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }
  Display* dpy = c.dpy();
  std::set<::Window> skip;
  std::vector<::Window> left_out;
  for (auto id : leave_out) {
    if (id == 0) continue;
    skip.insert(id);
    left_out.push_back(id);
  }
  for (const ::Window top : top_levels_of(c, left_out)) {
    if (top != 0) skip.insert(top);
  }
  // Windows that are gone leave their errors behind, and requests made before this look may
  // still have theirs on the way: none is taken for a window's below.
  (void)c.sync_errors();
  ReadResult r;
  Picture& p = r.picture;
  p.width = area.width;
  p.height = area.height;
  std::vector<std::uint8_t> out(std::size_t(area.width) * area.height * 4, 0);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  const Box whole{area.x, area.y, area.width, area.height};

  // The desktop picture a background setter left on the root.
  if (auto bg = c.long_property(c.root(), c.atom("_XROOTPMAP_ID")); bg && !bg->empty()) {
    ::Window root_ret = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    const Pixmap pixmap = static_cast<Pixmap>(bg->front());
    if (XGetGeometry(dpy, pixmap, &root_ret, &x, &y, &w, &h, &border, &depth) &&
        c.take_error() == 0) {
      const Box box = intersect(whole, {0, 0, int(w), int(h)});
      if (box.w > 0 && box.h > 0) {
        if (auto image = read_box(c, pixmap, 0, 0, box)) lay(out, area, box, box, *image, false);
      }
    }
    (void)c.take_error();
  }

  ::Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, c.root(), &root_ret, &parent, &children, &count)) {
    return {ReadResult::Outcome::skipped, {}, kWindowsFailedText};
  }
  XMemory<::Window> held(children);
  // The windows' looks are asked for together, then each window that shows in the area
  // costs two or three answered requests: on a busy machine every wait for the server is a
  // wait for a core, and a sync after each request made a look at the area take most of a
  // second. The window pixmaps are let go together at the end, so that freeing one that
  // could not be named reports no error in between.
  std::vector<::Window> windows;
  for (unsigned i = 0; i < count; ++i) {  // bottom to top
    if (skip.count(children[i]) == 0) windows.push_back(children[i]);
  }
  const std::vector<std::optional<WindowLook>> looks = looks_of(c, windows);
  std::vector<Pixmap> named;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const ::Window w = windows[i];
    if (!looks[i]) continue;  // gone
    const WindowLook& a = *looks[i];
    if (!a.viewable || a.input_only) continue;
    const Box outer{a.x, a.y, a.width + 2 * a.border, a.height + 2 * a.border};
    const Box box = intersect(whole, outer);
    if (box.w <= 0 || box.h <= 0) continue;
    const auto parts = shown_parts(c, w, a, box);
    if (!parts || parts->empty()) continue;
    // A window that is not redirected (or gone) has no pixmap to name: its reading fails.
    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, w);
    named.push_back(pixmap);
    Image image = read_box(c, pixmap, outer.x, outer.y, box);
    if (!image) continue;
    for (const Box& part : *parts) lay(out, area, part, box, *image, a.depth == 32);
  }
  for (const Pixmap pixmap : named) XFreePixmap(dpy, pixmap);
  (void)c.sync_errors();
  p.bgra = pixels::PixelBuffer(std::move(out));
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

}  // namespace orvane::platform::x11
