#include "platform/screen/linux/x11_pixels.hpp"
#include "orvane/pixels/buffer.hpp"
#include "orvane/pixels/pixels.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace orvane::platform::x11 {
namespace {

// Only the layout every current server uses for depths 24 and 32: four bytes per pixel,
// blue first.
bool usable_layout(const XImage* img) {
  return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
         img->green_mask == 0xff00 && img->blue_mask == 0xff;
}

// Copies one row of `n` pixels, setting the alpha byte when the source has none (the
// fourth byte of a depth-24 pixel is padding).
void copy_row(const std::uint8_t* src, std::uint8_t* dst, int n, bool opaque) {
  if (opaque) {
    pixels::copy_opaque(src, dst, static_cast<std::size_t>(n));
  } else {
    std::memcpy(dst, src, static_cast<std::size_t>(n) * 4);
  }
}

// Puts the image into the picture at (dx, dy). An empty picture takes a buffer of the
// image's size from the pool (the image then covers the whole picture), and every byte
// is written once: copied out of the image with its alpha set on the way.
void place_image(const XImage* img, Picture& out, int dx, int dy, bool opaque,
                 pixels::BufferPool& pool) {
  const std::size_t row_bytes = static_cast<std::size_t>(img->width) * 4;
  const auto* data = reinterpret_cast<const std::uint8_t*>(img->data);
  if (out.bgra.empty()) {
    out.bgra = pool.take(row_bytes * static_cast<std::size_t>(img->height));
    if (static_cast<std::size_t>(img->bytes_per_line) == row_bytes) {
      copy_row(data, out.bgra.data(), img->width * img->height, opaque);
      return;
    }
    dx = dy = 0;
  }
  for (int r = 0; r < img->height; ++r) {
    const std::uint8_t* src = data + static_cast<std::size_t>(r) * img->bytes_per_line;
    std::uint8_t* dst = out.bgra.data() + (static_cast<std::size_t>(dy + r) * out.width + dx) * 4;
    copy_row(src, dst, img->width, opaque);
  }
}

}  // namespace

PixelReader::PixelReader(Connection& conn, std::size_t spare_pictures)
    : c_(conn), pool_(pixels::BufferPool::create(spare_pictures)), shm_usable_(conn.has_shm) {}

PixelReader::~PixelReader() {
  release_segment();
}

ReadResult PixelReader::read(const GrabArea& area) {
  if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
  if (area.area.width <= 0 || area.area.height <= 0) {
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }
  return area.kind == GrabArea::Kind::display ? read_display(area) : read_window(area);
}

ReadResult PixelReader::read_display(const GrabArea& area) {
  Display* dpy = c_.dpy();
  ::Window root_ret = 0;
  int rx = 0, ry = 0;
  unsigned rw = 0, rh = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, c_.root(), &root_ret, &rx, &ry, &rw, &rh, &border, &depth)) {
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    return {ReadResult::Outcome::skipped, {}, "the screen cannot be measured"};
  }
  const ScreenRect& a = area.area;
  std::int64_t left = std::max<std::int64_t>(a.x, 0);
  std::int64_t top = std::max<std::int64_t>(a.y, 0);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, rw);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, rh);
  if (left >= right || top >= bottom) return {ReadResult::Outcome::skipped, {}, kCropFailedText};

  ReadResult r;
  Picture& p = r.picture;
  p.width = a.width;
  p.height = a.height;
  bool whole = left == a.x && top == a.y && right - left == a.width && bottom - top == a.height;
  if (!whole) {
    // Parts of the monitor that lie outside the screen are black.
    p.bgra = pool_->take(static_cast<std::size_t>(a.width) * a.height * 4);
    const std::uint32_t black = 0xff000000u;
    for (std::size_t i = 0; i < p.bgra.size(); i += 4) std::memcpy(p.bgra.data() + i, &black, 4);
  }
  std::string error;
  int screen = c_.screen();
  if (!get_image(c_.root(), DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                 static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top), p, static_cast<int>(left - a.x),
                 static_cast<int>(top - a.y), error)) {
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    return {ReadResult::Outcome::skipped, {}, error};
  }
  if (area.cursor) draw_pointer(p, a);
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

