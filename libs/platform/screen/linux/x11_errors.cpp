// Per-connection error handling. Xlib hands each error first to the connection's
// wire-to-error hook; a hook that answers False drops it before the process-wide handler
// sees it. The hooks belong to one display, so the program's other connections (GTK's)
// keep their own handling.
#include <mutex>
#include <unordered_map>

#include "platform/screen/linux/x11_connection.hpp"

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace orvane::platform::x11 {
namespace {

std::mutex& registry_mu() {
  static std::mutex mu;
  return mu;
}
std::unordered_map<Display*, Connection*>& registry() {
  static std::unordered_map<Display*, Connection*> map;
  return map;
}

Bool keep_error(Display* dpy, XErrorEvent* event, xError* /*wire*/) {
  std::lock_guard lock(registry_mu());
  auto it = registry().find(dpy);
  if (it != registry().end()) it->second->note_error(event->error_code);
  return False;
}

void lost_server(Display* /*dpy*/, void* data) {
  static_cast<Connection*>(data)->note_lost();
}

}  // namespace

void capture_errors(Display* dpy, Connection* conn) {
  {
    std::lock_guard lock(registry_mu());
    registry()[dpy] = conn;
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(dpy, code, keep_error);
  XSetIOErrorExitHandler(dpy, lost_server, conn);
}

void release_errors(Display* dpy) {
  std::lock_guard lock(registry_mu());
  registry().erase(dpy);
}

}  // namespace orvane::platform::x11
