#include "platform/screen/linux/x11_display_stream.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/base/log.hpp"
#include "orvane/pixels/buffer.hpp"
#include "platform/screen/linux/x11_resources.hpp"

#include <X11/extensions/XShm.h>

namespace orvane::platform::x11 {
namespace {

constexpr std::string_view kStreamLog = "orvane::platform::screen";
// Bands closer than this many rows are read as one: a read of its own costs the server more
// than copying a few rows more.
constexpr int kBridgedRows = 16;

}  // namespace

DisplayStream::DisplayStream(Connection& conn, const GrabArea& area, std::size_t spares)
    : c_(conn),
      area_(area),
      changes_only_(area.changes_only && !area.cursor),
      segments_(conn, spares),
      whole_(conn, spares) {
  interrupt_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Display* dpy = c_.dpy();
  // The root's own configure events tell its new size.
  XSelectInput(dpy, c_.root(), StructureNotifyMask);
  if (c_.has_damage) {
    // The errors of requests sent before are in once the server has answered: not this one's.
    (void)c_.sync_errors();
    // Each rectangle the damage grows by comes as an event of its own: what was drawn is
    // known without asking for the region.
    damage_ = XDamageCreate(dpy, c_.root(), XDamageReportDeltaRectangles);
    if (c_.sync_errors() != 0) damage_ = 0;
  }
}

DisplayStream::~DisplayStream() {
  if (!c_.dead() && damage_ != 0) XDamageDestroy(c_.dpy(), damage_);
  if (interrupt_fd_ >= 0) ::close(interrupt_fd_);
}

void DisplayStream::interrupt() {
  if (interrupt_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(interrupt_fd_, &one, sizeof one);
}

void DisplayStream::take_events() {
  Display* dpy = c_.dpy();
  while (!c_.dead() && XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (damage_ != 0 && ev.type == c_.damage_event_base() + XDamageNotify) {
      const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
      const ScreenRect& a = area_.area;
      const int x0 = std::max<int>(d.area.x, a.x);
      const int x1 = std::min<int>(d.area.x + d.area.width, a.x + a.width);
      if (x0 < x1) {
        drawn_.add(std::max<int>(d.area.y, a.y) - a.y,
                   std::min<int>(d.area.y + d.area.height, a.y + a.height) - a.y);
      }
      damage_noted_ = true;
    } else if (ev.type == ConfigureNotify && ev.xconfigure.window == c_.root()) {
      const std::pair<int, int> size{ev.xconfigure.width, ev.xconfigure.height};
      if (root_size_ != size) {
        root_size_ = size;
        mark_all_stale();
      }
    }
  }
}

void DisplayStream::mark_all_stale() {
  segments_.each([](SegmentPool::Segment& s) { s.written = false; });
  changed_ = true;
}

bool DisplayStream::collect_damage() {
  if (damage_ == 0) {
    // Nothing tells what was drawn: everything may have been.
    mark_all_stale();
    return true;
  }
  if (!damage_noted_ || c_.dead()) return false;
  damage_noted_ = false;
  // The damage is emptied: what is drawn from now on is reported anew. Rectangles reported
  // before this and still on their way are taken in with the next events.
  XDamageSubtract(c_.dpy(), damage_, None, None);
  RowSpans rows = std::move(drawn_);
  drawn_.clear();
  if (rows.empty()) return false;
  segments_.each([&](SegmentPool::Segment& s) {
    if (s.written) s.stale.add(rows);
  });
  changed_ = true;
  return true;
}

bool DisplayStream::measure_root() {
  root_size_.reset();
  if (auto size = root_size(c_))
    root_size_ = {static_cast<int>(size->first), static_cast<int>(size->second)};
  return root_size_.has_value();
}

bool DisplayStream::inside_root() const {
  const ScreenRect& a = area_.area;
  return root_size_ && a.x >= 0 && a.y >= 0 && std::int64_t{a.x} + a.width <= root_size_->first &&
         std::int64_t{a.y} + a.height <= root_size_->second;
}

bool DisplayStream::read_rows(SegmentPool::Segment& segment, const RowSpans& rows) {
  Display* dpy = c_.dpy();
  const int screen = c_.screen();
  const ScreenRect& a = area_.area;
  const std::size_t stride = static_cast<std::size_t>(a.width) * 4;
  const std::vector<RowSpans::Span> bands = rows.bridged(kBridgedRows);
  int read = 0;
  for (const auto& [first, end] : bands) {
    Image img(XShmCreateImage(dpy, DefaultVisual(dpy, screen),
                              static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap, nullptr,
                              &segment.info, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(end - first)));
    if (!img) return false;
    img->data = segment.info.shmaddr + static_cast<std::size_t>(first) * stride;
    c_.take_error();
    const bool ok = XShmGetImage(dpy, c_.root(), img.get(), a.x, a.y + first, AllPlanes) == True;
    img->data = nullptr;  // the segment's
    if (!ok) return false;
    read += end - first;
  }
  rows_last_read_ = read;
  if (DefaultDepth(dpy, screen) != 32 && !area_.keep_padding) {
    // Only the rows read have the server's padding where an alpha belongs.
    auto* data = reinterpret_cast<std::uint8_t*>(segment.info.shmaddr);
    for (const auto& [first, end] : bands) {
      pixels::copy_opaque(
          data + static_cast<std::size_t>(first) * stride,
          data + static_cast<std::size_t>(first) * stride,
          static_cast<std::size_t>(end - first) * static_cast<std::size_t>(a.width));
    }
  }
  return true;
}

ReadResult DisplayStream::read() {
  if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
  const ScreenRect& a = area_.area;
  if (a.width <= 0 || a.height <= 0) return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  take_events();
  if (!root_size_ && !measure_root()) {
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    return {ReadResult::Outcome::skipped, {}, "the screen cannot be measured"};
  }
  (void)collect_damage();
  if (changes_only_ && delivered_ && !changed_) return {ReadResult::Outcome::unchanged, {}, {}};

  Display* dpy = c_.dpy();
  const int screen = c_.screen();
  if (!layout_checked_ && c_.has_shm) {
    // Only the layout every current server uses for depths 24 and 32: four bytes a pixel,
    // blue first, so that rows are the picture's rows.
    layout_checked_ = true;
    const int depth = DefaultDepth(dpy, screen);
    const Visual* v = DefaultVisual(dpy, screen);
    int count = 0;
    XMemory<XPixmapFormatValues> formats(XListPixmapFormats(dpy, &count));
    int bpp = 0;
    for (int i = 0; formats && i < count; ++i)
      if (formats.get()[i].depth == depth) bpp = formats.get()[i].bits_per_pixel;
    layout_usable_ = bpp == 32 && ImageByteOrder(dpy) == LSBFirst && v->red_mask == 0xff0000 &&
                     v->green_mask == 0xff00 && v->blue_mask == 0xff;
  }
  const bool inside = inside_root();
  if (!told_) {
    told_ = true;
    log::info(kStreamLog, "display stream reads: {}",
              inside && layout_usable_
                  ? (damage_ != 0 ? "what was drawn, by XShmGetImage into shared memory kept "
                                    "for the stream (DAMAGE)"
                                  : "all of it, by XShmGetImage into shared memory kept for the "
                                    "stream (the server has no DAMAGE)")
                  : "all of it, as single pictures are read");
  }
  const auto whole = [&] {
    ReadResult r = whole_.read(area_);
    if (r.outcome == ReadResult::Outcome::picture) {
      delivered_ = true;
      changed_ = false;
      rows_last_read_ = a.height;
    }
    return r;
  };
  if (!inside || !layout_usable_) return whole();
  const std::size_t bytes =
      static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 4;
  SegmentPool::Segment* segment = segments_.take_freshest(bytes);
  if (segment == nullptr) return whole();
  RowSpans need;
  if (segment->written) {
    need = segment->stale;
  } else {
    need.add(0, a.height);
  }
  if (!read_rows(*segment, need)) {
    if (c_.dead()) return {ReadResult::Outcome::gone, {}, "the display is gone"};
    // The screen may have changed size under the read: the next read measures it again.
    root_size_.reset();
    segment->written = false;
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }
  segment->stale.clear();
  segment->written = true;
  ReadResult r;
  r.outcome = ReadResult::Outcome::picture;
  r.picture.width = a.width;
  r.picture.height = a.height;
  r.picture.padded = DefaultDepth(dpy, screen) != 32 && area_.keep_padding;
  r.picture.bgra = segments_.lend(*segment, bytes);
  if (area_.cursor) {
    // The pointer drawn in is not on the screen: those rows are read again next time.
    if (auto rows = draw_pointer(c_, r.picture, a)) segment->stale.add(rows->first, rows->second);
  }
  delivered_ = true;
  changed_ = false;
  return r;
}

bool DisplayStream::wait_for_change(std::chrono::steady_clock::time_point deadline) {
  if (!changes_only_ || !delivered_ || damage_ == 0) return true;
  Display* dpy = c_.dpy();
  for (;;) {
    if (c_.dead()) return true;  // the next read tells
    take_events();
    if (changed_ || collect_damage()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    XFlush(dpy);
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {interrupt_fd_, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    const int got = ::poll(fds, interrupt_fd_ >= 0 ? 2 : 1, timeout);
    if (got < 0 && errno != EINTR) return false;
    if (interrupt_fd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(interrupt_fd_, &count, sizeof count);
      return false;
    }
  }
}

}  // namespace orvane::platform::x11
