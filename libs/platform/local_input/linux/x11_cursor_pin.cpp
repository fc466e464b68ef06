// The cursor kept on one pixel by four XFixes pointer barriers around it, on a connection
// of its own. Barriers hold relative motion of every device; the server removes them when
// the connection goes.
#include <mutex>

#include "platform/local_input/cursor_pin.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#undef Status

namespace orvane::platform {
namespace {

class X11CursorPin : public CursorPin {
 public:
  explicit X11CursorPin(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}
  ~X11CursorPin() override { lift(); }

  Result<PinPoint> cursor_position() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &root, &child, &x, &y, &wx, &wy, &mask)) {
      return fail("the pointer is on another screen");
    }
    return PinPoint{x, y};
  }

  Status confine(PinPoint at) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    remove_barriers();
    Display* dpy = conn_->dpy();
    const ::Window root = conn_->root();
    const int x = at.x, y = at.y;
    // Two vertical and two horizontal walls around the pixel, passable in no direction.
    barriers_ = {XFixesCreatePointerBarrier(dpy, root, x, y - 1, x, y + 2, 0, 0, nullptr),
                 XFixesCreatePointerBarrier(dpy, root, x + 1, y - 1, x + 1, y + 2, 0, 0, nullptr),
                 XFixesCreatePointerBarrier(dpy, root, x - 1, y, x + 2, y, 0, 0, nullptr),
                 XFixesCreatePointerBarrier(dpy, root, x - 1, y + 1, x + 2, y + 1, 0, 0, nullptr)};
    if (int code = conn_->sync_errors(); code != 0) {
      remove_barriers();
      return fail("the cursor could not be confined (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  void lift() override {
    std::lock_guard lock(mu_);
    remove_barriers();
  }

 private:
  void remove_barriers() {
    if (barriers_.empty() || conn_->dead()) {
      barriers_.clear();
      return;
    }
    for (PointerBarrier b : barriers_) {
      if (b != 0) XFixesDestroyPointerBarrier(conn_->dpy(), b);
    }
    barriers_.clear();
    (void)conn_->sync_errors();
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
  std::vector<PointerBarrier> barriers_;
};

}  // namespace

Result<std::shared_ptr<CursorPin>> x11_cursor_pin() {
  auto conn = x11::Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to pin the cursor on");
  int major = 5, minor = 0;
  if (!conn->has_xfixes || !XFixesQueryVersion(conn->dpy(), &major, &minor) || major < 5) {
    return fail(ErrorKind::unavailable, "the X server has no pointer barriers");
  }
  return std::shared_ptr<CursorPin>(std::make_shared<X11CursorPin>(std::move(conn)));
}

}  // namespace orvane::platform
