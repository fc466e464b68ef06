// The screen service on X11. One connection, guarded by a mutex, answers the listings
// and single pictures; each stream reader opens a connection of its own. The shared
// connection also keeps the root's children redirected (Composite, automatic update) for
// as long as the process runs, so that every top-level window has a pixmap of its own
// contents; the server still draws the screen itself. The monitors, their paths and the scale
// are read over a second connection with a lock of its own, so that a reading never waits behind a
// picture read holding the shared one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/screen.hpp"

#include "orvane/base/log.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include "platform/screen/linux/edid.hpp"
#include "platform/screen/linux/x11_compose.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_display_stream.hpp"
#include "platform/screen/linux/x11_pixels.hpp"
#include "platform/screen/linux/x11_repaint.hpp"
#include "platform/screen/linux/x11_resources.hpp"

namespace orvane::platform {
namespace {

using x11::Connection;

constexpr std::string_view kScreenLog = "orvane::platform::screen";

// How often a missing display is looked for again.
constexpr auto kReopenPause = std::chrono::seconds(1);
// How long a picture waits for the window manager to take the frames of withdrawn windows
// away.
constexpr auto kFrameWithdrawWait = std::chrono::milliseconds(250);

// A monitor with the RandR outputs behind it.
struct RandrMonitor {
  MonitorEntry entry;
  std::vector<RROutput> outputs;
};

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  std::int64_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  std::int64_t r = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  std::int64_t bt =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (r <= l || bt <= t) return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), 0, 0};
  return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t),
          static_cast<std::int32_t>(r - l), static_cast<std::int32_t>(bt - t)};
}

std::optional<std::vector<RandrMonitor>> read_monitors(Connection& c) {
  std::vector<RandrMonitor> out;
  if (c.has_randr_monitors) {
    int n = 0;
    c.take_error();
    x11::RandrMonitors m(XRRGetMonitors(c.dpy(), c.root(), True, &n));
    if (!m) {
      if (n == 0 && c.take_error() == 0 && !c.dead()) return out;
      return std::nullopt;
    }
    for (int i = 0; i < n; ++i) {
      RandrMonitor rm;
      rm.entry.handle = static_cast<std::uint32_t>(m[i].name);
      rm.entry.device_name = c.atom_name(m[i].name);
      rm.entry.rect = {m[i].x, m[i].y, m[i].width, m[i].height};
      rm.outputs.assign(m[i].outputs, m[i].outputs + m[i].noutput);
      out.push_back(std::move(rm));
    }
    return out;
  }
  // Without RandR 1.5 the whole screen is one monitor.
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.dpy(), c.root(), &a)) return std::nullopt;
  RandrMonitor rm;
  rm.entry = {static_cast<std::uint32_t>(c.root()), "default", {0, 0, a.width, a.height}};
  out.push_back(std::move(rm));
  return out;
}

std::string output_edid_name(Connection& c, RROutput output) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Atom edid = c.atom("EDID");
  const int status = XRRGetOutputProperty(c.dpy(), output, edid, 0, 64, False, False,
                                          AnyPropertyType, &type, &format, &n, &after, &data);
  x11::XMemory<unsigned char> held(data);
  if (status != Success || !held || format != 8) return {};
  return x11::edid_monitor_name({reinterpret_cast<char*>(held.get()), n});
}

std::optional<std::string> app_of_process(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string stem = exe.stem().string();
  if (stem.empty()) return std::nullopt;
  return stem;
}

// The Xft.dpi resource of the desktop, or 96.
double desktop_dpi(Connection& c) {
  auto resources = c.byte_property(c.root(), c.atom("RESOURCE_MANAGER"));
  if (!resources) return 96.0;
  std::string_view text = *resources;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    constexpr std::string_view kKey = "Xft.dpi:";
    if (line.substr(0, kKey.size()) == kKey) {
      std::string value(line.substr(kKey.size()));
      double dpi = std::strtod(value.c_str(), nullptr);
      return dpi > 0 ? dpi : 96.0;
    }
    at = end + 1;
  }
  return 96.0;
}

