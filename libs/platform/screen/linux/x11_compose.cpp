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
         const AreaPicture& image, bool alpha) {
  for (int row = 0; row < box.h; ++row) {
    const std::uint8_t* src = image.pixels + std::size_t(box.y - read.y + row) * image.stride +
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

// The parts of `box` where the window shows: its bounding shape, which is the window with
// its border unless the window was cut to a shape (as a surface that shows only what it
// paints is without a compositing manager). Its Composite pixmap still holds the whole
// window, what lies outside the shape included.
std::vector<Box> shown_parts(const std::vector<ShapeRect>& shape, const WindowLook& a,
                             const Box& box) {
  // The shape's rectangles are relative to the window's origin, inside its border.
  const int ox = a.x + a.border, oy = a.y + a.border;
  std::vector<Box> parts;
  for (const ShapeRect& r : shape) {
    const Box part = intersect(box, {ox + r.x, oy + r.y, r.width, r.height});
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
        auto image = std::move(pictures_of(c, {{pixmap, box.x, box.y, box.w, box.h}}).front());
        if (image) lay(out, area, box, box, *image, false);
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
  // Each question goes out for every window before the first answer is waited for: their
  // looks, then the shapes of those that show in the area, then their pictures. On a busy
  // machine every wait for the server is a wait for a core, and a question per window made
  // a look at the area take most of a second. The window pixmaps are let go together at the
  // end, so that freeing one that could not be named reports no error in between.
  std::vector<::Window> windows;
  for (unsigned i = 0; i < count; ++i) {  // bottom to top
    if (skip.count(children[i]) == 0) windows.push_back(children[i]);
  }
  const std::vector<std::optional<WindowLook>> looks = looks_of(c, windows);
  struct Showing {
    ::Window window;
    WindowLook look;
    Box outer;  // the window with its border
    Box box;    // its part in the area
  };
  std::vector<Showing> showing;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!looks[i]) continue;  // gone
    const WindowLook& a = *looks[i];
    if (!a.viewable || a.input_only) continue;
    const Box outer{a.x, a.y, a.width + 2 * a.border, a.height + 2 * a.border};
    const Box box = intersect(whole, outer);
    if (box.w > 0 && box.h > 0) showing.push_back({windows[i], a, outer, box});
  }
  std::vector<::Window> shown_ids;
  for (const Showing& s : showing) shown_ids.push_back(s.window);
  const auto shapes = c.has_shape ? bounding_shapes_of(c, shown_ids)
                                  : std::vector<std::optional<std::vector<ShapeRect>>>{};
  std::vector<std::vector<Box>> parts(showing.size());
  std::vector<Pixmap> named;
  std::vector<AreaAsked> asked;
  std::vector<std::size_t> asked_for;  // which of `showing` each picture is
  for (std::size_t i = 0; i < showing.size(); ++i) {
    const Showing& s = showing[i];
    if (c.has_shape) {
      if (!shapes[i]) continue;  // gone
      parts[i] = shown_parts(*shapes[i], s.look, s.box);
    } else {
      parts[i] = {s.box};
    }
    if (parts[i].empty()) continue;
    // A window that is not redirected (or gone) has no pixmap to name: its reading fails.
    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, s.window);
    named.push_back(pixmap);
    asked.push_back({pixmap, s.box.x - s.outer.x, s.box.y - s.outer.y, s.box.w, s.box.h});
    asked_for.push_back(i);
  }
  const auto pictures = pictures_of(c, asked);
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    if (!pictures[k]) continue;
    const Showing& s = showing[asked_for[k]];
    for (const Box& part : parts[asked_for[k]]) {
      lay(out, area, part, s.box, *pictures[k], s.look.depth == 32);
    }
  }
  for (const Pixmap pixmap : named) XFreePixmap(dpy, pixmap);
  (void)c.sync_errors();
  p.bgra = pixels::PixelBuffer(std::move(out));
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

}  // namespace orvane::platform::x11
