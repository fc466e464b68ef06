#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/base/thread.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/window_track/window_track.hpp"

namespace orvane::platform {
namespace {

using x11::Connection;

constexpr long kWindowMask = StructureNotifyMask | PropertyChangeMask;

class X11HookThread final : public WindowHookThread {
 public:
  X11HookThread(std::unique_ptr<Connection> conn, HookCallbacks callbacks, int wake_read,
                int wake_write)
      : conn_(std::move(conn)),
        callbacks_(std::move(callbacks)),
        wake_read_(wake_read),
        wake_write_(wake_write) {
    active_ = conn_->atom("_NET_ACTIVE_WINDOW");
    desktop_ = conn_->atom("_NET_CURRENT_DESKTOP");
    wm_state_ = conn_->atom("WM_STATE");
    net_state_ = conn_->atom("_NET_WM_STATE");
    wm_desktop_ = conn_->atom("_NET_WM_DESKTOP");
    pid_ = conn_->atom("_NET_WM_PID");
  }

  ~X11HookThread() override {
    stopping_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    ::close(wake_read_);
    ::close(wake_write_);
  }

  void start() {
    thread_ = base::spawn_named("window-track-hooks", [this] { loop(); });
  }

  bool send(HookCommand command) override {
    if (stopping_.load()) return false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(command));
    }
    return wake();
  }

  std::uint32_t observed() const override { return observed_.load(); }

 private:
  bool wake() {
    const char byte = 1;
    return ::write(wake_write_, &byte, 1) == 1;
  }

  void loop() {
    Display* dpy = conn_->dpy();
    const int xfd = ConnectionNumber(dpy);
    while (!stopping_.load() && !conn_->dead()) {
      drain_commands();
      while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        handle(e);
      }
      if (stopping_.load()) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) {
        char buf[64];
        while (::read(wake_read_, buf, sizeof buf) > 0) {
        }
      }
    }
    unselect();
  }

  void drain_commands() {
    for (;;) {
      HookCommand c;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        c = std::move(queue_.front());
        queue_.pop_front();
      }
      run(c);
    }
  }

  void run(HookCommand& c) {
    Display* dpy = conn_->dpy();
    switch (c.kind) {
      case HookCommand::Kind::rehook:
        XSelectInput(dpy, conn_->root(), PropertyChangeMask);
        conn_->sync_errors();
        break;
      case HookCommand::Kind::watch: {
        unselect();
        bool installed = false;
        ::Window frame = 0;
        if (c.window != 0) {
          conn_->take_error();
          frame = x11::top_level_of(*conn_, c.window);
          XSelectInput(dpy, c.window, kWindowMask);
          installed = conn_->sync_errors() == 0 && frame != 0;
          if (installed && frame != c.window) {
            XSelectInput(dpy, frame, kWindowMask);
            conn_->sync_errors();
          }
        }
        if (installed) {
          window_ = c.window;
          frame_ = frame;
          token_ = c.token;
          observed_.store(c.window);
        }
        if (c.reply) {
          try {
            c.reply->set_value(installed);
          } catch (const std::future_error&) {
          }
        }
        break;
      }
      case HookCommand::Kind::unwatch:
        if (c.token == token_ && token_ != 0) {
          unselect();
          window_ = frame_ = 0;
          token_ = 0;
          observed_.store(0);
        }
        break;
    }
  }

  // Stops selecting the events of the windows followed so far (their selection only).
  void unselect() {
    Display* dpy = conn_->dpy();
    if (window_ != 0) XSelectInput(dpy, window_, NoEventMask);
    if (frame_ != 0 && frame_ != window_) XSelectInput(dpy, frame_, NoEventMask);
    conn_->sync_errors();
  }

  void handle(const XEvent& e) {
    const ::Window w = e.xany.window;
    if (w == conn_->root()) {
      if (e.type != PropertyNotify) return;
      if (e.xproperty.atom == desktop_) {
        notify();
      } else if (e.xproperty.atom == active_) {
        std::uint32_t pid = 0;
        if (auto a = conn_->long_property(conn_->root(), active_); a && !a->empty() && a->front()) {
          if (auto p = conn_->long_property(static_cast<::Window>(a->front()), pid_); p && !p->empty()) {
            pid = static_cast<std::uint32_t>(p->front());
          }
        }
        if (pid == 0 || pid != callbacks_.own_pid) notify();
      }
      return;
    }
    if (window_ == 0) return;
    switch (e.type) {
      case DestroyNotify:
        if (e.xdestroywindow.window == window_) {
          if (callbacks_.observed_destroyed) callbacks_.observed_destroyed();
          notify();
        } else if (e.xdestroywindow.window == frame_) {
          notify();
        }
        break;
      case ConfigureNotify:
      case MapNotify:
      case UnmapNotify:
      case ReparentNotify:
        if (e.xany.window == window_ || e.xany.window == frame_) notify();
        break;
      case PropertyNotify:
        if ((w == window_ || w == frame_) &&
            (e.xproperty.atom == wm_state_ || e.xproperty.atom == net_state_ ||
             e.xproperty.atom == wm_desktop_)) {
          notify();
        }
        break;
      default:
        break;
    }
  }

  void notify() {
    if (callbacks_.notify) callbacks_.notify();
  }

  std::unique_ptr<Connection> conn_;
  HookCallbacks callbacks_;
  int wake_read_;
  int wake_write_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::deque<HookCommand> queue_;
  std::atomic<std::uint32_t> observed_{0};
  // The hook thread's own.
  ::Window window_ = 0;
  ::Window frame_ = 0;
  std::uint64_t token_ = 0;
  Atom active_ = 0, desktop_ = 0, wm_state_ = 0, net_state_ = 0, wm_desktop_ = 0, pid_ = 0;
};

