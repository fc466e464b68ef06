#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <glib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#undef Status  // Xlib's macro; ours is the result type

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_surface/native_window.hpp"
#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform {
namespace {

constexpr const char* kNativeTitle = "Orvane Surface";

// Xft.dpi of the resource database over 96; 1.0 when absent or unreadable.
double x11_native_scale(Display* dpy) {
  const char* rms = XResourceManagerString(dpy);
  if (rms == nullptr) return 1.0;
  const std::string text(rms);
  const auto at = text.find("Xft.dpi:");
  if (at == std::string::npos) return 1.0;
  const double dpi = std::strtod(text.c_str() + at + 8, nullptr);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

class X11NativeWindow;

// The live windows of one connection and whether a compositing manager shows them, followed
// from the connection's events on the event-loop thread for as long as the windows or their
// maker live.
struct LookFollower {
  std::shared_ptr<x11::Connection> conn;
  std::vector<X11NativeWindow*> live;
  bool composited = false;
  // The windows took a new form whose owners are still to be told.
  bool owners_owed = false;
  GSource* source = nullptr;  // the connection watched (ConnectionSource)
  ~LookFollower();
  // Takes in what the connection received; on a change of the compositing manager every live
  // window takes its new form at once, and its owner is told from the event loop (`follow`).
  // Called before every push too, so that no push is made in the form of the state before.
  void update();
  // From the event loop: `update`, then the owners owed are told.
  void follow();
};

// The pixels and the server side of one window; all on the connection's one thread.
class X11NativeWindow : public NativeWindow {
 public:
  X11NativeWindow(std::shared_ptr<LookFollower> follower, std::shared_ptr<x11::Connection> conn,
                  ::Window window, Colormap colormap, Pixmap backdrop, GC gc, int width, int height,
                  double scale)
      : follower_(std::move(follower)),
        conn_(std::move(conn)),
        window_(window),
        colormap_(colormap),
        pixmap_(backdrop),
        gc_(gc),
        width_(width),
        height_(height),
        scale_(scale) {
    // Two, so that a push need not wait for the server to have read the last one.
    open_shared_image(shared_[0]);
    if (shared_[0].image != nullptr) open_shared_image(shared_[1]);
    follower_->live.push_back(this);
  }

  ~X11NativeWindow() override {
    auto& live = follower_->live;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    Display* dpy = conn_->dpy();
    for (auto& seg : shared_) {
      if (seg.image == nullptr) continue;
      XShmDetach(dpy, &seg.info);
      XSync(dpy, False);
      conn_->forget_shm_puts(seg.info.shmseg);
      seg.image->data = nullptr;
      XDestroyImage(seg.image);
      shmdt(seg.info.shmaddr);
    }
    if (mask_gc_ != nullptr) XFreeGC(dpy, mask_gc_);
    if (mask_ != None) XFreePixmap(dpy, mask_);
    XFreeGC(dpy, gc_);
    XDestroyWindow(dpy, window_);
    XFreePixmap(dpy, pixmap_);
    XFreeColormap(dpy, colormap_);
    XSync(dpy, False);
    (void)conn_->take_error();
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(window_); }
  double dpi_scale() const override { return scale_; }

  Status push(std::span<const std::uint8_t> bitmap, PixelBox box, bool whole) override {
    if (conn_->dead()) return fail(ErrorKind::unavailable, "the display is gone");
    if (bitmap.size() < static_cast<std::size_t>(width_) * height_ * 4) {
      return fail(ErrorKind::invalid_input, "the bitmap is shorter than the window");
    }
    follower_->update();
    // The look changed with the compositing manager: everything is shown again.
    const bool look_changed = std::exchange(relooked_, false);
    if (look_changed) whole = true;
    if (whole) box = {0, 0, width_, height_};
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, width_);
    box.bottom = std::min(box.bottom, height_);
    if (box.left >= box.right || box.top >= box.bottom) return {};
    // A window that still shows nothing, given nothing to show (the empty bitmap of a new
    // surface): the server is not asked, which on a busy display held the caller for the
    // whole bitmap's copy and the shape's.
    if (blank_ && !look_changed && transparent(bitmap, box)) return {};
    blank_ = false;
    put_pixels(bitmap, box);
    if (!composited_) cut_shape(bitmap, box);
    // Copied from the background rather than cleared to it: the server paints a clear
    // rectangle by rectangle against every rectangle of the window's visible region, which
    // for a shape of many (a hatched band) held it 70 to 90 ms a push, every client of the
    // display waiting; a copy clips the box to the region once.
    XCopyArea(conn_->dpy(), pixmap_, window_, gc_, box.left, box.top,
              static_cast<unsigned>(box.right - box.left),
              static_cast<unsigned>(box.bottom - box.top), box.left, box.top);
    XFlush(conn_->dpy());
    if (int code = conn_->take_error(); code != 0) {
      return fail(ErrorKind::failed,
                  "the server refused the pixels (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  bool busy() override {
    const int count = shared_count();
    for (int i = 0; i < count; ++i) {
      if (!conn_->shm_put_pending(shared_[i].info.shmseg)) return false;
    }
    return count > 0;
  }

  // Shown again where it stood in the stacking order; done on the display when this returns,
  // so that what another connection reads of the screen next follows it.
  void set_visible(bool visible) override {
    if (visible) {
      XMapWindow(conn_->dpy(), window_);
    } else {
      XUnmapWindow(conn_->dpy(), window_);
    }
    XSync(conn_->dpy(), False);
    (void)conn_->take_error();
  }

  bool composited() const override { return composited_; }

  void on_look_change(std::function<void()> changed) override {
    look_changed_ = std::move(changed);
  }

  // A compositing manager started or stopped: the window takes the form the new state needs
  // at once (without one it shows nothing until its pixels are pushed again, rather than black
  // where it paints nothing; with one it is whole); the next push is whole.
  void take_look(bool composited) {
    if (composited == composited_) return;
    composited_ = composited;
    if (composited_) {
      XShapeCombineMask(conn_->dpy(), window_, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      XShapeCombineRectangles(conn_->dpy(), window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                              Unsorted);
    }
    // The shape kept here is the server's no more.
    shape_current_ = false;
    relooked_ = true;
    XFlush(conn_->dpy());
    (void)conn_->take_error();
  }

  // The owner pushes its whole bitmap in the new form.
  void tell_owner() {
    if (look_changed_) look_changed_();
  }

  // Starts empty: without a compositing manager nothing is shown.
  void start_shape() {
    composited_ = follower_->composited;
    shape_current_ = !composited_;
    if (!composited_) {
      XShapeCombineRectangles(conn_->dpy(), window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                              Unsorted);
    }
  }

 private:
  // Whether every pixel of the box is fully transparent (all zero: premultiplied).
  bool transparent(std::span<const std::uint8_t> bitmap, PixelBox box) const {
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    const std::size_t row_bytes = static_cast<std::size_t>(box.right - box.left) * 4;
    for (int y = box.top; y < box.bottom; ++y) {
      const std::uint8_t* row = bitmap.data() + y * stride + static_cast<std::size_t>(box.left) * 4;
      // Zero first, then every byte equal to the one before it.
      if (row[0] != 0 || std::memcmp(row, row + 1, row_bytes - 1) != 0) return false;
    }
    return true;
  }

  // One of the two images shared with the server; none where memory cannot be shared.
  struct SharedImage {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
  };

  void open_shared_image(SharedImage& seg) {
    if (!conn_->has_shm) return;
    Display* dpy = conn_->dpy();
    Visual* visual = nullptr;
    XVisualInfo info;
    if (XMatchVisualInfo(dpy, conn_->screen(), 32, TrueColor, &info) == 0) return;
    visual = info.visual;
    XImage* image = XShmCreateImage(dpy, visual, 32, ZPixmap, nullptr, &seg.info,
                                    static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (image == nullptr) return;
    const int id = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height_,
                          IPC_CREAT | 0600);
    if (id < 0) {
      XDestroyImage(image);
      return;
    }
    void* at = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);  // goes once both sides let go
    if (at == reinterpret_cast<void*>(-1)) {
      XDestroyImage(image);
      return;
    }
    seg.info.shmid = id;
    seg.info.shmaddr = image->data = static_cast<char*>(at);
    seg.info.readOnly = False;
    if (XShmAttach(dpy, &seg.info) == 0 || conn_->sync_errors() != 0) {
      image->data = nullptr;
      XDestroyImage(image);
      shmdt(at);
      return;
    }
    seg.image = image;
  }

  // How many shared images the window has: two, one where the second could not be made,
  // none where memory cannot be shared.
  int shared_count() const {
    return shared_[1].image != nullptr ? 2 : shared_[0].image != nullptr ? 1 : 0;
  }

  // A shared image the server is done with, for the next push to write: the one not written
  // last while the server still reads that one, and only when each is still read (a busy
  // server) a wait for the server, which has sent every completion once it answers (a put
  // it refused sends none).
  SharedImage* free_shared_image() {
    const int count = shared_count();
    if (count == 0) return nullptr;
    for (int k = 0; k < count; ++k) {
      const int i = (next_shared_ + k) % count;
      if (!conn_->shm_put_pending(shared_[i].info.shmseg)) {
        next_shared_ = (i + 1) % count;
        return &shared_[i];
      }
    }
    XSync(conn_->dpy(), False);
    const int i = next_shared_ % count;
    (void)conn_->shm_put_pending(shared_[i].info.shmseg);
    conn_->forget_shm_puts(shared_[i].info.shmseg);
    next_shared_ = (i + 1) % count;
    return &shared_[i];
  }

  // The pixels of the box in the form the window shows: premultiplied with a compositing
  // manager, opaque in their own colour without one.
  void convert_row(const std::uint8_t* src, std::uint8_t* dst, int count) const {
    if (composited_) {
      std::memcpy(dst, src, static_cast<std::size_t>(count) * 4);
      return;
    }
    for (int i = 0; i < count; ++i, src += 4, dst += 4) {
      const unsigned a = src[3];
      if (a == 0) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
      } else if (a == 255) {
        std::memcpy(dst, src, 4);
      } else {
        for (int c = 0; c < 3; ++c) {
          dst[c] = static_cast<std::uint8_t>(std::min(255u, (src[c] * 255u + a / 2) / a));
        }
        dst[3] = 255;
      }
    }
  }

  void put_pixels(std::span<const std::uint8_t> bitmap, PixelBox box) {
    Display* dpy = conn_->dpy();
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    if (SharedImage* seg = free_shared_image()) {
      XImage* image = seg->image;
      for (int y = box.top; y < box.bottom; ++y) {
        convert_row(bitmap.data() + y * stride + static_cast<std::size_t>(box.left) * 4,
                    reinterpret_cast<std::uint8_t*>(image->data) +
                        static_cast<std::size_t>(y) * image->bytes_per_line +
                        static_cast<std::size_t>(box.left) * 4,
                    w);
      }
      // The server tells when it is done reading the image, which is written again only
      // then; the push does not wait for it.
      XShmPutImage(dpy, pixmap_, gc_, image, box.left, box.top, box.left, box.top,
                   static_cast<unsigned>(w), static_cast<unsigned>(h), True);
      conn_->note_shm_put(seg->info.shmseg);
      return;
    }
    scratch_.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      convert_row(bitmap.data() + (box.top + y) * stride + static_cast<std::size_t>(box.left) * 4,
                  scratch_.data() + static_cast<std::size_t>(y) * w * 4, w);
    }
    XVisualInfo info;
    if (XMatchVisualInfo(dpy, conn_->screen(), 32, TrueColor, &info) == 0) return;
    XImage* image =
        XCreateImage(dpy, info.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(scratch_.data()),
                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    if (image == nullptr) return;
    XPutImage(dpy, pixmap_, gc_, image, 0, 0, box.left, box.top, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    image->data = nullptr;
    XDestroyImage(image);
  }

  // The bounding shape is a 1-bit mask of the pixels whose alpha is above 0, kept for the
  // whole window here and on the server: the box is written into both, and the window takes
  // the mask as its shape again only when the box changed it.
  void cut_shape(std::span<const std::uint8_t> bitmap, PixelBox box) {
    Display* dpy = conn_->dpy();
    const int line = (width_ + 7) / 8;
    if (mask_ == None) {
      mask_ = XCreatePixmap(dpy, window_, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 1);
      mask_gc_ = XCreateGC(dpy, mask_, 0, nullptr);
      XSetForeground(dpy, mask_gc_, 0);
      XFillRectangle(dpy, mask_, mask_gc_, 0, 0, static_cast<unsigned>(width_),
                     static_cast<unsigned>(height_));
      // A bitmap image paints its set bits in the foreground, the others in the background.
      XSetForeground(dpy, mask_gc_, 1);
      XSetBackground(dpy, mask_gc_, 0);
      mask_bits_.assign(static_cast<std::size_t>(line) * height_, 0);
    }
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    bool changed = false;
    for (int y = box.top; y < box.bottom; ++y) {
      const std::uint8_t* row = bitmap.data() + y * stride;
      std::uint8_t* bits = mask_bits_.data() + static_cast<std::size_t>(y) * line;
      for (int x = box.left; x < box.right; ++x) {
        const auto bit = static_cast<std::uint8_t>(1u << (x & 7));
        const bool shown = row[x * 4 + 3] != 0;
        if (shown != ((bits[x >> 3] & bit) != 0)) {
          bits[x >> 3] ^= bit;
          changed = true;
        }
      }
    }
    if (!changed && shape_current_) return;
    shape_current_ = true;
    const int w = box.right - box.left;
    const int h = box.bottom - box.top;
    if (changed) {
      XImage* image =
          XCreateImage(dpy, DefaultVisual(dpy, conn_->screen()), 1, XYBitmap, 0,
                       reinterpret_cast<char*>(mask_bits_.data()), static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_), 8, line);
      if (image == nullptr) return;
      image->byte_order = LSBFirst;
      image->bitmap_bit_order = LSBFirst;
      XPutImage(dpy, mask_, mask_gc_, image, box.left, box.top, box.left, box.top,
                static_cast<unsigned>(w), static_cast<unsigned>(h));
      image->data = nullptr;
      XDestroyImage(image);
    }
    // The server paints what a new shape shows of the window with its background, against
    // every rectangle of the shape: 50 to 100 ms for a hatched band. Without a background
    // meanwhile it paints nothing there, and the copy of the box that follows shows it; the
    // background is back for whatever else uncovers the window later.
    XSetWindowBackgroundPixmap(dpy, window_, None);
    XShapeCombineMask(dpy, window_, ShapeBounding, 0, 0, mask_, ShapeSet);
    XSetWindowBackgroundPixmap(dpy, window_, pixmap_);
  }

  std::shared_ptr<LookFollower> follower_;
  std::shared_ptr<x11::Connection> conn_;
  ::Window window_;
  Colormap colormap_;
  Pixmap pixmap_;
  GC gc_;
  int width_;
  int height_;
  double scale_;
  bool composited_ = false;
  // The look changed since the last push, which shows everything again.
  bool relooked_ = false;
  std::function<void()> look_changed_;
  // Nothing shown yet: the cleared pixmap and, without a compositing manager, an empty shape.
  bool blank_ = true;
  // Whether the server's shape is the mask kept here (not while a compositing manager runs).
  bool shape_current_ = true;
  SharedImage shared_[2];
  int next_shared_ = 0;
  std::vector<std::uint8_t> scratch_;
  Pixmap mask_ = None;
  GC mask_gc_ = nullptr;
  std::vector<std::uint8_t> mask_bits_;
};

void LookFollower::update() {
  conn->take_events();
  const bool now = conn->compositor_running();
  if (now == composited) return;
  composited = now;
  for (X11NativeWindow* w : live) w->take_look(now);
  owners_owed = true;
}

void LookFollower::follow() {
  update();
  if (!std::exchange(owners_owed, false)) return;
  // An owner told of the change may make or drop windows: each one still live is told.
  const std::vector<X11NativeWindow*> windows = live;
  for (X11NativeWindow* w : windows) {
    if (std::find(live.begin(), live.end(), w) != live.end()) w->tell_owner();
  }
}

// The connection watched from the default main context (the event loop's): whatever it
// receives is taken in at once, so that a compositing manager that comes or goes is followed
// without waiting for the next push.
struct ConnectionSource {
  GSource base;
  GPollFD fd;
  std::weak_ptr<LookFollower>* follower;

  static std::shared_ptr<LookFollower> of(GSource* s) {
    return reinterpret_cast<ConnectionSource*>(s)->follower->lock();
  }
  static bool queued(const std::shared_ptr<LookFollower>& f) {
    return f && !f->conn->dead() && XEventsQueued(f->conn->dpy(), QueuedAlready) > 0;
  }
  static gboolean prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    const auto f = of(s);
    return f && (f->owners_owed || queued(f));
  }
  static gboolean check(GSource* s) {
    auto* self = reinterpret_cast<ConnectionSource*>(s);
    if ((self->fd.revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0) {
      // The display is gone: nothing more will come.
      g_source_remove_poll(s, &self->fd);
      self->fd.revents = 0;
      return FALSE;
    }
    const auto f = of(s);
    return f && ((self->fd.revents & G_IO_IN) != 0 || f->owners_owed || queued(f));
  }
  static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    if (auto f = of(s)) f->follow();
    return G_SOURCE_CONTINUE;
  }
  static void finalize(GSource* s) { delete reinterpret_cast<ConnectionSource*>(s)->follower; }

  static void attach(const std::shared_ptr<LookFollower>& follower) {
    static GSourceFuncs funcs{&prepare, &check, &dispatch, &finalize, nullptr, nullptr};
    GSource* s = g_source_new(&funcs, sizeof(ConnectionSource));
    auto* self = reinterpret_cast<ConnectionSource*>(s);
    self->fd.fd = ConnectionNumber(follower->conn->dpy());
    self->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    self->fd.revents = 0;
    self->follower = new std::weak_ptr<LookFollower>(follower);
    g_source_add_poll(s, &self->fd);
    g_source_set_name(s, "orvane native windows");
    g_source_attach(s, nullptr);
    follower->source = s;
  }
};

LookFollower::~LookFollower() {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
}

class X11NativeWindows : public NativeWindows {
 public:
  explicit X11NativeWindows(std::shared_ptr<x11::Connection> conn)
      : conn_(std::move(conn)), follower_(std::make_shared<LookFollower>()) {
    follower_->conn = conn_;
    // Asked once here, followed from the connection's events from then on.
    follower_->composited = conn_->compositor_running();
    ConnectionSource::attach(follower_);
  }