ReadResult PixelReader::read_window(const GrabArea& area) {
  Display* dpy = c_.dpy();
  const auto client = static_cast<::Window>(area.handle);
  auto gone_or_skipped = [&](std::string why) -> ReadResult {
    XWindowAttributes attrs;
    c_.take_error();
    if (c_.dead() || !XGetWindowAttributes(dpy, client, &attrs)) {
      client_ = frame_ = 0;
      return {ReadResult::Outcome::gone, {}, "the window is gone"};
    }
    return {ReadResult::Outcome::skipped, {}, std::move(why)};
  };

  ::Window frame = frame_of(client);
  XWindowAttributes fa;
  if (frame == 0 || !XGetWindowAttributes(dpy, frame, &fa)) {
    // The window manager may have put the window into a new frame.
    client_ = frame_ = 0;
    frame = frame_of(client);
    if (frame == 0 || !XGetWindowAttributes(dpy, frame, &fa))
      return gone_or_skipped(kCropFailedText);
  }
  if (fa.map_state != IsViewable) return gone_or_skipped("the window is not shown");
  const ScreenRect& a = area.area;
  std::int64_t outer_w = std::int64_t{fa.width} + 2 * fa.border_width;
  std::int64_t outer_h = std::int64_t{fa.height} + 2 * fa.border_width;
  if (a.x < 0 || a.y < 0 || a.x + std::int64_t{a.width} > outer_w ||
      a.y + std::int64_t{a.height} > outer_h) {
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }

  ReadResult r;
  r.picture.width = a.width;
  r.picture.height = a.height;
  std::string error;
  bool ok = false;
  if (c_.has_composite) {
    // The window's own pixmap holds all of it, covered parts included.
    c_.take_error();
    Pixmap pixmap = XCompositeNameWindowPixmap(dpy, frame);
    ok =
        get_image(pixmap, fa.visual, fa.depth, a.x, a.y, a.width, a.height, r.picture, 0, 0, error);
    XFreePixmap(dpy, pixmap);
    c_.take_error();
  }
  if (!ok) {
    // Not redirected: what of the window is on the screen.
    r.picture.bgra.clear();
    ok = get_image(frame, fa.visual, fa.depth, a.x - fa.border_width, a.y - fa.border_width,
                   a.width, a.height, r.picture, 0, 0, error);
  }
  if (!ok) return gone_or_skipped(error);
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

bool PixelReader::get_image(Drawable d, Visual* visual, int depth, int x, int y, int w, int h,
                            Picture& out, int dx, int dy, std::string& error) {
  Display* dpy = c_.dpy();
  const bool opaque = depth != 32;
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
  if (shm_usable_ && ensure_segment(bytes)) {
    XImage* img = XShmCreateImage(dpy, visual, depth, ZPixmap, shm_.shmaddr, &shm_, w, h);
    if (img != nullptr) {
      bool fits = usable_layout(img) &&
                  static_cast<std::size_t>(img->bytes_per_line) * img->height <= shm_size_;
      bool ok = false;
      if (fits) {
        c_.take_error();
        ok = XShmGetImage(dpy, d, img, x, y, AllPlanes) == True;
        if (ok) place_image(img, out, dx, dy, opaque, *pool_);
      }
      img->data = nullptr;  // the segment is ours
      XDestroyImage(img);
      if (ok) return true;
      if (fits) {
        error = kCropFailedText;
        return false;
      }
    }
  }
  c_.take_error();
  XImage* img = XGetImage(dpy, d, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) {
    error = kCropFailedText;
    return false;
  }
  bool ok = usable_layout(img);
  if (ok) {
    place_image(img, out, dx, dy, opaque, *pool_);
  } else {
    error = "the screen's pixel format is not supported";
  }
  XDestroyImage(img);
  return ok;
}

bool PixelReader::ensure_segment(std::size_t bytes) {
  if (shm_size_ >= bytes) return true;
  release_segment();
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    shm_usable_ = false;
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    shm_usable_ = false;
    return false;
  }
  shm_.shmid = id;
  shm_.shmaddr = static_cast<char*>(addr);
  shm_.readOnly = False;
  c_.take_error();
  bool attached = XShmAttach(c_.dpy(), &shm_) && c_.sync_errors() == 0;
  // Marked for removal now: it goes once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    shm_ = {};
    shm_usable_ = false;  // a server on another machine, or another user's
    return false;
  }
  shm_size_ = bytes;
  return true;
}

void PixelReader::release_segment() {
  if (shm_size_ == 0) return;
  if (!c_.dead()) {
    XShmDetach(c_.dpy(), &shm_);
    XSync(c_.dpy(), False);
  }
  shmdt(shm_.shmaddr);
  shm_ = {};
  shm_size_ = 0;
}

void PixelReader::draw_pointer(Picture& picture, const ScreenRect& area) {
  if (!c_.has_xfixes) return;
  XFixesCursorImage* ci = XFixesGetCursorImage(c_.dpy());
  if (ci == nullptr) return;
  const int cw = ci->width, ch = ci->height;
  const int cx = ci->x - ci->xhot - area.x;
  const int cy = ci->y - ci->yhot - area.y;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(cw) * 4);
  for (int r = 0; r < ch; ++r) {
    int py = cy + r;
    if (py < 0 || py >= picture.height) continue;
    int x0 = std::max(0, cx), x1 = std::min(picture.width, cx + cw);
    if (x0 >= x1) continue;
    // Premultiplied ARGB in the low 32 bits of each long: B, G, R, A in memory order.
    for (int i = 0; i < cw; ++i) {
      auto v = static_cast<std::uint32_t>(ci->pixels[static_cast<std::size_t>(r) * cw + i]);
      std::memcpy(row.data() + static_cast<std::size_t>(i) * 4, &v, 4);
    }
    std::size_t n = static_cast<std::size_t>(x1 - x0) * 4;
    std::span<std::uint8_t> dst(
        picture.bgra.data() + (static_cast<std::size_t>(py) * picture.width + x0) * 4, n);
    std::span<const std::uint8_t> src(row.data() + static_cast<std::size_t>(x0 - cx) * 4, n);
    pixels::blend_premultiplied_over(dst, src);
  }
  XFree(ci);
}

::Window PixelReader::frame_of(::Window client) {
  if (client == client_ && frame_ != 0) return frame_;
  ::Window frame = top_level_of(c_, client);
  client_ = frame != 0 ? client : 0;
  frame_ = frame;
  return frame;
}

}  // namespace orvane::platform::x11
