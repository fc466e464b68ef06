#include "platform/screen/linux/x11_pixels.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/buffer.hpp"
#include "orvane/pixels/pixels.hpp"
#include "platform/screen/linux/x11_resources.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace orvane::platform::x11 {
namespace {

constexpr std::string_view kScreenLog = "orvane::platform::screen";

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

// Puts the rows of an image into the picture at (dx, dy).
void place_rows(const XImage* img, Picture& out, int dx, int dy, bool opaque) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(img->data);
  for (int r = 0; r < img->height; ++r) {
    const std::uint8_t* src = data + static_cast<std::size_t>(r) * img->bytes_per_line;
    std::uint8_t* dst = out.bgra.data() + (static_cast<std::size_t>(dy + r) * out.width + dx) * 4;
    copy_row(src, dst, img->width, opaque);
  }
}

std::size_t picture_bytes(const Picture& p) {
  return static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4;
}

}  // namespace

PixelReader::PixelReader(Connection& conn, std::size_t spare_pictures)
    : c_(conn), segments_(conn, spare_pictures), pool_(pixels::BufferPool::create(spare_pictures)) {
  if (c_.has_render && c_.has_shm_pixmaps)
    argb_ = XRenderFindStandardFormat(c_.dpy(), PictStandardARGB32);
}

PixelReader::~PixelReader() = default;

ReadResult PixelReader::read(const GrabArea& area) {
  if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
  if (area.area.width <= 0 || area.area.height <= 0) {
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }
  keep_padding_ = area.keep_padding;
  return area.kind == GrabArea::Kind::display ? read_display(area) : read_window(area);
}

bool PixelReader::measure_root() {
  root_size_ = root_size(c_);
  return root_size_.has_value();
}

ReadResult PixelReader::read_display(const GrabArea& area) {
  Display* dpy = c_.dpy();
  const int screen = c_.screen();
  const Source root{c_.root(), DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), 0};
  const ScreenRect& a = area.area;
  if (!display_path_told_) {
    display_path_told_ = true;
    log::info(kScreenLog, "display reads: {}",
              c_.has_shm ? "XShmGetImage into shared memory (a plain copy by the server)"
                         : "XGetImage over the socket (the server has no MIT-SHM)");
  }
  if (!measure_root()) {
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    return {ReadResult::Outcome::skipped, {}, "the screen cannot be measured"};
  }
  // Twice at most: once more when the screen changed size under the read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto [rw, rh] = *root_size_;
    std::int64_t left = std::max<std::int64_t>(a.x, 0);
    std::int64_t top = std::max<std::int64_t>(a.y, 0);
    std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, rw);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, rh);
    if (left >= right || top >= bottom) return {ReadResult::Outcome::skipped, {}, kCropFailedText};
    const int x = static_cast<int>(left), y = static_cast<int>(top);
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    const int dx = static_cast<int>(left - a.x), dy = static_cast<int>(top - a.y);

    // A display or a rectangle of it needs no composition: the server's image of the root
    // holds every window on it as shown, which the server copies without converting.
    ReadResult r;
    Picture& p = r.picture;
    p.width = a.width;
    p.height = a.height;
    std::string error;
    if (get_image(root, x, y, w, h, p, dx, dy, error) == Attempt::done) {
      if (area.cursor) (void)draw_pointer(c_, p, a);
      r.outcome = ReadResult::Outcome::picture;
      return r;
    }
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    const auto before = root_size_;
    if (!measure_root() || root_size_ == before) return {ReadResult::Outcome::skipped, {}, error};
  }
  return {ReadResult::Outcome::skipped, {}, "the screen is changing size"};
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
  // The window manager's frame may outlive its window for a while (a busy window manager
  // takes it away later), still showing: the window itself must still be there.
  if (frame != client) {
    XWindowAttributes ca;
    c_.take_error();
    if (!XGetWindowAttributes(dpy, client, &ca)) return gone_or_skipped(kCropFailedText);
  }
  std::int64_t outer_w = std::int64_t{fa.width} + 2 * fa.border_width;
  std::int64_t outer_h = std::int64_t{fa.height} + 2 * fa.border_width;
  const ScreenRect a = area.whole_window ? ScreenRect{0, 0, static_cast<std::int32_t>(outer_w),
                                                      static_cast<std::int32_t>(outer_h)}
                                         : area.area;
  if (a.width <= 0 || a.height <= 0 || a.x < 0 || a.y < 0 || a.x + std::int64_t{a.width} > outer_w ||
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
    ok = read_into({pixmap, fa.visual, fa.depth, 0}, a.x, a.y, a.width, a.height, r.picture, 0, 0,
                   error);
    XFreePixmap(dpy, pixmap);
    c_.take_error();
  }
  if (!ok) {
    // Not redirected: what of the window is on the screen.
    r.picture.bgra.clear();
    ok = read_into({frame, fa.visual, fa.depth, 0}, a.x - fa.border_width, a.y - fa.border_width,
                   a.width, a.height, r.picture, 0, 0, error);
  }
  if (!ok) return gone_or_skipped(error);
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

bool PixelReader::read_into(const Source& src, int x, int y, int w, int h, Picture& out, int dx,
                            int dy, std::string& error) {
  if (argb_ != nullptr) {
    switch (compose(src, x, y, w, h, out, dx, dy)) {
      case Attempt::done:
        return true;
      case Attempt::failed:
        error = kCropFailedText;
        return false;
      case Attempt::unavailable:
        break;
    }
  }
  return get_image(src, x, y, w, h, out, dx, dy, error) == Attempt::done;
}