  Result<std::unique_ptr<NativeWindow>> create(std::int32_t x, std::int32_t y, std::int32_t width,
                                               std::int32_t height) override {
    if (conn_->dead()) return fail(ErrorKind::unavailable, "the display is gone");
    // Made in the form the compositing manager's state asks for now.
    follower_->update();
    Display* dpy = conn_->dpy();
    int shape_event = 0, shape_error = 0;
    if (!XShapeQueryExtension(dpy, &shape_event, &shape_error)) {
      return fail(ErrorKind::unavailable, "the display has no shape extension");
    }
    XVisualInfo info;
    if (XMatchVisualInfo(dpy, conn_->screen(), 32, TrueColor, &info) == 0) {
      return fail(ErrorKind::unavailable, "the display has no 32-bit visual");
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    const Colormap colormap = XCreateColormap(dpy, conn_->root(), info.visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.colormap = colormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    const ::Window window =
        XCreateWindow(dpy, conn_->root(), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, 32, InputOutput, info.visual,
                      CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attrs);
    const Pixmap pixmap =
        XCreatePixmap(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height), 32);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    // The pushes copy from the pixmap: no event comes back for each.
    if (gc != nullptr) XSetGraphicsExposures(dpy, gc, False);
    if (int code = conn_->sync_errors(); code != 0) {
      if (gc != nullptr) XFreeGC(dpy, gc);
      XFreePixmap(dpy, pixmap);
      XDestroyWindow(dpy, window);
      XFreeColormap(dpy, colormap);
      XSync(dpy, False);
      (void)conn_->take_error();
      return fail(ErrorKind::failed,
                  "the window could not be made (X error " + std::to_string(code) + ")");
    }
    // A cleared pixmap is the background: the window starts fully transparent.
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, pixmap, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSetWindowBackgroundPixmap(dpy, window, pixmap);
    XStoreName(dpy, window, kNativeTitle);
    const Atom utf8 = conn_->atom("UTF8_STRING");
    XChangeProperty(dpy, window, conn_->atom("_NET_WM_NAME"), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kNativeTitle),
                    static_cast<int>(std::strlen(kNativeTitle)));
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, window, conn_->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Click-through: no input region at all.
    XShapeCombineRectangles(dpy, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    auto made = std::make_unique<X11NativeWindow>(follower_, conn_, window, colormap, pixmap, gc,
                                                  width, height, x11_native_scale(dpy));
    made->start_shape();
    XMapRaised(dpy, window);
    XSync(dpy, False);
    if (int code = conn_->take_error(); code != 0) {
      return fail(ErrorKind::failed,
                  "the window could not be shown (X error " + std::to_string(code) + ")");
    }
    return std::unique_ptr<NativeWindow>(std::move(made));
  }

 private:
  std::shared_ptr<x11::Connection> conn_;
  std::shared_ptr<LookFollower> follower_;
};

}  // namespace

std::shared_ptr<NativeWindows> x11_native_windows() {
  auto conn = x11::Connection::open();
  if (!conn) return nullptr;
  return std::make_shared<X11NativeWindows>(std::shared_ptr<x11::Connection>(std::move(conn)));
}

}  // namespace orvane::platform