// Pictures a stream keeps for reuse besides those lent out: the one the receiver holds and
// the one being read. A receiver that falls behind gets new ones, which go a while after it
// has caught up (each 8 MB of shared memory at 1080p).
constexpr std::size_t kStreamSpares = 2;
// Single pictures: the caller usually drops one before asking for the next, so one is kept
// (each 8 MB of shared memory at 1080p) until let_go_of_spare_pictures finds it unused.
constexpr std::size_t kOneShotSpares = 1;

// A display area is read by a stream that reads only what was drawn; a window is read
// whole at every read.
class X11Reader : public ScreenReader {
 public:
  X11Reader(std::unique_ptr<Connection> conn, GrabArea area) : conn_(std::move(conn)), area_(area) {
    if (area_.kind == GrabArea::Kind::display) {
      display_ = std::make_unique<x11::DisplayStream>(*conn_, area_, kStreamSpares);
    } else {
      window_ = std::make_unique<x11::PixelReader>(*conn_, kStreamSpares);
    }
  }
  ReadResult read() override { return display_ ? display_->read() : window_->read(area_); }
  bool wait_for_change(std::chrono::steady_clock::time_point deadline) override {
    return display_ ? display_->wait_for_change(deadline) : true;
  }
  void interrupt() override {
    if (display_) display_->interrupt();
  }

 private:
  std::unique_ptr<Connection> conn_;
  GrabArea area_;
  std::unique_ptr<x11::DisplayStream> display_;
  std::unique_ptr<x11::PixelReader> window_;
};

class X11ScreenSystem : public ScreenSystem {
 public:
  X11ScreenSystem() {
    std::lock_guard lock(mu_);
    ensure();
  }

  bool available() override {
    std::lock_guard lock(mu_);
    return ensure() != nullptr;
  }

  Result<std::vector<MonitorEntry>> monitors() override {
    MonitorsAccess access = monitors_access();
    Connection* c = access.connection;
    if (c == nullptr) return fail(kMonitorsFailedText);
    auto list = read_monitors(*c);
    if (!list) return fail(kMonitorsFailedText);
    std::vector<MonitorEntry> out;
    for (auto& m : *list) out.push_back(std::move(m.entry));
    return out;
  }

  std::vector<DisplayPath> display_paths() override {
    MonitorsAccess access = monitors_access();
    Connection* c = access.connection;
    std::vector<DisplayPath> out;
    if (c == nullptr) return out;
    auto list = read_monitors(*c);
    if (!list) return out;
    x11::RandrScreenResources res(
        c->has_randr_monitors ? XRRGetScreenResourcesCurrent(c->dpy(), c->root()) : nullptr);
    for (const auto& m : *list) {
      DisplayPath p;
      p.gdi_name = m.entry.device_name;
      p.device_path = m.entry.device_name;
      if (!m.outputs.empty() && res) {
        if (x11::RandrOutputInfo info{XRRGetOutputInfo(c->dpy(), res.get(), m.outputs.front())}) {
          std::string name(info->name, static_cast<std::size_t>(info->nameLen));
          if (!name.empty()) p.device_path = name;
        }
        p.friendly_name = output_edid_name(*c, m.outputs.front());
      }
      if (!p.device_path.empty()) out.push_back(std::move(p));
    }
    return out;
  }