PixelReader::Attempt PixelReader::compose(const Source& src, int x, int y, int w, int h,
                                          Picture& out, int dx, int dy) {
  SegmentPool::Segment* segment = send_compose(src, x, y, w, h, out, dx, dy);
  if (segment == nullptr) return Attempt::unavailable;
  // The reply tells that the server has written the segment.
  if (c_.sync_errors() != 0) return Attempt::failed;
  out.bgra = segments_.lend(*segment, picture_bytes(out));
  return Attempt::done;
}

SegmentPool::Segment* PixelReader::send_compose(const Source& src, int x, int y, int w, int h,
                                                const Picture& out, int dx, int dy) {
  if (argb_ == nullptr) return nullptr;
  Display* dpy = c_.dpy();
  XRenderPictFormat* format = XRenderFindVisualFormat(dpy, src.visual);
  if (format == nullptr) return nullptr;
  SegmentPool::Segment* segment = segments_.take(picture_bytes(out));
  if (segment == nullptr) return nullptr;
  if (!segments_.ensure_pixmap(*segment, out.width, out.height, argb_)) {
    argb_ = nullptr;  // the server takes no pixmaps over shared memory after all
    return nullptr;
  }
  c_.take_error();
  ::Picture from = src.picture;
  if (from == 0) {
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;
    from = XRenderCreatePicture(dpy, src.drawable, format, CPSubwindowMode, &pa);
  }
  if (dx != 0 || dy != 0 || w != out.width || h != out.height) {
    const XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(dpy, PictOpSrc, segment->picture, &black, 0, 0,
                         static_cast<unsigned>(out.width), static_cast<unsigned>(out.height));
  }
  // Src into a picture with alpha: a source without alpha (depth 24) gives opaque pixels.
  XRenderComposite(dpy, PictOpSrc, from, None, segment->picture, x, y, 0, 0, dx, dy,
                   static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (from != src.picture) XRenderFreePicture(dpy, from);
  return segment;
}

PixelReader::Attempt PixelReader::get_image(const Source& src, int x, int y, int w, int h,
                                            Picture& out, int dx, int dy, std::string& error) {
  Display* dpy = c_.dpy();
  const bool opaque = src.depth != 32;
  const bool whole = dx == 0 && dy == 0 && w == out.width && h == out.height;
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  auto black_picture = [&] {
    out.bgra = pool_->take(picture_bytes(out));
    const std::uint32_t black = 0xff000000u;
    for (std::size_t i = 0; i < out.bgra.size(); i += 4)
      std::memcpy(out.bgra.data() + i, &black, 4);
  };

  if (SegmentPool::Segment* segment = segments_.take(bytes)) {
    Image img(XShmCreateImage(dpy, src.visual, static_cast<unsigned>(src.depth), ZPixmap,
                              segment->info.shmaddr, &segment->info, static_cast<unsigned>(w),
                              static_cast<unsigned>(h)));
    if (img) {
      img->data = nullptr;  // the segment is the pool's
      const bool fits = usable_layout(img.get()) &&
                        static_cast<std::size_t>(img->bytes_per_line) == std::size_t(w) * 4;
      if (fits) {
        img->data = segment->info.shmaddr;
        c_.take_error();
        const bool ok = XShmGetImage(dpy, src.drawable, img.get(), x, y, AllPlanes) == True;
        if (ok && whole) {
          // The server's image is the picture: only the alpha is set, in place, unless the
          // receiver takes the padding as it is.
          auto* data = reinterpret_cast<std::uint8_t*>(segment->info.shmaddr);
          if (opaque && keep_padding_) {
            out.padded = true;
          } else if (opaque) {
            pixels::copy_opaque(data, data, std::size_t(w) * std::size_t(h));
          }
          out.bgra = segments_.lend(*segment, bytes);
        } else if (ok) {
          black_picture();
          place_rows(img.get(), out, dx, dy, opaque);
        }
        img->data = nullptr;
        if (ok) return Attempt::done;
        error = kCropFailedText;
        return Attempt::failed;
      }
    }
  }
  c_.take_error();
  Image img(XGetImage(dpy, src.drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                      AllPlanes, ZPixmap));
  if (!img) {
    error = kCropFailedText;
    return Attempt::failed;
  }
  if (!usable_layout(img.get())) {
    error = "the screen's pixel format is not supported";
    return Attempt::failed;
  }
  if (whole) {
    out.bgra = pool_->take(picture_bytes(out));
  } else {
    black_picture();
  }
  place_rows(img.get(), out, dx, dy, opaque);
  return Attempt::done;
}

std::optional<std::pair<int, int>> draw_pointer(Connection& c, Picture& picture,
                                                const ScreenRect& area) {
  if (!c.has_xfixes) return std::nullopt;
  FixesCursorImage ci(XFixesGetCursorImage(c.dpy()));
  if (!ci) return std::nullopt;
  const int cw = ci->width, ch = ci->height;
  const int cx = ci->x - ci->xhot - area.x;
  const int cy = ci->y - ci->yhot - area.y;
  const int x0 = std::max(0, cx), x1 = std::min(picture.width, cx + cw);
  const int first = std::max(0, cy), end = std::min(picture.height, cy + ch);
  if (x0 >= x1 || first >= end) return std::nullopt;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(cw) * 4);
  for (int r = 0; r < ch; ++r) {
    int py = cy + r;
    if (py < 0 || py >= picture.height) continue;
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
  return std::pair{first, end};
}

::Window PixelReader::frame_of(::Window client) {
  if (client == client_ && frame_ != 0) return frame_;
  ::Window frame = top_level_of(c_, client);
  client_ = frame != 0 ? client : 0;
  frame_ = frame;
  return frame;
}

}  // namespace orvane::platform::x11
