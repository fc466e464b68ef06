// Pointer input through the XTest extension. The wheel is buttons 4 and 5 (up, down) and
// 6 and 7 (left, right); each notch is one press and release.
#include "platform/pointer_input/pointer_input.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/screen/linux/x11_connection.hpp"

// Xlib names its return type Status; the name is ours here.
#undef Status

namespace orvane::platform {
namespace {

class XTestPointerInput : public PointerInput {
 public:
  explicit XTestPointerInput(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {}

  Result<PointerPoint> pointer_position() override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    ::Window root_back = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(conn_->dpy(), conn_->root(), &root_back, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask)) {
      return fail("the pointer is on another screen");
    }
    return PointerPoint{root_x, root_y};
  }

  Status move_pointer(PointerPoint to) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    XTestFakeMotionEvent(conn_->dpy(), -1, to.x, to.y, CurrentTime);
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("moving the pointer failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

  Status turn_wheel(std::int32_t notches, bool horizontal) override {
    std::lock_guard lock(mu_);
    if (conn_->dead()) return fail("the X server connection is gone");
    const unsigned button = horizontal ? (notches > 0 ? 7u : 6u) : (notches > 0 ? 5u : 4u);
    const std::int64_t count = std::llabs(static_cast<std::int64_t>(notches));
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(conn_->dpy(), button, True, CurrentTime);
      XTestFakeButtonEvent(conn_->dpy(), button, False, CurrentTime);
    }
    if (int code = conn_->sync_errors(); code != 0 || conn_->dead()) {
      return fail("turning the wheel failed (X error " + std::to_string(code) + ")");
    }
    return {};
  }

 private:
  std::mutex mu_;
  std::unique_ptr<x11::Connection> conn_;
};

}  // namespace

Result<std::shared_ptr<PointerInput>> xtest_pointer_input() {
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to send input to");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn->dpy(), &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTest extension");
  }
  return std::shared_ptr<PointerInput>(std::make_shared<XTestPointerInput>(std::move(conn)));
}

}  // namespace orvane::platform