  std::vector<MonitorLayout> layout() override {
    std::lock_guard lock(mu_);
    std::vector<MonitorLayout> out;
    Connection* c = ensure();
    if (c == nullptr) return out;
    auto list = read_monitors(*c);
    if (!list) return out;
    std::optional<ScreenRect> work;
    unsigned long desktop = 0;
    if (auto d = c->long_property(c->root(), c->atom("_NET_CURRENT_DESKTOP")); d && !d->empty()) {
      desktop = d->front();
    }
    if (auto w = c->long_property(c->root(), c->atom("_NET_WORKAREA"));
        w && w->size() >= 4 * (desktop + 1)) {
      const auto* v = w->data() + 4 * desktop;
      work = ScreenRect{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                        static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
    }
    for (const auto& m : *list) {
      ScreenRect wa = work ? intersect(m.entry.rect, *work) : m.entry.rect;
      out.push_back({m.entry.rect, m.entry.handle, wa});
    }
    return out;
  }

  std::optional<double> scale_at(double x, double y) override {
    MonitorsAccess access = monitors_access();
    Connection* c = access.connection;
    if (c == nullptr) return std::nullopt;
    auto list = read_monitors(*c);
    if (!list) return std::nullopt;
    for (const auto& m : *list) {
      const auto& r = m.entry.rect;
      if (x >= r.x && y >= r.y && x < static_cast<double>(r.x) + r.width &&
          y < static_cast<double>(r.y) + r.height) {
        return desktop_dpi(*c) / 96.0;
      }
    }
    return std::nullopt;
  }

  bool set_monitor_position(std::string_view name, std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr || !c->has_randr_monitors) return false;
    int n = 0;
    x11::RandrMonitors m(XRRGetMonitors(c->dpy(), c->root(), True, &n));
    if (!m) return false;
    bool ok = false;
    for (int i = 0; i < n && !ok; ++i) {
      if (c->atom_name(m[i].name) != name) continue;
      if (m[i].noutput == 0) {
        // The server does not replace a monitor in place: it goes and comes back moved.
        XRRMonitorInfo moved = m[i];
        moved.x = x;
        moved.y = y;
        c->take_error();
        XRRDeleteMonitor(c->dpy(), c->root(), m[i].name);
        XRRSetMonitor(c->dpy(), c->root(), &moved);
        ok = c->sync_errors() == 0;
        if (!ok) {
          XRRSetMonitor(c->dpy(), c->root(), &m[i]);
          c->sync_errors();
        }
        break;
      }
      x11::RandrScreenResources res(XRRGetScreenResourcesCurrent(c->dpy(), c->root()));
      if (!res) break;
      x11::RandrOutputInfo out(XRRGetOutputInfo(c->dpy(), res.get(), m[i].outputs[0]));
      if (!out || out->crtc == None) break;
      x11::RandrCrtcInfo crtc(XRRGetCrtcInfo(c->dpy(), res.get(), out->crtc));
      if (!crtc) break;
      c->take_error();
      Status st = XRRSetCrtcConfig(c->dpy(), res.get(), out->crtc, CurrentTime, x, y, crtc->mode,
                                   crtc->rotation, crtc->outputs, crtc->noutput);
      ok = st == RRSetConfigSuccess && c->sync_errors() == 0;
      break;
    }
    return ok;
  }