// The connection of the panel and workspace reads.
struct SharedReads {
  std::mutex mu;
  std::unique_ptr<Connection> conn;
  bool tried = false;
  Connection* get() {
    if ((!conn || conn->dead()) && !tried) {
      conn = Connection::open();
      tried = conn == nullptr;
    }
    return conn && !conn->dead() ? conn.get() : nullptr;
  }
};

SharedReads& shared_reads() {
  static auto* reads = new SharedReads();  // used by threads that may outlive statics
  return *reads;
}

std::optional<base::IntRect> outer_rect(Connection& c, ::Window w) {
  ::Window frame = x11::top_level_of(c, w);
  if (frame == 0) return std::nullopt;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(c.dpy(), frame, &root, &x, &y, &width, &height, &border, &depth)) {
    return std::nullopt;
  }
  return base::IntRect{x, y, static_cast<std::int32_t>(width + 2 * border),
                       static_cast<std::int32_t>(height + 2 * border)};
}

std::int64_t value_at(const std::vector<unsigned long>& v, std::size_t i) {
  return i < v.size() ? static_cast<std::int64_t>(v[i] & 0xffffffffUL) : 0;
}

// The fields of a panel in the order of the partial strut's twelve values; a plain strut
// has the first four.
constexpr std::array<std::int64_t PanelWindow::*, 12> kStrutFields = {
    &PanelWindow::left,        &PanelWindow::right,        &PanelWindow::top,
    &PanelWindow::bottom,      &PanelWindow::left_start,   &PanelWindow::left_end,
    &PanelWindow::right_start, &PanelWindow::right_end,    &PanelWindow::top_start,
    &PanelWindow::top_end,     &PanelWindow::bottom_start, &PanelWindow::bottom_end};

}  // namespace

Result<std::shared_ptr<WindowHookThread>> start_x11_window_hooks(HookCallbacks callbacks) {
  auto conn = Connection::open();
  if (!conn) return fail(ErrorKind::unavailable, "no X display to follow windows on");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail(ErrorKind::failed, "could not make the hook thread's wake pipe");
  }
  auto thread = std::make_shared<X11HookThread>(std::move(conn), std::move(callbacks), fds[0], fds[1]);
  try {
    thread->start();
  } catch (const std::system_error& e) {
    return fail(ErrorKind::failed, e.what());
  }
  return std::shared_ptr<WindowHookThread>(thread);
}

std::optional<PanelLayout> x11_panel_layout() {
  auto& reads = shared_reads();
  std::lock_guard lock(reads.mu);
  Connection* c = reads.get();
  if (c == nullptr) return std::nullopt;
  PanelLayout out;
  {
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(c->dpy(), c->root(), &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
    out.screen = {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  }
  auto list = c->long_property(c->root(), c->atom("_NET_CLIENT_LIST"));
  if (!list) return out;
  const Atom partial = c->atom("_NET_WM_STRUT_PARTIAL");
  const Atom plain = c->atom("_NET_WM_STRUT");
  const Atom type = c->atom("_NET_WM_WINDOW_TYPE");
  const Atom dock = c->atom("_NET_WM_WINDOW_TYPE_DOCK");
  for (unsigned long id : *list) {
    const auto w = static_cast<::Window>(id);
    PanelWindow p;
    p.window = static_cast<std::uint32_t>(id);
    if (auto types = c->long_property(w, type)) {
      p.dock = std::find(types->begin(), types->end(), dock) != types->end();
    }
    if (auto s = c->long_property(w, partial); s && s->size() >= kStrutFields.size()) {
      p.has_strut = true;
      for (std::size_t i = 0; i < kStrutFields.size(); ++i) p.*kStrutFields[i] = value_at(*s, i);
    } else if (auto s4 = c->long_property(w, plain); s4 && s4->size() >= 4) {
      p.has_strut = true;
      for (std::size_t i = 0; i < 4; ++i) p.*kStrutFields[i] = value_at(*s4, i);
      p.left_end = p.right_end = out.screen.height - 1;
      p.top_end = p.bottom_end = out.screen.width - 1;
    }
    if (!p.has_strut && !p.dock) continue;
    auto rect = outer_rect(*c, w);
    if (!rect) continue;
    p.rect = *rect;
    out.panels.push_back(p);
  }
  return out;
}

std::vector<bool> x11_on_other_workspace(const std::vector<std::uint32_t>& windows) {
  std::vector<bool> out(windows.size(), false);
  auto& reads = shared_reads();
  std::lock_guard lock(reads.mu);
  Connection* c = reads.get();
  if (c == nullptr) return out;
  auto current = c->long_property(c->root(), c->atom("_NET_CURRENT_DESKTOP"));
  if (!current || current->empty()) return out;
  const auto now = current->front() & 0xffffffffUL;
  const Atom desktop = c->atom("_NET_WM_DESKTOP");
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto d = c->long_property(static_cast<::Window>(windows[i]), desktop);
    if (!d || d->empty()) continue;
    const auto on = d->front() & 0xffffffffUL;
    out[i] = on != now && on != 0xffffffffUL;
  }
  c->take_error();
  return out;
}

}  // namespace orvane::platform