  Result<std::vector<TopLevelWindow>> windows(std::size_t max) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr) return fail(kWindowsFailedText);
    auto ids = client_list(*c);
    if (!ids) return fail(kWindowsFailedText);
    std::vector<TopLevelWindow> out;
    std::map<std::uint32_t, std::optional<std::string>> apps;
    for (auto id : *ids) {
      if (out.size() >= max) break;
      if (auto w = describe(*c, id, &apps)) out.push_back(std::move(*w));
    }
    return out;
  }

  std::optional<TopLevelWindow> window(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr || id == 0) return std::nullopt;
    auto ids = client_list(*c);
    if (!ids || std::find(ids->begin(), ids->end(), id) == ids->end()) return std::nullopt;
    return describe(*c, id, nullptr);
  }

  bool window_exists(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr || id == 0) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(c->dpy(), id, &a) != 0;
  }

  std::optional<WindowPlace> window_place(std::uint32_t id) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr || id == 0) return std::nullopt;
    auto w = describe(*c, id, nullptr);
    if (!w) return std::nullopt;
    return WindowPlace{w->rect, w->process_id, w->viewable && !w->minimised};
  }

  Result<std::unique_ptr<ScreenReader>> open_reader(const GrabArea& area) override {
    {
      // The shared connection keeps the windows redirected.
      std::lock_guard lock(mu_);
      if (ensure() == nullptr) return fail("no display");
    }
    auto conn = Connection::open();
    if (!conn) return fail("no display");
    if (area.kind == GrabArea::Kind::window) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(conn->dpy(), static_cast<::Window>(area.handle), &a)) {
        return fail("the window is gone");
      }
    }
    if (area.area.width <= 0 || area.area.height <= 0) return fail(kCropFailedText);
    return std::unique_ptr<ScreenReader>(std::make_unique<X11Reader>(std::move(conn), area));
  }

  ReadResult grab(const GrabArea& area) override {
    std::lock_guard lock(mu_);
    if (ensure() == nullptr) return {ReadResult::Outcome::gone, {}, "no display"};
    return one_shot_->read(area);
  }

  void let_go_of_spare_pictures(std::chrono::steady_clock::duration unused_for) override {
    std::lock_guard lock(mu_);
    if (conn_ && !conn_->dead() && one_shot_) one_shot_->let_go_of_unused(unused_for);
  }

  ReadResult compose(const ScreenRect& area, const std::vector<std::uint32_t>& leave_out) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr) return {ReadResult::Outcome::gone, {}, "no display"};
    return x11::compose_area(*c, area, leave_out);
  }

  std::vector<std::uint32_t> withdraw_windows(const std::vector<std::uint32_t>& ids) override {
    std::lock_guard lock(mu_);
    std::vector<std::uint32_t> out;
    Connection* c = ensure();
    if (c == nullptr) return out;
    // A window the window manager framed leaves its frame on the screen until the manager
    // has seen it go: the picture waits for those frames too (briefly), or it would show
    // them where the window was.
    std::vector<::Window> asked;
    for (auto id : ids) {
      if (id != 0) asked.push_back(id);
    }
    std::vector<::Window> shown;
    const auto looks = x11::looks_of(*c, asked);
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if (looks[k] && looks[k]->viewable) shown.push_back(asked[k]);
    }
    if (shown.empty()) return out;
    const std::vector<::Window> tops = x11::top_levels_of(*c, shown);
    // Where they show: their frames (or themselves) on the screen, which a compositing
    // manager is watched painting anew.
    std::vector<x11::Withdrawn> areas;
    const auto top_looks = x11::looks_of(*c, tops);
    for (std::size_t k = 0; k < tops.size(); ++k) {
      if (const auto& top = top_looks[k]) {
        areas.push_back({tops[k], {top->x, top->y, top->width + 2 * top->border,
                                   top->height + 2 * top->border}});
      }
    }
    x11::RepaintWatch repaint(*c);
    if (!repaint.watching() && c->has_damage && c->compositor_running()) {
      log::warn(kScreenLog,
                "screen: the compositing manager's painting cannot be watched; the screen is "
                "read as soon as our windows are withdrawn");
    }
    std::vector<::Window> frames;
    const Atom state_atom = c->atom("_NET_WM_STATE");
    for (std::size_t k = 0; k < shown.size(); ++k) {
      const bool framed = tops[k] != 0 && tops[k] != shown[k];
      // The window manager forgets a window it no longer shows, its state too (kept above
      // the others, left off the task bar): kept here to be handed back when it shows again.
      if (framed) {
        withdrawn_states_[shown[k]] = HiddenWindow{
            tops[k], c->long_property(shown[k], state_atom).value_or(std::vector<unsigned long>{})};
      }
      XUnmapWindow(c->dpy(), shown[k]);
      out.push_back(static_cast<std::uint32_t>(shown[k]));
      if (framed) frames.push_back(tops[k]);
    }
    c->sync_errors();
    const auto deadline = std::chrono::steady_clock::now() + kFrameWithdrawWait;
    while (!frames.empty() && std::chrono::steady_clock::now() < deadline) {
      const auto frame_looks = x11::looks_of(*c, frames);
      std::vector<::Window> still;
      for (std::size_t k = 0; k < frames.size(); ++k) {
        if (frame_looks[k] && frame_looks[k]->viewable) still.push_back(frames[k]);
      }
      frames.swap(still);
      if (!frames.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A frame the window manager left up is not waited for to go.
    for (auto& w : areas) {
      if (std::find(frames.begin(), frames.end(), w.top) != frames.end()) w.top = 0;
    }
    if (repaint.watching()) {
      const auto began = std::chrono::steady_clock::now();
      const bool clean = repaint.wait(std::move(areas));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began)
                            .count();
      if (clean) {
        log::debug(kScreenLog, "screen: painted without our windows in {} ms", took);
      } else {
        log::warn(kScreenLog,
                  "screen: the compositing manager had not painted the screen without our "
                  "windows after {} ms; read as it is",
                  took);
      }
    }
    return out;
  }

  void restore_windows(const std::vector<std::uint32_t>& ids) override {
    std::lock_guard lock(mu_);
    Connection* c = ensure();
    if (c == nullptr) return;
    const Atom state_atom = c->atom("_NET_WM_STATE");
    std::vector<std::pair<::Window, HiddenWindow>> kept;
    for (auto id : ids) {
      // The window manager reads the state as it takes the window on again.
      if (auto held = withdrawn_states_.extract(static_cast<::Window>(id))) {
        const std::vector<unsigned long>& atoms = held.mapped().state;
        XChangeProperty(c->dpy(), id, state_atom, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        if (!atoms.empty()) kept.emplace_back(held.key(), std::move(held.mapped()));
      }
      XMapWindow(c->dpy(), id);
    }
    c->sync_errors();
    // A manager slow to let a window go forgets the state written above as it does; once it
    // has framed the window anew, what it lacks of the state is asked of it.
    const auto deadline = std::chrono::steady_clock::now() + kFrameWithdrawWait;
    while (!kept.empty() && std::chrono::steady_clock::now() < deadline) {
      std::vector<::Window> windows;
      for (const auto& k : kept) windows.push_back(k.first);
      const std::vector<::Window> tops = x11::top_levels_of(*c, windows);
      std::vector<std::pair<::Window, HiddenWindow>> waiting;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [window, was] = kept[i];
        if (tops[i] == 0 || tops[i] == window || tops[i] == was.frame) {
          waiting.push_back(std::move(kept[i]));
          continue;
        }
        const auto now = c->long_property(window, state_atom).value_or(std::vector<unsigned long>{});
        for (const unsigned long atom : was.state) {
          if (std::find(now.begin(), now.end(), atom) != now.end()) continue;
          XEvent e{};
          e.xclient.type = ClientMessage;
          e.xclient.window = window;
          e.xclient.message_type = state_atom;
          e.xclient.format = 32;
          e.xclient.data.l[0] = 1;  // add
          e.xclient.data.l[1] = static_cast<long>(atom);
          e.xclient.data.l[3] = 1;  // from an application
          XSendEvent(c->dpy(), c->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                     &e);
        }
      }
      kept.swap(waiting);
      c->sync_errors();
      if (!kept.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // The shared connection, opened (again) when needed; null without a display.
  Connection* ensure() {
    if (conn_ && !conn_->dead()) return conn_.get();
    auto now = std::chrono::steady_clock::now();
    if (tried_ && now - last_try_ < kReopenPause) return nullptr;
    tried_ = true;
    last_try_ = now;
    one_shot_.reset();
    conn_ = Connection::open();
    if (!conn_) return nullptr;
    if (conn_->has_composite) {
      XCompositeRedirectSubwindows(conn_->dpy(), conn_->root(), CompositeRedirectAutomatic);
      conn_->sync_errors();  // refused only where another client already manages it
    }
    one_shot_ = std::make_unique<x11::PixelReader>(*conn_, kOneShotSpares);
    return conn_.get();
  }

  // The applications' top-level windows, topmost first.
  static std::optional<std::vector<std::uint32_t>> client_list(Connection& c) {
    std::vector<std::uint32_t> out;
    auto list = c.long_property(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"));
    if (!list) list = c.long_property(c.root(), c.atom("_NET_CLIENT_LIST"));
    if (list) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        out.push_back(static_cast<std::uint32_t>(*it));
      }
      return out;
    }
    if (c.dead()) return std::nullopt;
    // No window manager: the root's mapped children.
    ::Window root = 0, parent = 0;
    ::Window* listed = nullptr;
    unsigned n = 0;
    const Status status = XQueryTree(c.dpy(), c.root(), &root, &parent, &listed, &n);
    x11::XMemory<::Window> children(listed);
    if (!status) return std::nullopt;
    for (unsigned i = n; i-- > 0;) {
      XWindowAttributes a;
      if (XGetWindowAttributes(c.dpy(), children.get()[i], &a) && a.map_state == IsViewable &&
          !a.override_redirect && a.c_class == InputOutput) {
        out.push_back(static_cast<std::uint32_t>(children.get()[i]));
      }
    }
    return out;
  }

  static std::optional<TopLevelWindow> describe(
      Connection& c, std::uint32_t id, std::map<std::uint32_t, std::optional<std::string>>* apps) {
    Display* dpy = c.dpy();
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, id, &a)) return std::nullopt;
    TopLevelWindow w;
    w.id = id;
    w.viewable = a.map_state == IsViewable;
    auto title = c.text_property(id, c.atom("_NET_WM_NAME"));
    if (!title) title = c.text_property(id, XA_WM_NAME);
    w.title = title.value_or("");
    if (auto pid = c.long_property(id, c.atom("_NET_WM_PID")); pid && !pid->empty()) {
      w.process_id = static_cast<std::uint32_t>(pid->front());
    }
    if (apps != nullptr) {
      auto it = apps->find(w.process_id);
      if (it == apps->end()) it = apps->emplace(w.process_id, app_of_process(w.process_id)).first;
      w.app = it->second;
    } else {
      w.app = app_of_process(w.process_id);
    }
    if (auto types = c.long_property(id, c.atom("_NET_WM_WINDOW_TYPE"))) {
      static const char* kTool[] = {
          "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
          "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_SPLASH",
          "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
          "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
          "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND"};
      for (auto t : *types) {
        for (const char* name : kTool) {
          if (t == c.atom(name)) w.tool = true;
        }
        if (t == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP") || t == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) {
          w.shell = true;
        }
      }
    }
    if (auto states = c.long_property(id, c.atom("_NET_WM_STATE"))) {
      for (auto s : *states) {
        if (s == c.atom("_NET_WM_STATE_HIDDEN")) w.minimised = true;
      }
    }
    if (auto wm_state = c.long_property(id, c.atom("WM_STATE"));
        wm_state && !wm_state->empty() && wm_state->front() == IconicState) {
      w.minimised = true;
    }
    ::Window frame = x11::top_level_of(c, id);
    if (frame == 0) return std::nullopt;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, frame, &root, &x, &y, &width, &height, &border, &depth)) {
      return std::nullopt;
    }
    w.rect = {x, y, static_cast<std::int32_t>(width + 2 * border),
              static_cast<std::int32_t>(height + 2 * border)};
    auto opacity = c.long_property(id, c.atom("_NET_WM_WINDOW_OPACITY"));
    if (!opacity && frame != id) opacity = c.long_property(frame, c.atom("_NET_WM_WINDOW_OPACITY"));
    if (opacity && !opacity->empty()) {
      w.opacity = static_cast<double>(opacity->front() & 0xffffffffUL) / 4294967295.0;
    }
    return w;
  }

  // A connection for reading the monitors and the lock that keeps it: the monitors' own one,
  // or the shared one while the monitors' cannot be opened.
  struct MonitorsAccess {
    std::unique_lock<std::mutex> lock;
    Connection* connection = nullptr;
  };
  MonitorsAccess monitors_access() {
    std::unique_lock own(monitors_mu_);
    if (Connection* c = monitors_connection()) return {std::move(own), c};
    own.unlock();
    std::unique_lock shared(mu_);
    Connection* c = ensure();
    return {std::move(shared), c};
  }

  // The monitors' own connection (under monitors_mu_), opened at the first reading and again
  // after the display was lost; none while no display answers.
  Connection* monitors_connection() {
    if (monitors_conn_ && !monitors_conn_->dead()) return monitors_conn_.get();
    const auto now = std::chrono::steady_clock::now();
    if (monitors_tried_ && now - monitors_last_try_ < kReopenPause) return nullptr;
    monitors_tried_ = true;
    monitors_last_try_ = now;
    monitors_conn_ = Connection::open();
    return monitors_conn_.get();
  }

  std::mutex monitors_mu_;
  std::unique_ptr<Connection> monitors_conn_;
  bool monitors_tried_ = false;
  std::chrono::steady_clock::time_point monitors_last_try_{};
  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
  // The framed windows withdraw_windows hid, until restored: the frame they had and their
  // window-manager state.
  struct HiddenWindow {
    ::Window frame = 0;
    std::vector<unsigned long> state;
  };
  std::map<::Window, HiddenWindow> withdrawn_states_;
  std::unique_ptr<x11::PixelReader> one_shot_;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_{};
};

}  // namespace

std::shared_ptr<ScreenSystem> x11_screen_system() {
  // Users hold the system through their own references (the capture engine does), so
  // the process's own reference may go with the other statics at exit.
  static const std::shared_ptr<ScreenSystem> shared = std::make_shared<X11ScreenSystem>();
  return shared;
}

}  // namespace orvane::platform
